// The scenario file and the reply bodies, without a server.

#include "text/CodePage.h"
#include "tools/mock-shop/Replies.h"
#include "tools/mock-shop/Scenario.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace jdsm::mockshop {
namespace {

using nlohmann::json;

// True when part occurs anywhere in text; an empty part always matches, so each case below must
// give a non-empty reason.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Each malformed file must make parseScenario throw a ScenarioError whose message contains the
// case's reason text. The last case fails because id 10 with count 3 covers 10, 11 and 12, so the
// separate id 12 collides and is reported as listed twice.
TEST(Scenario, RejectsMalformedFilesWithTheirReason) {
    struct Case {
        const char* name;
        const char* json;
        const char* reason;
    };
    const Case cases[] = {
        {"not json", "{", "parse"},
        {"no product list", R"({"items": []})", "products"},
        {"product without id", R"({"products": [{"title": "x"}]})", "id"},
        {"duplicate id", R"({"products": [{"id": "1"}, {"id": "1"}]})", "listed twice"},
        {"negative time", R"({"products": [{"id": "1", "stock": [{"after_s": -1, "state": "x"}]}]})",
         "after_s"},
        {"step without state", R"({"products": [{"id": "1", "stock": [{"after_s": 1}]}]})", "state"},
        {"unknown fault", R"({"products": [{"id": "1", "faults": [{"endpoint": "stock", "kind": "fire"}]}]})",
         "fault kind"},
        {"unknown endpoint", R"({"products": [{"id": "1", "faults": [{"endpoint": "x", "kind": "reset"}]}]})",
         "endpoint"},
        {"unwrapped page",
         R"({"products": [{"id": "1", "faults": [{"endpoint": "page", "kind": "missing_wrapper"}]}]})",
         "missing_wrapper"},
        {"count without numeric id", R"({"products": [{"id": "a1", "count": 3}]})", "numeric id"},
        {"unknown clock", R"({"clock": "later", "products": []})", "clock"},
        {"ranges overlap", R"({"products": [{"id": "10", "count": 3}, {"id": "12"}]})", "listed twice"},
    };
    for (const Case& c : cases) {
        // Names the failing case in gtest's output, since all cases share one loop.
        SCOPED_TRACE(c.name);
        try {
            parseScenario(c.json);
            // Reached only when parsing returned normally, which counts as a failure.
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError& e) {
            // Any other exception type is not caught here and fails the test on its own.
            EXPECT_TRUE(contains(e.what(), c.reason)) << e.what();
        }
    }
}

// The stock steps are written out of time order (10 s before 2.5 s), yet lookups follow time. In
// the default area the state is 无货 before 2500 ms, 预订 from 2500 to 9999 ms, and 现货 from 10000 ms.
// An area with its own entry in stock_by_area gets that state even at 0 ms, and an empty area
// follows the timeline.
TEST(Scenario, StockFollowsTheTimelineOfTheAskedArea) {
    const Scenario s = parseScenario(R"({"products": [
        {"id": "7", "vendor": 55, "stock": [{"after_s": 10, "state": "现货"}, {"after_s": 2.5, "state": "预订"}],
         "stock_by_area": {"2_2815_51975_0": "现货"}},
        {"id": "8"}]})");
    ASSERT_EQ(s.products.size(), 2u);
    const Product& p = s.products[0];
    // A numeric vendor in the file is kept as text.
    EXPECT_EQ(p.vendor, "55");
    struct Case {
        const char* area;
        std::int64_t ms;
        const char* state;
    };
    const Case cases[] = {
        {"1_72_2799_0", 0, "无货"},    {"1_72_2799_0", 2499, "无货"},  {"1_72_2799_0", 2500, "预订"},
        {"1_72_2799_0", 9999, "预订"}, {"1_72_2799_0", 10000, "现货"}, {"", 60000, "现货"},
        {"2_2815_51975_0", 0, "现货"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.stockStateAt(c.area, c.ms), c.state) << c.area << " at " << c.ms;
    // A product with no stock steps reports 无货.
    EXPECT_EQ(s.products[1].stockStateAt("1_72_2799_0", 0), "无货");
}

// Id 100000000098 with count 3 expands to 098, 099 and 100, and the fault is checked on the middle
// one. The window opens at 1000 ms inclusive and closes at 2000 ms exclusive. A fault applies only
// to its named endpoint, and spreadMs defaults to 0.
TEST(Scenario, CountExpandsToConsecutiveIdsAndFaultsHaveWindows) {
    const Scenario s = parseScenario(R"({"products": [{"id": "100000000098", "count": 3, "faults": [
        {"endpoint": "stock", "kind": "delay", "ms": 250, "after_s": 1, "until_s": 2}]}]})");
    ASSERT_EQ(s.products.size(), 3u);
    EXPECT_EQ(s.products[2].id, "100000000100");
    const Product& p = s.products[1];
    EXPECT_EQ(p.faultAt(Endpoint::Stock, 999), nullptr);
    ASSERT_NE(p.faultAt(Endpoint::Stock, 1000), nullptr);
    EXPECT_EQ(p.faultAt(Endpoint::Stock, 1000)->delayMs, 250);
    EXPECT_EQ(p.faultAt(Endpoint::Stock, 2000), nullptr);
    EXPECT_EQ(p.faultAt(Endpoint::Chat, 1500), nullptr);
    EXPECT_EQ(p.faultAt(Endpoint::Stock, 1000)->spreadMs, 0);
}

TEST(Scenario, DelayTakesASpreadThatIsNeverNegative) {
    const Scenario s = parseScenario(R"({"products": [{"id": "1", "faults": [
        {"endpoint": "page", "kind": "delay", "ms": 150, "spread_ms": 50}]}]})");
    ASSERT_NE(s.products[0].faultAt(Endpoint::Page, 0), nullptr);
    EXPECT_EQ(s.products[0].faultAt(Endpoint::Page, 0)->delayMs, 150);
    EXPECT_EQ(s.products[0].faultAt(Endpoint::Page, 0)->spreadMs, 50);
    // A negative spread_ms is refused at parse time rather than clamped.
    EXPECT_THROW(parseScenario(R"({"products": [{"id": "1", "faults": [
        {"endpoint": "page", "kind": "delay", "ms": 150, "spread_ms": -1}]}]})"),
                 ScenarioError);
}

// retry_after and wait_s are stored as text. The number 30 becomes "30", 2.5 becomes "2.5", and
// texts such as "date:90" or "7" stay as written. A value of any other JSON type, like the array
// below, is refused.
TEST(Scenario, WaitsAskedForTakeSecondsAsNumbersOrTexts) {
    const Scenario s = parseScenario(R"({"products": [{"id": "1", "faults": [
        {"endpoint": "page", "kind": "too_many_requests", "retry_after": 30},
        {"endpoint": "chat", "kind": "unavailable", "retry_after": "date:90"},
        {"endpoint": "stock", "kind": "queued", "wait_s": 2.5},
        {"endpoint": "affiliate", "kind": "queued", "wait_s": "7"}]},
        {"id": "2", "faults": [{"endpoint": "stock", "kind": "queued"}, {"endpoint": "page", "kind": "unavailable"}]}]})");
    const Product& p = s.products[0];
    EXPECT_EQ(p.faultAt(Endpoint::Page, 0)->kind, FaultKind::TooManyRequests);
    EXPECT_EQ(p.faultAt(Endpoint::Page, 0)->retryAfter, "30");
    EXPECT_EQ(p.faultAt(Endpoint::Chat, 0)->kind, FaultKind::Unavailable);
    EXPECT_EQ(p.faultAt(Endpoint::Chat, 0)->retryAfter, "date:90");
    EXPECT_EQ(p.faultAt(Endpoint::Stock, 0)->waitS, "2.5");
    EXPECT_EQ(p.faultAt(Endpoint::Affiliate, 0)->waitS, "7");
    // By default: a queue without a wait, a Retry-After of 5 s.
    EXPECT_EQ(s.products[1].faultAt(Endpoint::Stock, 0)->waitS, "");
    EXPECT_EQ(s.products[1].faultAt(Endpoint::Page, 0)->retryAfter, "5");
    EXPECT_THROW(parseScenario(R"({"products": [{"id": "1", "faults": [
        {"endpoint": "stock", "kind": "queued", "wait_s": [5]}]}]})"),
                 ScenarioError);
}

// queuedJson adds a wait member only for a non-empty argument. Both forms carry code "601" and
// echo "Queuing".
TEST(Replies, TheQueueNamesItsWaitOnlyWhenGivenOne) {
    EXPECT_EQ(nlohmann::json::parse(queuedJson("5"))["wait"], "5");
    EXPECT_EQ(nlohmann::json::parse(queuedJson("5"))["code"], "601");
    EXPECT_FALSE(nlohmann::json::parse(queuedJson()).contains("wait"));
    EXPECT_EQ(nlohmann::json::parse(queuedJson())["echo"], "Queuing");
}

// A "date:N" value becomes an HTTP date N seconds after now with milliseconds dropped:
// 13:00:00.700 plus 90 s gives 13:01:30. If N does not parse, as in "date:x", the text is returned
// unchanged, and so is any other text.
TEST(Replies, RetryAfterIsSecondsADateFromNowOrTheTextAsItIs) {
    // 13 Dec 2026 13:00:00.700 UTC
    const auto now = std::chrono::sys_days{std::chrono::year(2026) / 12 / 13} + std::chrono::hours(13) +
                     std::chrono::milliseconds(700);
    EXPECT_EQ(retryAfterValue("30", now), "30");
    EXPECT_EQ(retryAfterValue("date:90", now), "Sun, 13 Dec 2026 13:01:30 GMT");
    EXPECT_EQ(retryAfterValue("date:0", now), "Sun, 13 Dec 2026 13:00:00 GMT");
    EXPECT_EQ(retryAfterValue("date:86400", now), "Mon, 14 Dec 2026 13:00:00 GMT");
    EXPECT_EQ(retryAfterValue("date:x", now), "date:x");
    EXPECT_EQ(retryAfterValue("Wed, 21 Oct 2015 07:28:00 GMT", now), "Wed, 21 Oct 2015 07:28:00 GMT");
}

// Shared product for the reply tests; every field is text, including the price and the
// comma-separated category path.
Product sample() {
    Product p;
    p.id = "100012043978";
    p.title = "测试商品 蓝色 大号";
    p.category = "652,12345,12346";
    p.vendor = "1000123";
    p.price = "12.90";
    return p;
}

TEST(Replies, ProductPageIsCodePage936WithTitleAndCategory) {
    const std::string page = productPage(sample());
    EXPECT_TRUE(contains(
        page, codepage::utf8ToLocalString("<title>测试商品 蓝色 大号【行情 报价 价格 评测】-京东</title>")));
    EXPECT_TRUE(contains(page, "cat: [652,12345,12346],"));
    EXPECT_FALSE(contains(page, "\xE5\x95\x86"));  // no UTF-8 left: 商 in UTF-8
    // The 已下柜 marker appears only when delisted is set.
    EXPECT_FALSE(contains(page, codepage::utf8ToLocalString("已下柜")));

    Product delisted = sample();
    delisted.delisted = true;
    EXPECT_TRUE(contains(productPage(delisted), codepage::utf8ToLocalString("已下柜")));

    Product tagged = sample();
    // A non-empty pageTitle replaces the whole built title, brackets included.
    tagged.pageTitle = "【预售】名字【x】-京东";
    EXPECT_TRUE(
        contains(productPage(tagged), codepage::utf8ToLocalString("<title>【预售】名字【x】-京东</title>")));

    // The not-found page carries none of the product title decoration.
    EXPECT_FALSE(contains(notFoundPage(), codepage::utf8ToLocalString("【")));
}

TEST(Replies, StockJsonIsAsciiWithEscapedWords) {
    const Product p = sample();
    const std::string text = stockJson(&p, p.id, "1_72_2799_0", "现货");
    EXPECT_TRUE(
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_TRUE(contains(text, R"("StockStateName":"\u73b0\u8d27")"));
    const json j = json::parse(text);
    EXPECT_EQ(j["stock"]["StockStateName"], "现货");
    EXPECT_EQ(j["stock"]["StockState"], 33);
    EXPECT_EQ(j["stock"]["jdPrice"]["p"], "12.90");

    // With no product, the state is still echoed, but the price becomes "-1".
    const json unknown = json::parse(stockJson(nullptr, "5", "1_72_2799_0", "无货"));
    EXPECT_EQ(unknown["stock"]["StockStateName"], "无货");
    EXPECT_EQ(unknown["stock"]["jdPrice"]["p"], "-1");
}

TEST(Replies, ChatAndAffiliateJson) {
    const Product p = sample();
    // The text vendor "1000123" is sent as a JSON number; without a product, the member is
    // omitted.
    EXPECT_EQ(json::parse(chatJson(&p))["venderId"], 1000123);
    EXPECT_FALSE(json::parse(chatJson(nullptr)).contains("venderId"));

    const json ok = json::parse(affiliateJson(&p, p.id, "127.0.0.1:8443"));
    EXPECT_EQ(ok["errCode"], "0");
    EXPECT_EQ(ok["skuInfos"][0]["unionUrl"], "https://127.0.0.1:8443/u/100012043978");

    Product refused = sample();
    // A non-zero affiliate errCode is echoed, and skuInfos is left empty.
    refused.affiliate.errCode = "2";
    const json no = json::parse(affiliateJson(&refused, p.id, "h"));
    EXPECT_EQ(no["errCode"], "2");
    EXPECT_TRUE(no["skuInfos"].empty());
}

TEST(Replies, PaddingKeepsTheReplyReadable) {
    // Padding reaches exactly the asked size while keeping the page content and its closing
    // "</html>\n".
    const std::string page = padPage(productPage(sample()), 100000);
    EXPECT_EQ(page.size(), 100000u);
    EXPECT_TRUE(contains(page, "cat: [652,12345,12346],"));
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");

    // padJson wraps the body in the callback: "jQuery1234567(" is 14 characters and the final ")"
    // is one, so substr(14, size - 15) recovers JSON that still parses.
    const std::string jsonp = padJson("jQuery1234567", R"({"a":1})", 5000);
    EXPECT_EQ(jsonp.size(), 5000u);
    EXPECT_EQ(jsonp.substr(0, 14), "jQuery1234567(");
    EXPECT_EQ(jsonp.back(), ')');
    EXPECT_EQ(json::parse(jsonp.substr(14, jsonp.size() - 15))["a"], 1);

    // garbage gives exactly the asked byte count, and the result is never valid JSON.
    EXPECT_EQ(garbage(512).size(), 512u);
    EXPECT_FALSE(json::accept(garbage(512)));
}

TEST(Replies, InvalidBytesGoWhereNoReaderLooks) {
    // UTF-8 readers refuse the one set; of the other, five sequences are no code page 936 character
    // (the conversion writes "?" for each) and 0x80 is the euro sign.
    EXPECT_FALSE(json::accept("\"" + std::string(invalidUtf8Bytes()) + "\""));
    const std::u16string wide = codepage::localToWide(invalidLocalBytes());
    EXPECT_EQ(std::count(wide.begin(), wide.end(), u'?'), 5);
    EXPECT_NE(wide.find(u'\u20AC'), std::u16string::npos);
    // The local bytes are checked to end with 0x81.
    EXPECT_EQ(invalidLocalBytes().back(), '\x81');

    // insertIntoJson puts the note member first, ahead of any existing members.
    EXPECT_EQ(insertIntoJson("{}", "x"), R"({"note":"x"})");
    EXPECT_EQ(insertIntoJson(R"({"a":1})", "x"), R"({"note":"x","a":1})");
    // insertIntoPage puts the note div directly after <body>, which comes after the page's cat
    // data, as the last check confirms.
    const std::string page = insertIntoPage(productPage(sample()), "\xFF");
    EXPECT_TRUE(contains(page, "<body>\n<div class=\"note\">\xFF</div>\n"));
    EXPECT_LT(page.find("cat: ["), page.find("\xFF"));
}

}  // namespace
}  // namespace jdsm::mockshop
