#pragma once
// Driving the Win32 window from a thread of the test, the way the user (or another program) would:
// the test's own thread is the window thread and runs the message loop, a driver thread sends the
// window messages. Sent messages overtake posted ones, so a driver that must know the window has
// carried out what other threads queued posts a marker behind it and waits until the marker comes
// through the window thread's queue.

#include <windows.h>

#include <string>
#include <string_view>

#include "app/WideText.h"
#include "app/Win32MainWindow.h"

namespace jdsm::test {

inline constexpr DWORD kWaitMs = 10000;  // only ever reached when a test fails

inline std::wstring wide(std::string_view utf8) {
    return toWide(utf8);
}

// A message-only window on the window thread: posting it a marker sets the event the marker carries.
class Marker {
  public:
    // On the window thread.
    Marker() {
        static const ATOM registered = [] {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = &Marker::procedure;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"JdsmTestMarker";
            return RegisterClassExW(&windowClass);
        }();
        (void)registered;
        hwnd_ = CreateWindowExW(0, L"JdsmTestMarker", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    }
    ~Marker() { DestroyWindow(hwnd_); }
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;

    // From any other thread: true once everything posted to the window thread before this call has
    // been handled.
    bool settle() const {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const bool posted = PostMessageW(hwnd_, kMarkerMessage, 0, reinterpret_cast<LPARAM>(done)) != FALSE;
        const bool ok = posted && WaitForSingleObject(done, kWaitMs) == WAIT_OBJECT_0;
        CloseHandle(done);
        return ok;
    }

  private:
    static constexpr UINT kMarkerMessage = WM_APP + 40;
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kMarkerMessage) {
            SetEvent(reinterpret_cast<HANDLE>(lParam));
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    HWND hwnd_ = nullptr;
};

// What the user does, sent from the driver thread.
inline std::wstring textOf(HWND hwnd) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Key by key into the focused-or-not box, as typing does ("\r" is the Enter key).
inline void type(HWND box, std::wstring_view keys) {
    for (wchar_t key : keys)
        SendMessageW(box, WM_CHAR, key, 1);
}

inline void click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
}

// The user's pick of a list item: the selection changes, and the parent hears of it.
inline void pick(HWND combo, int item) {
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
}

inline void close(HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace jdsm::test
