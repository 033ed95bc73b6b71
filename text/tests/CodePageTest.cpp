#include "text/CodePage.h"

#include <gtest/gtest.h>

namespace jdsm::codepage {
namespace {

TEST(CodePage, RoundTripsChineseAndAscii) {
    EXPECT_EQ(localToWide("a\xCF\xD6\xBB\xF5"), u"a现货");
    EXPECT_EQ(wideToLocal(u"a现货"), "a\xCF\xD6\xBB\xF5");
    EXPECT_EQ(utf8ToWide("\xE7\x8E\xB0\xE8\xB4\xA7"), u"现货");
    EXPECT_EQ(utf8ToLocalString("现货"), "\xCF\xD6\xBB\xF5");
    EXPECT_EQ(localToWide(""), u"");
}

TEST(CodePage, UnitsTheCodePageLacksBecomeQuestionMarks) {
    EXPECT_EQ(wideToLocal(u"x\xD800y"), "x?y");   // lone surrogate
    EXPECT_EQ(wideToLocal(u"\U0001F600"), "??");  // a pair: one mark per unit
    EXPECT_EQ(wideToLocal(u"\u0E01"), "?");       // Thai is not in the code page
    EXPECT_EQ(localToWide("\x81"), u"?");         // a lead byte at the end
    EXPECT_EQ(localToWide("\x81\x7F"
                          "a"),
              u"?\x7F"
              "a");  // 0x7F is no trail byte
}

// The user-defined areas (2 149 codes the published table leaves out) are no characters on either
// platform, although Windows' own converter maps them to U+E000-U+E864; see CodePage.h.
TEST(CodePage, UserDefinedCodesAndPrivateUseUnitsBecomeQuestionMarks) {
    EXPECT_EQ(localToWide("\xAA\xA1"), u"??");  // first code of the area AAA1-AFFE
    EXPECT_EQ(localToWide("\xA1\x40"), u"?@");  // 40 is a character of its own
    EXPECT_EQ(localToWide("\xFE\x50x"), u"?Px");
    EXPECT_EQ(localToWide("\xF8\xA1"
                          "a\xB0\xA1"),
              u"??a\u554A");  // what follows them is read as usual
    EXPECT_EQ(wideToLocal(u"\uE000\uE4C6\uE864\uF8FF"), "????");
    int userDefined = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const char code[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            const std::u16string got = localToWide(std::string_view(code, 2));
            if (got.size() == 2 && got[0] == u'?') ++userDefined;
        }
    }
    EXPECT_EQ(userDefined, 2149);
}

TEST(CodePage, MalformedUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(utf8ToWide("a\xFF"
                         "b"),
              u"a\uFFFD"
              "b");
    EXPECT_EQ(utf8ToWide("a\xE7\x8E"), u"a\uFFFD\uFFFD");
    EXPECT_EQ(utf8ToWide("\xE7\x8E"
                         "A"),
              u"\uFFFD\uFFFD"
              "A");
    EXPECT_EQ(utf8ToWide("\xC0\xAF\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");  // overlong, surrogate
    EXPECT_EQ(utf8ToWide("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");            // above U+10FFFF
    EXPECT_EQ(utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(CodePage, Utf16BecomesUtf8) {
    const struct {
        std::u16string_view utf16;
        std::string_view utf8;
    } cases[] = {
        {u"", ""},
        {u"a\u007F", "a\x7F"},
        {u"\u0080\u07FF", "\xC2\x80\xDF\xBF"},
        {u"\u0800现货\uFFFF", "\xE0\xA0\x80\xE7\x8E\xB0\xE8\xB4\xA7\xEF\xBF\xBF"},
        {u"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {std::u16string_view(u"a\0b", 3), std::string_view("a\0b", 3)},
        // Lone surrogates: a high one at the end or before anything but a low one, a low one alone.
        {u"x\xD83D", "x\xEF\xBF\xBD"},
        {u"\xD83Dy", "\xEF\xBF\xBDy"},
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wideToUtf8(c.utf16), c.utf8) << ::testing::PrintToString(std::u16string(c.utf16));
        if (c.utf8.find("\xEF\xBF\xBD") == std::string_view::npos) {
            EXPECT_EQ(utf8ToWide(c.utf8), c.utf16);  // valid text comes back as it was
        }
    }
}

}  // namespace
}  // namespace jdsm::codepage
