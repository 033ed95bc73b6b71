#pragma once
// What every platform's main window shares: the readers' copies of the controls, the queue of changes
// from other threads and its batching, and the log's line cap. A platform window derives from it and
// supplies only its widget code through a few hooks: wake the window thread, carry out one change, and
// hand back a control's text when the user changed it.
//
// Reads never wait for the window thread: the core keeps a code page 936 copy of every control's text,
// brought up to date on the window thread whenever a control changes, so a worker reads the text as
// the window thread last left it. Changes from other threads are queued under a lock and carried out
// on the window thread in one go, however many arrive before it gets to them: the first change of a run
// wakes the window thread once, the rest only join the queue, and a run of appends to one box becomes
// one insertion.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/LogMirror.h"
#include "app/WindowOps.h"

namespace jdsm {

// What the user does that the monitor handles, raised on the window thread.
struct WindowEvents {
    std::function<void()> created;           // the window and its controls exist
    std::function<void()> toggleClicked;     // 按钮1 clicked
    std::function<void()> provinceSelected;  // the user picked an item of 组合框地址
    std::function<void()> intervalSelected;  // the user picked an item of 组合框间隔
    // The user double-clicked the row of a product in 表格商品.
    std::function<void(const Text& productId)> productActivated;
};

class WindowCore : public WindowOps {
  public:
    using Events = WindowEvents;

    // The log box keeps its newest lines only, so that a monitor left running for days neither grows
    // without bound nor slows down: at most this many line breaks are kept (about 1.5 MB of text).
    static constexpr int32_t kDefaultLogLineCap = 20000;
    // The program's name and version as its About box shows them, in code page 936 ("京东库存监控 版本
    // 0.1.0"). Each platform window offers it the way its desktop does.
    static const Text& aboutText();
    // The About box's title.
    static const Text& aboutTitle();

    // The table of products takes a new snapshot at most this often, however many checks end: with
    // thousands of products a second, a repaint per check would keep the window thread busy.
    static constexpr std::chrono::milliseconds kProductsGap{250};

    // Which threads carry out changes: the one that made the window (a window system's), or every
    // thread at once, in the call that made the change (a window without a window system, for tests).
    enum class WindowThread { creator, caller };

    explicit WindowCore(int32_t logLineCap = kDefaultLogLineCap, WindowThread thread = WindowThread::creator);
    // Other threads hold the window's address while it lives; a copy would leave them behind.
    WindowCore(const WindowCore&) = delete;
    WindowCore& operator=(const WindowCore&) = delete;

    // --- the life of a platform window (window thread) ----------------------------------------------

    // Raises the created event, then shows the window.
    virtual void createAndShow() {}
    // Called once the message loop has ended: destroys what is left of the widgets; from then on the
    // operations change nothing and reads give the last texts, so workers may still call in.
    virtual void detach() { stopChanges(); }

    Text controlText(Control control) final;
    std::shared_ptr<const TextList> controlLines(Control control) final;
    void setControlText(Control control, const Text& text) final;
    void addListItem(Control control, const Text& text) final;
    void setCurrentSelection(Control control, int32_t index) final;
    void appendToEdit(Control control, const Text& text) final;
    bool isChecked(Control control) final;
    void setChecked(Control control, bool checked) final;
    std::optional<WindowPlacement> placement() final;
    void setPlacement(const WindowPlacement& placement) final;
    void notify(const Text& title, const Text& message) final;
    void post(std::function<void()> task) override;
    void productsChanged(ProductSnapshot snapshot) final;

    // True when every change queued so far has been carried out (tests wait for it).
    bool changesCarriedOut();
    // The snapshot the table of products shows (any thread); empty rows before the first.
    std::shared_ptr<const ProductRows> shownProducts();
    // How many snapshots the table has been handed.
    int64_t productSnapshotsShown();

    // Called on the window thread whenever a value the program remembers between runs changed: the ID
    // box's text, the province shown, the 通知 box, the window's place or size. Set before the window
    // is created.
    void onSavedValueChanged(std::function<void()> changed) { savedValueChanged_ = std::move(changed); }

  protected:
    // --- the hooks of a platform window -----------------------------------------------------------

    // Asks the window thread, from another thread, to call flushPending soon. Called under the core's
    // lock, at most once per run of changes; false when the wake-up could not be sent (the window is
    // going), and the next change tries again.
    virtual bool wakeWindowThread() = 0;
    // Carry out one change on the widgets (window thread). A set text or an append reads the control
    // back into the core's copy (setMirror); an append to the log box reports what it inserted through
    // appendedToLog, whose result is the text the box must then drop at its front.
    virtual void applySetText(Control control, const Text& text) = 0;
    virtual void applyAddItem(Control list, const Text& item) = 0;  // to a combo box's list
    virtual void applySelect(Control list, int32_t index) = 0;      // of a combo box's list, raising no event
    virtual void applyAppend(Control control, const Text& text) = 0;
    virtual void applyNotify(const Text& title, const Text& message) = 0;
    // Ticks or unticks the 通知 box; the box reports it back through setNotifyChecked.
    virtual void applyCheck(bool checked) = 0;
    // Moves and sizes the main window, if the placement is on a screen; the window reports its new place
    // through setPlacementMirror.
    virtual void applyPlacement(const WindowPlacement& placement) = 0;
    // Shows a new snapshot in the table of products.
    virtual void applyProducts(const std::shared_ptr<const ProductRows>& rows) = 0;
    // Asks the window thread, from itself, to call flushPending once after `delay`; false when the
    // window cannot (the table then takes every snapshot at once).
    virtual bool flushAfter(std::chrono::milliseconds delay) {
        (void)delay;
        return false;
    }
    // Whether the widgets still exist (window thread); a batch that finds them gone is dropped.
    virtual bool widgetsAlive() const { return true; }

    // --- for the platform window, on the window thread --------------------------------------------

    // Carries out the queued changes; the platform calls it when woken.
    void flushPending();
    // The control's text as the user or the program left it (a control changed it), in code page 936.
    void setMirror(Control control, Text text);
    // Records text appended to the log box as the box holds it; returns the oldest text the cap pushed
    // out, which the box must drop at its front too (empty: nothing).
    std::string appendedToLog(const Text& text);
    // The user ticked or unticked the notification box.
    void setNotifyChecked(bool checked);
    // The main window's place and size now (moved or resized by the user or the program).
    void setPlacementMirror(const WindowPlacement& placement);
    // From now on changes from other threads still queue but wake nothing (the window is being
    // destroyed and can take no wake-up).
    void stopWaking();
    // From now on every change is dropped and nothing is woken; reads give the last texts. False when
    // it had already been called.
    bool stopChanges();
    bool onWindowThread() const {
        return windowThreadModel_ == WindowThread::caller || std::this_thread::get_id() == windowThread_;
    }
    int32_t logLineCap() const { return logLineCap_; }

  private:
    struct Change {
        enum class Kind { SetText, AddItem, Select, Append, Notify, Run, Check, Place };
        Kind kind;
        Control control;
        Text text;
        int32_t index = 0;
        Text extra;                  // a notification's message
        std::function<void()> task;  // what a Run change runs; the core runs it, never apply
        WindowPlacement place;       // where a Place change puts the window
    };

    // Queues a change; on the window thread it is carried out at once, behind those queued before it.
    void submit(Change change);
    void apply(const Change& change);
    void raiseSavedValueChanged() {
        if (savedValueChanged_) savedValueChanged_();
    }
    // Hands the table its snapshot when one is due and the last is old enough (window thread).
    void showProducts();

    const int32_t logLineCap_;
    const WindowThread windowThreadModel_;
    const std::thread::id windowThread_;
    // Held while a batch is carried out: when a change's call returns on the window thread, every
    // change queued before it has been carried out, even where several threads carry out changes.
    std::mutex flushLock_;
    std::function<void()> savedValueChanged_;  // window thread

    std::mutex lock_;  // guards everything below
    bool stopped_ = false;
    bool waking_ = true;
    bool notifyChecked_ = true;
    std::optional<WindowPlacement> placement_;
    std::array<Text, kControlCount> mirror_;  // the log box's is logMirror_
    // The split of each mirror, made on first demand after a change.
    std::array<std::shared_ptr<const TextList>, kControlCount> lines_;
    LogMirror logMirror_;
    std::vector<Change> pending_;
    bool wakeQueued_ = false;
    // The table of products: whether it is out of date, where its snapshots come from, the one it
    // shows and when it was handed over.
    bool productsDue_ = false;
    ProductSnapshot productsSource_;
    std::shared_ptr<const ProductRows> productsShown_;
    std::optional<std::chrono::steady_clock::time_point> productsShownAt_;
    int64_t productSnapshots_ = 0;
};

}  // namespace jdsm
