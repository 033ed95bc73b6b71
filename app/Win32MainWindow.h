#pragma once
// The main window on the Win32 API: the five controls at their places, the three events, and the
// window operations carried out on the window thread.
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
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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
    Text executableFileName() override;
    int runMessageLoop() override;

  private:
    struct Change {
        enum class Kind { SetText, AddItem, Select, Append };
        Kind kind;
        Control control;
        Text text;
        int32_t index = 0;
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
    // Reads the control back into its mirror.
    void refreshMirror(Control control);
    void setMirror(Control control, Text text);

    Events events_;
    int32_t logLineCap_;
    std::thread::id windowThread_;
    Text executableName_;
    std::array<HWND, kControlCount> handles_{};  // window thread only; all nullptr once detached

    std::mutex lock_;  // guards everything below
    bool detached_ = false;
    HWND wakeTarget_ = nullptr;               // the main window while it exists: where wake-ups are posted
    std::array<Text, kControlCount> mirror_;  // the log box's is logMirror_
    // The split of each mirror, made on first demand after a change.
    std::array<std::shared_ptr<const TextList>, kControlCount> lines_;
    LogMirror logMirror_;
    std::vector<Change> pending_;
    bool flushQueued_ = false;
};

}  // namespace jdsm
