// Serialisation, setters, builders, removal and document creation.

#include <gtest/gtest.h>

#include <string>

#include "json/JsonArena.h"
#include "json/JsonDocument.h"

namespace jdsm {
namespace {

// Tests writing nodes as JSON, the typed setters, the builders that add, insert and remove members
// and elements, clearing, newNode and create. Written text escapes the quote, backslash, slash and
// short-escape control characters, and escaping can be switched off. Pretty form uses CRLF line
// breaks and tabs, and numbers are written from their kept text form, so a cleared number writes
// nothing. Setters create missing path parts as objects, and builders take their nodes from the
// virtual newNode, which a subclass can override. create keeps the old document when a new one
// cannot be made, and setRawNode only points a document at another document's node.
TEST(JsonWrite, CompactEscapedAndRaw) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":"x/y","b":[1,2.50,true,null]})"));
    // The slash is written as \/, and the real keeps its parsed text 2.50.
    EXPECT_EQ(doc.toJson(""), R"({"a":"x\/y","b":[1,2.50,true,null]})");
    ASSERT_TRUE(doc.parse(R"({"q\"k":"a\\b\"c\r\n\t\b\f\u0001\u4e2d"})"));
    EXPECT_EQ(doc.toJsonWide(u""), u"{\"q\\\"k\":\"a\\\\b\\\"c\\r\\n\\t\\b\\f\u0001\u4e2d\"}")
        << "only the listed characters are escaped, never as u-escapes";
    // With the third argument false nothing is escaped, and quotes and control characters are
    // written raw.
    EXPECT_EQ(doc.toJsonWide(u"", false, false), u"{\"q\"k\":\"a\\b\"c\r\n\t\b\f\u0001\u4e2d\"}");
    // A missing path, or a document never parsed, writes an empty string.
    EXPECT_EQ(doc.toJson("missing"), "");
    EXPECT_EQ(doc.toJsonWide(u"missing"), u"");
    JsonDocument never;
    EXPECT_EQ(never.toJson(), "");
}

TEST(JsonWrite, PrettyForm) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":1,"b":[1,{"c":2}]})"));
    // Indentation counts depth from the root. c sits inside the root, b and the inner object, so
    // it gets three tabs, and the inner object's closing brace gets two. Arrays stay on one line.
    EXPECT_EQ(doc.toJson("", true), "{\r\n\t\"a\":1,\r\n\t\"b\":[1,{\r\n\t\t\t\"c\":2\r\n\t\t}]\r\n}");
    // Writing from b starts one level deeper, so every indent has one tab fewer.
    EXPECT_EQ(doc.toJson("b", true), "[1,{\r\n\t\t\"c\":2\r\n\t}]");
    ASSERT_TRUE(doc.parse("{}"));
    // An empty object still breaks its line before the closing brace.
    EXPECT_EQ(doc.toJson("", true), "{\r\n}");
}

TEST(JsonWrite, ScalarsClearedNumbersAndSmallInitialCapacity) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"n":-1E5,"s":"","e":[],"o":{}})"));
    EXPECT_EQ(doc.toJson("n"), "-1E5");
    EXPECT_EQ(doc.toJson("s"), "\"\"");
    doc.clear("n");
    EXPECT_EQ(doc.toJson("n"), "") << "a number without text form writes nothing";
    // A fourth argument of 1 is a starting capacity far below the output, and the whole text still
    // comes out.
    EXPECT_EQ(doc.toJson("", false, true, 1), R"({"n":,"s":"","e":[],"o":{}})");
}

TEST(JsonSet, SettersGiveValuesAndTextForms) {
    JsonDocument doc;
    ASSERT_TRUE(doc.create());
    EXPECT_TRUE(doc.setReal("x", 0.1));
    // Text forms come from values: 0.1 stays 0.1, 2.0 becomes 2, and 1/3 gets 13 digits after the
    // point.
    EXPECT_EQ(doc.getText("x"), "0.1");
    EXPECT_TRUE(doc.setReal("x", 2.0));
    EXPECT_EQ(doc.getText("x"), "2");
    EXPECT_TRUE(doc.setReal("x", 1.0 / 3));
    EXPECT_EQ(doc.getText("x"), "0.3333333333333");
    EXPECT_EQ(doc.getKind("x"), JsonValueKind::Real);
    EXPECT_TRUE(doc.setInt("i", -5));
    EXPECT_EQ(doc.getText("i"), "-5");
    EXPECT_TRUE(doc.setInt64Wide(u"big", INT64_MIN));
    // INT64_MIN keeps its sign and all 19 digits.
    EXPECT_EQ(doc.getText("big"), "-9223372036854775808");
    EXPECT_TRUE(doc.setBool("t", true));
    EXPECT_EQ(doc.toJson("t"), "true");
    EXPECT_TRUE(doc.setNull("t"));
    EXPECT_EQ(doc.getKind("t"), JsonValueKind::Null);
    // The narrow setter's four bytes are converted on the way in to the two UTF-16 units read back
    // below. The missing parent a is created as an object.
    EXPECT_TRUE(doc.setString("a.b", "\xCF\xD6\xBB\xF5"));  // 现货
    EXPECT_EQ(doc.getKind("a"), JsonValueKind::Object);
    EXPECT_EQ(doc.getTextWide(u"a.b"), u"\u73b0\u8d27");
    EXPECT_TRUE(doc.setStringWide(u"e", u""));
    EXPECT_EQ(doc.getKind("e"), JsonValueKind::String);

    ASSERT_TRUE(doc.parse(R"({"a":[1,2,3],"o":{"k":1}})"));
    // setString on an array replaces the whole array with a string.
    EXPECT_TRUE(doc.setString("a", "s"));
    EXPECT_EQ(doc.toJson(), R"({"a":"s","o":{"k":1}})");
    // setObject on an existing object keeps its members. setArray turns it into an empty array.
    EXPECT_TRUE(doc.setObject("o"));
    EXPECT_EQ(doc.getCount("o"), 1) << "an object stays as it is";
    EXPECT_TRUE(doc.setArray("o"));
    EXPECT_EQ(doc.toJson("o"), "[]");
    // A negative index in a path is refused.
    EXPECT_FALSE(doc.setInt("o[-1]", 1));

    EXPECT_TRUE(doc.setJson("o", R"({"p":[1,{"q":2}]})"));
    EXPECT_EQ(doc.getText("o.p[1].q"), "2");
    EXPECT_FALSE(doc.setJson("o", "[1,"));
    EXPECT_EQ(doc.getCount("o"), 0) << "a failed parse leaves the node cleared";
    EXPECT_TRUE(doc.setJsonWide(u"w", u"\"x\""));
    EXPECT_EQ(doc.getText("w"), "x");
}

TEST(JsonBuild, BuildersRemoversAndClear) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":1,"b":2})"));
    // Inserting at position 0 puts the new member first, with the integer default 0.
    JsonNode c = doc.insertMember("", 0, "c", JsonValueKind::Integer);
    ASSERT_TRUE(c.isValid());
    EXPECT_EQ(doc.toJson(), R"({"c":0,"a":1,"b":2})");
    // An existing name is retyped in place and keeps its position.
    EXPECT_TRUE(doc.insertMember("", 0, "b", JsonValueKind::String).isValid());
    EXPECT_EQ(doc.toJson(), R"({"c":0,"a":1,"b":""})") << "a present name stays where it was";
    // Position 9 lies beyond the three members, so nothing is inserted.
    EXPECT_FALSE(doc.insertMember("", 9, "z", JsonValueKind::Null).isValid());
    EXPECT_FALSE(doc.exists("z"));
    EXPECT_TRUE(doc.addMemberWide(u"", u"arr", JsonValueKind::Array).isValid());
    EXPECT_TRUE(doc.appendElement("arr", JsonValueKind::Real).isValid());
    EXPECT_TRUE(doc.appendElementWide(u"arr", JsonValueKind::Boolean).isValid());
    EXPECT_TRUE(doc.insertElement("arr", 0, JsonValueKind::Object).isValid());
    // Inserting at index 3, the current count, appends. Index 5 lies beyond the end and is
    // refused.
    EXPECT_TRUE(doc.insertElementWide(u"arr", 3, JsonValueKind::Null).isValid());
    EXPECT_FALSE(doc.insertElementWide(u"arr", 5, JsonValueKind::Null).isValid());
    EXPECT_FALSE(doc.insertElement("arr", -1, JsonValueKind::Null).isValid());
    // The result holds the object inserted at 0, the real written 0, false and the null appended
    // at 3.
    EXPECT_EQ(doc.toJson("arr"), "[{},0,false,null]");
    EXPECT_EQ(doc.getParent("arr[0]").rawNode(), doc.getNode("arr").rawNode());
    // 7 is outside the JsonValueKind values.
    EXPECT_FALSE(doc.addMember("", "bad", static_cast<JsonValueKind>(7)).isValid());
    EXPECT_FALSE(doc.exists("bad")) << "an unknown kind makes no member";

    EXPECT_TRUE(doc.removeMember("", "a"));
    EXPECT_EQ(doc.getCount(), 3);
    EXPECT_FALSE(doc.removeMember("", "a"));
    // The array has four elements, so index 4 is out of range.
    EXPECT_FALSE(doc.removeElement("arr", 4));
    EXPECT_TRUE(doc.removeElementWide(u"arr", 0));
    EXPECT_EQ(doc.toJson("arr"), "[0,false,null]");
    // removeMember on an array fails.
    EXPECT_FALSE(doc.removeMember("arr", "x"));
    EXPECT_EQ(doc.toJson(), R"({"c":0,"b":"","arr":[0,false,null]})");

    // clear drops the children but keeps the node's kind.
    doc.clear("arr");
    EXPECT_EQ(doc.getKind("arr"), JsonValueKind::Array);
    EXPECT_EQ(doc.getCount("arr"), 0);
    doc.clearWide(u"");
    EXPECT_EQ(doc.toJson(), "{}");
}

// A document whose builders make strings "new" instead of the kind asked for.
class StringBuilderDocument : public JsonDocument {
  public:
    // The override always asks the base class for a String node. For any other kind it sets that
    // node's text to "new", and it returns 0 unchanged when no node could be made.
    intptr_t newNode(JsonValueKind kind) override {
        const intptr_t n = JsonDocument::newNode(JsonValueKind::String);
        if (kind == JsonValueKind::String || !n) return n;
        JsonNode handle;
        handle.setRawNode(n);
        handle.setString("", "new");
        return n;
    }
};

TEST(JsonBuild, BuildersTakeTheirNodesFromAnOverriddenNewNode) {
    StringBuilderDocument doc;
    ASSERT_TRUE(doc.create());
    EXPECT_TRUE(doc.addMember("", "x", JsonValueKind::Integer).isValid());
    // The missing list is created as an array whose only element comes from the override.
    EXPECT_TRUE(doc.appendElement("list", JsonValueKind::Null).isValid());
    EXPECT_EQ(doc.toJson(), R"({"x":"new","list":["new"]})");
}

TEST(JsonBuild, NewNodeKinds) {
    JsonDocument doc;
    // Before create or parse there is no document to make nodes in, so newNode returns 0.
    EXPECT_EQ(doc.newNode(JsonValueKind::Null), 0) << "no document, no node";
    ASSERT_TRUE(doc.create());
    const struct {
        JsonValueKind kind;
        const char* json;
    } cases[] = {
        {JsonValueKind::Null, "null"},     {JsonValueKind::Real, "0"},      {JsonValueKind::Integer, "0"},
        {JsonValueKind::Boolean, "false"}, {JsonValueKind::String, "\"\""}, {JsonValueKind::Array, "[]"},
        {JsonValueKind::Object, "{}"},
    };
    for (const auto& c : cases) {
        JsonNode n;
        n.setRawNode(doc.newNode(c.kind));
        ASSERT_TRUE(n.isValid()) << c.json;
        EXPECT_EQ(n.getKind(), c.kind);
        EXPECT_EQ(n.toJson(), c.json);
        // Nodes from newNode are detached, with no parent.
        EXPECT_FALSE(n.getParent().isValid());
    }
    // Missing names no node, and numbers outside the enum are refused.
    EXPECT_EQ(doc.newNode(JsonValueKind::Missing), 0);
    EXPECT_EQ(doc.newNode(static_cast<JsonValueKind>(7)), 0);
}

TEST(JsonCreate, CreateReplacesOrKeepsTheDocument) {
    JsonDocument doc;
    ParseStatus status = ParseStatus::Ok;
    // With no text, create makes an empty object.
    EXPECT_TRUE(doc.create(std::nullopt, 1, &status));
    EXPECT_EQ(doc.toJson(), "{}");
    status = static_cast<ParseStatus>(5);  // a number no parse reports
    EXPECT_FALSE(doc.create(std::nullopt, 1, &status)) << "without a text the caller's status decides";
    EXPECT_TRUE(doc.create(R"({"a":1})", 1, &status));
    EXPECT_EQ(status, ParseStatus::Ok);
    int32_t position = 0;
    EXPECT_FALSE(doc.createWide(u"[1", 1, &status, &position));
    EXPECT_EQ(status, ParseStatus::Unclosed);
    // The reported position, 3, lies just past the two characters of "[1", where the closing
    // bracket was expected.
    EXPECT_EQ(position, 3);
    ASSERT_TRUE(doc.create(R"({"keep":1})"));
    json_detail::Arena::setLimitForNewArenas(1);
    // A 1-byte limit makes the new arena fail, so create reports OutOfMemory.
    EXPECT_FALSE(doc.create(R"({"new":1})", 1, &status));
    json_detail::Arena::setLimitForNewArenas(0);
    EXPECT_EQ(status, ParseStatus::OutOfMemory);
    EXPECT_EQ(doc.getText("keep"), "1") << "the old document stays";
}

TEST(JsonCreate, SetRawNodeNeverMovesOwnership) {
    auto doc = std::make_unique<JsonDocument>();
    ASSERT_TRUE(doc->parse(R"({"a":{"b":1}})"));
    JsonDocument other;
    ASSERT_TRUE(other.parse(R"({"x":2})"));
    // The document now refers to x inside other. It does not take x over.
    doc->setRawNode(other.getNode("x").rawNode());
    EXPECT_EQ(doc->getText(), "2");
    doc.reset();  // frees its own tree, not the other document's
    EXPECT_EQ(other.getText("x"), "2");
}

}  // namespace
}  // namespace jdsm
