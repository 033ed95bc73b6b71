// Closing the Win32 window while workers run: the program's exit path end to end, with a driver thread
// playing the user (Win32Driving.h).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <objbase.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/Monitor.h"
#include "app/MonitorAppWin32.h"
#include "app/Program.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"
#include "app/tests/Win32Driving.h"

namespace jdsm {
namespace {

using namespace std::chrono_literals;
using test::kPatience;

class Win32Exit : public ::testing::Test {
  protected:
    void TearDown() override {
        if (driver.joinable()) driver.join();
        monitor.releaseGlobals();
    }

    // Starts monitoring the way a user does, waits until workers have run, then closes the window.
    std::function<void(Win32MainWindow&)> startThenCloseAfter(test::WorkerCalls& calls, int64_t workerCalls) {
        return [this, &calls, workerCalls](Win32MainWindow& window) {
            driver = std::thread([&calls, workerCalls, &window] {
                test::type(window.handle(Control::IdBox), L"1\r2");
                test::click(window.handle(Control::ToggleButton));
                EXPECT_TRUE(calls.awaitTotal(workerCalls));
                test::close(window.handle(Control::MainWindow));
            });
        };
    }

    Monitor monitor{test::offlineSeams()};
    std::thread driver;
};

TEST_F(Win32Exit, ClosingTheWindowStopsLoopWorkersAndTimer) {
    test::WorkerCalls calls;
    MonitorOptions options;
    monitor.passWait = [](std::chrono::milliseconds) { std::this_thread::sleep_for(2ms); };
    monitor.worker = [this, &calls](int32_t line) {
        WindowOps* window = monitor.window();
        window->appendToEdit(Control::LogBox, "checked " + numberToText(line) + "\r\n");
        calls.record(line);
    };
    options.shown = startThenCloseAfter(calls, 20);

    MonitorRun run = runMonitor(monitor, options);
    driver.join();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.allStopped);
    EXPECT_EQ(monitor.window(), nullptr);
    EXPECT_EQ(monitor.gMonitoring.load(), 0);
    EXPECT_EQ(monitor.activities().running(), 0);
    EXPECT_EQ(monitor.activities().unjoined(), 0);  // every loop and worker thread joined
    EXPECT_EQ(monitor.announcements.timerPeriod(), 0);
    // Nothing can start any more: a late timer call or loop is refused.
    EXPECT_FALSE(monitor.activities().spawn([] {}));
}

TEST_F(Win32Exit, ClosingWithAWorkerBlockedInARequestEndsAtTheDeadline) {
    test::WorkerCalls calls;
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    MonitorOptions options;
    options.exitGrace = 200ms;
    monitor.passWait = [](std::chrono::milliseconds) { std::this_thread::sleep_for(2ms); };
    monitor.worker = [&](int32_t line) {
        WindowOps* window = monitor.window();
        calls.record(line);
        if (line == 1) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return answered; });
        }
        // After exit gave up on it, a worker still writes and reads: the detached window swallows it.
        for (int i = 0; i < 50; ++i) {
            window->appendToEdit(Control::LogBox, "late line\r\n");
            (void)window->controlText(Control::IdBox);
        }
    };
    options.shown = startThenCloseAfter(calls, 10);

    const auto begin = std::chrono::steady_clock::now();
    MonitorRun run = runMonitor(monitor, options);
    const auto closedAfter = std::chrono::steady_clock::now() - begin;
    driver.join();
    EXPECT_FALSE(run.allStopped);
    EXPECT_LT(closedAfter, kPatience);
    ASSERT_NE(run.window, nullptr);
    EXPECT_EQ(run.window->handle(Control::MainWindow), nullptr);  // the controls are gone, the object stays
    EXPECT_EQ(run.window->controlText(Control::IdBox), "1\r\n2");

    {
        std::lock_guard lock(m);
        answered = true;
    }
    cv.notify_all();
    EXPECT_TRUE(monitor.activities().waitIdle(std::chrono::steady_clock::now() + kPatience));
    run.window.reset();
}

// Links go to the shell from the window thread (Monitor::openInBrowser), which wants COM initialised
// there as a single-threaded apartment; the program lets go of it again when the window is gone.
TEST_F(Win32Exit, TheWindowThreadIsASingleThreadedApartmentForTheShell) {
    HRESULT probed = E_FAIL;
    std::thread::id probedOn;
    MonitorOptions options;
    options.shown = [&](Win32MainWindow& window) {
        driver = std::thread([&] {
            window.post([&] {
                probedOn = std::this_thread::get_id();
                // S_FALSE: already initialised on this thread, in this very model.
                probed = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
                if (SUCCEEDED(probed)) CoUninitialize();
            });
            test::close(window.handle(Control::MainWindow));
        });
    };
    MonitorRun run = runMonitor(monitor, options);
    driver.join();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(probedOn, std::this_thread::get_id());
    EXPECT_EQ(probed, S_FALSE) << "COM was not set up on the window thread";
    // Uninitialised again once the window is gone: the thread may take another model now.
    run.window.reset();
    const HRESULT after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(after, S_OK);
    if (SUCCEEDED(after)) CoUninitialize();
}

// The texts of a dialog's static controls.
std::vector<std::wstring> staticTexts(HWND dialog) {
    std::vector<std::wstring> texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM into) -> BOOL {
            wchar_t kind[16] = {};
            GetClassNameW(child, kind, 16);
            if (std::wstring_view(kind) == L"Static") {
                reinterpret_cast<std::vector<std::wstring>*>(into)->push_back(test::textOf(child));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// A program that cannot start says why in a message box, in Chinese, and ends once the user closed it.
TEST(Win32StartFailure, SaysWhyInAMessageBox) {
    const DWORD thread = GetCurrentThreadId();
    std::wstring caption;
    std::vector<std::wstring> texts;
    std::thread user([&] {
        HWND box = nullptr;
        EXPECT_TRUE(test::eventually([&] {
            EnumThreadWindows(
                thread,
                [](HWND w, LPARAM found) -> BOOL {
                    wchar_t kind[16] = {};
                    GetClassNameW(w, kind, 16);
                    if (std::wstring_view(kind) != L"#32770" || !IsWindowVisible(w)) return TRUE;
                    *reinterpret_cast<HWND*>(found) = w;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&box));
            return box != nullptr;
        }));
        if (!box) return;
        caption = test::textOf(box);
        texts = staticTexts(box);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    char program[] = "jd-stock-monitor";
    char* argv[] = {program, nullptr};
    showStartFailure(kNoRequestEngineMessage, 1, argv);
    user.join();
    EXPECT_EQ(caption, test::wide("启动失败"));
    EXPECT_THAT(texts, ::testing::Contains(test::wide(std::string(kNoRequestEngineMessage))));
}

}  // namespace
}  // namespace jdsm
