// ID lines as users paste them: what each line is taken to mean, and which lines are never sent.
#include "app/ProductId.h"

#include <gtest/gtest.h>

#include "app/tests/TextHelpers.h"

namespace jdsm {
namespace {

using test::local;

TEST(ProductIdLine, IsTrimmedAndWidenedDigitsAreMadeAscii) {
    struct Case {
        const char* line;  // UTF-8, converted to the local code page
        const char* id;
        bool usable;
    };
    const Case cases[] = {
        {"100012043978", "100012043978", true},
        {"100012043978 ", "100012043978", true},             // a spreadsheet's trailing blank
        {"\t 100012043978\t", "100012043978", true},         // tabs around it
        {"　100012043978　", "100012043978", true},          // full-width spaces
        {"１０００１２０４３９７８", "100012043978", true},  // full-width digits from an input method
        {"1000１２0", "1000120", true},
        {"100012043978\r", "100012043978", true},  // a lone CR left by a mixed line ending
        {"", "", true},                            // the empty line keeps its bare-page request
        {" \t　", "", true},                       // so does a line of blanks
        {"1000 1204", "1000 1204", false},         // a blank inside is kept, and refused
        {"1000　1204", "1000　1204", false},
        {"100012043978#x", "100012043978#x", false},
        {"1001&area=9", "1001&area=9", false},
        {"sku100012", "sku100012", false},
        {"商品 1001", "商品 1001", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Text id = normalizeProductId(local(c.line));
        EXPECT_EQ(id, local(c.id));
        EXPECT_EQ(isUsableProductId(id), c.usable);
    }
}

TEST(ProductIdLine, ReadsDoubleByteCharactersWhole) {
    // The second byte of a double-byte character may equal a blank or a digit; it is never read as one.
    const Text line("\x81\x20\x81\x31");  // two characters whose trail bytes are " " and "1"
    EXPECT_EQ(normalizeProductId(line), line);
    EXPECT_FALSE(isUsableProductId(normalizeProductId(line)));
    // A lone lead byte at the end stays as it is.
    EXPECT_EQ(normalizeProductId("1001\xA3"), "1001\xA3");
}

TEST(ProductIdLine, UnusableLinesAreCountedWithTheLastOne) {
    const TextList lines = {"1001", "1002 ", "10x3", "", local("１００４"), "1005#", "1006"};
    const UnusableLines found = findUnusableLines(lines);
    EXPECT_EQ(found.count, 2);
    EXPECT_EQ(found.lastLine, 6);
    EXPECT_EQ(findUnusableLines({"1001", ""}).count, 0);
    EXPECT_EQ(findUnusableLines({"1001", ""}).lastLine, 0);
}

}  // namespace
}  // namespace jdsm
