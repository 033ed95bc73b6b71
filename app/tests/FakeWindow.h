#pragma once
// A window without a window system: the window core with every change carried out at once on the
// thread that made it, the control texts as the core keeps them, and a record of the calls that
// changed them, in order.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/SavedState.h"
#include "app/WindowCore.h"

namespace jdsm::test {

class FakeWindow : public WindowCore {
  public:
    explicit FakeWindow(int32_t logLineCap = kDefaultLogLineCap)
        : WindowCore(logLineCap, WindowThread::caller) {}

    Text executableFileName() override { return "jd-stock-monitor"; }
    int runMessageLoop() override { return 0; }

    // The user ticks or unticks the notification box (ticked at start, as in the real windows).
    using WindowCore::setNotifyChecked;
    // The user moves or sizes the window.
    using WindowCore::setPlacementMirror;

    // Runs the task at once on the calling thread, or keeps it for runPosted once holdPosted was called.
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(lock_);
            if (holdPosted_) {
                posted_.push_back(std::move(task));
                return;
            }
        }
        WindowCore::post(std::move(task));
    }
    // From now on posted tasks wait until the test plays the window thread with runPosted.
    void holdPosted() {
        std::lock_guard lock(lock_);
        holdPosted_ = true;
    }
    // Runs the tasks posted so far, in order, on the calling thread; returns how many ran.
    size_t runPosted() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(lock_);
            tasks.swap(posted_);
        }
        for (auto& task : tasks)
            task();
        return tasks.size();
    }

    // What the list shows after the user picked item `index` (the test then raises the event).
    void pick(int32_t index) { setMirror(Control::ProvinceBox, items().at(static_cast<size_t>(index))); }
    void pick(Control list, int32_t index) { setMirror(list, items(list).at(static_cast<size_t>(index))); }
    // The user types at the end of the ID box.
    void type(const Text& text) { setMirror(Control::IdBox, controlText(Control::IdBox) + text); }

    // The items of the province list, or of another list.
    std::vector<Text> items(Control list = Control::ProvinceBox) {
        std::lock_guard lock(lock_);
        return list == Control::ProvinceBox ? items_ : otherItems_[list];
    }
    // The notifications raised, each as its title, "|" and its message.
    std::vector<Text> notifications() {
        std::lock_guard lock(lock_);
        return notifications_;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(lock_);
        return calls_;
    }

  private:
    void applySetText(Control control, const Text& text) override {
        record("setControlText " + name(control));
        if (control == Control::LogBox) {
            setMirror(Control::LogBox, {});
            appendedToLog(text);
        } else {
            setMirror(control, text);
        }
    }
    void applyAddItem(Control list, const Text& item) override {
        std::lock_guard lock(lock_);
        (list == Control::ProvinceBox ? items_ : otherItems_[list]).push_back(item);
        calls_.push_back("addListItem " + name(list));
    }
    void applySelect(Control list, int32_t index) override {
        record("setCurrentSelection " + name(list) + " " + std::to_string(index));
        const std::vector<Text> shown = items(list);
        if (index >= 0 && index < static_cast<int32_t>(shown.size()))
            setMirror(list, shown[static_cast<size_t>(index)]);
    }
    void applyAppend(Control control, const Text& text) override {
        if (control == Control::LogBox) {
            appendedToLog(text);
        } else {
            setMirror(control, controlText(control) + text);
        }
    }
    void applyNotify(const Text& title, const Text& message) override {
        std::lock_guard lock(lock_);
        notifications_.push_back(title + "|" + message);
    }
    void applyCheck(bool checked) override {
        record(std::string("setChecked ") + name(Control::NotifyBox) + (checked ? " 1" : " 0"));
        setNotifyChecked(checked);
    }
    // The fake has one screen of 1920 x 1080.
    void applyPlacement(const WindowPlacement& place) override {
        record("setPlacement " + std::to_string(place.x) + "," + std::to_string(place.y) + " " +
               std::to_string(place.width) + "x" + std::to_string(place.height));
        if (placementReachable(place, {{0, 0, 1920, 1080}})) setPlacementMirror(place);
    }
    // The core keeps the snapshot shown (shownProducts).
    void applyProducts(const std::shared_ptr<const ProductRows>&) override {}
    // Every change is carried out in the call that made it: there is nothing to wake.
    bool wakeWindowThread() override { return false; }

    void record(std::string call) {
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(call));
    }
    static std::string name(Control control) {
        const std::string_view n = controlObjectName(control);
        return n.empty() ? "window" : std::string(n);
    }

    std::mutex lock_;
    std::vector<Text> items_;
    std::map<Control, std::vector<Text>> otherItems_;
    std::vector<std::string> calls_;
    std::vector<Text> notifications_;
    bool holdPosted_ = false;
    std::vector<std::function<void()>> posted_;
};

}  // namespace jdsm::test
