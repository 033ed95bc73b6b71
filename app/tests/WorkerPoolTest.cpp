// The worker pool: at most one check in flight per line, a bounded number of threads, and a clean end.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "app/Monitor.h"
#include "app/WorkerPool.h"
#include "app/tests/FakeWindow.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"

namespace jdsm {
namespace {

using test::kPatience;
using Submitted = WorkerPool::Submitted;
using namespace std::chrono_literals;

std::chrono::steady_clock::time_point patience() {
    return std::chrono::steady_clock::now() + kPatience;
}

// A routine whose calls block until the test lets them go, and which counts how many run at once.
class Latch {
  public:
    std::shared_ptr<const CheckRoutine> routine() {
        return std::make_shared<const CheckRoutine>(endsOnReturn([this](int32_t line) {
            std::unique_lock lock(lock_);
            ++running_;
            peak_ = std::max(peak_, running_);
            started_.insert(line);
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            --running_;
            ++done_;
            changed_.notify_all();
        }));
    }
    bool awaitRunning(int32_t n) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kPatience, [&] { return running_ >= n; });
    }
    void open() {
        std::lock_guard lock(lock_);
        open_ = true;
        changed_.notify_all();
    }
    int32_t peak() {
        std::lock_guard lock(lock_);
        return peak_;
    }
    int32_t done() {
        std::lock_guard lock(lock_);
        return done_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int32_t running_ = 0;
    int32_t peak_ = 0;
    int32_t done_ = 0;
    std::set<int32_t> started_;
    bool open_ = false;
};

TEST(WorkerPool, ALineIsNeverInFlightTwice) {
    auto registry = ActivityRegistry::make();
    WorkerPool pool(registry, {.maxThreads = 4});
    Latch latch;
    ASSERT_EQ(pool.submit(1, latch.routine()), Submitted::Queued);
    ASSERT_TRUE(latch.awaitRunning(1));
    EXPECT_EQ(pool.submit(1, latch.routine()), Submitted::Busy);  // running
    EXPECT_EQ(pool.submit(2, latch.routine()), Submitted::Queued);
    EXPECT_EQ(pool.submit(2, latch.routine()), Submitted::Busy);  // queued or running
    EXPECT_EQ(pool.submit(0, latch.routine()), Submitted::Refused);

    latch.open();
    ASSERT_TRUE(pool.waitIdle(patience()));
    EXPECT_EQ(pool.submit(1, latch.routine()), Submitted::Queued);  // done, so welcome again
    ASSERT_TRUE(pool.waitIdle(patience()));
    const WorkerPool::Counts counts = pool.counts();
    EXPECT_EQ(counts.queued, 3);
    EXPECT_EQ(counts.skipped, 2);
    EXPECT_EQ(counts.completed, 3);
    EXPECT_EQ(latch.done(), 3);
}

TEST(WorkerPool, RunsNoMoreThreadsThanItsLimitAndGetsThroughTheQueue) {
    auto registry = ActivityRegistry::make();
    WorkerPool pool(registry, {.maxThreads = 3, .lateAfter = 0ms});
    Latch latch;
    for (int32_t line = 1; line <= 20; ++line)
        ASSERT_EQ(pool.submit(line, latch.routine()), Submitted::Queued);
    ASSERT_TRUE(latch.awaitRunning(3));
    EXPECT_EQ(pool.counts().threads, 3);
    EXPECT_EQ(registry->running(), 3);
    latch.open();
    ASSERT_TRUE(pool.waitIdle(patience()));
    EXPECT_EQ(latch.done(), 20);
    EXPECT_EQ(latch.peak(), 3);
    EXPECT_EQ(pool.counts().threadsPeak, 3);
}

TEST(WorkerPool, ChecksThatAreNotLateShareTheThreadsThereAre) {
    auto registry = ActivityRegistry::make();
    WorkerPool pool(registry, {.maxThreads = 8, .lateAfter = 1h});
    Latch latch;
    latch.open();
    for (int32_t line = 1; line <= 50; ++line)
        ASSERT_EQ(pool.submit(line, latch.routine()), Submitted::Queued);
    ASSERT_TRUE(pool.waitIdle(patience()));
    EXPECT_EQ(latch.done(), 50);
    EXPECT_EQ(pool.counts().threadsPeak, 1);
}

TEST(WorkerPool, IdleThreadsEndByThemselves) {
    auto registry = ActivityRegistry::make();
    WorkerPool pool(registry, {.maxThreads = 4, .idleExit = 1ms, .lateAfter = 0ms});
    Latch latch;
    latch.open();
    for (int32_t line = 1; line <= 4; ++line)
        pool.submit(line, latch.routine());
    // The registry counts the pool's threads: it is idle once they have all ended.
    ASSERT_TRUE(registry->waitIdle(patience()));
    EXPECT_EQ(pool.counts().threads, 0);
    EXPECT_EQ(latch.done(), 4);
    // And the pool starts new ones when work comes again.
    EXPECT_EQ(pool.submit(1, latch.routine()), Submitted::Queued);
    ASSERT_TRUE(pool.waitIdle(patience()));
    EXPECT_EQ(latch.done(), 5);
}

TEST(WorkerPool, CloseDropsQueuedChecksAndLetsRunningOnesFinish) {
    auto registry = ActivityRegistry::make();
    WorkerPool pool(registry, {.maxThreads = 1});
    Latch latch;
    pool.submit(1, latch.routine());
    pool.submit(2, latch.routine());
    pool.submit(3, latch.routine());
    ASSERT_TRUE(latch.awaitRunning(1));
    pool.close();
    EXPECT_EQ(pool.submit(4, latch.routine()), Submitted::Refused);
    EXPECT_FALSE(registry->waitIdle(std::chrono::steady_clock::now()));  // the running check holds on
    latch.open();
    ASSERT_TRUE(registry->waitIdle(patience()));
    EXPECT_EQ(latch.done(), 1);
    EXPECT_EQ(pool.counts().threads, 0);
}

TEST(WorkerPool, ACheckThatCannotGetAThreadLeavesItsLineFree) {
    auto registry = ActivityRegistry::make();
    WorkerPool pool(registry, {.maxThreads = 2});
    Latch latch;
    latch.open();
    registry->close();  // exit has begun: no thread can start
    EXPECT_EQ(pool.submit(1, latch.routine()), Submitted::Refused);
    EXPECT_EQ(pool.counts().queued, 0);
    EXPECT_TRUE(pool.waitIdle(std::chrono::steady_clock::now()));
}

// Through the loop: a slow check of a line makes the passes during it skip that line, and nothing else.
TEST(WorkerPool, APassSkipsALineWhoseCheckIsStillRunning) {
    test::FakeWindow window;
    test::PassGate gate;
    test::WorkerCalls calls;
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    Monitor g(test::offlineSeams());
    g.attachWindow(&window);
    g.setWorkerLimits(WorkerPool::Limits{.lateAfter = 0ms});
    g.passWait = [&gate](std::chrono::milliseconds) { gate.wait(); };  // does not wait for the checks
    g.worker = [&](int32_t line) {
        calls.record(line);
        if (line != 1) return;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return answered; });
    };
    window.setControlText(Control::ToggleButton, captionStart());
    window.setControlText(Control::IdBox, "slow\r\nquick");
    g.onToggleClicked();

    for (int64_t pass = 1; pass <= 4; ++pass) {
        ASSERT_TRUE(gate.awaitPasses(pass));
        ASSERT_TRUE(calls.awaitTotal(pass + 1));  // the slow line once, the quick one every pass
        // The quick check has left the pool, so the next pass finds its line free.
        ASSERT_TRUE(test::eventually([&] { return g.workers().counts().completed >= pass; }));
        if (pass < 4) gate.release(1);
    }
    EXPECT_EQ(calls.perLine(), (std::map<int32_t, int64_t>{{1, 1}, {2, 4}}));
    EXPECT_EQ(g.workers().counts().skipped, 3);

    {
        std::lock_guard lock(m);
        answered = true;
    }
    cv.notify_all();
    ASSERT_TRUE(g.workers().waitIdle(patience()));
    gate.release(1);  // the next pass checks the slow line again
    ASSERT_TRUE(gate.awaitPasses(5));
    ASSERT_TRUE(calls.awaitTotal(7));
    EXPECT_EQ(calls.perLine(), (std::map<int32_t, int64_t>{{1, 2}, {2, 5}}));

    gate.open();
    EXPECT_TRUE(g.stop(patience()));
    g.releaseGlobals();
}

}  // namespace
}  // namespace jdsm
