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
#include "app/MonitorApp.h"
#include "app/Program.h"
#include "app/tests/ExitContract.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"
#include "app/tests/Win32Driving.h"

namespace jdsm {
namespace {

using namespace std::chrono_literals;
using test::kPatience;
using test::staticTexts;

// The exit cases on the Win32 window. Its driver plays the user from a thread of its own with messages,
// while the test's thread runs the message loop.
class Win32ExitDriver {
  public:
    using Window = Win32MainWindow;
    void setUp() {}
    std::function<void(Win32MainWindow&)> startThenCloseAfter(test::WorkerCalls& calls, int64_t workerCalls) {
        return [this, &calls, workerCalls](Win32MainWindow& window) {
            driver_ = std::thread([&calls, workerCalls, &window] {
                test::type(window.handle(Control::IdBox), L"1\r2");
                test::click(window.handle(Control::ToggleButton));
                EXPECT_TRUE(calls.awaitTotal(workerCalls));
                test::close(window.handle(Control::MainWindow));
            });
        };
    }
    void finish() {
        if (driver_.joinable()) driver_.join();
    }
    static bool widgetsGone(Win32MainWindow& window) { return window.handle(Control::MainWindow) == nullptr; }

  private:
    std::thread driver_;
};

}  // namespace

namespace test {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ExitContract, Win32ExitDriver);
}  // namespace test

namespace {

class Win32Exit : public ::testing::Test {
  protected:
    void TearDown() override {
        if (driver.joinable()) driver.join();
        monitor.releaseGlobals();
    }

    Monitor monitor{test::offlineSeams()};
    std::thread driver;
};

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
