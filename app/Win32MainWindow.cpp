#include "app/Win32MainWindow.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ProductBoard.h"
#include "app/SavedState.h"
#include "app/Win32Resources.h"
#include "text/CodePage.h"

namespace jdsm {

namespace {

constexpr wchar_t kClassName[] = L"JdsmMainWindow";
// Posted to the main window when another thread queued the first change of a run.
constexpr UINT kWakeMessage = WM_APP + 1;
// The main window's timer that brings the table of products its next snapshot.
constexpr UINT_PTR kProductsTimer = 1;

// Child control identifiers, as WM_COMMAND reports them.
enum : WORD {
    kButtonId = 101,
    kLogId,
    kIdBoxId,
    kProvinceId,
    kLabelId,
    kStatusId,
    kNotifyId,
    kIntervalId,
    kIntervalLabelId,
    kTableId
};

// The client area's smallest size; it opens that high, and wider by the table of products.
constexpr int kMinWidth = 396;
constexpr int kMinHeight = 259;
// The width beyond the smallest window that goes to the table of products before the log grows.
constexpr int kTableRoom = 520;
constexpr int kOpenWidth = kMinWidth + kTableRoom;

// Copies a text into a fixed-size field of a Windows structure, cut to fit.
template <size_t N>
void copyInto(wchar_t (&field)[N], std::wstring_view text) {
    const size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.data(), n, field);
    field[n] = L'\0';
}

constexpr size_t index(Control control) {
    return static_cast<size_t>(control);
}

// Texts cross the window interface in code page 936; the controls hold UTF-16 (wchar_t is 16 bits on
// Windows).
std::wstring toWide(std::string_view local) {
    const std::u16string wide = codepage::localToWide(local);
    return std::wstring(wide.begin(), wide.end());
}

Text toLocal(std::wstring_view wide) {
    return Text(codepage::wideToLocal(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size())));
}

std::wstring windowText(HWND hwnd) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring selectedItemText(HWND combo) {
    const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR) return {};
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0);
    if (length == CB_ERR) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(selected),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == CB_ERR ? 0 : static_cast<size_t>(copied));
    return text;
}

}  // namespace

HICON Win32MainWindow::programIcon(int size) {
    // The .ico's image nearest the size; shared, so never destroyed. A program built without the
    // resource gets Windows' default.
    if (auto* icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(JDSM_ICON_ID),
                                                   IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED)))
        return icon;
    return LoadIconW(nullptr, IDI_APPLICATION);
}

namespace {

void registerWindowClass(WNDPROC procedure) {
    // Once per process; a second window (tests make several) reuses the class.
    static const ATOM atom = [procedure] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hIcon = Win32MainWindow::programIcon(GetSystemMetrics(SM_CXICON));
        windowClass.hIconSm = Win32MainWindow::programIcon(GetSystemMetrics(SM_CXSMICON));
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kClassName;
        return RegisterClassExW(&windowClass);
    }();
    (void)atom;
}

HWND makeChild(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, DWORD exStyle,
               int x, int y, int width, int height, WORD id) {
    return CreateWindowExW(exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                           parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

Win32MainWindow::Apartment::Apartment()
    : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}

Win32MainWindow::Apartment::~Apartment() {
    if (SUCCEEDED(result)) CoUninitialize();
}

Win32MainWindow::Win32MainWindow(Events events, int32_t logLineCap)
    : WindowCore(logLineCap), events_(std::move(events)) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    registerWindowClass(&Win32MainWindow::windowProc);

    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    executableName_ = toLocal(std::wstring_view(path).substr(path.find_last_of(L"\\/") + 1));

    // The client area at its smallest size, at 50,50; the frame goes around it. A larger window gives
    // the two boxes the room it has beyond that.
    const DWORD style = WS_OVERLAPPEDWINDOW;
    RECT frame{50, 50, 50 + kOpenWidth, 50 + kMinHeight};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    HWND main = CreateWindowExW(0, kClassName, L"", style, frame.left, frame.top, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    handles_[index(Control::MainWindow)] = main;
    // About: the program's name and version, from the window's system menu, as Windows programs offer it.
    if (HMENU system = main ? GetSystemMenu(main, FALSE) : nullptr) {
        AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(system, MF_STRING, kAboutCommand, L"关于(&A)...");
    }

    handles_[index(Control::ToggleButton)] =
        makeChild(main, WC_BUTTONW, L"开始监控", WS_TABSTOP | BS_PUSHBUTTON, 0, 179, 4, 64, 24, kButtonId);
    // Only the monitor writes the log; a user edit would also cost a full copy per keystroke.
    handles_[index(Control::LogBox)] =
        makeChild(main, WC_EDITW, L"", WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
                  WS_EX_CLIENTEDGE, 155, 36, 232, 192, kLogId);
    handles_[index(Control::IdBox)] = makeChild(
        main, WC_EDITW, L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
        WS_EX_CLIENTEDGE, 3, 36, 144, 192, kIdBoxId);
    // A combo box's height at creation is that of its open list; the closed box is fitted below.
    handles_[index(Control::ProvinceBox)] = makeChild(
        main, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 40, 4, 112, 320, kProvinceId);
    handles_[index(Control::ProvinceLabel)] =
        makeChild(main, WC_STATICW, L"省份", SS_LEFT | SS_CENTERIMAGE, 0, 3, 0, 32, 24, kLabelId);
    handles_[index(Control::NotifyBox)] =
        makeChild(main, WC_BUTTONW, L"通知", WS_TABSTOP | BS_AUTOCHECKBOX, 0, 250, 4, 52, 24, kNotifyId);
    SendMessageW(handles_[index(Control::NotifyBox)], BM_SETCHECK, BST_CHECKED, 0);
    handles_[index(Control::IntervalLabel)] =
        makeChild(main, WC_STATICW, L"间隔", SS_LEFT | SS_CENTERIMAGE, 0, 304, 0, 28, 24, kIntervalLabelId);
    handles_[index(Control::IntervalBox)] = makeChild(
        main, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 334, 4, 58, 160, kIntervalId);
    handles_[index(Control::StatusLine)] = makeChild(
        main, WC_STATICW, L"", SS_LEFT | SS_CENTERIMAGE | SS_ENDELLIPSIS, 0, 3, 230, 384, 21, kStatusId);
    // Beside the log: a virtual list, its rows drawn from the latest snapshot on demand, so that
    // thousands of products cost nothing until they are scrolled into view.
    HWND table = makeChild(main, WC_LISTVIEWW, L"",
                           WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_SINGLESEL,
                           WS_EX_CLIENTEDGE, 395, 36, kTableRoom - 8, 192, kTableId);
    handles_[index(Control::ProductTable)] = table;
    SendMessageW(table, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int i = 0; i < kProductColumnCount; ++i) {
        std::wstring title = toWide(productColumnTitle(static_cast<ProductColumn>(i)).view());
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = title.data();
        column.cx = 60;  // fitted to the font below
        column.iSubItem = i;
        SendMessageW(table, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
    layOut(kOpenWidth, kMinHeight);

    // The stock GUI font: a real Windows links it to its Chinese fonts (the Wine prefix of the tests is
    // given the same link), so Chinese shows in every control.
    const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    for (size_t i = 1; i < handles_.size(); ++i)
        SendMessageW(handles_[i], WM_SETFONT, font, FALSE);
    LOGFONTW bold{};
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof bold, &bold) == sizeof bold) {
        bold.lfWeight = FW_BOLD;
        boldFont_ = CreateFontIndirectW(&bold);
    }
    // Each column of the table as wide as its usual text in bold (the in-stock rows) or its title with
    // the sort mark; the name takes what is left of the table's first width.
    if (HDC dc = GetDC(table)) {
        const auto textWidth = [dc](HGDIOBJ typeface, const Text& text) {
            const std::wstring s = toWide(text.view());
            SelectObject(dc, typeface);
            SIZE size{};
            GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
            return static_cast<int>(size.cx);
        };
        int used = GetSystemMetrics(SM_CXVSCROLL) + 4;
        for (int i = 0; i < kProductColumnCount; ++i) {
            const auto column = static_cast<ProductColumn>(i);
            if (column == ProductColumn::Name) continue;
            const int width =
                std::max(textWidth(boldFont_ ? boldFont_ : GetStockObject(DEFAULT_GUI_FONT),
                                   productColumnSample(column)) +
                             14,
                         textWidth(GetStockObject(DEFAULT_GUI_FONT), productColumnTitle(column)) + 24);
            SendMessageW(table, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), width);
            used += width;
        }
        SendMessageW(table, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(ProductColumn::Name),
                     std::max(kTableRoom - 8 - used, 80));
        ReleaseDC(table, dc);
    }
    // The default limit (32 767 characters) would cut the log far short of its line cap.
    SendMessageW(handles_[index(Control::LogBox)], EM_SETLIMITTEXT, 0, 0);
    SendMessageW(handles_[index(Control::IdBox)], EM_SETLIMITTEXT, 0, 0);

    // The closed combo box is its selection field plus a border, both set by the font: narrow the field
    // until the box is 20 pixels high, the height the layout gives it.
    for (HWND combo : {handles_[index(Control::ProvinceBox)], handles_[index(Control::IntervalBox)]}) {
        const auto closedHeight = [combo] {
            RECT closed{};
            GetWindowRect(combo, &closed);
            return closed.bottom - closed.top;
        };
        for (auto field = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
             closedHeight() > 20 && field > 1; --field) {
            SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field - 1);
        }
    }

    for (Control control : {Control::MainWindow, Control::ToggleButton, Control::ProvinceLabel,
                            Control::NotifyBox, Control::IntervalLabel})
        refreshMirror(control);
    placementChanged();
    wakeTarget_ = main;
}

Win32MainWindow::~Win32MainWindow() {
    detach();
    if (boldFont_) DeleteObject(boldFont_);
}

void Win32MainWindow::createAndShow() {
    if (events_.created) events_.created();
    HWND main = handles_[index(Control::MainWindow)];
    if (!main) return;
    ShowWindow(main, SW_SHOWNORMAL);
    UpdateWindow(main);
}

void Win32MainWindow::detach() {
    if (!stopChanges()) return;
    removeTrayIcon();
    HWND main = handles_[index(Control::MainWindow)];
    handles_.fill(nullptr);
    if (main && IsWindow(main)) {
        // Torn down without this object: its WM_DESTROY would post a quit message that a later message
        // loop on this thread would take for its own.
        SetWindowLongPtrW(main, GWLP_USERDATA, 0);
        DestroyWindow(main);
    }
}

HWND Win32MainWindow::handle(Control control) const {
    return handles_[index(control)];
}

LRESULT CALLBACK Win32MainWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->dispatch(hwnd, message, wParam, lParam);
}

LRESULT Win32MainWindow::dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kWakeMessage:
            flushPending();
            return 0;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header && header->hwndFrom && header->hwndFrom == handles_[index(Control::ProductTable)])
                return onTableNotify(header);
            break;
        }
        case WM_TIMER:
            if (wParam == kProductsTimer) {
                KillTimer(hwnd, kProductsTimer);
                flushPending();
                return 0;
            }
            break;
        case WM_SYSCOMMAND:
            // The low four bits are the system's own.
            if ((wParam & 0xFFF0) == kAboutCommand) {
                showAbout();
                return 0;
            }
            break;
        case WM_COMMAND:
            if (lParam != 0) {
                onCommand(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
                return 0;
            }
            break;
        case WM_GETMINMAXINFO: {
            // Never smaller than the smallest layout.
            RECT frame{0, 0, kMinWidth, kMinHeight};
            AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE, 0);
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            limits->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
            return 0;
        }
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) layOut(LOWORD(lParam), HIWORD(lParam));
            placementChanged();
            return 0;
        case WM_MOVE:
            placementChanged();
            return 0;
        case WM_DESTROY: {
            removeTrayIcon();
            stopWaking();
            // The controls go with the window: nothing may reach them, nor their notifications the
            // handlers, while they are torn down.
            handles_.fill(nullptr);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            PostQuitMessage(0);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Win32MainWindow::onCommand(HWND from, WORD code) {
    if (from == nullptr) return;
    if (from == handles_[index(Control::ToggleButton)] && code == BN_CLICKED) {
        if (events_.toggleClicked) events_.toggleClicked();
    } else if (from == handles_[index(Control::ProvinceBox)] && code == CBN_SELCHANGE) {
        // Only the user's pick raises CBN_SELCHANGE; CB_SETCURSEL from the program does not.
        refreshMirror(Control::ProvinceBox);
        if (events_.provinceSelected) events_.provinceSelected();
    } else if (from == handles_[index(Control::IntervalBox)] && code == CBN_SELCHANGE) {
        refreshMirror(Control::IntervalBox);
        if (events_.intervalSelected) events_.intervalSelected();
    } else if (from == handles_[index(Control::IdBox)] && code == EN_CHANGE) {
        refreshMirror(Control::IdBox);
    } else if (from == handles_[index(Control::NotifyBox)] && code == BN_CLICKED) {
        setNotifyChecked(SendMessageW(from, BM_GETCHECK, 0, 0) == BST_CHECKED);
    }
}

bool Win32MainWindow::wakeWindowThread() {
    return wakeTarget_ && PostMessageW(wakeTarget_, kWakeMessage, 0, 0) != FALSE;
}

void Win32MainWindow::applyAddItem(Control list, const Text& item) {
    SendMessageW(handles_[index(list)], CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(toWide(item.view()).c_str()));
}

void Win32MainWindow::applySelect(Control list, int32_t selection) {
    SendMessageW(handles_[index(list)], CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
    refreshMirror(list);
}

void Win32MainWindow::layOut(int width, int height) {
    width = std::max(width, kMinWidth);
    height = std::max(height, kMinHeight);
    const int boxHeight = 192 + (height - kMinHeight);
    const auto place = [this](Control control, int x, int y, int w, int h) {
        if (HWND hwnd = handles_[index(control)]) MoveWindow(hwnd, x, y, w, h, TRUE);
    };
    // The room beyond the smallest window goes to the table first, then to the log.
    const int extra = width - kMinWidth;
    const int tableRoom = std::min(extra, kTableRoom);
    const int logWidth = 232 + (extra - tableRoom);
    place(Control::IdBox, 3, 36, 144, boxHeight);
    place(Control::LogBox, 155, 36, logWidth, boxHeight);
    const int tableWidth = tableRoom - 8;
    place(Control::ProductTable, 155 + logWidth + 8, 36, std::max(tableWidth, 0), boxHeight);
    if (HWND table = handles_[index(Control::ProductTable)])
        ShowWindow(table, tableWidth >= 40 ? SW_SHOW : SW_HIDE);
    place(Control::StatusLine, 3, 36 + boxHeight + 2, width - 12, 21);
}

void Win32MainWindow::applyNotify(const Text& title, const Text& message) {
    HWND main = handles_[index(Control::MainWindow)];
    if (!main) return;
    // A balloon from the program's icon in the notification area; the icon stays until the window goes.
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = main;
    icon.uID = 1;
    icon.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
    icon.hIcon = programIcon(GetSystemMetrics(SM_CXSMICON));
    copyInto(icon.szTip, toWide(executableName_.view()));
    copyInto(icon.szInfoTitle, toWide(title.view()));
    copyInto(icon.szInfo, toWide(message.view()));
    // The balloon shows the program's icon too, in its large size.
    icon.hBalloonIcon = programIcon(GetSystemMetrics(SM_CXICON));
    icon.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    if (!trayIcon_) trayIcon_ = Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    if (trayIcon_) Shell_NotifyIconW(NIM_MODIFY, &icon);
    // The taskbar entry asks for attention until the window comes to the front.
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = main;
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
}

void Win32MainWindow::showAbout() {
    HWND main = handles_[index(Control::MainWindow)];
    const std::wstring text = toWide(aboutText().view());
    const std::wstring title = toWide(aboutTitle().view());
    MSGBOXPARAMSW box{};
    box.cbSize = sizeof box;
    box.hwndOwner = main;
    box.hInstance = GetModuleHandleW(nullptr);
    box.lpszText = text.c_str();
    box.lpszCaption = title.c_str();
    box.dwStyle = MB_OK;
    // With the program's icon where it has one.
    if (FindResourceW(box.hInstance, MAKEINTRESOURCEW(JDSM_ICON_ID), RT_GROUP_ICON)) {
        box.dwStyle |= MB_USERICON;
        box.lpszIcon = MAKEINTRESOURCEW(JDSM_ICON_ID);
    } else {
        box.dwStyle |= MB_ICONINFORMATION;
    }
    MessageBoxIndirectW(&box);
}

void Win32MainWindow::applyCheck(bool checked) {
    // BM_SETCHECK raises no BN_CLICKED: the core is told here.
    SendMessageW(handles_[index(Control::NotifyBox)], BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    setNotifyChecked(checked);
}

void Win32MainWindow::applyPlacement(const WindowPlacement& placement) {
    HWND main = handles_[index(Control::MainWindow)];
    if (!main) return;
    std::vector<WindowPlacement> workAreas;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM areas) -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (GetMonitorInfoW(monitor, &info)) {
                const RECT& work = info.rcWork;
                reinterpret_cast<std::vector<WindowPlacement>*>(areas)->push_back(
                    {work.left, work.top, work.right - work.left, work.bottom - work.top});
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&workAreas));
    // Off every screen (one that has gone away): the window keeps its default place.
    if (!placementReachable(placement, workAreas)) return;
    RECT frame{placement.x, placement.y, placement.x + std::max(placement.width, kMinWidth),
               placement.y + std::max(placement.height, kMinHeight)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)), FALSE, 0);
    SetWindowPos(main, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32MainWindow::placementChanged() {
    HWND main = handles_[index(Control::MainWindow)];
    if (!main || IsIconic(main) || IsZoomed(main)) return;
    RECT client{};
    if (!GetClientRect(main, &client)) return;
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    setPlacementMirror({origin.x, origin.y, client.right - client.left, client.bottom - client.top});
}

void Win32MainWindow::applyProducts(const std::shared_ptr<const ProductRows>& rows) {
    HWND table = handles_[index(Control::ProductTable)];
    if (!table) return;
    productRows_ = rows;
    sortProducts();
    // Only the count lives in the control; every cell is asked for when it is drawn.
    SendMessageW(table, LVM_SETITEMCOUNT, static_cast<WPARAM>(productOrder_.size()),
                 LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    InvalidateRect(table, nullptr, FALSE);
}

bool Win32MainWindow::flushAfter(std::chrono::milliseconds delay) {
    HWND main = handles_[index(Control::MainWindow)];
    return main && SetTimer(main, kProductsTimer, static_cast<UINT>(delay.count()), nullptr) != 0;
}

void Win32MainWindow::sortProducts() {
    const size_t count = productRows_ ? productRows_->size() : 0;
    productOrder_.resize(count);
    for (size_t i = 0; i < count; ++i)
        productOrder_[i] = static_cast<uint32_t>(i);
    if (sortColumn_ < 0 || count == 0) return;
    const ProductRows& rows = *productRows_;
    const auto column = static_cast<ProductColumn>(sortColumn_);
    std::stable_sort(productOrder_.begin(), productOrder_.end(), [&](uint32_t a, uint32_t b) {
        return sortDescending_ ? productRowLess(rows[b], rows[a], column)
                               : productRowLess(rows[a], rows[b], column);
    });
}

const ProductRow* Win32MainWindow::productAt(size_t item) const {
    if (!productRows_ || item >= productOrder_.size()) return nullptr;
    return &(*productRows_)[productOrder_[item]];
}

LRESULT Win32MainWindow::onTableNotify(NMHDR* header) {
    switch (header->code) {
        case LVN_GETDISPINFOW: {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
            LVITEMW& item = info->item;
            const ProductRow* row = item.iItem >= 0 ? productAt(static_cast<size_t>(item.iItem)) : nullptr;
            if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
                std::wstring text;
                if (row && item.iSubItem >= 0 && item.iSubItem < kProductColumnCount)
                    text = toWide(productCellText(*row, static_cast<ProductColumn>(item.iSubItem)).view());
                const size_t n = std::min(text.size(), static_cast<size_t>(item.cchTextMax - 1));
                std::copy_n(text.data(), n, item.pszText);
                item.pszText[n] = L'\0';
            }
            return 0;
        }
        case NM_CUSTOMDRAW: {
            auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
            if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
            if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
            // In-stock rows stand out: bold, dark green on light green.
            const ProductRow* row = productAt(static_cast<size_t>(draw->nmcd.dwItemSpec));
            if (!row || row->state != ProductState::InStock) return CDRF_DODEFAULT;
            draw->clrText = RGB(0x0B, 0x6B, 0x1F);
            draw->clrTextBk = RGB(0xD8, 0xF5, 0xD0);
            if (boldFont_) SelectObject(draw->nmcd.hdc, boldFont_);
            return CDRF_NEWFONT;
        }
        case LVN_COLUMNCLICK: {
            // The same column again turns the order round.
            const int column = reinterpret_cast<NMLISTVIEW*>(header)->iSubItem;
            sortDescending_ = column == sortColumn_ && !sortDescending_;
            sortColumn_ = column;
            sortProducts();
            HWND columns = reinterpret_cast<HWND>(SendMessageW(header->hwndFrom, LVM_GETHEADER, 0, 0));
            for (int i = 0; i < kProductColumnCount && columns; ++i) {
                HDITEMW mark{};
                mark.mask = HDI_FORMAT;
                SendMessageW(columns, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&mark));
                mark.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
                if (i == sortColumn_) mark.fmt |= sortDescending_ ? HDF_SORTDOWN : HDF_SORTUP;
                SendMessageW(columns, HDM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&mark));
            }
            InvalidateRect(header->hwndFrom, nullptr, FALSE);
            return 0;
        }
        case NM_DBLCLK: {
            const int item = reinterpret_cast<NMITEMACTIVATE*>(header)->iItem;
            const ProductRow* row = item >= 0 ? productAt(static_cast<size_t>(item)) : nullptr;
            if (row && events_.productActivated) {
                // A copy: the handler may pump messages in which a new snapshot replaces the rows.
                const Text productId = row->productId;
                events_.productActivated(productId);
            }
            return 0;
        }
        default:
            return 0;
    }
}

void Win32MainWindow::removeTrayIcon() {
    if (!trayIcon_) return;
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = handles_[index(Control::MainWindow)];
    icon.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &icon);
    trayIcon_ = false;
}

void Win32MainWindow::applySetText(Control control, const Text& text) {
    HWND hwnd = handles_[index(control)];
    switch (control) {
        case Control::ProvinceBox:
        case Control::IntervalBox: {
            // A drop-down list shows only its items: the text selects the item that has it, if any.
            const LRESULT found = SendMessageW(hwnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>(toWide(text.view()).c_str()));
            if (found != CB_ERR) SendMessageW(hwnd, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
            break;
        }
        case Control::ProductTable:
            return;  // its rows come from snapshots of the board only
        case Control::LogBox:
            // Emptied, then filled as one append, so that the line cap holds for the new text too.
            SetWindowTextW(hwnd, L"");
            setMirror(Control::LogBox, {});
            applyAppend(control, text);
            return;
        default:
            SetWindowTextW(hwnd, toWide(text.view()).c_str());
            break;
    }
    // A multi-line edit box raises no EN_CHANGE for WM_SETTEXT.
    refreshMirror(control);
}

void Win32MainWindow::applyAppend(Control control, const Text& text) {
    HWND box = handles_[index(control)];
    const std::wstring wide = toWide(text.view());
    const auto end = static_cast<WPARAM>(GetWindowTextLengthW(box));
    SendMessageW(box, EM_SETSEL, end, static_cast<LPARAM>(end));
    SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
    if (control == Control::LogBox) {
        // The mirror holds the text as the box has it (a byte code page 936 cannot map comes back as
        // the box shows it), so that the lines it drops are the box's lines too.
        const std::string dropped = appendedToLog(toLocal(wide));
        if (!dropped.empty()) {
            const auto cut = static_cast<LPARAM>(codepage::localToWide(dropped).size());
            SendMessageW(box, EM_SETSEL, 0, cut);
            SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
            const auto length = static_cast<WPARAM>(GetWindowTextLengthW(box));
            SendMessageW(box, EM_SETSEL, length, static_cast<LPARAM>(length));
        }
    } else {
        refreshMirror(control);
    }
    SendMessageW(box, EM_SCROLLCARET, 0, 0);
}

void Win32MainWindow::refreshMirror(Control control) {
    HWND hwnd = handles_[index(control)];
    if (!hwnd) return;
    const bool list = control == Control::ProvinceBox || control == Control::IntervalBox;
    setMirror(control, toLocal(list ? selectedItemText(hwnd) : windowText(hwnd)));
}

Text Win32MainWindow::executableFileName() {
    return executableName_;
}

int Win32MainWindow::runMessageLoop() {
    // No window was made (no desktop to make it on): there is nothing to wait for.
    if (!handles_[index(Control::MainWindow)]) return 1;
    MSG message{};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(message.wParam);
        if (got == -1) return 1;
        if (dispatchObserver_) {
            const auto began = std::chrono::steady_clock::now();
            TranslateMessage(&message);
            DispatchMessageW(&message);
            dispatchObserver_(std::chrono::steady_clock::now() - began);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace jdsm
