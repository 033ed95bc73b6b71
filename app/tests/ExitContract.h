#pragma once
// Closing the real window while workers run: the program's exit path end to end, the same cases on
// each platform's window. Each test program instantiates the suite with its driver:
//
//     INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ExitContract, QtExitDriver);
//
// A driver is a class with
//     using Window = ...;                       the platform's main window
//     void setUp();                             before the monitor runs (on the test's thread)
//     std::function<void(Window&)> startThenCloseAfter(WorkerCalls& calls, int64_t workerCalls);
//                                               the `shown` option of a run that starts monitoring the
//                                               way a user does, waits until workers have run, and
//                                               closes the window
//     void finish();                            after the run (joins what it started)
//     static bool widgetsGone(Window& window);  whether the window's widgets are gone

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/Monitor.h"
#include "app/MonitorRun.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"

namespace jdsm::test {

using namespace std::chrono_literals;

template <typename Driver>
class ExitContract : public ::testing::Test {
  protected:
    void SetUp() override { driver.setUp(); }
    void TearDown() override {
        driver.finish();
        monitor.releaseGlobals();
    }

    Driver driver;
    Monitor monitor{offlineSeams()};
};

TYPED_TEST_SUITE_P(ExitContract);

TYPED_TEST_P(ExitContract, ClosingTheWindowStopsLoopWorkersAndTimer) {
    WorkerCalls calls;
    MonitorOptionsFor<typename TypeParam::Window> options;
    this->monitor.passWait = [](std::chrono::milliseconds) { std::this_thread::sleep_for(2ms); };
    this->monitor.worker = [this, &calls](int32_t line) {
        WindowOps* window = this->monitor.window();
        window->appendToEdit(Control::LogBox, "checked " + numberToText(line) + "\r\n");
        calls.record(line);
    };
    options.shown = this->driver.startThenCloseAfter(calls, 20);

    auto run = runMonitorIn(this->monitor, options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.allStopped);
    EXPECT_EQ(this->monitor.window(), nullptr);
    EXPECT_EQ(this->monitor.gMonitoring.load(), 0);
    EXPECT_EQ(this->monitor.activities().running(), 0);
    EXPECT_EQ(this->monitor.activities().unjoined(), 0);  // every loop and worker thread joined
    EXPECT_EQ(this->monitor.announcements.timerPeriod(), 0);
    // Nothing can start any more: a late timer call or loop is refused.
    EXPECT_FALSE(this->monitor.activities().spawn([] {}));
}

TYPED_TEST_P(ExitContract, ClosingWithAWorkerBlockedInARequestEndsAtTheDeadline) {
    WorkerCalls calls;
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    MonitorOptionsFor<typename TypeParam::Window> options;
    options.exitGrace = 200ms;
    this->monitor.passWait = [](std::chrono::milliseconds) { std::this_thread::sleep_for(2ms); };
    this->monitor.worker = [&](int32_t line) {
        WindowOps* window = this->monitor.window();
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
    options.shown = this->driver.startThenCloseAfter(calls, 10);

    const auto begin = std::chrono::steady_clock::now();
    auto run = runMonitorIn(this->monitor, options);
    const auto closedAfter = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(run.allStopped);
    EXPECT_LT(closedAfter, kPatience);
    ASSERT_NE(run.window, nullptr);
    EXPECT_TRUE(TypeParam::widgetsGone(*run.window));  // the object stays for the workers
    EXPECT_EQ(run.window->controlText(Control::IdBox), "1\r\n2");

    {
        std::lock_guard lock(m);
        answered = true;
    }
    cv.notify_all();
    EXPECT_TRUE(this->monitor.activities().waitIdle(std::chrono::steady_clock::now() + kPatience));
    run.window.reset();
}

REGISTER_TYPED_TEST_SUITE_P(ExitContract, ClosingTheWindowStopsLoopWorkersAndTimer,
                            ClosingWithAWorkerBlockedInARequestEndsAtTheDeadline);

}  // namespace jdsm::test
