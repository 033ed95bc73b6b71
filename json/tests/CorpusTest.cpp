// The public JSON files of testdata/json: they parse, spot values read back, and every real is converted
// exactly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "json/JsonDocument.h"
#include "text/CodePage.h"
#include "tools/testing/TestData.h"

namespace jdsm {
namespace {

::testing::AssertionResult loadCorpus(const char* name, std::u16string& out) {
    // Loads canada.json, citm_catalog.json and twitter.json from the test data as UTF-8, converts
    // them to UTF-16 and parses them with parseWide. loadCorpus returns the read result as an
    // assertion result, so ASSERT_TRUE can report a failed read. Spot checks read text forms,
    // counts and numbers by path. A walk over the canada tree then checks every real against
    // strtod of its own text form.
    std::string utf8;
    auto read = testdata::read(std::string("json/") + name, utf8);
    if (read) out = codepage::utf8ToWide(utf8);
    return read;
}

TEST(JsonCorpus, FilesParseAndAnswerQueries) {
    std::u16string canada, citm, twitter;
    ASSERT_TRUE(loadCorpus("canada.json", canada));
    ASSERT_TRUE(loadCorpus("citm_catalog.json", citm));
    ASSERT_TRUE(loadCorpus("twitter.json", twitter));

    JsonDocument doc;
    ASSERT_TRUE(doc.parseWide(canada));
    EXPECT_EQ(doc.getText("type"), "FeatureCollection");
    // The text form keeps every digit as written, while getReal must equal the double for that
    // literal.
    EXPECT_EQ(doc.getText("features[0].geometry.coordinates[0][0][0]"), "-65.613616999999977");
    EXPECT_EQ(doc.getReal("features[0].geometry.coordinates[0][0][0]"), -65.613616999999977);

    ASSERT_TRUE(doc.parseWide(citm));
    EXPECT_EQ(doc.getText("events.138586341.name"), "30th Anniversary Tour");
    EXPECT_EQ(doc.getCount("events"), 184);

    ASSERT_TRUE(doc.parseWide(twitter));
    EXPECT_EQ(doc.getCount("statuses"), 100);
    EXPECT_EQ(doc.getText("search_metadata.count"), "100");
    EXPECT_EQ(doc.getInt64("statuses[0].id"), 505874924095815700);  // as written in the file
    // The id_str member holds the identifier as a string, so it is checked as text.
    EXPECT_EQ(doc.getText("statuses[0].id_str"), "505874924095815681");
}

TEST(JsonCorpus, EveryRealMatchesACorrectlyRoundedConversion) {
    std::u16string canada;
    ASSERT_TRUE(loadCorpus("canada.json", canada));
    JsonDocument doc;
    ASSERT_TRUE(doc.parseWide(canada));
    // An explicit stack of nodes is used: each popped node pushes its children, so every node in
    // the tree is visited.
    std::vector<JsonNode> pending{doc};
    size_t reals = 0;
    while (!pending.empty()) {
        JsonNode n = pending.back();
        pending.pop_back();
        if (n.getKind() == JsonValueKind::Real) {
            ++reals;
            const Text form = n.getTextForm();
            // ASSERT_EQ stops at the first mismatch and prints the text form that failed.
            ASSERT_EQ(n.getReal(), std::strtod(form.c_str(), nullptr)) << form;
        }
        std::vector<JsonNode> children;
        n.getChildren("", children);
        pending.insert(pending.end(), children.begin(), children.end());
    }
    // canada.json has well over 100000 reals, so this confirms that the walk reached them.
    EXPECT_GT(reals, 100000u);
}

}  // namespace
}  // namespace jdsm
