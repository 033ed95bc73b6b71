// The document arena: zero-filled, aligned blocks; large blocks returned at once; limits honoured.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "json/JsonArena.h"
#include "json/JsonDocument.h"

namespace jdsm {
namespace {

using json_detail::Arena;

// Tests the per-document arena and how a document behaves when the arena runs short. Allocations
// of many sizes, from 0 to 100000 bytes, must come back 8-byte aligned, zero-filled and not
// overlapping each other. A released 1 MiB block must leave heldBytes at once, and requests near
// SIZE_MAX must return null while the arena stays usable. A limit set through setLimitForNewArenas
// must make a parse fail with OutOfMemory until it is doubled enough, and documents on separate
// threads must not interfere. allZero checks that a block reads back as zero bytes and stops at
// the first non-zero byte.
bool allZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i]) return false;
    }
    return true;
}

TEST(JsonArena, BlocksAreZeroFilledAlignedAndDistinct) {
    Arena* a = Arena::create();
    ASSERT_NE(a, nullptr);
    std::vector<std::pair<char*, size_t>> blocks;
    // The sizes include 0, odd sizes and 16383 next to 16384. They end with a 3-byte request that
    // comes after blocks of 9000 and 100000 bytes.
    for (size_t n : {0u, 1u, 7u, 64u, 4000u, 9000u, 16383u, 16384u, 100000u, 3u}) {
        auto* p = static_cast<char*>(a->allocate(n));
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << n;
        EXPECT_TRUE(allZero(p, n)) << n;
        // Each block is filled with 0xAB only after it has been checked. A later block that
        // overlapped it, or was handed out uncleared, would then fail its own allZero check.
        std::memset(p, 0xAB, n);  // scribble: neighbours must not see it
        blocks.emplace_back(p, n);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (size_t j = i + 1; j < blocks.size(); ++j) {
            // Two blocks are apart when one ends at or before the other starts. For example, a
            // 7-byte block at p and a block at p+8 pass, because p+7 <= p+8.
            const bool apart = blocks[i].first + blocks[i].second <= blocks[j].first ||
                               blocks[j].first + blocks[j].second <= blocks[i].first;
            // A zero-size block may share its address with a neighbour, so any pair that includes
            // one is excused.
            EXPECT_TRUE(apart || blocks[i].second == 0 || blocks[j].second == 0) << i << " " << j;
        }
    }
    Arena::destroy(a);
}

TEST(JsonArena, LargeBlocksGoBackToTheHeapAtOnce) {
    Arena* a = Arena::create();
    const size_t before = a->heldBytes();
    void* big = a->allocate(1 << 20);
    ASSERT_NE(big, nullptr);
    EXPECT_GE(a->heldBytes(), before + (1 << 20));
    a->release(big, 1 << 20);
    // heldBytes must return to exactly its earlier value, so the large block's memory is not kept
    // back for reuse.
    EXPECT_EQ(a->heldBytes(), before);
    // Releasing a null pointer and destroying a null arena must both do nothing.
    a->release(nullptr, 10);  // nothing
    Arena::destroy(a);
    Arena::destroy(nullptr);
}

TEST(JsonArena, OverflowingRequestsFail) {
    Arena* a = Arena::create();
    // Both requests would wrap around if rounded up to a multiple of 8, so they must fail with
    // null rather than succeed with a tiny block.
    EXPECT_EQ(a->allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(a->allocate(SIZE_MAX - 4), nullptr);
    EXPECT_NE(a->allocate(16), nullptr) << "the arena stays usable";
    Arena::destroy(a);
}

TEST(JsonArena, LimitTurnsIntoOutOfMemoryAndEveryFailureLeavesAClearedRoot) {
    std::string text = "{\"list\":[";
    for (int i = 0; i < 3000; ++i)
        text += (i ? "," : "") + std::string("{\"k\":\"value ") + std::to_string(i) + "\"}";
    text += "],\"tail\":1}";
    bool sawOutOfMemory = false;
    bool sawSuccess = false;
    // The limit doubles from 4096 bytes and stops at the first successful parse or at 64 MiB. The
    // small limits are expected to fail and a later one to succeed.
    for (size_t limit = 4096; limit <= (64u << 20) && !sawSuccess; limit *= 2) {
        Arena::setLimitForNewArenas(limit);
        JsonDocument doc;
        ParseStatus status = ParseStatus::Ok;
        const bool ok = doc.parse(text, 1, &status);
        // The limit is reset right after the parse so that arenas made later, including in other
        // tests, are unaffected.
        Arena::setLimitForNewArenas(0);
        if (ok) {
            sawSuccess = true;
            EXPECT_EQ(doc.getText("list[2999].k"), "value 2999");
        } else if (doc.isValid()) {
            sawOutOfMemory = true;
            EXPECT_EQ(status, ParseStatus::OutOfMemory);
            EXPECT_EQ(doc.getCount(), 0) << "a failed parse leaves a cleared root";
            // A path lookup into the cleared root must find no node.
            EXPECT_FALSE(doc.getNode("x[3]").isValid() && doc.getCount() == 0);
        } else {
            EXPECT_EQ(status, ParseStatus::NoDocument);
        }
    }
    EXPECT_TRUE(sawOutOfMemory);
    EXPECT_TRUE(sawSuccess);
}

TEST(JsonArena, DocumentsOnDifferentThreadsAreIndependent) {
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread parses 200 documents that carry its own thread number and the loop index.
        // good[t] counts only the parses whose values read back, and only thread t writes it.
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 200; ++i) {
                JsonDocument doc;
                const std::string text =
                    "{\"t\":" + std::to_string(t) + ",\"i\":[" + std::to_string(i) + "]}";
                if (doc.parse(text) && doc.getInt("t") == t && doc.getInt("i[0]") == i) ++good[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(good[t], 200);
}

}  // namespace
}  // namespace jdsm
