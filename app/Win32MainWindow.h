#pragma once
// The main window on the Win32 API: the controls at their places, the three events, and the window
// operations carried out on the window thread. The window can grow from its first size; the two boxes
// take the room.
//
// The window core (WindowCore.h) keeps the readers' copies, brought up to date here whenever a control
// changes (EN_CHANGE, CBN_SELCHANGE, and after every change the program makes), and the queue of
// changes from other threads: the first change of a run posts one wake-up message, the rest only join
// the queue. A run of appends to one box becomes one EM_REPLACESEL, since each insertion into an edit
// box costs a layout of the box (about 10 ms under Wine).

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/WindowCore.h"

namespace jdsm {

class Win32MainWindow final : public WindowCore {
  public:
    // Builds the window and its controls, not yet shown. The calling thread becomes the window thread:
    // it must run the message loop.
    explicit Win32MainWindow(Events events, int32_t logLineCap = kDefaultLogLineCap);
    ~Win32MainWindow() override;

    void createAndShow() override;
    void detach() override;

    // The main window (Control::MainWindow) or one of its controls; nullptr once the window is gone.
    // Window thread, or any thread while the window is open.
    HWND handle(Control control) const;

    Text executableFileName() override;
    int runMessageLoop() override;

    // The program's icon (its resource JDSM_ICON_ID) at about this size in pixels, or Windows' default
    // application icon in a program without it: the window's, the notification area's and the About
    // box's.
    static HICON programIcon(int size);
    // The About item that the window adds to its system menu, as WM_SYSCOMMAND reports it.
    static constexpr UINT kAboutCommand = 0x0010;

    // Told how long each message of the loop took to translate and dispatch, on the window thread
    // (benchmarks find the window thread's longest event with it); empty, the default: nothing is timed.
    // Window thread, before the loop runs.
    void setDispatchObserver(std::function<void(std::chrono::steady_clock::duration)> observer) {
        dispatchObserver_ = std::move(observer);
    }

  private:
    bool wakeWindowThread() override;
    bool widgetsAlive() const override { return handles_[0] != nullptr; }

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void onCommand(HWND from, WORD code);

    void applySetText(Control control, const Text& text) override;
    void applyAddItem(Control list, const Text& item) override;
    void applySelect(Control list, int32_t index) override;
    void applyAppend(Control control, const Text& text) override;
    void applyNotify(const Text& title, const Text& message) override;
    void applyCheck(bool checked) override;

    // The table of products: a virtual list view whose cells come from the latest snapshot.
    void applyProducts(const std::shared_ptr<const ProductRows>& rows) override;
    // What the table tells its parent: rows to draw, a column clicked, a row double-clicked.
    LRESULT onTableNotify(NMHDR* header);
    // Puts the snapshot's rows in the order of the column picked last (the list's order until then).
    void sortProducts();
    const ProductRow* productAt(size_t item) const;
    // A timer message on the main window brings the next snapshot.
    bool flushAfter(std::chrono::milliseconds delay) override;

    // The window's place and its controls' layout.
    void applyPlacement(const WindowPlacement& placement) override;
    // Tells the core where the client area is now, unless the window is minimised or maximised (the
    // place to remember is the one it has when it is neither).
    void placementChanged();
    // Lays the controls out for a client area of this size: the two boxes take what the window has
    // beyond its smallest size, the status line follows their bottom.
    void layOut(int width, int height);
    // The About box: the program's name and version (window thread; returns when the user closes it).
    void showAbout();
    // Takes the notification area's icon away again (window thread).
    void removeTrayIcon();
    // Reads the control back into its mirror.
    void refreshMirror(Control control);

    // COM on the window thread, as a single-threaded apartment without OLE1 DDE: posted tasks hand links
    // to the shell from this thread, and the shell's handlers expect that. Set up before the window is
    // made and let go of after it is gone.
    struct Apartment {
        Apartment();
        ~Apartment();
        Apartment(const Apartment&) = delete;
        Apartment& operator=(const Apartment&) = delete;
        HRESULT result;
    };
    Apartment apartment_;
    Events events_;
    Text executableName_;
    HWND wakeTarget_ = nullptr;  // the main window, where wake-ups are posted; set before any thread can
                                 // queue a change, and never changed
    std::array<HWND, kControlCount> handles_{};  // window thread only; all nullptr once detached
    bool trayIcon_ = false;                      // window thread only: the notification area's icon is shown
    std::function<void(std::chrono::steady_clock::duration)> dispatchObserver_;  // window thread only
    // The table of products, window thread only: the snapshot it shows, the order of its rows on the
    // screen, the column they are sorted by (-1: none) and which way, and the in-stock rows' font.
    std::shared_ptr<const ProductRows> productRows_;
    std::vector<uint32_t> productOrder_;
    int sortColumn_ = -1;
    bool sortDescending_ = false;
    HFONT boldFont_ = nullptr;
};

}  // namespace jdsm
