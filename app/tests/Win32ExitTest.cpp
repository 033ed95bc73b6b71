// Closing the Win32 window while workers run: the program's exit path end to end, with a driver thread
// playing the user (Win32Driving.h).

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/Monitor.h"
#include "app/MonitorAppWin32.h"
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

}  // namespace
}  // namespace jdsm
