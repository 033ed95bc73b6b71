#include "http/ReplyBudget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

namespace jdsm {
namespace {

// A budget of 4 096 bytes: replies of up to 16 bytes may use all of it, larger ones 3 072.
constexpr size_t kLimit = 4096;

TEST(ReplyBudget, GrantsUpToTheLimitForOrdinaryRepliesAndThreeQuartersForLargeOnes) {
    struct Case {
        const char* name;
        size_t heldBefore;  // by other replies of ordinary size
        size_t more;
        size_t total;  // what the asking reply holds afterwards
        bool granted;
    };
    const Case cases[] = {
        {"an ordinary reply into an empty budget", 0, 16, 16, true},
        {"an ordinary reply up to the limit exactly", 4080, 16, 16, true},
        {"an ordinary reply one byte past the limit", 4081, 16, 16, false},
        {"a large reply up to three quarters exactly", 0, 3072, 3072, true},
        {"a large reply one byte past three quarters", 0, 3073, 3073, false},
        {"a reply growing past ordinary size into the last quarter", 3000, 100, 200, false},
        {"an ordinary reply into the last quarter", 3000, 16, 16, true},
        {"more than the whole budget at once", 0, SIZE_MAX, SIZE_MAX, false},
        {"more than what is left, without overflow", 16, SIZE_MAX - 8, 16, false},
        {"nothing more", 4096, 0, 16, true},
    };
    for (const Case& c : cases) {
        ReplyBudget budget(kLimit);
        ASSERT_TRUE(budget.take(c.heldBefore, 0)) << c.name;
        EXPECT_EQ(budget.take(c.more, c.total), c.granted) << c.name;
        EXPECT_EQ(budget.held(), c.heldBefore + (c.granted ? c.more : 0)) << c.name;
        EXPECT_EQ(budget.refusals(), c.granted ? 0u : 1u) << c.name;
        EXPECT_LE(budget.peak(), kLimit) << c.name;
    }
}

TEST(ReplyBudget, BytesGivenBackCanBeTakenAgainAndThePeakStays) {
    ReplyBudget budget(kLimit);
    ASSERT_TRUE(budget.take(3000, 3000));
    EXPECT_FALSE(budget.take(100, 100));
    budget.giveBack(3000);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(budget.take(100, 100));
    EXPECT_EQ(budget.held(), 100u);
    EXPECT_EQ(budget.peak(), 3000u);
}

TEST(ReplyBudget, DefaultIsTheNamedLimitWithOrdinaryRepliesOfAMebibyte) {
    const ReplyBudget budget;
    EXPECT_EQ(budget.limit(), kReplyBudgetBytes);
    EXPECT_EQ(budget.ordinaryReply(), size_t{1} << 20);
}

TEST(ReplyShare, GrowsTheBodyGeometricallyAndHoldsItsCapacity) {
    const auto budget = std::make_shared<ReplyBudget>(size_t{1} << 20);
    ReplyShare share(budget);
    Bytes body;
    struct Step {
        size_t needed;
        size_t most;
        size_t capacity;
    };
    const Step steps[] = {
        {100, 10000, 100},      // the first growth: what is needed
        {100, 10000, 100},      // room already
        {150, 10000, 200},      // twice the capacity
        {1000, 10000, 1000},    // more than twice
        {1001, 1500, 1500},     // twice, but not past the most
        {2000, 1500, 2000},     // needed past the most: what is needed
        {2001, 10000, 4000},    // twice again
        {9000, 10000, 9000},    // more than twice
        {9001, 10000, 10000},   // twice would pass the most
        {10001, 10000, 10001},  // needed past the most
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(share.makeRoom(body, s.needed, s.most)) << s.needed;
        EXPECT_EQ(body.capacity(), s.capacity) << s.needed;
        EXPECT_EQ(share.held(), s.capacity) << s.needed;
        EXPECT_EQ(budget->held(), s.capacity) << s.needed;
    }
    share.release();
    EXPECT_EQ(share.held(), 0u);
    EXPECT_EQ(budget->held(), 0u);
}

TEST(ReplyShare, ARefusedGrowthLeavesTheBodyAndTheBudgetAsTheyWere) {
    const auto budget = std::make_shared<ReplyBudget>(kLimit);
    ReplyShare other(budget);
    Bytes otherBody;
    ASSERT_TRUE(other.makeRoom(otherBody, 2000, 2000));

    ReplyShare share(budget);
    Bytes body = {1, 2, 3};
    body.shrink_to_fit();
    ASSERT_TRUE(share.makeRoom(body, 1000, 4096));  // 3 000 of the 3 072 for large replies
    const Bytes before = body;
    const size_t capacity = body.capacity();
    EXPECT_FALSE(share.makeRoom(body, 1001, 4096));  // twice would hold 4 000 in all
    EXPECT_EQ(body, before);
    EXPECT_EQ(body.capacity(), capacity);
    EXPECT_EQ(share.held(), 1000u);
    EXPECT_EQ(budget->held(), 3000u);
    EXPECT_EQ(budget->refusals(), 1u);

    // Once the other reply is handed over, the same growth fits.
    other.release();
    EXPECT_TRUE(share.makeRoom(body, 1001, 4096));
    EXPECT_EQ(budget->held(), 2000u);
}

TEST(ReplyShare, GivesItsBytesBackWhenDestroyedAndMovesThemWhenMoved) {
    const auto budget = std::make_shared<ReplyBudget>(kLimit);
    {
        ReplyShare share(budget);
        Bytes body;
        ASSERT_TRUE(share.makeRoom(body, 500, 500));
        ReplyShare moved(std::move(share));
        EXPECT_EQ(moved.held(), 500u);
        EXPECT_EQ(share.held(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from share holds nothing
        ReplyShare assigned(budget);
        Bytes other;
        ASSERT_TRUE(assigned.makeRoom(other, 300, 300));
        EXPECT_EQ(budget->held(), 800u);
        assigned = std::move(moved);  // gives its own 300 back, takes over the 500
        EXPECT_EQ(assigned.held(), 500u);
        EXPECT_EQ(budget->held(), 500u);
    }
    EXPECT_EQ(budget->held(), 0u);
}

TEST(ReplyShare, WithoutABudgetEveryGrowthIsGranted) {
    ReplyShare share;
    Bytes body;
    EXPECT_TRUE(share.makeRoom(body, size_t{64} << 20, size_t{64} << 20));
    EXPECT_GE(body.capacity(), size_t{64} << 20);
    EXPECT_EQ(share.held(), 0u);
}

// Many replies grow and are handed over at once on several threads: the budget never holds more than
// its limit, refuses some, and holds nothing once all are done.
TEST(ReplyBudget, ConcurrentRepliesNeverHoldMoreThanTheLimitAndGiveEverythingBack) {
    constexpr size_t kThreads = 8;
    constexpr size_t kRounds = 2000;
    const auto budget = std::make_shared<ReplyBudget>(size_t{64} << 10);
    std::latch ready(kThreads);
    std::vector<size_t> granted(kThreads), refused(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.arrive_and_wait();
            for (size_t i = 0; i < kRounds; ++i) {
                ReplyShare share(budget);
                Bytes body;
                bool ok = true;
                // A reply of up to 20 000 bytes arriving in pieces of 700.
                const size_t size = 1 + (i * 7919 + t * 104729) % 20000;
                for (size_t got = 700; ok && got < size + 700; got += 700)
                    ok = share.makeRoom(body, std::min(got, size), size);
                ++(ok ? granted[t] : refused[t]);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    size_t grants = 0, refusals = 0;
    for (size_t t = 0; t < kThreads; ++t) {
        grants += granted[t];
        refusals += refused[t];
    }
    EXPECT_EQ(grants + refusals, kThreads * kRounds);
    EXPECT_GT(grants, 0u);
    EXPECT_EQ(budget->held(), 0u);
    EXPECT_LE(budget->peak(), budget->limit());
    EXPECT_EQ(budget->refusals(), refusals);
}

}  // namespace
}  // namespace jdsm
