#pragma once
// The main window on the Win32 API: the controls at their places, the three events, and the window
// operations carried out on the window thread. The window can grow from its first size; the two boxes
// take the room.
//
// Reads never wait for the window thread: the window keeps a code page 936 copy of every control's
// text, brought up to date on the window thread whenever a control changes (EN_CHANGE, CBN_SELCHANGE,
// and after every change the program makes), so a worker reads the text as the window thread last left
// it. Changes from other threads are queued under a lock and carried out on the window thread in one
// go, however many arrive before it gets to them: the first change of a run posts one wake-up message,
// the rest only join the queue. A run of appends to one box becomes one EM_REPLACESEL, since each
// insertion into an edit box costs a layout of the box (about 10 ms under Wine).

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/LogMirror.h"
#include "app/WindowOps.h"

namespace jdsm {

class Win32MainWindow final : public WindowOps {
  public:
    struct Events {
        std::function<void()> created;           // the window and its controls exist
        std::function<void()> toggleClicked;     // 按钮1 clicked
        std::function<void()> provinceSelected;  // the user picked an item of 组合框地址
    };

    // The log box keeps its newest lines only, so that a monitor left running for days neither grows
    // without bound nor slows down: at most this many line breaks are kept.
    static constexpr int32_t kDefaultLogLineCap = 20000;

    // Builds the window and its controls, not yet shown. The calling thread becomes the window thread:
    // it must run the message loop.
    explicit Win32MainWindow(Events events, int32_t logLineCap = kDefaultLogLineCap);
    ~Win32MainWindow() override;
    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    // Raises the created event, then shows the window.
    void createAndShow();
    // Called on the window thread once the message loop has ended: destroys what is left of the window;
    // from then on the operations change nothing and reads give the last texts, so workers may still
    // call in.
    void detach();

    // The main window (Control::MainWindow) or one of its controls; nullptr once the window is gone.
    // Window thread, or any thread while the window is open.
    HWND handle(Control control) const;

    Text controlText(Control control) override;
    std::shared_ptr<const TextList> controlLines(Control control) override;
    void setControlText(Control control, const Text& text) override;
    void addListItem(Control control, const Text& text) override;
    void setCurrentSelection(Control control, int32_t index) override;
    void appendToEdit(Control control, const Text& text) override;
    bool isChecked(Control control) override;
    void notify(const Text& title, const Text& message) override;
    void post(std::function<void()> task) override;
    Text executableFileName() override;
    int runMessageLoop() override;

    // Told how long each message of the loop took to translate and dispatch, on the window thread
    // (benchmarks find the window thread's longest event with it); empty, the default: nothing is timed.
    // Window thread, before the loop runs.
    void setDispatchObserver(std::function<void(std::chrono::steady_clock::duration)> observer) {
        dispatchObserver_ = std::move(observer);
    }

  private:
    struct Change {
        enum class Kind { SetText, AddItem, Select, Append, Notify, Run };
        Kind kind;
        Control control;
        Text text;
        int32_t index = 0;
        Text extra;                  // a notification's message
        std::function<void()> task;  // what a Run change runs
    };

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void onCommand(HWND from, WORD code);

    bool onWindowThread() const { return std::this_thread::get_id() == windowThread_; }
    // Queues a change; on the window thread it is carried out at once, behind those queued before it.
    void submit(Change change);
    // Carries out the queued changes, on the window thread.
    void flushPending();
    void apply(const Change& change);
    void applySetText(Control control, const Text& text);
    void applyAppend(Control control, const Text& text);
    void applyNotify(const Text& title, const Text& message);
    // Lays the controls out for a client area of this size: the two boxes take what the window has
    // beyond its smallest size, the status line follows their bottom.
    void layOut(int width, int height);
    // Takes the notification area's icon away again (window thread).
    void removeTrayIcon();
    // Reads the control back into its mirror.
    void refreshMirror(Control control);
    void setMirror(Control control, Text text);

    Events events_;
    int32_t logLineCap_;
    std::thread::id windowThread_;
    Text executableName_;
    std::array<HWND, kControlCount> handles_{};  // window thread only; all nullptr once detached
    bool trayIcon_ = false;                      // window thread only: the notification area's icon is shown
    std::function<void(std::chrono::steady_clock::duration)> dispatchObserver_;  // window thread only

    std::mutex lock_;  // guards everything below
    bool detached_ = false;
    bool notifyChecked_ = true;
    HWND wakeTarget_ = nullptr;               // the main window while it exists: where wake-ups are posted
    std::array<Text, kControlCount> mirror_;  // the log box's is logMirror_
    // The split of each mirror, made on first demand after a change.
    std::array<std::shared_ptr<const TextList>, kControlCount> lines_;
    LogMirror logMirror_;
    std::vector<Change> pending_;
    bool flushQueued_ = false;
};

}  // namespace jdsm
