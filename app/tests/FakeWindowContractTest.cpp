// The window contract on the fake window that the monitor's other tests run against: what they learn
// of the monitor holds of the real windows too.
#include <functional>
#include <memory>

#include "app/ProductBoard.h"
#include "app/tests/FakeWindow.h"
#include "app/tests/Waiting.h"
#include "app/tests/WindowContract.h"

namespace jdsm::test {
namespace {

// The driver the typed WindowContract suite plays against: open makes a fresh FakeWindow, and pick
// and typeAtEnd change the texts the core mirrors before raising the event a real user action
// would raise.
class FakeWindowDriver {
  public:
    // A second open drops the earlier window; the events are kept so that pick can raise them
    // later, and created is raised only when set, after the window exists.
    void open(int32_t logLineCap, WindowEvents events = {}) {
        window_ = std::make_unique<FakeWindow>(logLineCap);
        events_ = std::move(events);
        if (events_.created) events_.created();
    }
    WindowOps& window() { return *window_; }
    void drive(const std::function<void()>& user) {
        user();
        window_->detach();
    }
    bool settle() { return window_->changesCarriedOut(); }
    Text shown(Control control) { return window_->controlText(control); }
    void typeAtEnd(Control control, std::string_view keys) {
        // Only the ID box takes typing, so keys for any other control are dropped; each "\n"
        // becomes "\r\n" before it is appended, so "12\n" arrives as "12\r\n".
        if (control == Control::IdBox) window_->type(replace(keys, "\n", "\r\n"));
    }
    void clickNotifyBox() { window_->setNotifyChecked(!window_->isChecked(Control::NotifyBox)); }
    void pick(Control list, int32_t index) {
        window_->pick(list, index);
        // The interval list raises intervalSelected and every other list raises provinceSelected,
        // after the text has changed so that the handler reads the new pick; an unset event raises
        // nothing.
        const auto& selected =
            list == Control::IntervalBox ? events_.intervalSelected : events_.provinceSelected;
        if (selected) selected();
    }
    // Every thread carries out the changes it makes.
    bool isWindowThread(std::thread::id) { return true; }
    // One line per product in the core's shownProducts snapshot, with kProductColumnCount texts
    // each, made by productCellText.
    std::vector<TextList> tableCells() {
        std::vector<TextList> cells;
        for (const ProductRow& row : *window_->shownProducts()) {
            TextList& line = cells.emplace_back();
            for (int32_t c = 0; c < kProductColumnCount; ++c)
                line.push_back(productCellText(row, static_cast<ProductColumn>(c)));
        }
        return cells;
    }
    bool waitUntil(const std::function<bool()>& holds) { return test::eventually(holds); }

  private:
    std::unique_ptr<FakeWindow> window_;
    WindowEvents events_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, WindowContract, FakeWindowDriver);

}  // namespace
}  // namespace jdsm::test
