// The monitoring loop's dispatch, with a counting worker and a gate in place of the one-second wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Monitor.h"
#include "app/tests/FakeWindow.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"

namespace jdsm {
namespace {

using test::kPatience;

class Loop : public ::testing::Test {
  protected:
    void SetUp() override {
        monitor.attachWindow(&window);
        monitor.passWait = gate.asPassWait(monitor);
        monitor.worker = calls.asWorker();
        window.setControlText(Control::ToggleButton, captionStart());
    }
    void TearDown() override {
        gate.open();
        EXPECT_TRUE(monitor.stop(std::chrono::steady_clock::now() + kPatience));
        monitor.releaseGlobals();
    }
    // Pauses and lets every loop run to its end.
    void pauseAndDrain() {
        monitor.onToggleClicked();
        gate.open();
        ASSERT_TRUE(test::threadsEnd(monitor, std::chrono::steady_clock::now() + kPatience));
    }

    test::FakeWindow window;
    test::PassGate gate;
    test::WorkerCalls calls;
    Monitor monitor{test::offlineSeams()};
};

TEST_F(Loop, StartsOneWorkerPerLinePerPass) {
    struct Case {
        const char* ids;
        int32_t lines;
    };
    const Case cases[] = {
        {"", 0},      {"100012043978", 1}, {"A\r\n\r\nB", 3},  // the empty line in between gets its worker
        {"A\r\n", 1},                                          // a trailing line break adds no line
        {"\r\n", 1},  {"\r\nA\r\nB", 3},   {"A\nB", 1},        // only CR LF separates lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids);
        test::FakeWindow caseWindow;
        test::PassGate caseGate;
        test::WorkerCalls caseCalls;
        Monitor g(test::offlineSeams());
        g.attachWindow(&caseWindow);
        g.passWait = caseGate.asPassWait(g);
        g.worker = caseCalls.asWorker();
        caseWindow.setControlText(Control::ToggleButton, captionStart());
        caseWindow.setControlText(Control::IdBox, c.ids);

        g.onToggleClicked();
        ASSERT_TRUE(caseGate.awaitPasses(1));
        caseGate.release(2);
        ASSERT_TRUE(caseGate.awaitPasses(3));
        g.onToggleClicked();
        caseGate.open();
        ASSERT_TRUE(test::threadsEnd(g, std::chrono::steady_clock::now() + kPatience));

        // Three passes before the pause, none after it.
        std::map<int32_t, int64_t> expected;
        for (int32_t line = 1; line <= c.lines; ++line)
            expected[line] = 3;
        EXPECT_EQ(caseCalls.perLine(), expected);
        EXPECT_EQ(g.gMonitoring.load(), 0);
    }
}

TEST_F(Loop, CountsTheLinesOnceAtItsStart) {
    window.setControlText(Control::IdBox, "A\r\nB");
    monitor.onToggleClicked();
    ASSERT_TRUE(gate.awaitPasses(1));
    window.setControlText(Control::IdBox, "A\r\nB\r\nC\r\nD");
    gate.release(1);
    ASSERT_TRUE(gate.awaitPasses(2));
    pauseAndDrain();
    EXPECT_EQ(calls.perLine(), (std::map<int32_t, int64_t>{{1, 2}, {2, 2}}));
}

TEST_F(Loop, TheStatusLineNamesTheLinesThatNameNoProduct) {
    window.setControlText(Control::IdBox, "1001\r\n10x2\r\n 1003 \r\n1004#\r\n");
    monitor.onToggleClicked();
    ASSERT_TRUE(gate.awaitPasses(1));
    const Text first = window.controlText(Control::StatusLine);
    EXPECT_TRUE(contains(first, test::local("  无效 2 (第4行)"))) << first;
    // Mended while monitoring: the next pass no longer counts them.
    window.setControlText(Control::IdBox, "1001\r\n1002\r\n1003 \r\n1004");
    gate.release(1);
    ASSERT_TRUE(gate.awaitPasses(2));
    const Text second = window.controlText(Control::StatusLine);
    EXPECT_FALSE(contains(second, test::local("无效"))) << second;
    pauseAndDrain();
}

TEST_F(Loop, EachPassWaitsTheIntervalChosenBeforeItAndAPauseKeepsIt) {
    using namespace std::chrono_literals;
    std::mutex lock;
    std::vector<std::chrono::milliseconds> waits;
    const PassWait gated = gate.asPassWait(monitor);
    monitor.passWait = [&](std::chrono::milliseconds interval) {
        {
            std::lock_guard guard(lock);
            waits.push_back(interval);
        }
        gated(interval);
    };
    const auto waited = [&] {
        std::lock_guard guard(lock);
        return waits;
    };
    window.setControlText(Control::IdBox, "A");
    monitor.onToggleClicked();
    ASSERT_TRUE(gate.awaitPasses(1));
    monitor.setPassInterval(10s);
    gate.release(1);
    ASSERT_TRUE(gate.awaitPasses(2));
    monitor.setPassInterval(60s);
    monitor.setPassInterval(7s);  // not offered: ignored
    gate.release(1);
    ASSERT_TRUE(gate.awaitPasses(3));
    EXPECT_EQ(waited(), (std::vector<std::chrono::milliseconds>{1s, 10s, 60s}));
    pauseAndDrain();

    // Started again, the loop keeps the interval.
    monitor.onToggleClicked();
    ASSERT_TRUE(test::eventually([&] { return waited().size() > 4; }));
    pauseAndDrain();
    const auto all = waited();
    EXPECT_TRUE(std::all_of(all.begin() + 3, all.end(), [](auto wait) { return wait == 60s; }));
    EXPECT_EQ(monitor.passInterval(), 60s);
}

TEST_F(Loop, PauseAndStartWithinThePassLeavesExactlyOneLoop) {
    Monitor& g = monitor;
    window.setControlText(Control::IdBox, "A");
    monitor.onToggleClicked();
    ASSERT_TRUE(gate.awaitPasses(1));  // the first loop now sleeps between passes

    monitor.onToggleClicked();  // pause
    window.setControlText(Control::IdBox, "A\r\nB\r\nC");
    monitor.onToggleClicked();  // start again before the first loop wakes
    ASSERT_TRUE(gate.awaitPasses(2));
    EXPECT_EQ(g.gMonitoring.load(), 1);

    gate.release(2);  // both loops wake; only the second goes on
    ASSERT_TRUE(gate.awaitPasses(3));
    pauseAndDrain();
    EXPECT_EQ(gate.passes(), 3);
    EXPECT_EQ(calls.perLine(), (std::map<int32_t, int64_t>{{1, 1 + 2}, {2, 2}, {3, 2}}));
}

TEST_F(Loop, APauseBeforeTheLoopSetItsFlagStillStopsIt) {
    Monitor& g = monitor;
    window.setControlText(Control::IdBox, "A");
    monitor.onToggleClicked();
    const uint64_t startNumber = g.startNumber();
    monitor.onToggleClicked();
    // The started thread may or may not have got going before the pause. Running the loop once more
    // with its start number shows the late case for certain: it must end at once, before any pass
    // (with the gate shut, a pass would never return), and leave the flag at 0.
    auto late = std::async(std::launch::async, [this, startNumber] { monitor.monitorLoop(startNumber); });
    const bool endedAtOnce = late.wait_for(kPatience) == std::future_status::ready;
    EXPECT_EQ(g.gMonitoring.load(), 0);
    gate.open();
    ASSERT_TRUE(endedAtOnce);
    ASSERT_TRUE(test::threadsEnd(monitor, std::chrono::steady_clock::now() + kPatience));
    EXPECT_EQ(g.gMonitoring.load(), 0);
    // At most the one pass the started thread may have made before the pause.
    EXPECT_LE(gate.passes(), 1);
    EXPECT_LE(calls.total(), 1);
}

TEST_F(Loop, RapidTogglingEndsStoppedWithNoLoopLeft) {
    Monitor& g = monitor;
    window.setControlText(Control::IdBox, "A\r\nB");
    gate.open();
    for (int i = 0; i < 200; ++i)
        monitor.onToggleClicked();  // ends paused
    // With the gate open a loop left running would dispatch for ever and never let this wait end.
    ASSERT_TRUE(test::threadsEnd(monitor, std::chrono::steady_clock::now() + kPatience));
    EXPECT_EQ(g.gMonitoring.load(), 0);
    EXPECT_EQ(window.controlText(Control::ToggleButton), captionStart());
}

TEST_F(Loop, TheDefaultWaitEndsAtOnceOnPause) {
    Monitor& g = monitor;
    g.passWait = nullptr;  // the real one-second wait
    window.setControlText(Control::IdBox, "A");
    monitor.onToggleClicked();
    ASSERT_TRUE(calls.awaitTotal(1));
    const auto paused = std::chrono::steady_clock::now();
    monitor.onToggleClicked();
    // Well under the second a sleeping loop would otherwise take (the pool's idle threads end at once
    // on close).
    ASSERT_TRUE(test::threadsEnd(monitor, paused + std::chrono::milliseconds(800)));
}

TEST_F(Loop, ExitStopsTheLoopAndRefusesNewThreadsButGivesUpOnABlockedWorker) {
    Monitor& g = monitor;
    // Both checks at once: a thread for each as soon as it finds none free.
    g.setWorkerLimits(WorkerPool::Limits{.lateAfter = {}});
    std::mutex m;
    std::condition_variable cv;
    bool requestAnswered = false;
    int32_t blocked = 0;
    g.worker = [&](int32_t) {
        // Stands in for a request that hangs.
        std::unique_lock lock(m);
        ++blocked;
        cv.notify_all();
        cv.wait(lock, [&] { return requestAnswered; });
    };
    window.setControlText(Control::IdBox, "A\r\nB");
    monitor.onToggleClicked();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return blocked == 2; }));
    }

    EXPECT_FALSE(g.stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    EXPECT_EQ(g.gMonitoring.load(), 0);
    EXPECT_TRUE(g.activities().closed());
    EXPECT_FALSE(g.activities().spawn([] {}));

    gate.open();  // the loop, once awake, ends without dispatching
    {
        std::lock_guard lock(m);
        requestAnswered = true;
    }
    cv.notify_all();
    EXPECT_TRUE(g.activities().waitIdle(std::chrono::steady_clock::now() + kPatience));
    EXPECT_EQ(blocked, 2);
}

}  // namespace
}  // namespace jdsm
