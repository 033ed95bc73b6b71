/*
 * Table-driven tests of the header and cookie helpers: splitting a header line, collecting
 * Set-Cookie pairs from a CR LF header block, merging cookie text under a pair count and a byte
 * bound, deciding whether a cookie may follow a redirect, normalising header text and Base64
 * encoding. Each test builds a table of cases and checks every row, streaming the input on failure
 * so a broken row names itself. mergeCookieText returns the merged text, also writes it back into
 * its first argument, and leaves its second argument with the spaces removed, as the checks below
 * rely on. No test depends on another or on shared state.
 */
#include "http/HeaderRules.h"

#include <gtest/gtest.h>

#include <string>

namespace jdsm {
namespace {

// The name is the text before the first colon and the value the text after it, both trimmed; a
// line with no colon gives two empty strings, and a leading colon an empty name.
TEST(HeaderLine, SplitsAtTheFirstColonAndTrims) {
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"Time: 12:30", "Time", "12:30"},
        {"Accept : x", "Accept", "x"},
        {"no colon here", "", ""},
        {"Referer: https://h/p?a=1", "Referer", "https://h/p?a=1"},
        {": value", "", "value"},
        {"\xA1\xA1Name\xA1\xA1:\xA1\xA1v", "Name", "v"},  // the ideographic space trims too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(headerLineName(c.line), c.name) << c.line;
        EXPECT_EQ(headerLineValue(c.line), c.value) << c.line;
    }
}

// Only lines starting with exactly "Set-Cookie: " count, case and the space included; from each,
// the pair is the text before the first semicolon, and pairs join with "; " in line order.
TEST(CollectResponseCookies, TakesThePairsOfExactSetCookieLines) {
    struct Case {
        const char* headers;
        const char* cookies;
    };
    const Case cases[] = {
        {"Set-Cookie: sid=1; Path=/\r\nSet-Cookie: uid=2", "sid=1; uid=2"},
        {"set-cookie: sid=1", ""},
        {"Content-Type: text/html\r\nServer: x", ""},
        {"", ""},
        {"Content-Length: 3\r\nSet-Cookie: a=1; HttpOnly\r\nServer: x\r\nSet-Cookie: b=2", "a=1; b=2"},
        {"Set-Cookie: a=1\r\n", "a=1"},
        {"Set-Cookie: a=1\r\nSet-Cookie: a=2", "a=1; a=2"},  // two pairs of one name both stay
        {"Set-Cookie: \r\nSet-Cookie: b=2", "; b=2"},        // an empty pair is kept in its place
        {"Set-Cookie: ;Path=/", ""},
        {"Set-Cookie:x=1", ""},  // the name needs the colon-and-space
    };
    for (const Case& c : cases)
        EXPECT_EQ(collectResponseCookies(c.headers), c.cookies) << c.headers;
}

// Spaces are removed everywhere, even inside values, before merging: "a=1;   b=2" with "b=3"
// becomes "b=3; a=1", the new b replacing the old and leading.
TEST(MergeCookieText, NewPairsFirstThenOldPairsNotSetAgain) {
    struct Case {
        const char* cookie;
        const char* newCookies;
        const char* merged;
    };
    const Case cases[] = {
        {"sid=1; uid=2", "uid=3; lang=4", "uid=3; lang=4; sid=1"},
        {"sid=1; uid=2", "sid=deleted", "uid=2"},
        {"sid=1;sid=2", "", "sid=1"},
        {"note=x y", "", "note=xy"},
        {"", "", ""},
        {"", "uid=3; uid=3", "uid=3"},
        {"", "uid=3; uid=4", "uid=3; uid=4"},
        {"a=1;   b=2", "b=3", "b=3; a=1"},
        {"a=1; b=2", "a=deleted; b=deleted", ""},
        {"flag; a=1", "flag", "flag; a=1"},  // a pair without "=" is named by itself
    };
    for (const Case& c : cases) {
        Text cookie = c.cookie;
        Text newCookies = c.newCookies;
        EXPECT_EQ(mergeCookieText(cookie, newCookies), c.merged) << c.cookie << " + " << c.newCookies;
        EXPECT_EQ(cookie, c.merged);
        // The new-cookie argument comes back with its spaces removed too.
        EXPECT_EQ(newCookies, removeSpaces(c.newCookies));
    }
}

// `count` pairs "<prefix><i>=<value>" for i from `from` on, joined by "; ".
std::string pairs(const std::string& prefix, int from, int count, const std::string& value = "1") {
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += (out.empty() ? "" : "; ") + prefix + std::to_string(i) + "=" + value;
    return out;
}

// The bounds are 50 pairs and 4096 bytes, filled new pairs first; once a pair does not fit, it and
// every pair after it are dropped.
TEST(MergeCookieText, KeepsFiftyPairsAndFourKibibytesDroppingTheOldestFirst) {
    const std::string kb = std::string(998, 'v');  // "x=" and this: a pair of 1000 bytes
    struct Case {
        const char* what;
        std::string cookie;
        std::string newCookies;
        std::string merged;
    };
    // Five 1000-byte pairs after "n=1": 3 + 4 × 1002 is 4011 bytes, and a fifth would reach 5013,
    // so e goes; "o=" plus 4090 is 4092 bytes, and with "n=1; " in front the text reaches 4097, so
    // o goes.
    const Case cases[] = {
        {"fifty old pairs and one new: the last old one goes", pairs("o", 0, 50), "n=1",
         "n=1; " + pairs("o", 0, 49)},
        {"fifty old pairs and fifty new: only the new ones stay", pairs("o", 0, 50), pairs("n", 0, 50),
         pairs("n", 0, 50)},
        {"sixty new pairs: the first fifty, in their order", "", pairs("n", 0, 60), pairs("n", 0, 50)},
        {"a new pair of an old name leaves room for the rest", pairs("o", 0, 50), "o7=2",
         "o7=2; " + pairs("o", 0, 7) + "; " + pairs("o", 8, 42)},
        {"a deleted pair frees its place", pairs("o", 0, 50), "o0=deleted; n=1", "n=1; " + pairs("o", 1, 49)},
        {"duplicates count once", "", "a=1; a=1; " + pairs("n", 0, 49), "a=1; " + pairs("n", 0, 49)},
        {"bytes: four pairs of 1000 and a short one fit in 4096, a fifth does not",
         "a=" + kb + "; b=" + kb + "; c=" + kb + "; d=" + kb + "; e=" + kb, "n=1",
         "n=1; a=" + kb + "; b=" + kb + "; c=" + kb + "; d=" + kb},
        {"bytes: a text of exactly 4096 stays whole", "", "x=" + std::string(4094, 'v'),
         "x=" + std::string(4094, 'v')},
        {"bytes: one byte more and the pair goes", "", "x=" + std::string(4095, 'v'), ""},
        {"bytes: the separator counts", "o=" + std::string(4090, 'v'), "n=1", "n=1"},
        {"bytes: a new pair too long for the bound leaves room for nothing after it", "o=1",
         "x=" + std::string(5000, 'v'), ""},
    };
    for (const Case& c : cases) {
        Text cookie = c.cookie;
        Text newCookies = c.newCookies;
        EXPECT_EQ(mergeCookieText(cookie, newCookies), c.merged) << c.what;
        EXPECT_EQ(cookie, c.merged) << c.what;
        EXPECT_LE(cookie.length(), 4096) << c.what;
    }
}

// Each 25-byte pair keeps 50 pairs near 1348 bytes, well under 4096, so the pair count is the
// bound that bites; pin=me, the oldest, is dropped early.
TEST(MergeCookieText, AShopSettingNewNamesEveryTimeLeavesABoundedCookie) {
    Text cookie = "pin=me";
    for (int i = 0; i < 500; ++i) {
        Text set = "s" + std::to_string(i) + "=" + std::string(20, 'v');
        mergeCookieText(cookie, set);
    }
    const TextList kept = split(cookie, "; ");
    ASSERT_EQ(kept.size(), kMaxCookiePairs);
    EXPECT_EQ(kept.front(), "s499=" + std::string(20, 'v'));  // the newest first
    EXPECT_EQ(kept.back(), "s450=" + std::string(20, 'v'));
}

// Relative and empty locations keep the origin; scheme and host compare without case, port 443
// equals no port on https, and user info is ignored. Any change of scheme, host or port refuses,
// as do malformed locations and a starting URL that cannot be parsed.
TEST(CookieMayFollowRedirect, OnlyWithinTheOriginAndNeverDownToHttp) {
    struct Case {
        const char* from;
        const char* location;
        bool keeps;
    };
    const Case cases[] = {
        {"https://shop.test/a?x=1", "/b", true},
        {"https://shop.test/a?x=1", "b/c", true},
        {"https://shop.test/a?x=1", "?q=1", true},
        {"https://shop.test/a?x=1", "", true},
        {"https://shop.test/a?x=1", "https://shop.test/c", true},
        {"https://shop.test/a?x=1", "HTTPS://Shop.Test:443/c", true},  // case and the default port
        {"https://shop.test/a?x=1", "//shop.test/c", true},
        {"https://shop.test/a?x=1", "https://me@shop.test/c", true},
        {"https://shop.test/a?x=1", "http://shop.test/c", false},  // down to plain http
        {"https://shop.test/a?x=1", "https://shop.test:8443/c", false},
        {"https://shop.test/a?x=1", "https://other.test/c", false},
        {"https://shop.test/a?x=1", "https://shop.test.other.test/c", false},
        {"https://shop.test/a?x=1", "https://shop.test@other.test/c", false},
        {"https://shop.test/a?x=1", "//other.test/c", false},
        {"https://shop.test/a?x=1", "/\\other.test/c", false},
        {"https://shop.test/a?x=1", " \t//other.test/c", false},
        {"https://shop.test/a?x=1", "https:other.test", false},
        {"https://shop.test/a?x=1", "javascript:alert(1)", false},
        {"https://shop.test/a?x=1", "https://shop.test:99999/", false},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/y", true},
        {"http://127.0.0.1:8080/x", "http://localhost:8080/y", false},
        {"http://127.0.0.1:8080/x", "https://127.0.0.1:8080/y", false},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1/y", false},
        {"https://[::1]:8443/x", "https://[::1]:8443/y", true},
        {"https://[::1]:8443/x", "https://[::1]/y", false},
        {"not a url", "/b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cookieMayFollowRedirect(c.from, c.location), c.keeps) << c.from << " -> " << c.location;
}

// The name is trimmed and ends at the first equals sign, or covers the whole pair if there is
// none; hasCookieNamed compares names with case, and an empty list holds no name.
TEST(CookieName, IsTheTrimmedTextBeforeTheFirstEquals) {
    EXPECT_EQ(cookieName(" sid =a=b"), "sid");
    EXPECT_EQ(cookieName(" flag "), "flag");
    EXPECT_EQ(cookieName("=x"), "");
    const TextList pairs = {"a=1", "b=2", "c"};
    EXPECT_TRUE(hasCookieNamed(pairs, "b"));
    EXPECT_TRUE(hasCookieNamed(pairs, "c"));
    EXPECT_FALSE(hasCookieNamed(pairs, "B"));
    EXPECT_FALSE(hasCookieNamed({}, ""));
}

// Items compare whole, not by name, so "a=1" and "a=2" both stay; "x,,y,," splits into x, empty,
// y, empty, empty, and the later empties are duplicates. indexOfItem returns the last matching
// index, or -1.
TEST(RemoveDuplicateItems, KeepsFirstOccurrencesInOrder) {
    EXPECT_EQ(removeDuplicateItems("a; b; a; c; b", "; "), "a; b; c");
    EXPECT_EQ(removeDuplicateItems("a=1; a=2", "; "), "a=1; a=2");
    EXPECT_EQ(removeDuplicateItems("", "; "), "");
    EXPECT_EQ(removeDuplicateItems("x,,y,,", ","), "x,,y");  // the empty piece counts once
    EXPECT_EQ(indexOfItem({"a", "b", "b"}, "b"), 2);
    EXPECT_EQ(indexOfItem({"a"}, "A"), -1);
}

// Empty lines and lines without a colon are dropped and the rest rejoin with CR LF; in the name
// before the first colon, the first letter of each dash-separated word is capitalised and the rest
// left as it is, and the value is never touched.
TEST(NormalizeHeaderText, CapitalisesNameWordsAndDropsLinesWithoutColon) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"\r\nAccept: */*\r\nReferer: u", "Accept: */*\r\nReferer: u"},
        {"user-agent: x", "User-Agent: x"},
        {"x-requested-with: y", "X-Requested-With: y"},
        {"content-TYPE: z", "Content-TYPE: z"},
        {"referer: https://h:8443/a:b", "Referer: https://h:8443/a:b"},
        {"junk\r\na: 1\r\n\r\nmore junk", "A: 1"},
        {"junk\r\n\r\nonly", ""},
        {" accept: x", " accept: x"},  // the first character is the space
        {"x-a--: v", "X-A--: v"},      // trailing dashes survive
        {"-a: v", "-A: v"},
        {"a-\xC4\xE3-b: v", "A-\xC4\xE3-B: v"},  // a double-byte word stays as it is
        {"a:B:c", "A:B:c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalizeHeaderText(c.in), c.out) << c.in;
    EXPECT_EQ(capitalizeFirst(""), "");
    EXPECT_EQ(capitalizeFirst("\xC4\xE3x"), "\xC4\xE3x");
    EXPECT_EQ(capitalizeFirst("{x"), "{x");
}

// Inputs of 1, 2 and 3 bytes show the padding: two equals signs, one, then none.
TEST(EncodeBase64, FollowsRfc4648) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"user:pa ss", "dXNlcjpwYSBzcw=="},
    };
    for (const auto& [in, out] : vectors)
        EXPECT_EQ(encodeBase64(textToBytes(in)), out) << in;
    EXPECT_EQ(encodeBase64(Bytes{0x00, 0xFB, 0xFF}), "APv/");  // the last two letters of the alphabet
}

}  // namespace
}  // namespace jdsm
