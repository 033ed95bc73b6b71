// The WinHTTP engine's own thread (late deliveries, deadlines) is joined when the engine goes, after
// the deliveries already handed to it, so that nothing of the engine runs once its destructor has
// returned (at exit: before the C runtime's teardown). No network: a stopped engine fails every
// exchange without touching it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "http/WinHttpEngine.h"

namespace jdsm {
namespace {

using namespace std::chrono_literals;

// The delivery holds the engine's thread until the test has seen the engine gone, or this long at
// most: an engine whose destructor does not wait for its thread lets the test see it first.
constexpr auto kDeliveryLimit = 500ms;

TEST(WinHttpEngineShutdown, TheEnginesThreadEndsWithTheEngineAfterTheDeliveriesHandedToIt) {
    auto engine = makeWinHttpEngine();
    ASSERT_TRUE(engine);
    engine->stop();
    // WinHTTP's request objects keep what they need of the engine: this one may outlive it here.
    auto request = engine->makeRequest();
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->open("GET", "https://localhost:9/"));

    std::mutex lock;
    std::condition_variable changed;
    bool engineGone = false;
    int delivered = 0;
    request->sendAsync({}, [&](bool) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, kDeliveryLimit, [&] { return engineGone; });
        ++delivered;
        changed.notify_all();
    });

    engine.reset();
    int deliveredWhenGone = 0;
    {
        std::lock_guard guard(lock);
        deliveredWhenGone = delivered;
        engineGone = true;
    }
    changed.notify_all();
    EXPECT_EQ(deliveredWhenGone, 1) << "the engine's thread still ran after the engine had gone";

    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, 10s, [&] { return delivered == 1; }));
}

}  // namespace
}  // namespace jdsm
