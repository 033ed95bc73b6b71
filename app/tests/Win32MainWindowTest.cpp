// The Win32 window (under Wine on the build machines): its controls, what the user does with them, and
// the window operations called from other threads. The test's thread is the window thread; a driver
// thread plays the user with messages (Win32Driving.h).

#include <windows.h>
// commctrl.h needs the types windows.h declares first.
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/Monitor.h"
#include "app/Version.h"
#include "app/Win32MainWindow.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"
#include "app/tests/Win32Driving.h"
#include "app/tests/WindowContract.h"
#include "text/CodePage.h"

namespace jdsm {
namespace {

using test::click;
using test::local;
using test::staticTexts;
using test::textOf;
using test::wide;

// The window wired to the monitor's handlers; `eventThreads`, when given, receives the thread each
// event ran on.
std::unique_ptr<Win32MainWindow> makeWindow(Monitor& monitor,
                                            int32_t logLineCap = Win32MainWindow::kDefaultLogLineCap,
                                            std::vector<std::thread::id>* eventThreads = nullptr) {
    auto noted = [eventThreads](std::function<void()> handler) {
        return [eventThreads, handler = std::move(handler)] {
            if (eventThreads) eventThreads->push_back(std::this_thread::get_id());
            handler();
        };
    };
    return std::make_unique<Win32MainWindow>(
        Win32MainWindow::Events{noted([&monitor] { monitor.onWindowCreated(); }),
                                noted([&monitor] { monitor.onToggleClicked(); }),
                                noted([&monitor] { monitor.onProvinceSelected(); }),
                                [&monitor] { monitor.onIntervalSelected(); },
                                [&monitor](const Text& productId) { monitor.onProductActivated(productId); }},
        logLineCap);
}

Text toLocal(const std::wstring& s) {
    return Text(
        codepage::wideToLocal(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size())));
}

class Win32Window : public ::testing::Test {
  protected:
    void SetUp() override {
        monitor.passWait = gate.asPassWait(monitor);
        monitor.worker = calls.asWorker();
        window = makeWindow(monitor, Win32MainWindow::kDefaultLogLineCap, &eventThreads);
        monitor.attachWindow(window.get());
        window->createAndShow();
    }
    void TearDown() override {
        gate.open();
        EXPECT_TRUE(monitor.stop(std::chrono::steady_clock::now() + test::kPatience));
        monitor.attachWindow(nullptr);
        window.reset();
        monitor.releaseGlobals();
    }

    // Runs the message loop while `user` plays on a driver thread; the window closes when it is done.
    void drive(const std::function<void()>& user) {
        std::thread driver([&] {
            user();
            test::close(window->handle(Control::MainWindow));
        });
        EXPECT_EQ(window->runMessageLoop(), 0);
        driver.join();
        window->detach();
    }

    HWND control(Control c) const { return window->handle(c); }

    test::PassGate gate;
    test::WorkerCalls calls;
    Monitor monitor{test::offlineSeams()};
    std::unique_ptr<Win32MainWindow> window;
    std::vector<std::thread::id> eventThreads;  // window thread only while the loop runs
    const std::thread::id windowThread = std::this_thread::get_id();
    test::Marker marker;
};

TEST_F(Win32Window, ControlsSitAtTheirPlacesWithTheirCaptions) {
    drive([&] {
        HWND main = control(Control::MainWindow);
        RECT client{};
        GetClientRect(main, &client);
        POINT origin{0, 0};
        ClientToScreen(main, &origin);
        // Wider than the smallest window by the table of products; the controls at their places.
        EXPECT_EQ(client.right, 396 + 520);
        EXPECT_EQ(client.bottom, 259);
        EXPECT_EQ(origin.x, 50);
        EXPECT_EQ(origin.y, 50);
        EXPECT_TRUE(IsWindowVisible(main));
        EXPECT_EQ(textOf(main), L"app_win32_window_tests.exe");
        EXPECT_EQ(window->controlText(Control::MainWindow), "app_win32_window_tests.exe");

        struct Place {
            Control control;
            RECT rect;  // left, top, right, bottom in the main window's client area
        };
        const Place places[] = {
            {Control::ToggleButton, {179, 4, 179 + 64, 4 + 24}},
            {Control::LogBox, {155, 36, 155 + 232, 36 + 192}},
            {Control::IdBox, {3, 36, 3 + 144, 36 + 192}},
            {Control::ProvinceBox, {40, 4, 40 + 112, 4 + 20}},
            {Control::ProvinceLabel, {3, 0, 3 + 32, 0 + 24}},
            {Control::NotifyBox, {250, 4, 250 + 52, 4 + 24}},
            {Control::IntervalLabel, {304, 0, 304 + 28, 0 + 24}},
            {Control::IntervalBox, {334, 4, 334 + 58, 4 + 20}},
            {Control::ProductTable, {155 + 232 + 8, 36, 396 + 520 - 9, 36 + 192}},
        };
        for (const Place& place : places) {
            HWND hwnd = control(place.control);
            ASSERT_NE(hwnd, nullptr) << controlObjectName(place.control);
            RECT rect{};
            GetWindowRect(hwnd, &rect);
            MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rect), 2);
            EXPECT_EQ(rect.left, place.rect.left) << controlObjectName(place.control);
            EXPECT_EQ(rect.top, place.rect.top) << controlObjectName(place.control);
            EXPECT_EQ(rect.right, place.rect.right) << controlObjectName(place.control);
            EXPECT_EQ(rect.bottom, place.rect.bottom) << controlObjectName(place.control);
            EXPECT_TRUE(IsWindowVisible(hwnd)) << controlObjectName(place.control);
        }

        // The themed (version 6) common controls that the manifest asks for: only their button answers
        // BCM_GETIDEALSIZE.
        SIZE ideal{};
        EXPECT_TRUE(SendMessageW(control(Control::ToggleButton), BCM_GETIDEALSIZE, 0,
                                 reinterpret_cast<LPARAM>(&ideal)));

        EXPECT_EQ(textOf(control(Control::ToggleButton)), wide("开始监控"));
        EXPECT_EQ(textOf(control(Control::ProvinceLabel)), wide("省份"));
        EXPECT_EQ(window->controlText(Control::ToggleButton), captionStart());
        EXPECT_EQ(window->controlText(Control::ProvinceLabel), local("省份"));

        HWND provinces = control(Control::ProvinceBox);
        ASSERT_EQ(SendMessageW(provinces, CB_GETCOUNT, 0, 0), 31);
        for (int i = 0; i < 31; ++i) {
            wchar_t item[64] = {};
            SendMessageW(provinces, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
            EXPECT_EQ(item, wide(kProvinceTable[static_cast<size_t>(i)].name));
        }
        EXPECT_EQ(SendMessageW(provinces, CB_GETCURSEL, 0, 0), 0);
        EXPECT_EQ(window->controlText(Control::ProvinceBox), local("北京"));
        EXPECT_EQ(monitor.gAreaCode.load(), "");  // shown, not picked

        EXPECT_EQ(textOf(control(Control::LogBox)), L"");
        EXPECT_EQ(textOf(control(Control::IdBox)), L"");
        struct Style {
            Control control;
            LONG_PTR has;
        };
        const Style styles[] = {
            {Control::LogBox, ES_MULTILINE | ES_READONLY | WS_VSCROLL},
            {Control::IdBox, ES_MULTILINE},
            {Control::ProvinceBox, CBS_DROPDOWNLIST},
        };
        for (const Style& style : styles) {
            EXPECT_EQ(GetWindowLongPtrW(control(style.control), GWL_STYLE) & style.has, style.has)
                << controlObjectName(style.control);
        }
        EXPECT_EQ(GetWindowLongPtrW(control(Control::IdBox), GWL_STYLE) & ES_READONLY, 0);
    });
}

TEST_F(Win32Window, StatusLineAndNotificationBoxAndAWindowThatGrows) {
    drive([&] {
        HWND main = control(Control::MainWindow);
        HWND notifyBox = control(Control::NotifyBox);
        HWND status = control(Control::StatusLine);
        ASSERT_TRUE(notifyBox && status);
        EXPECT_EQ(textOf(notifyBox), wide("通知"));
        EXPECT_EQ(SendMessageW(notifyBox, BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_TRUE(window->isChecked(Control::NotifyBox));
        const auto placeOf = [main](HWND hwnd) {
            RECT rect{};
            GetWindowRect(hwnd, &rect);
            MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rect), 2);
            return rect;
        };
        // Beside the button, and below the two boxes, inside the smallest window.
        EXPECT_GE(placeOf(notifyBox).left, placeOf(control(Control::ToggleButton)).right);
        EXPECT_LE(placeOf(notifyBox).right, 396);
        EXPECT_GE(placeOf(status).top, placeOf(control(Control::LogBox)).bottom);
        EXPECT_LE(placeOf(status).bottom, 259);

        // The user unticks the box: no notification is wanted any more.
        SendMessageW(notifyBox, BM_CLICK, 0, 0);
        EXPECT_EQ(SendMessageW(notifyBox, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_FALSE(window->isChecked(Control::NotifyBox));

        // The status line takes its text from any thread; a notification from another thread is carried
        // out on the window thread and leaves the window as it was.
        window->setControlText(Control::StatusLine, local("失败 0  风控 0"));
        window->notify(local("有货：1002"), local("测试商品 二号 小包装"));
        ASSERT_TRUE(marker.settle());
        EXPECT_EQ(textOf(status), wide("失败 0  风控 0"));
        EXPECT_EQ(window->controlText(Control::StatusLine), local("失败 0  风控 0"));

        // The window grows, never below its smallest size; the boxes and the table take the room, the
        // table first.
        RECT frame{0, 0, 800, 600};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)), FALSE, 0);
        SetWindowPos(main, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER);
        RECT client{};
        GetClientRect(main, &client);
        const RECT ids = placeOf(control(Control::IdBox));
        const RECT log = placeOf(control(Control::LogBox));
        EXPECT_EQ(ids.right - ids.left, 144);
        EXPECT_EQ(ids.bottom - ids.top, 192 + (client.bottom - 259));
        const RECT table = placeOf(control(Control::ProductTable));
        const LONG extra = client.right - 396;
        EXPECT_EQ(log.right - log.left, 232 + std::max(extra - 520, 0L));
        EXPECT_EQ(table.right - table.left, std::min(extra, 520L) - 8);
        EXPECT_EQ(table.left, log.right + 8);
        EXPECT_EQ(table.right, client.right - 9);
        EXPECT_EQ(log.bottom - log.top, ids.bottom - ids.top);
        EXPECT_EQ(table.bottom - table.top, ids.bottom - ids.top);
        EXPECT_GE(placeOf(status).top, log.bottom);
        EXPECT_GT(client.right, 396);
        SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
        GetClientRect(main, &client);
        EXPECT_GE(client.right, 396);
        EXPECT_GE(client.bottom, 259);
    });
}

// The visible message box that `owner` opened, or nullptr.
HWND messageBoxOf(HWND owner) {
    struct Search {
        HWND owner;
        HWND found = nullptr;
    } search{owner};
    EnumThreadWindows(
        GetWindowThreadProcessId(owner, nullptr),
        [](HWND hwnd, LPARAM at) -> BOOL {
            auto* s = reinterpret_cast<Search*>(at);
            wchar_t name[16] = {};
            GetClassNameW(hwnd, name, 16);
            if (std::wstring_view(name) == L"#32770" && GetWindow(hwnd, GW_OWNER) == s->owner &&
                IsWindowVisible(hwnd)) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST_F(Win32Window, TheProgramsIconAndAnAboutBoxWithTheVersionInTheSystemMenu) {
    drive([&] {
        HWND main = control(Control::MainWindow);
        // The window carries the program's icon in both sizes, not Windows' default.
        const auto big = reinterpret_cast<HICON>(GetClassLongPtrW(main, GCLP_HICON));
        const auto small = reinterpret_cast<HICON>(GetClassLongPtrW(main, GCLP_HICONSM));
        EXPECT_NE(big, nullptr);
        EXPECT_NE(big, LoadIconW(nullptr, IDI_APPLICATION));
        EXPECT_EQ(big, Win32MainWindow::programIcon(GetSystemMetrics(SM_CXICON)));
        EXPECT_EQ(small, Win32MainWindow::programIcon(GetSystemMetrics(SM_CXSMICON)));
        EXPECT_NE(small, LoadIconW(nullptr, IDI_APPLICATION));

        // The last item of the system menu.
        HMENU system = GetSystemMenu(main, FALSE);
        ASSERT_NE(system, nullptr);
        const int count = GetMenuItemCount(system);
        ASSERT_GT(count, 0);
        const UINT last = GetMenuItemID(system, count - 1);
        EXPECT_EQ(last, Win32MainWindow::kAboutCommand);
        wchar_t item[64] = {};
        GetMenuStringW(system, last, item, 64, MF_BYCOMMAND);
        EXPECT_EQ(std::wstring(item), wide("关于(&A)..."));

        // Chosen, it shows the name and version in a box of its own until the user closes it.
        PostMessageW(main, WM_SYSCOMMAND, last, 0);
        HWND box = nullptr;
        const DWORD start = GetTickCount();
        while (!(box = messageBoxOf(main)) && GetTickCount() - start < test::kWaitMs)
            Sleep(10);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(textOf(box), wide("关于京东库存监控"));
        const std::vector<std::wstring> texts = staticTexts(box);
        EXPECT_NE(std::find(texts.begin(), texts.end(), wide("京东库存监控 版本 " JDSM_VERSION)),
                  texts.end());
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        while (IsWindow(box) && GetTickCount() - start < 2 * test::kWaitMs)
            Sleep(10);
        EXPECT_FALSE(IsWindow(box));
        // The window's own caption stays the program's file name.
        EXPECT_EQ(textOf(main), L"app_win32_window_tests.exe");
    });
}

TEST_F(Win32Window, TheTableShowsTheBoardSortsAndOpensAProductOnADoubleClick) {
    drive([&] {
        HWND table = control(Control::ProductTable);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(GetWindowLongPtrW(table, GWL_STYLE) & (LVS_REPORT | LVS_OWNERDATA),
                  LVS_REPORT | LVS_OWNERDATA);
        monitor.productChecked(1, {ProductState::OutOfStock, "1001", local("测试商品 一号"), "12.90"});
        monitor.productChecked(2, {ProductState::Failed, "1003", {}, {}});
        monitor.productChecked(3, {ProductState::InStock, "1002", local("测试商品 二号"), "99.00"});
        const auto ids = [&] {
            std::vector<Text> shown;
            for (const TextList& row : test::listCells(table))
                shown.push_back(row.front());
            return shown;
        };
        ASSERT_TRUE(test::eventually([&] { return ids().size() == 3; }));
        // The list's order until a column is picked.
        EXPECT_EQ(ids(), (std::vector<Text>{"1001", "1003", "1002"}));
        EXPECT_EQ(test::listCells(table)[2],
                  (TextList{"1002", local("测试商品 二号"), local("有货"), "99.00", "14:05:07", "14:05:07"}));

        // A click on the state column's header brings the in-stock row to the top; a second turns the
        // order round.
        NMLISTVIEW click{};
        click.hdr = {table, static_cast<UINT_PTR>(GetDlgCtrlID(table)), LVN_COLUMNCLICK};
        click.iItem = -1;
        click.iSubItem = static_cast<int>(ProductColumn::State);
        SendMessageW(control(Control::MainWindow), WM_NOTIFY, click.hdr.idFrom,
                     reinterpret_cast<LPARAM>(&click));
        EXPECT_EQ(ids(), (std::vector<Text>{"1002", "1001", "1003"}));
        SendMessageW(control(Control::MainWindow), WM_NOTIFY, click.hdr.idFrom,
                     reinterpret_cast<LPARAM>(&click));
        EXPECT_EQ(ids(), (std::vector<Text>{"1003", "1001", "1002"}));
        SendMessageW(control(Control::MainWindow), WM_NOTIFY, click.hdr.idFrom,
                     reinterpret_cast<LPARAM>(&click));

        // A double-click on the top row opens its product's page, from the window thread.
        RECT row{};
        row.left = LVIR_BOUNDS;
        ASSERT_TRUE(SendMessageW(table, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
        const LPARAM at = MAKELPARAM((row.left + row.right) / 2, (row.top + row.bottom) / 2);
        SendMessageW(table, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(table, WM_LBUTTONUP, 0, at);
        SendMessageW(table, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        SendMessageW(table, WM_LBUTTONUP, 0, at);
        auto& opener = dynamic_cast<test::RecordingOpener&>(monitor.opener());
        ASSERT_TRUE(test::eventually([&] { return opener.opened().size() == 1; }));
        EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://shop.invalid/1002.html"}));
        EXPECT_EQ(opener.threads(), (std::vector<std::thread::id>{windowThread}));
    });
}

TEST_F(Win32Window, UserTypesIdsPicksAProvinceAndTogglesMonitoring) {
    drive([&] {
        HWND ids = control(Control::IdBox);
        test::type(ids, L"100012043978\r100008348542");
        EXPECT_EQ(window->controlText(Control::IdBox), "100012043978\r\n100008348542");

        // The user picks 上海: the area code is set.
        test::pick(control(Control::ProvinceBox), 1);
        EXPECT_EQ(monitor.gAreaCode.load(), "2_2815_51975_0");
        EXPECT_EQ(window->controlText(Control::ProvinceBox), local("上海"));

        // The program's own selection shows, but is no pick: the area code stays.
        std::thread([&] { window->setCurrentSelection(Control::ProvinceBox, 2); }).join();
        ASSERT_TRUE(marker.settle());
        EXPECT_EQ(SendMessageW(control(Control::ProvinceBox), CB_GETCURSEL, 0, 0), 2);
        EXPECT_EQ(window->controlText(Control::ProvinceBox), local("天津"));
        EXPECT_EQ(monitor.gAreaCode.load(), "2_2815_51975_0");

        HWND button = control(Control::ToggleButton);
        click(button);
        EXPECT_EQ(textOf(button), wide("暂停监控"));
        EXPECT_EQ(window->controlText(Control::ToggleButton), captionPause());
        ASSERT_TRUE(gate.awaitPasses(1));
        ASSERT_TRUE(calls.awaitTotal(2));
        EXPECT_EQ(calls.perLine(), (std::map<int32_t, int64_t>{{1, 1}, {2, 1}}));
        EXPECT_EQ(monitor.gMonitoring.load(), 1);

        click(button);
        EXPECT_EQ(textOf(button), wide("开始监控"));
        EXPECT_EQ(monitor.gMonitoring.load(), 0);
    });
    // Created, picked, started, paused: each handler ran on the window thread (this one), though the
    // user's messages came from the driver's.
    EXPECT_EQ(eventThreads, std::vector<std::thread::id>(4, std::this_thread::get_id()));
}

// The window contract on the Win32 window: the test's thread is the window thread and runs the
// message loop while a driver thread plays the user with messages.
class Win32WindowDriver {
  public:
    void open(int32_t logLineCap, WindowEvents events = {}) {
        windowThread_ = std::this_thread::get_id();
        window_ = std::make_unique<Win32MainWindow>(std::move(events), logLineCap);
        window_->createAndShow();
    }
    WindowOps& window() { return *window_; }
    void drive(const std::function<void()>& user) {
        std::thread driver([&] {
            user();
            test::close(window_->handle(Control::MainWindow));
        });
        EXPECT_EQ(window_->runMessageLoop(), 0);
        driver.join();
        window_->detach();
    }
    bool settle() { return marker_.settle(); }
    Text shown(Control control) {
        HWND hwnd = window_->handle(control);
        if (control == Control::ProvinceBox || control == Control::IntervalBox) {
            const LRESULT selected = SendMessageW(hwnd, CB_GETCURSEL, 0, 0);
            if (selected == CB_ERR) return {};
            std::wstring item(static_cast<size_t>(SendMessageW(hwnd, CB_GETLBTEXTLEN, selected, 0)) + 1,
                              L'\0');
            item.resize(static_cast<size_t>(
                SendMessageW(hwnd, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(item.data()))));
            return toLocal(item);
        }
        return toLocal(textOf(hwnd));
    }
    void typeAtEnd(Control control, std::string_view keys) {
        HWND box = window_->handle(control);
        const auto end = static_cast<WPARAM>(GetWindowTextLengthW(box));
        SendMessageW(box, EM_SETSEL, end, static_cast<LPARAM>(end));
        for (const char key : keys)
            test::type(box, std::wstring(1, key == '\n' ? L'\r' : static_cast<wchar_t>(key)));
    }
    void clickNotifyBox() { click(window_->handle(Control::NotifyBox)); }
    void pick(Control list, int32_t index) { test::pick(window_->handle(list), index); }
    bool isWindowThread(std::thread::id id) { return id == windowThread_; }
    std::vector<TextList> tableCells() { return test::listCells(window_->handle(Control::ProductTable)); }
    bool waitUntil(const std::function<bool()>& holds) { return test::eventually(holds); }

  private:
    std::unique_ptr<Win32MainWindow> window_;
    std::thread::id windowThread_;
    test::Marker marker_;  // made on the window thread, with the driver
};

}  // namespace

namespace test {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, WindowContract, Win32WindowDriver);
}  // namespace test

}  // namespace jdsm
