#pragma once
// Driving the Win32 window from a thread of the test, the way the user (or another program) would:
// the test's own thread is the window thread and runs the message loop, a driver thread sends the
// window messages. Sent messages overtake posted ones, so a driver that must know the window has
// carried out what other threads queued posts a marker behind it and waits until the marker comes
// through the window thread's queue.

#include <windows.h>
// commctrl.h needs the types windows.h declares first.
#include <commctrl.h>

#include <string>
#include <string_view>
#include <vector>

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

// The texts of a dialog's static controls, in the order the dialog holds them.
inline std::vector<std::wstring> staticTexts(HWND dialog) {
    std::vector<std::wstring> texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM into) -> BOOL {
            wchar_t kind[16] = {};
            GetClassNameW(child, kind, 16);
            if (std::wstring_view(kind) == L"Static")
                reinterpret_cast<std::vector<std::wstring>*>(into)->push_back(textOf(child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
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

// The cells a report list view shows, row by row, in code page 936.
inline std::vector<TextList> listCells(HWND list) {
    std::vector<TextList> cells;
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    const auto columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    const auto rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < rows; ++r) {
        TextList& line = cells.emplace_back();
        for (int c = 0; c < columns; ++c) {
            wchar_t buffer[512] = {};
            LVITEMW item{};
            item.iSubItem = c;
            item.pszText = buffer;
            item.cchTextMax = 512;
            const auto n = static_cast<size_t>(SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(r),
                                                            reinterpret_cast<LPARAM>(&item)));
            line.emplace_back(
                codepage::wideToLocal(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n)));
        }
    }
    return cells;
}

inline void close(HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace jdsm::test
