// Deep copies across documents, merging and sorting.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "json/JsonDocument.h"
#include "text/CodePage.h"
#include "tools/testing/TestData.h"

namespace jdsm {
namespace {

TEST(JsonCopy, CopiesGetFreshTextFormsAndSurviveTheSource) {
    auto source = std::make_unique<JsonDocument>();
    // The source holds a real written 1.50 and an integer written -0. Their copies show how text
    // forms are rebuilt from values.
    ASSERT_TRUE(source->parse(R"({"n":1.50,"i":-0,"t":true,"s":"x","a":[1,{"k":[null]}]})"));
    const std::string before = source->toJson().str();
    JsonDocument dest;
    ASSERT_TRUE(dest.create());
    EXPECT_TRUE(dest.addMemberCopy("", "copy", *source));
    // Copies the single node n into the root under the name n.
    EXPECT_TRUE(dest.addMemberCopyWide(u"", u"n", source->getNode("n")));
    // An empty node copies nothing and must add no member.
    EXPECT_FALSE(dest.addMemberCopy("", "none", JsonNode()));
    EXPECT_FALSE(dest.exists("none"));
    EXPECT_EQ(source->toJson().str(), before) << "the source is untouched";
    // Destroying the source before reading dest shows that the copy does not depend on the
    // source's storage.
    source.reset();
    // Inside the copy, 1.50 becomes 1.5 and -0 becomes 0. Strings, booleans, nulls and the nesting
    // are unchanged.
    EXPECT_EQ(dest.toJson(), R"({"copy":{"n":1.5,"i":0,"t":true,"s":"x","a":[1,{"k":[null]}]},"n":1.5})");
    // The parent of k is the object a[1], its parent is the array a, and that array's parent is
    // the member named copy.
    EXPECT_EQ(dest.getParent("copy.a[1].k").getParent().getParent().getName(), "copy");
}

// Copies and setters make a real's text form from its value; for an infinity (a parsed 1e400 is one)
// that used to be "inf", which made the written document unreadable.
TEST(JsonCopy, InfiniteRealsWriteAsNumbersTheReaderTakesBack) {
    JsonDocument source;
    // 1e400 and -1e400 overflow a double to plus and minus infinity, and 1e-400 underflows to 0.
    ASSERT_TRUE(source.parse(R"({"up":1e400,"down":-1e400,"small":1e-400})"));
    JsonDocument doc;
    ASSERT_TRUE(doc.create());
    ASSERT_TRUE(doc.addMemberCopy("", "copy", source));
    ASSERT_TRUE(doc.setReal("set", -HUGE_VAL));
    const Text written = doc.toJson();
    JsonDocument again;
    ASSERT_TRUE(again.parse(written)) << written;
    const struct {
        const char* path;
        double value;
    } cases[] = {{"copy.up", HUGE_VAL}, {"copy.down", -HUGE_VAL}, {"copy.small", 0.0}, {"set", -HUGE_VAL}};
    for (const auto& c : cases) {
        EXPECT_EQ(doc.getReal(c.path), c.value) << c.path;
        EXPECT_EQ(again.getReal(c.path), c.value) << c.path;
    }
    // Writing the reparsed document gives back the same text, so the rebuilt forms are stable.
    EXPECT_EQ(again.toJson(), written);
}

TEST(JsonCopy, CloneAndSetElementCopy) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"r":1.50,"arr":["a","b"]})"));
    // clone returns a detached copy with a fresh text form. The member it came from keeps its
    // parsed text 1.50.
    JsonNode c = doc.clone("r");
    ASSERT_TRUE(c.isValid());
    EXPECT_EQ(c.getText(), "1.5");
    EXPECT_FALSE(c.getParent().isValid());
    EXPECT_EQ(doc.getText("r"), "1.50");
    // Setting index 5 of a two-element array pads indices 2 to 4 with null.
    EXPECT_TRUE(doc.setElementCopy("arr", 5, c));
    EXPECT_EQ(doc.toJson("arr"), R"(["a","b",null,null,null,1.5])");
    // Copies the element at index 1 over index 0 within the same array.
    EXPECT_TRUE(doc.setElementCopyWide(u"arr", 0, doc.getNode("arr[1]")));
    EXPECT_EQ(doc.toJson("arr"), R"(["b","b",null,null,null,1.5])");
    // A negative index and an empty node are both refused.
    EXPECT_FALSE(doc.setElementCopy("arr", -1, c));
    EXPECT_FALSE(doc.setElementCopy("arr", 1, JsonNode()));
    // A copy of a node into its own subtree is complete before it is attached.
    EXPECT_TRUE(doc.setElementCopy("arr", 6, doc));
    EXPECT_EQ(doc.toJson("arr[6].arr[0]"), R"("b")");
    EXPECT_EQ(doc.getCount("arr[6].arr"), 6);
}

TEST(JsonCopy, MergeObjectAndAppendAll) {
    JsonDocument a, b;
    ASSERT_TRUE(a.parse(R"({"x":1,"list":[1]})"));
    ASSERT_TRUE(b.parse(R"({"y":2,"x":3,"more":[2,3]})"));
    // The existing member x keeps its first position but takes the value 3. The new members follow
    // in the order they appear in b.
    EXPECT_TRUE(a.mergeObject("", b));
    EXPECT_EQ(a.toJson(), R"({"x":3,"list":[1],"y":2,"more":[2,3]})");
    EXPECT_TRUE(a.appendAll("list", b.getNode("more")));
    // Appending list to itself turns [1,2,3] into [1,2,3,1,2,3]. The elements are taken before any
    // are added, so the loop ends.
    EXPECT_TRUE(a.appendAll("list", a.getNode("list")));
    EXPECT_EQ(a.toJson("list"), "[1,2,3,1,2,3]");
    // appendAll needs an array as its source, and mergeObject needs an object.
    EXPECT_FALSE(a.appendAll("list", b));
    EXPECT_FALSE(a.mergeObject("", b.getNode("more")));
    // Merging a document into itself leaves its four members as they are.
    EXPECT_TRUE(a.mergeObject("", a));
    EXPECT_EQ(a.getCount(), 4);
}

TEST(JsonMerge, ObjectsMergeMemberByMemberOtherValuesReplace) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":{"y":3}})"));
    // With true, a nested object merges member by member, so a keeps y and gains x.
    EXPECT_TRUE(doc.mergeJson("", R"({"a":{"x":1},"n":2})", 1, true));
    EXPECT_EQ(doc.toJson(), R"({"a":{"y":3,"x":1},"n":2})");
    ASSERT_TRUE(doc.parse(R"({"a":{"y":3}})"));
    // With false, merging an object over an existing object is refused and the document is left as
    // it was. A non-object value, as in the next call, replaces the member.
    EXPECT_FALSE(doc.mergeJson("", R"({"a":{"x":1},"n":2})", 1, false));
    EXPECT_EQ(doc.toJson(), R"({"a":{"y":3}})");
    EXPECT_TRUE(doc.mergeJson("", R"({"a":5})", 1, false));
    EXPECT_EQ(doc.toJson(), R"({"a":5})");
    // An array merged at the root has nothing to merge into and no parent to be replaced in.
    EXPECT_FALSE(doc.mergeJson("", "[1]", 1, true)) << "the root has no parent to be replaced in";
    // Text that fails to parse changes nothing.
    EXPECT_FALSE(doc.mergeJson("", "{bad", 1, true));
    EXPECT_EQ(doc.toJson(), R"({"a":5})");
    // A value that replaces a member keeps the text form it was parsed with, 2.50. A member merged
    // into an existing object, like g below, is written from its value as 2.5.
    EXPECT_TRUE(doc.mergeJsonWide(u"a", u"[1,2.50]", 1, true));
    EXPECT_EQ(doc.toJson(), R"({"a":[1,2.50]})");
    ASSERT_TRUE(doc.parse(R"({"d":{"e":{"f":1}}})"));
    EXPECT_TRUE(doc.mergeJson("", R"({"d":{"e":{"g":2.50}}})", 1, true));
    EXPECT_EQ(doc.toJson(), R"({"d":{"e":{"f":1,"g":2.5}}})");
}

TEST(JsonSort, MembersByNameAndElementsWithACallback) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"ant":1,"cat":2,"bee":3})"));
    // A second argument of 1 sorts descending. Lookups by name still find each member.
    EXPECT_TRUE(doc.sortMembers("", 1, false));
    EXPECT_EQ(doc.toJson(), R"({"cat":2,"bee":3,"ant":1})");
    EXPECT_EQ(doc.getText("ant"), "1") << "lookups are unaffected";
    EXPECT_TRUE(doc.sortMembersWide(u"", 2, false));  // only the low bit counts: ascending
    EXPECT_EQ(doc.toJson(), R"({"ant":1,"bee":3,"cat":2})");
    // Sorting members of a node that is not an object fails.
    EXPECT_FALSE(doc.sortMembers("ant", 0, false));

    ASSERT_TRUE(doc.parse(R"({"b":1,"B":2,"a":3,"C":4})"));
    // With the third argument true, case is ignored. b, B, a, C therefore starts with a and ends
    // with C, whereas a case-sensitive ascending sort would put B first.
    EXPECT_TRUE(doc.sortMembers("", 0, true));
    EXPECT_EQ(doc.getName("[0]"), "a");
    EXPECT_EQ(doc.getName("[3]"), "C");

    ASSERT_TRUE(doc.parse("[5,3,9,1,7,3,8,2,6,4,0]"));
    int calls = 0;
    doc.sortWith(
        "",
        [](intptr_t a, intptr_t b, void* context) {
            ++*static_cast<int*>(context);
            JsonNode x, y;
            x.setRawNode(a);
            y.setRawNode(b);
            return static_cast<int>(x.getInt() - y.getInt());
        },
        &calls);
    EXPECT_EQ(doc.toJson(), "[0,1,2,3,3,4,5,6,7,8,9]");
    EXPECT_GT(calls, 0);
    // A null comparison function leaves the array untouched.
    doc.sortWithWide(u"", nullptr, nullptr);  // no order: left alone
    EXPECT_EQ(doc.getCount(), 11);
}

TEST(JsonSort, LargeAndAdversarialInputsSortWithoutDeepRecursion) {
    JsonDocument doc;
    std::string text = "[";
    for (int i = 0; i < 200000; ++i)
        text += (i ? "," : "") + std::to_string(i % 2 ? i : 200000 - i);
    ASSERT_TRUE(doc.parse(text + "]"));
    doc.sortWith(
        "",
        [](intptr_t a, intptr_t b, void*) {
            JsonNode x, y;
            x.setRawNode(a);
            y.setRawNode(b);
            // The callback compares values instead of subtracting them, so the result is only -1,
            // 0 or 1.
            return x.getInt() < y.getInt() ? -1 : x.getInt() > y.getInt() ? 1 : 0;
        },
        nullptr);
    // Neighbouring pairs are checked at every 997th position instead of across the whole array.
    for (int i = 1; i < 200000; i += 997)
        EXPECT_LE(doc.getInt("[" + std::to_string(i - 1) + "]"), doc.getInt("[" + std::to_string(i) + "]"));
}

TEST(JsonDeep, HundredThousandLevelsWriteCopyAndMerge) {
    const int depth = 100000;
    JsonDocument doc;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":[";
    text += "1";
    for (int i = 0; i < depth; ++i)
        text += "]}";
    ASSERT_TRUE(doc.parse(text));
    EXPECT_EQ(doc.toJson().str(), text);
    JsonDocument other;
    ASSERT_TRUE(other.create());
    EXPECT_TRUE(other.addMemberCopy("", "deep", doc));
    // Merging the same deep text with true walks member by member down the whole depth, and the
    // result must equal the original text.
    EXPECT_TRUE(other.mergeJson("", "{\"deep\":" + text + "}", 1, true));
    EXPECT_EQ(other.toJson("deep").str(), text);
}

TEST(JsonCorpusRoundTrip, WriteAndParseAgainGivesTheSameTree) {
    for (const char* name : {"canada.json", "citm_catalog.json", "twitter.json"}) {
        std::string utf8;
        ASSERT_TRUE(testdata::read(std::string("json/") + name, utf8));
        JsonDocument first;
        ASSERT_TRUE(first.parseWide(codepage::utf8ToWide(utf8))) << name;
        const std::u16string written = first.toJsonWide(u"");
        JsonDocument second;
        ASSERT_TRUE(second.parseWide(written)) << name;
        EXPECT_EQ(second.toJsonWide(u""), written) << name;
        EXPECT_EQ(second.toJsonWide(u"", true), first.toJsonWide(u"", true)) << name;

        // A copy in another document outlives the original and writes the same, numbers aside.
        auto source = std::make_unique<JsonDocument>();
        ASSERT_TRUE(source->parseWide(written));
        JsonDocument dest;
        ASSERT_TRUE(dest.create());
        ASSERT_TRUE(dest.addMemberCopy("", "c", *source));
        EXPECT_EQ(source->toJsonWide(u""), written) << "the source is untouched";
        source.reset();
        // The copy has as many top-level members as the first parse.
        EXPECT_EQ(dest.getCount("c"), first.getCount());
        JsonDocument again;
        ASSERT_TRUE(again.parseWide(dest.toJsonWide(u"c")));
        EXPECT_EQ(again.toJsonWide(u""), dest.toJsonWide(u"c"));
    }
}

}  // namespace
}  // namespace jdsm
