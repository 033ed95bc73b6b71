/*
 * Tests TaskWorker's scheduling: `post` runs tasks in order on the worker's own thread, `at` fires
 * timers by their time rather than the order they were set, `cancel` removes a timer, and
 * `shutDown` runs what was posted before it while dropping pending timers and later posts. Trace
 * records the steps under a mutex and lets a test block until a given number of them have
 * happened.
 */
#include "http/TaskWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace jdsm {
namespace {

using namespace std::chrono_literals;

// What the worker's tasks did, in order, and a wait for a number of them.
struct Trace {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> steps;

    void add(std::string step) {
        const std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
        changed.notify_all();
    }
    std::vector<std::string> awaitSteps(size_t n) {
        std::unique_lock lock(mutex);
        // The predicate also covers steps added before the wait began, as well as spurious
        // wake-ups.
        changed.wait(lock, [&] { return steps.size() >= n; });
        return steps;
    }
};

TEST(TaskWorkerTest, PostedTasksRunInOrderOnTheWorkerThread) {
    TaskWorker worker;
    Trace trace;
    // The test's own thread is not the worker thread.
    EXPECT_FALSE(worker.onThread());
    for (int i = 0; i < 3; ++i)
        worker.post([&, i] { trace.add(std::to_string(i) + (worker.onThread() ? " on" : " off")); });
    EXPECT_EQ(trace.awaitSteps(3), (std::vector<std::string>{"0 on", "1 on", "2 on"}));
}

TEST(TaskWorkerTest, TimersFireInTheOrderOfTheirTimesAndACancelledOneNever) {
    TaskWorker worker;
    Trace trace;
    // The worker waits at a gate while the timers are set and one is cancelled, so none can fire early.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = false;
    worker.post([&] {
        std::unique_lock lock(gateLock);
        gateChanged.wait(lock, [&] { return open; });
    });
    const auto now = TaskWorker::Clock::now();
    worker.at(now + 3ms, [&] { trace.add("third"); });
    const auto cancelled = worker.at(now + 2ms, [&] { trace.add("cancelled"); });
    worker.at(now + 1ms, [&] { trace.add("first"); });
    worker.at(now + 4ms, [&] { trace.add("last"); });
    // The cancel happens while the worker is still held at the gate, so the cancelled timer cannot
    // have fired yet.
    worker.cancel(cancelled);
    {
        const std::lock_guard lock(gateLock);
        open = true;
        gateChanged.notify_all();
    }
    // Had the cancelled timer fired, "cancelled" would have come second, between "first" and
    // "third".
    EXPECT_EQ(trace.awaitSteps(3), (std::vector<std::string>{"first", "third", "last"}));
}

TEST(TaskWorkerTest, ShutDownRunsWhatWasPostedAndRefusesTheRest) {
    Trace trace;
    TaskWorker worker;
    worker.post([&] { trace.add("before"); });
    worker.at(TaskWorker::Clock::now() + 1h, [&] { trace.add("timer"); });
    worker.shutDown();
    worker.post([&] { trace.add("after"); });
    // Read without waiting: "before" has already run once `shutDown` returns, while the hour-long
    // timer and the later post never do.
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"before"}));
}

}  // namespace
}  // namespace jdsm
