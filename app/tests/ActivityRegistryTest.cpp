// The registry's threads are joined: once it says nothing runs, none of its threads is still on its way
// out, so that exit may go on to the C runtime's teardown.

#include "app/ActivityRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/tests/Waiting.h"

namespace jdsm {
namespace {

using namespace std::chrono_literals;
using test::kPatience;

// What a thread still does after its routine: destroy its thread-local objects. This one holds its
// thread there until the test has seen the registry idle, or for kTailLimit at most: a registry that
// reports idleness before its threads have ended lets the test see it first.
constexpr auto kTailLimit = 500ms;

struct TailState {
    std::mutex lock;
    std::condition_variable changed;
    bool idleSeen = false;
    int finished = 0;
};
TailState tails;

struct Tail {
    bool armed = false;
    ~Tail() {
        if (!armed) return;
        std::unique_lock lock(tails.lock);
        tails.changed.wait_for(lock, kTailLimit, [] { return tails.idleSeen; });
        ++tails.finished;
    }
};
thread_local Tail tail;

TEST(ActivityRegistry, IdleOnlyOnceItsThreadsHaveEndedEntirely) {
    const auto registry = ActivityRegistry::make();
    ASSERT_TRUE(registry->spawn([] { tail.armed = true; }));

    ASSERT_TRUE(registry->waitIdle(std::chrono::steady_clock::now() + kPatience));
    int finishedWhenIdle = 0;
    {
        std::lock_guard lock(tails.lock);
        finishedWhenIdle = tails.finished;
        tails.idleSeen = true;
    }
    tails.changed.notify_all();
    EXPECT_EQ(finishedWhenIdle, 1) << "the registry said idle while its thread was still on its way out";
    EXPECT_EQ(registry->unjoined(), 0);
}

TEST(ActivityRegistry, AThreadThatEndsIsJoinedByTheNextOneSoHandlesDoNotPileUp) {
    const auto registry = ActivityRegistry::make();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(registry->spawn([] {}));
        ASSERT_TRUE(test::eventually([&] { return registry->running() == 0; }));
    }
    // The last one to end waits for the wait for idleness, which joins it.
    EXPECT_EQ(registry->unjoined(), 1);
    EXPECT_TRUE(registry->waitIdle(std::chrono::steady_clock::now() + kPatience));
    EXPECT_EQ(registry->unjoined(), 0);
}

TEST(ActivityRegistry, AThreadStillRunningAtTheDeadlineIsLeftAlone) {
    const auto registry = ActivityRegistry::make();
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    ASSERT_TRUE(registry->spawn([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
    }));
    EXPECT_FALSE(registry->waitIdle(std::chrono::steady_clock::now() + 20ms));
    EXPECT_EQ(registry->running(), 1);
    EXPECT_EQ(registry->unjoined(), 1);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(registry->waitIdle(std::chrono::steady_clock::now() + kPatience));
    EXPECT_EQ(registry->unjoined(), 0);
}

}  // namespace
}  // namespace jdsm
