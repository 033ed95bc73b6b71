// The reader copy of the log box: what it keeps under a line cap, and what it tells the window to cut.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LogMirror.h"

namespace jdsm {
namespace {

struct Case {
    const char* name;
    size_t cap;
    std::vector<std::string> appends;
    std::string kept;
    std::string dropped;  // everything the appends returned, in order
};

TEST(LogMirror, KeepsTheNewestLinesAndReportsWhatItDrops) {
    const Case cases[] = {
        {"under the cap", 3, {"a\r\n", "b\r\n"}, "a\r\nb\r\n", ""},
        {"at the cap", 2, {"a\r\nb\r\n"}, "a\r\nb\r\n", ""},
        {"one over", 2, {"a\r\nb\r\n", "c\r\n"}, "b\r\nc\r\n", "a\r\n"},
        {"one append far over", 2, {"a\r\nb\r\nc\r\nd\r\n"}, "c\r\nd\r\n", "a\r\nb\r\n"},
        {"an unfinished last line stays", 1, {"a\r\nb\r\nc"}, "b\r\nc", "a\r\n"},
        {"a CR LF split over two appends is one break", 2, {"a\r\nb\r", "\nc\r\n"}, "b\r\nc\r\n", "a\r\n"},
        {"a lone CR or LF is no break", 1, {"a\rb\nc\r\n", "d"}, "a\rb\nc\r\nd", ""},
        {"cap zero keeps only the unfinished line", 0, {"a\r\nb"}, "b", "a\r\n"},
        {"many trims in a row",
         2,
         {"1\r\n", "2\r\n", "3\r\n", "4\r\n", "5\r\n"},
         "4\r\n5\r\n",
         "1\r\n2\r\n3\r\n"},
    };
    for (const Case& c : cases) {
        LogMirror mirror;
        std::string dropped;
        for (const std::string& text : c.appends)
            dropped += mirror.append(text, c.cap);
        EXPECT_EQ(mirror.view(), c.kept) << c.name;
        EXPECT_EQ(dropped, c.dropped) << c.name;
        // What was dropped and what is kept make up everything appended.
        std::string all;
        for (const std::string& text : c.appends)
            all += text;
        EXPECT_EQ(dropped + std::string(mirror.view()), all) << c.name;
    }
}

TEST(LogMirror, StaysCorrectAcrossTheCompactionOfItsString) {
    // Enough trims that the dropped front is erased from the string several times over.
    LogMirror mirror;
    mirror.assign("old\r\n");
    std::string dropped;
    for (int i = 0; i < 1000; ++i)
        dropped += mirror.append("line " + std::to_string(i) + "\r\n", 10);
    std::string expected;
    for (int i = 990; i < 1000; ++i)
        expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(mirror.view(), expected);
    EXPECT_EQ(mirror.breaks(), 10u);
    EXPECT_TRUE(dropped.starts_with("old\r\nline 0\r\n"));
    EXPECT_TRUE(dropped.ends_with("line 989\r\n"));
}

}  // namespace
}  // namespace jdsm
