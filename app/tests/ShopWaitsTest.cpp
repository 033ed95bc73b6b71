// The shop's waits: what each reply asks for, the jitter and the cap, and the back-off of refusals,
// on a clock the tests move by hand.
#include "app/ShopWaits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/tests/TextHelpers.h"
#include "app/tests/WaitClock.h"

namespace jdsm {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::WaitClock;

// queueWait answers only for code 601, written as a string or a number, and reads its wait member
// in seconds as a plain or quoted decimal, spaces allowed, through a JSONP wrapper. Fractions
// round up to whole milliseconds, so "2.5" gives 2500 ms and 0.0004 gives 1 ms. Zero is a wait of
// none, not a missing answer. A missing, empty, negative or unit-suffixed wait, another code, or a
// body without code 601 gives nullopt.
TEST(ShopWaits, TheQueueSaysHowLongInItsWaitMember) {
    struct Case {
        const char* body;
        std::optional<milliseconds> wait;
    };
    const Case cases[] = {
        {R"({"code":"601","echo":"Queuing","tips":"...","wait":"5"})", 5s},
        {R"({"code":"601","wait":12})", 12s},
        {R"({"code":601,"wait":"2.5"})", 2500ms},
        {R"({"code":"601","wait":" 3 "})", 3s},
        {R"({"code":"601","wait":0.0004})", 1ms},  // a part of a millisecond still waits one
        {R"(jQuery1234567({"code":"601","wait":"7"}))", 7s},
        {"{\"code\":\"601\",\"tips\":\"\xE6\x8E\x92\xE9\x98\x9F\xE4\xB8\xAD\",\"wait\":\"4\"}",
         4s},  // 排队中
        {R"({"code":"601","wait":"0"})", 0ms},
        {R"({"code":"601","echo":"Queuing"})", std::nullopt},
        {R"({"code":"601","wait":"soon"})", std::nullopt},
        {R"({"code":"601","wait":"5s"})", std::nullopt},
        {R"({"code":"601","wait":-3})", std::nullopt},
        {R"({"code":"601","wait":""})", std::nullopt},
        {R"({"code":"605","wait":"5"})", std::nullopt},
        {R"({"stock":{"wait":"5"}})", std::nullopt},
        {"<html>601</html>", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(queueWait(textToBytes(c.body)), c.wait) << c.body;
    }
}

// retryAfter finds the header by name, whatever its case, among CRLF-separated headers and trims
// its spaces. It reads either whole seconds or an HTTP date measured from `now`, so a date 90 s
// ahead gives 90 s. A header that is present but unusable still asks for kRetryAfterDefault; only
// a missing header gives nullopt, including when other headers merely contain its name.
TEST(ShopWaits, RetryAfterInSecondsOrAsADate) {
    // Built from the same wall time that WaitClock serves, so the dates in the cases fall at known
    // distances from it.
    const auto now = std::chrono::system_clock::time_point(WaitClock::kWallNow);  // 13 Dec 2026 13:00:00
    struct Case {
        const char* headers;
        std::optional<milliseconds> wait;
    };
    const Case cases[] = {
        {"Retry-After: 120", 120s},
        {"Content-Type: text/html\r\nretry-after:7\r\nServer: shop", 7s},
        {"RETRY-AFTER:   30  ", 30s},
        {"Retry-After: 0", 0ms},
        {"Retry-After: Sun, 13 Dec 2026 13:01:30 GMT", 90s},
        {"Retry-After: Mon, 14 Dec 2026 13:00:00 GMT", 24h},
        // A date already past, or a value that is neither form: the short default.
        {"Retry-After: Sun, 13 Dec 2026 12:59:59 GMT", ShopWaits::kRetryAfterDefault},
        {"Retry-After: Sun, 13 Dec 2026 13:00:00 GMT", ShopWaits::kRetryAfterDefault},
        {"Retry-After: Tue, 31 Feb 2026 13:00:00 GMT", ShopWaits::kRetryAfterDefault},
        {"Retry-After: Sunday, 13-Dec-26 13:01:30 GMT", ShopWaits::kRetryAfterDefault},
        {"Retry-After: 1.5", ShopWaits::kRetryAfterDefault},
        {"Retry-After: -5", ShopWaits::kRetryAfterDefault},
        {"Retry-After: soon", ShopWaits::kRetryAfterDefault},
        {"Retry-After:", ShopWaits::kRetryAfterDefault},
        {"", std::nullopt},
        {"X-Retry-After: 5\r\nRetry-Afterwards: 5", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retryAfter(c.headers, now), c.wait) << c.headers;
    }
}

// Each stage keeps its own end time. longestRemaining reports the largest remaining time over all
// stages, and zero when none waits.
TEST(ShopWaits, AWaitHoldsItsEndpointOnlyAndEndsOnTime) {
    WaitClock clock;
    ShopWaits waits(clock.seams());
    for (Stage stage : {Stage::Page, Stage::Chat, Stage::Stock, Stage::Affiliate})
        EXPECT_FALSE(waits.waiting(stage));
    EXPECT_EQ(waits.longestRemaining(), 0ms);

    // With WaitClock's seams no jitter is added, so the 601's five seconds come out exact.
    waits.record(Stage::Stock, 200, textToBytes(R"(jQuery1({"code":"601","echo":"Queuing","wait":"5"}))"),
                 "");
    EXPECT_TRUE(waits.waiting(Stage::Stock));
    EXPECT_FALSE(waits.waiting(Stage::Page));
    EXPECT_FALSE(waits.waiting(Stage::Chat));
    EXPECT_FALSE(waits.waiting(Stage::Affiliate));
    EXPECT_EQ(waits.longestRemaining(), 5s);

    // One millisecond short of the end the stage still waits, with 1 ms left; it is free the
    // moment the end is reached.
    clock.advance(4999ms);
    EXPECT_TRUE(waits.waiting(Stage::Stock));
    EXPECT_EQ(waits.remaining(Stage::Stock), 1ms);
    clock.advance(1ms);
    EXPECT_FALSE(waits.waiting(Stage::Stock));
    EXPECT_EQ(waits.longestRemaining(), 0ms);

    // A shorter wait asked for during a longer one does not cut it short.
    waits.record(Stage::Chat, 429, {}, "Retry-After: 60");
    // Had this 2 s replaced the 60 s, the stage would already be free when it is checked at 59 s.
    waits.record(Stage::Chat, 503, {}, "Retry-After: 2");
    clock.advance(59s);
    EXPECT_TRUE(waits.waiting(Stage::Chat));
    clock.advance(1s);
    EXPECT_FALSE(waits.waiting(Stage::Chat));
}

// record sorts replies three ways. A 429 or 503 with Retry-After, or a 601 with its wait, asks for
// that time. A refusal (a 429 without the header, a 403, HTML where JSONP is due, or a 605) starts
// the back-off. Anything else asks for nothing, including status 0 and HTML on the Page stage,
// where HTML is expected.
TEST(ShopWaits, WhichRepliesAskForAWait) {
    struct Case {
        const char* name;
        Stage stage;
        int32_t status;
        const char* body;
        const char* headers;
        milliseconds wait;  // zero: none
    };
    const Case cases[] = {
        {"429 with Retry-After", Stage::Page, 429, "", "Retry-After: 30", 30s},
        {"503 with Retry-After", Stage::Affiliate, 503, "<html></html>", "Retry-After: 8", 8s},
        {"503 with a date", Stage::Chat, 503, "", "Retry-After: Sun, 13 Dec 2026 13:00:45 GMT", 45s},
        {"429 without Retry-After: backed off", Stage::Stock, 429, "", "", ShopWaits::kFirstBackOff},
        {"403", Stage::Page, 403, "<html>denied</html>", "", ShopWaits::kFirstBackOff},
        {"HTML where JSONP is due", Stage::Chat, 200, "<!DOCTYPE html><html>verify</html>", "",
         ShopWaits::kFirstBackOff},
        {"605", Stage::Stock, 200, R"(jQuery1({"code":"605"}))", "", ShopWaits::kFirstBackOff},
        {"601 with its wait", Stage::Stock, 200, R"({"code":"601","wait":"9"})", "", 9s},
        {"601 without a wait", Stage::Stock, 200, R"({"code":"601"})", "", 0ms},
        {"503 without Retry-After", Stage::Stock, 503, "<html></html>", "", 0ms},
        {"500 with Retry-After", Stage::Stock, 500, "", "Retry-After: 30", 0ms},
        {"200 with Retry-After", Stage::Stock, 200, "jQuery1({})", "Retry-After: 30", 0ms},
        {"no reply", Stage::Stock, 0, "", "", 0ms},
        {"a page is HTML", Stage::Page, 200, "<html>page</html>", "", 0ms},
        {"an answer", Stage::Chat, 200, R"(jQuery1({"venderId":1}))", "", 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clock and ShopWaits for each case keep one case's back-off count from raising
        // the next.
        WaitClock clock;
        ShopWaits waits(clock.seams());
        waits.record(c.stage, c.status, textToBytes(c.body), c.headers);
        EXPECT_EQ(waits.remaining(c.stage), c.wait);
        EXPECT_EQ(waits.waiting(c.stage), c.wait > 0ms);
    }
}

// The jitter multiplies a wait by one plus a fifth of the random value, which is first held to [0,
// 1]. The result rounds up to whole milliseconds, and the ten-minute cap comes after the jitter.
// For example, 3 s at 0.25 gives 3 × 1.05 = 3150 ms, and 599 s at 0.999999 would reach about 719 s
// but stops at 600 s.
TEST(ShopWaits, JitterAddsUpToAFifthAndNoWaitPassesTenMinutes) {
    struct Case {
        double random;
        const char* headers;
        milliseconds wait;
    };
    const Case cases[] = {
        {0.0, "Retry-After: 10", 10s},
        {0.5, "Retry-After: 10", 11s},
        {0.999999, "Retry-After: 10", 12s},  // 11 999.998 ms, rounded up
        {0.25, "Retry-After: 3", 3150ms},
        // Randomness out of its range is held to it.
        {1.5, "Retry-After: 10", 12s},
        {-1.0, "Retry-After: 10", 10s},
        // The cap holds with the jitter on top.
        {0.0, "Retry-After: 599", 599s},
        {0.999999, "Retry-After: 599", 10min},
        {0.0, "Retry-After: 3600", 10min},
        {0.0, "Retry-After: 99999999999999999999", 10min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.headers) + " at " + std::to_string(c.random));
        WaitClock clock;
        clock.setRandom(c.random);
        ShopWaits waits(clock.seams());
        waits.record(Stage::Stock, 429, {}, c.headers);
        EXPECT_EQ(waits.remaining(Stage::Stock), c.wait);
    }

    // The real randomness stays within its bounds.
    WaitClock clock;
    // Only the clocks come from WaitClock; with the random seam left empty, ShopWaits draws its
    // own randomness, and each of the 200 draws must land between 100 s and 120 s.
    ShopWaits waits({.clock = clock.seams().clock, .wallClock = clock.seams().wallClock});
    for (int i = 0; i < 200; ++i) {
        waits.record(Stage::Page, 429, {}, "Retry-After: 100");
        const milliseconds wait = waits.remaining(Stage::Page);
        EXPECT_GE(wait, 100s);
        EXPECT_LE(wait, 120s);
        // Moving the clock by exactly the wait must end it, so each round's record starts a new
        // wait instead of meeting a running one.
        clock.advance(wait);
        ASSERT_FALSE(waits.waiting(Stage::Page));
    }
}

// A refusal while no wait runs doubles the stage's back-off, starting from 5 s and held at the
// ten-minute cap. Refusals during a running wait neither lengthen it nor count. A normal reply on
// that stage resets the count.
TEST(ShopWaits, RefusalsDoubleTheBackOffUntilANormalReply) {
    WaitClock clock;
    ShopWaits waits(clock.seams());
    const auto refuse = [&] { waits.record(Stage::Chat, 200, textToBytes("<html>verify</html>"), ""); };
    // Each round doubles the last: 320 s doubled is 640 s, which is over the cap, so every round
    // from the eighth waits 600 s.
    const milliseconds doubling[] = {5s, 10s, 20s, 40s, 80s, 160s, 320s, 600s, 600s, 600s};
    for (milliseconds expected : doubling) {
        refuse();
        EXPECT_EQ(waits.remaining(Stage::Chat), expected);
        // Replies to requests sent before the wait began add nothing.
        refuse();
        waits.record(Stage::Chat, 403, {}, "");
        EXPECT_EQ(waits.remaining(Stage::Chat), expected);
        clock.advance(expected);
        EXPECT_FALSE(waits.waiting(Stage::Chat));
    }

    // One normal reply, and the next refusal starts from 5 s again.
    waits.record(Stage::Chat, 200, textToBytes(R"(jQuery1({"venderId":1}))"), "");
    refuse();
    EXPECT_EQ(waits.remaining(Stage::Chat), 5s);
    clock.advance(5s);

    // Each endpoint keeps its own count; a failed exchange is no normal reply.
    waits.record(Stage::Stock, 403, {}, "");
    clock.advance(5s);
    waits.record(Stage::Stock, 0, {}, "");
    waits.record(Stage::Stock, 403, {}, "");
    EXPECT_EQ(waits.remaining(Stage::Stock), 10s);
    // Chat's count restarted at its normal reply, so this second refusal since then waits 10 s.
    refuse();
    EXPECT_EQ(waits.remaining(Stage::Chat), 10s);
    EXPECT_EQ(waits.longestRemaining(), 10s);
}

}  // namespace
}  // namespace jdsm
