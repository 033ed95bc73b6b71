// The shop served in-process on 127.0.0.1, asked over HTTPS by a client that trusts only its CA.

#include "text/CodePage.h"
#include "tools/mock-shop/MockShop.h"
#include "tools/mock-shop/Replies.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace jdsm::mockshop {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Four products, one behaviour each: timed stock with one area override, a delisted product, an
// in-stock product whose affiliate answer refuses with errCode "2", and one whose chat check fails
// between 5 s and 6 s. The vendor is an integer, which the scenario parser turns into text.
constexpr const char* kScenario = R"({"products": [
  {"id": "100012043978", "title": "测试商品 蓝色 大号", "category": "652,12345,12346", "vendor": 1000123,
   "price": "12.90", "stock": [{"after_s": 0, "state": "无货"}, {"after_s": 20, "state": "现货"}],
   "stock_by_area": {"2_2815_51975_0": "现货"}},
  {"id": "200", "title": "已下架的旧商品 型号", "delisted": true},
  {"id": "300", "title": "不推广的商品 红色", "stock": "现货", "affiliate": {"errCode": "2"}},
  {"id": "400", "title": "出故障的商品 绿色", "stock": "现货",
   "faults": [{"endpoint": "chat", "kind": "http_error", "status": 502, "after_s": 5, "until_s": 6}]}
]})";

// Thirteen characters, so with its "(" the wrapper is the 14 bytes that unwrapStock cuts off.
constexpr const char* kCallback = "jQuery1234567";

class MockShopTest : public ::testing::Test {
  protected:
    // Every test starts on a fresh shop with its clock at 0, so no test sees faults, stock changes
    // or records left by another.
    void SetUp() override { startShop(kScenario); }

    // The old shop goes first so that its directory can be deleted and made again. The directory
    // name holds the process ID and the test name, so parallel runs do not share one. The clock
    // reads nowMs_, which lets tests jump in time without waiting. pickDelay_ is copied into the
    // options here, so a test that sets it must call startShop again.
    void startShop(const char* scenario) {
        shop_.reset();
        dir_ = std::filesystem::temp_directory_path() /
               ("mockshop-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        Options options;
        options.scenario = parseScenario(scenario);
        options.dir = dir_.string();
        options.recordFile = (dir_ / "requests.jsonl").string();
        options.threads = 8;
        options.clock = [this] { return std::chrono::milliseconds(nowMs_.load()); };
        options.pickDelay = pickDelay_;
        shop_ = std::make_unique<MockShop>(std::move(options));
        shop_->start();
    }

    void TearDown() override {
        // The shop goes before its directory, since the request record file lives there.
        shop_.reset();
        std::filesystem::remove_all(dir_);
    }

    std::unique_ptr<httplib::SSLClient> client() const {
        // A new client per call, so each request opens its own connection; the stats test counts
        // connections on that basis.
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", shop_->port());
        // Only the shop's CA is trusted, so a certificate that does not chain to it fails the
        // request.
        c->set_ca_cert_path(shop_->caFile().c_str());
        c->enable_server_certificate_verification(true);
        c->set_url_encode(false);  // the monitor sends its URLs as they are
        c->set_read_timeout(30s);
        return c;
    }

    httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) const {
        return client()->Get(target.c_str(), headers);
    }

    httplib::Result post(const std::string& target) const { return client()->Post(target.c_str()); }

    // The default area is not among the overrides of product 100012043978, so it reads the
    // product's shared stock list.
    std::string stockTarget(const std::string& id, const std::string& area = "1_72_2799_0") const {
        return "/stock?skuId=" + id + "&area=" + area +
               "&venderId=1000123&buyNum=1&cat=652,12345,12346&callback=" + kCallback;
    }

    // The JSON of a JSONP reply, unwrapped the way the monitor does: 14 bytes off the front, one off the end.
    static json unwrapStock(const std::string& body) {
        // With default arguments these expectations catch a reply whose wrapper is missing or
        // changed before the parse below fails on it.
        EXPECT_EQ(body.substr(0, 14), std::string(kCallback) + "(");
        EXPECT_EQ(body.back(), ')');
        // From byte 14, size - 15 bytes: everything but the wrapper's 14 bytes in front and the
        // ")" at the end.
        return json::parse(body.substr(14, body.size() - 15));
    }

    std::string stockState(const std::string& id, const std::string& area = "1_72_2799_0") const {
        auto res = get(stockTarget(id, area));
        // A readable word instead of a crash, so that a comparison with a stock word fails with a
        // clear message.
        if (!res) return "request failed";
        return unwrapStock(res->body)["stock"]["StockStateName"];
    }

    std::filesystem::path dir_;
    // Atomic because server threads read the clock while the test thread moves it.
    std::atomic<std::int64_t> nowMs_{0};
    // Empty unless a test sets it; the shop decides what an empty picker means.
    std::function<std::int64_t(std::int64_t, std::int64_t)> pickDelay_;
    std::unique_ptr<MockShop> shop_;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

TEST_F(MockShopTest, ProductPageComesInCodePage936) {
    // The page is served both with and without the query.
    for (const std::string target : {"/100012043978.html?dist=jd", "/100012043978.html"}) {
        auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=gbk");
        // The expected title is converted to code page 936 so that it can be compared with the raw
        // bytes of the body.
        EXPECT_TRUE(contains(
            res->body,
            codepage::utf8ToLocalString("<title>测试商品 蓝色 大号【行情 报价 价格 评测】-京东</title>")));
        EXPECT_TRUE(contains(res->body, "cat: [652,12345,12346],"));
        EXPECT_FALSE(contains(res->body, codepage::utf8ToLocalString("已下柜")));
    }
    auto delisted = get("/200.html?dist=jd");
    ASSERT_TRUE(delisted);
    EXPECT_TRUE(contains(delisted->body, codepage::utf8ToLocalString("已下柜")));

    // An unknown product is a 404 that still carries a title page, but one without the bracket
    // that product titles have.
    auto unknown = get("/999.html?dist=jd");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_TRUE(contains(unknown->body, "<title>"));
    EXPECT_FALSE(contains(unknown->body, codepage::utf8ToLocalString("【")));
}

TEST_F(MockShopTest, ChatCheckAnswersUtf8JsonpWithTheGivenCallback) {
    auto res =
        get("/api/checkChat?callback=jQuery1654321&pid=100012043978&returnCharset=utf-8&_=1700000000123");
    ASSERT_TRUE(res);
    const std::string& body = res->body;
    ASSERT_EQ(body.substr(0, 14), "jQuery1654321(");
    // Cuts the JSON at the first ")", which assumes the chat JSON itself holds none.
    const std::size_t close = body.find(')');
    ASSERT_NE(close, std::string::npos);
    const json j = json::parse(body.substr(14, close - 14));
    // Compared with a number: the scenario gave the vendor as an integer and the chat JSON sends
    // it as a number.
    EXPECT_EQ(j["venderId"], 1000123);
    EXPECT_TRUE(contains(body, "京东自营"));  // UTF-8 as sent

    auto unknown = get("/api/checkChat?callback=jQuery1654321&pid=999&returnCharset=utf-8&_=1700000000123");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(contains(unknown->body, "venderId"));
}

TEST_F(MockShopTest, StockReplyIsWrappedAndEscaped) {
    // 25 s is past the product's 20 s step, so the stock reads "现货".
    nowMs_ = 25000;
    auto res = get(stockTarget("100012043978"));
    ASSERT_TRUE(res);
    EXPECT_TRUE(contains(res->body, R"("StockStateName":"\u73b0\u8d27")"));
    // Every byte is ASCII, so the non-ASCII word can only be there as an escape.
    EXPECT_TRUE(std::all_of(res->body.begin(), res->body.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    const json j = unwrapStock(res->body);
    EXPECT_EQ(j["stock"]["StockStateName"], "现货");
    EXPECT_EQ(j["stock"]["jdPrice"]["p"], "12.90");

    // An unknown product reads as out of stock rather than failing.
    EXPECT_EQ(stockState("999"), "无货");
}

TEST_F(MockShopTest, StockSwitchesWithTheClockAndPerArea) {
    EXPECT_EQ(stockState("100012043978"), "无货");
    // The overriding area is in stock from time 0, while the shared list starts out of stock.
    EXPECT_EQ(stockState("100012043978", "2_2815_51975_0"), "现货");
    // The switch happens exactly at 20000 ms: 19999 is still the first step.
    nowMs_ = 19999;
    EXPECT_EQ(stockState("100012043978"), "无货");
    nowMs_ = 20000;
    EXPECT_EQ(stockState("100012043978"), "现货");
}

TEST_F(MockShopTest, ClockCanStartAtTheFirstRequest) {
    // With the clock starting at the first request, the 15 s step counts from when stock is first
    // asked for, not from the start.
    startShop(R"({"clock": "first_request", "products": [
        {"id": "1", "stock": [{"after_s": 0, "state": "无货"}, {"after_s": 15, "state": "现货"}]}]})");
    nowMs_ = 100000;                                         // time passes before anyone asks
    // The control request at 100 s does not start the clock. The stock request at 200 s does, so
    // the step falls at 215000 and 214999 is still out of stock.
    ASSERT_TRUE(post("/__control/price?sku=1&price=2.00"));  // control requests do not count
    nowMs_ = 200000;
    EXPECT_EQ(stockState("1"), "无货");
    nowMs_ = 214999;
    EXPECT_EQ(stockState("1"), "无货");
    nowMs_ = 215000;
    EXPECT_EQ(stockState("1"), "现货");
}

TEST_F(MockShopTest, ControlEndpointChangesStateAndPrice) {
    // The state word travels URL-encoded as UTF-8: 现货.
    auto res = post("/__control/stock?sku=100012043978,300&state=%E7%8E%B0%E8%B4%A7");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(stockState("100012043978"), "现货");
    EXPECT_EQ(stockState("300"), "现货");

    ASSERT_TRUE(
        post("/__control/stock?sku=300&state=%E6%97%A0%E8%B4%A7&area=1_72_2799_0"));  // 无货, one area
    EXPECT_EQ(stockState("300"), "无货");
    EXPECT_EQ(stockState("300", "3_51035_55896_0"), "现货");

    // The price is passed through as text, so even "-1" comes back unchanged.
    ASSERT_TRUE(post("/__control/price?sku=300&price=-1"));
    EXPECT_EQ(unwrapStock(get(stockTarget("300"))->body)["stock"]["jdPrice"]["p"], "-1");

    struct Case {
        const char* target;
        int status;
    };
    // An unknown SKU or control path gives 404. A missing sku or state, or an unknown fault kind,
    // gives 400.
    const Case refusals[] = {
        {"/__control/stock?sku=999&state=x", 404}, {"/__control/stock?state=x", 400},
        {"/__control/stock?sku=300", 400},         {"/__control/fault?sku=300&endpoint=stock&kind=fire", 400},
        {"/__control/weather?sku=300", 404},
    };
    for (const Case& c : refusals) {
        auto r = post(c.target);
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->status, c.status) << c.target;
    }
}

TEST_F(MockShopTest, AffiliateAnswersWithLinkAndCookies) {
    const httplib::Headers headers = {{"User-Agent", "jxj/3.5.22"},
                                      {"Cookie", "client_type=android;app_id=161"}};
    auto first = get("/cps/zl?content=100012043978&shareSource=1_2_1", headers);
    ASSERT_TRUE(first);
    const json j = json::parse(first->body);
    EXPECT_EQ(j["errCode"], "0");
    const std::string host = "127.0.0.1:" + std::to_string(shop_->port());
    EXPECT_EQ(j["skuInfos"][0]["unionUrl"], "https://" + host + "/u/100012043978");
    // The two Set-Cookie headers come from the default affiliate_cookies of the scenario.
    ASSERT_EQ(first->get_header_value_count("Set-Cookie"), 2u);

    // The session cookie changes from one answer to the next, so a client that merges is visible.
    auto second = get("/cps/zl?content=300&shareSource=1_2_1", headers);
    ASSERT_TRUE(second);
    // Product 300 refuses with the errCode its scenario entry gives.
    EXPECT_EQ(json::parse(second->body)["errCode"], "2");
    std::vector<std::string> firstCookies, secondCookies;
    for (std::size_t i = 0; i < 2; ++i) {
        firstCookies.push_back(first->get_header_value("Set-Cookie", i));
        secondCookies.push_back(second->get_header_value("Set-Cookie", i));
    }
    EXPECT_NE(firstCookies, secondCookies);

    // The default link leads back to the product page.
    auto landing = get("/u/100012043978");
    ASSERT_TRUE(landing);
    // The default link points back into the shop, which redirects it to the product page.
    EXPECT_EQ(landing->status, 302);
    EXPECT_EQ(landing->get_header_value("Location"), "/100012043978.html");
}

TEST_F(MockShopTest, FaultsBreakTheReplyTheirWay) {
    struct Case {
        const char* name;
        const char* endpoint;
        const char* kind;
        const char* extra;
        std::function<void(const httplib::Result&)> check;
    };
    // Each case sets its fault on product 300's stock through the control endpoint and then reads
    // the stock once; the check says what the broken reply looks like.
    const std::string stock = stockTarget("300");
    const Case cases[] = {
        {"delay", "stock", "delay", "&ms=300",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(unwrapStock(r->body)["stock"]["StockStateName"], "现货");
         }},
        {"reset", "stock", "reset", "", [](const httplib::Result& r) { EXPECT_FALSE(r); }},
        {"garbage", "stock", "garbage", "",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 200);
             // A garbage body must not start with the callback and must not parse as JSON.
             EXPECT_NE(r->body.substr(0, 7), "jQuery1");
             EXPECT_FALSE(json::accept(r->body));
         }},
        {"missing wrapper", "stock", "missing_wrapper", "",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->body.front(), '{');
             EXPECT_EQ(json::parse(r->body)["stock"]["StockStateName"], "现货");
         }},
        {"oversize", "stock", "oversize", "&bytes=3000000",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_GE(r->body.size(), 3000000u);
             EXPECT_EQ(unwrapStock(r->body)["stock"]["StockStateName"], "现货");
         }},
        {"truncated", "stock", "truncated", "", [](const httplib::Result& r) { EXPECT_FALSE(r); }},
        {"invalid bytes", "stock", "invalid_bytes", "",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             // The bytes arrive inside a first "note" member, ahead of the untouched stock JSON
             // and the wrapper.
             EXPECT_EQ(
                 r->body.rfind(
                     "jQuery1234567({\"note\":\"" + std::string(invalidLocalBytes()) + "\",\"stock\":{", 0),
                 0u);
             EXPECT_EQ(r->body.back(), ')');
         }},
        {"trailing lead byte", "stock", "trailing_lead_byte", "",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             // The stray lead byte is the last byte; without it the reply unwraps and parses as
             // usual.
             ASSERT_EQ(r->body.back(), '\xCF');
             EXPECT_EQ(unwrapStock(r->body.substr(0, r->body.size() - 1))["stock"]["StockStateName"], "现货");
         }},
        {"html", "stock", "html", "",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 200);
             EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
             EXPECT_EQ(r->body.rfind("<!DOCTYPE html>", 0), 0u);
         }},
        {"too many requests", "stock", "too_many_requests", "&retry_after=30",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 429);
             EXPECT_EQ(r->get_header_value("Retry-After"), "30");
             EXPECT_TRUE(contains(r->body, "<title>429 Too Many Requests</title>"));
         }},
        {"unavailable until a date", "stock", "unavailable", "&retry_after=date%3A120",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 503);
             // An HTTP date two minutes from now (give or take the second it was made in).
             const std::string date = r->get_header_value("Retry-After");
             const auto now = std::chrono::system_clock::now();
             // "date:119" is accepted as well, because the second can turn between the reply and
             // the now taken here.
             EXPECT_TRUE(date == retryAfterValue("date:120", now) || date == retryAfterValue("date:119", now))
                 << date;
         }},
        {"queued with a wait", "stock", "queued", "&wait_s=7",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 200);
             const json j = unwrapStock(r->body);
             EXPECT_EQ(j["code"], "601");
             EXPECT_EQ(j["wait"], "7");
         }},
        {"queued without a wait", "stock", "queued", "",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             const json j = unwrapStock(r->body);
             EXPECT_EQ(j["code"], "601");
             EXPECT_FALSE(j.contains("wait"));
         }},
        {"http error", "stock", "http_error", "&status=503",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 503);
             EXPECT_TRUE(contains(r->body, "<title>503 Service Temporarily Unavailable</title>"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = post(std::string("/__control/fault?sku=300&endpoint=") + c.endpoint + "&kind=" + c.kind +
                        c.extra);
        ASSERT_TRUE(set);
        ASSERT_EQ(set->status, 200);
        const auto began = std::chrono::steady_clock::now();
        c.check(get(stock));
        // A delay must hold the reply at least as long as its ms.
        if (std::string(c.kind) == "delay") {
            EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
        }
    }
    // Kind "none" takes the fault away, and the stock answers normally again.
    ASSERT_TRUE(post("/__control/fault?sku=300&endpoint=stock&kind=none"));
    EXPECT_EQ(stockState("300"), "现货");
}

TEST_F(MockShopTest, EndlessReplyStreamsUntilTheClientGivesUp) {
    Fault endless;
    endless.endpoint = Endpoint::Stock;
    endless.kind = FaultKind::Endless;
    // setFault is called directly, with a Fault built in code rather than parsed from a scenario.
    ASSERT_TRUE(shop_->setFault({"300"}, endless));
    std::string received;
    // The receiver stops once 3 MiB have arrived by returning false, which ends the request with
    // no result.
    auto r = client()->Get(stockTarget("300").c_str(), [&](const char* data, std::size_t size) {
        received.append(data, size);
        return received.size() < (std::size_t{3} << 20);
    });
    EXPECT_FALSE(r);
    EXPECT_GE(received.size(), std::size_t{3} << 20);
    // The endless reply starts as the normal wrapped stock JSON before the filler comes.
    EXPECT_EQ(received.rfind(std::string(kCallback) + "({\"stock\":{", 0), 0u);
    // TearDown stops the shop while the reply would go on: a stop that waited for it would hang.
}

TEST_F(MockShopTest, FaultsOfOtherEndpointsAndTimeWindows) {
    Fault oversize;
    oversize.endpoint = Endpoint::Page;
    oversize.kind = FaultKind::Oversize;
    oversize.bytes = 1 << 20;
    // Oversize on the page keeps what the monitor reads: the category script is still there in the
    // padded body.
    ASSERT_TRUE(shop_->setFault({"300"}, oversize));
    auto page = get("/300.html?dist=jd");
    ASSERT_TRUE(page);
    EXPECT_GE(page->body.size(), 1u << 20);
    EXPECT_TRUE(contains(page->body, "cat: ["));

    Fault unwrapped;
    unwrapped.endpoint = Endpoint::Chat;
    unwrapped.kind = FaultKind::MissingWrapper;
    ASSERT_TRUE(shop_->setFault({"300"}, unwrapped));
    auto chat = get("/api/checkChat?callback=jQuery1111111&pid=300&returnCharset=utf-8&_=1700000000123");
    ASSERT_TRUE(chat);
    // The chat reply without its wrapper starts with the bare JSON object.
    EXPECT_EQ(chat->body.front(), '{');

    Fault reset;
    reset.endpoint = Endpoint::Affiliate;
    reset.kind = FaultKind::Reset;
    ASSERT_TRUE(shop_->setFault({"300"}, reset));
    EXPECT_FALSE(get("/cps/zl?content=300&shareSource=1_2_1"));

    // Product 400's chat check fails with 502 between 5 s and 6 s only.
    const std::string chat400 =
        "/api/checkChat?callback=jQuery1111111&pid=400&returnCharset=utf-8&_=1700000000123";
    // At time 0 the 502 window of product 400 has not opened yet.
    EXPECT_EQ(get(chat400)->status, 200);
    nowMs_ = 5000;
    EXPECT_EQ(get(chat400)->status, 502);
    // untilMs is exclusive, so 6000 ms is already outside the window.
    nowMs_ = 6000;
    EXPECT_EQ(get(chat400)->status, 200);
}

TEST_F(MockShopTest, RequestsAreRecordedWithMethodUrlAndHeaders) {
    const std::string target = stockTarget("100012043978");
    // The stock target keeps the commas of the category unencoded, because the client does not
    // URL-encode.
    ASSERT_TRUE(get(target));
    ASSERT_TRUE(get("/cps/zl?content=300&shareSource=1_2_1",
                    {{"User-Agent", "jxj/3.5.22"}, {"Cookie", "client_type=android;qwd_chn=99"}}));
    // Control requests stay out of the record, so only two records are expected.
    ASSERT_TRUE(post("/__control/price?sku=300&price=1.00"));  // control requests stay out of the record

    const std::vector<RecordedRequest> seen = shop_->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, target);  // commas of the category as sent
    EXPECT_EQ(seen[1].target, "/cps/zl?content=300&shareSource=1_2_1");
    // Header lookup ignores case: "user-agent" finds the User-Agent that was sent.
    EXPECT_EQ(seen[1].header("user-agent"), "jxj/3.5.22");
    EXPECT_EQ(seen[1].header("Cookie"), "client_type=android;qwd_chn=99");
    // A header the client never sent reads as empty.
    EXPECT_EQ(seen[1].header("REMOTE_ADDR"), "");
    // Sequence numbers rise in the order the requests arrived.
    EXPECT_LT(seen[0].seq, seen[1].seq);

    // The same records reach the file and the control endpoint as JSON lines.
    std::vector<json> fromFile;
    std::ifstream in(dir_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);)
        fromFile.push_back(json::parse(line));
    ASSERT_EQ(fromFile.size(), 2u);
    EXPECT_EQ(fromFile[1]["method"], "GET");
    EXPECT_EQ(fromFile[1]["url"], "/cps/zl?content=300&shareSource=1_2_1");
    EXPECT_EQ(fromFile[1]["headers"]["Cookie"], "client_type=android;qwd_chn=99");

    auto listed = get("/__control/requests");
    ASSERT_TRUE(listed);
    // The control listing is exactly the records' JSON lines, each ending in a newline, in order.
    EXPECT_EQ(listed->body, seen[0].toJsonLine() + "\n" + seen[1].toJsonLine() + "\n");

    // DELETE empties the record that requests() returns.
    ASSERT_TRUE(client()->Delete("/__control/requests"));
    EXPECT_TRUE(shop_->requests().empty());
}

TEST_F(MockShopTest, HeadersAreRecordedAsTheShopReadsThem) {
    // Mixed-case names, a name with a trailing blank, an empty value and an encoded cookie: each
    // checks one rule of how headers are recorded.
    ASSERT_TRUE(get("/300.html?dist=jd", {{"x-late", "2"},
                                          {"X-Trailing ", "v"},  // a name with a blank before its ':'
                                          {"X-Empty", ""},
                                          {"Cookie", "q=%22x%22"},
                                          {"A[0]", "1"}}));
    const std::vector<RecordedRequest> seen = shop_->requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto& headers = seen[0].headers;
    // By name, ignoring case, whatever order they came in.
    EXPECT_TRUE(std::is_sorted(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                            [](char x, char y) { return std::tolower(x) < std::tolower(y); });
    }));
    // "A[0]" sorts first, since its first letter compares lowest once case is ignored.
    EXPECT_EQ(headers.front(), (std::pair<std::string, std::string>("A[0]", "1")));
    EXPECT_EQ(seen[0].header("x-late"), "2");
    EXPECT_EQ(seen[0].header("X-Trailing "), "v");
    EXPECT_EQ(seen[0].header("Cookie"), "q=\"x\"");  // escapes decoded
    EXPECT_TRUE(std::none_of(headers.begin(), headers.end(),
                             [](const auto& h) { return h.first == "X-Empty"; }));  // no value: left out
}

TEST_F(MockShopTest, PostedScenarioReplacesTheShopAsIfItHadJustStarted) {
    // The old scenario has run a while: requests recorded, an affiliate cookie counted, the clock on.
    ASSERT_TRUE(get("/cps/zl?content=300&shareSource=1_2_1"));
    ASSERT_TRUE(get("/300.html?dist=jd"));
    nowMs_ = 30000;

    const std::string next = R"({"affiliate_cookies": ["sid=t{n}; Path=/"], "products": [
        {"id": "500", "title": "新场景的商品 白色", "stock": [{"after_s": 0, "state": "现货"},
                                                          {"after_s": 10, "state": "无货"}]}]})";
    auto res = client()->Post("/__control/scenario", next, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Replacing the scenario empties the record.
    EXPECT_TRUE(shop_->requests().empty());

    // The old products are gone and the new one is served.
    auto old = get("/300.html?dist=jd");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 404);
    auto page = get("/500.html?dist=jd");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(contains(page->body, codepage::utf8ToLocalString("新场景的商品")));

    // Its times count from the replacement, not from the old start.
    nowMs_ = 39999;
    EXPECT_EQ(stockState("500"), "现货");
    nowMs_ = 40000;
    EXPECT_EQ(stockState("500"), "无货");

    // The affiliate count and the numbering of the record start again.
    auto affiliate = get("/cps/zl?content=500&shareSource=1_2_1");
    ASSERT_TRUE(affiliate);
    // "{n}" counts again from 1 under the new scenario.
    EXPECT_EQ(affiliate->get_header_value("Set-Cookie"), "sid=t1; Path=/");
    const std::vector<RecordedRequest> seen = shop_->requests();
    // Five requests since the replacement: the old page, the new page, two stock reads and the
    // affiliate request. The first is numbered 1, made at elapsed 0.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].seq, 1);
    EXPECT_EQ(seen[0].target, "/300.html?dist=jd");
    EXPECT_EQ(seen[0].elapsedMs, 0);
}

TEST_F(MockShopTest, ScenarioThatDoesNotParseLeavesTheShopAsItWas) {
    struct Case {
        const char* why;
        const char* body;
        int status;
    };
    // Each body fails at a different stage: JSON syntax, the missing "products" list, the
    // duplicate check and the fault kind names.
    const Case cases[] = {
        {"not JSON", "{\"products\": [", 400},
        {"no product list", "{\"items\": []}", 400},
        {"a product twice", R"({"products": [{"id": "7"}, {"id": "7"}]})", 400},
        {"unknown fault kind",
         R"({"products": [{"id": "7", "faults": [{"endpoint": "page", "kind": "fire"}]}]})", 400},
    };
    ASSERT_TRUE(get("/300.html?dist=jd"));
    for (const Case& c : cases) {
        auto res = client()->Post("/__control/scenario", c.body, "application/json");
        ASSERT_TRUE(res) << c.why;
        EXPECT_EQ(res->status, c.status) << c.why;
        EXPECT_FALSE(res->body.empty()) << c.why;  // says what is wrong
    }
    // Only a POST replaces it.
    auto asked = get("/__control/scenario");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->status, 405);

    // The single page request from before the failed posts is still recorded, and product 300 is
    // still served.
    EXPECT_EQ(shop_->requests().size(), 1u);
    EXPECT_EQ(stockState("300"), "现货");
}

TEST_F(MockShopTest, ReplacingTheScenarioSendsAWaitingDelayAtOnce) {
    Fault delay;
    delay.endpoint = Endpoint::Page;
    delay.kind = FaultKind::Delay;
    // Ten minutes is far beyond the client's 30 s read timeout, so a reply shows the wait was cut
    // short rather than served out.
    delay.delayMs = 600000;
    ASSERT_TRUE(shop_->setFault({"300"}, delay));
    // The client waits 30 s at most: an answer at all means the delay was cut short.
    auto pending = std::async(std::launch::async, [this] { return get("/300.html?dist=jd"); });
    // Waiting, not merely recorded: a scenario replaced between the two would serve the request from
    // the new one, which no longer holds the product.
    while (shop_->repliesWaiting() == 0)
        std::this_thread::sleep_for(5ms);
    shop_->replaceScenario(parseScenario(R"({"products": [{"id": "1"}]})"));
    const auto answer = pending.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The shop goes on serving the new scenario.
    EXPECT_EQ(stockState("1"), "无货");
}

TEST_F(MockShopTest, DelaySpreadDrawsEachReplysDelayFromTheRange) {
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> asked;
    // The top of the range, so that the reply's lateness shows which delay was used.
    pickDelay_ = [&](std::int64_t low, std::int64_t high) {
        const std::lock_guard lock(mutex);
        asked.emplace_back(low, high);
        return high;
    };
    // Restarted because the picker is copied into the shop's options only when it starts.
    startShop(kScenario);
    struct Case {
        const char* query;
        std::vector<std::pair<std::int64_t, std::int64_t>> range;  // empty: no draw
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        {"&ms=120&spread_ms=40", {{80, 160}}, 160ms},
        {"&ms=30&spread_ms=60", {{0, 90}}, 90ms},  // never below zero
        {"&ms=100", {}, 100ms},                    // no spread: the delay itself, nothing drawn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        {
            const std::lock_guard lock(mutex);
            asked.clear();
        }
        auto set = post(std::string("/__control/fault?sku=300&endpoint=stock&kind=delay") + c.query);
        ASSERT_TRUE(set);
        ASSERT_EQ(set->status, 200);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(stockState("300"), "现货");
        EXPECT_GE(std::chrono::steady_clock::now() - began, c.atLeast);
        const std::lock_guard lock(mutex);
        EXPECT_EQ(asked, c.range);
    }
    // A negative spread is refused with 400.
    auto refused = post("/__control/fault?sku=300&endpoint=stock&kind=delay&ms=100&spread_ms=-5");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
}

TEST_F(MockShopTest, StatsCountConnectionsAndTheLoopsLag) {
    auto before = get("/__control/stats");
    ASSERT_TRUE(before);
    const json first = json::parse(before->body);
    // The stats request arrives over its own connection, so at least one connection is counted and
    // open.
    EXPECT_GE(first["connections"].get<int>(), 1);  // this request's own
    EXPECT_GE(first["open_connections"].get<int>(), 1);
    EXPECT_EQ(first["threads"].get<int>(), 8);
    // Two connections open at once: one kept alive while the other asks.
    auto kept = client();
    kept->set_keep_alive(true);
    ASSERT_TRUE(kept->Get(stockTarget("300")));
    EXPECT_EQ(stockState("300"), "现货");
    const json after = json::parse(get("/__control/stats")->body);
    // Three connections between the two stats reads: the kept client's stock read, stockState's
    // and this stats request's own.
    EXPECT_EQ(after["connections"].get<int>(), first["connections"].get<int>() + 3);
    // The kept connection stays open while stockState's opens, so at least two are open at once.
    EXPECT_GE(after["open_connections_peak"].get<int>(), 2);
    EXPECT_TRUE(after["loop_lag_longest_us"].is_number_integer());
    EXPECT_TRUE(after["loop_lags_over_1ms"].is_number_integer());
    const ServerStats stats = shop_->stats();
    EXPECT_EQ(stats.connections, after["connections"].get<int>());
    EXPECT_GE(stats.openConnectionsPeak, after["open_connections_peak"].get<int>());
    // The kept-alive connection is still open; once its client goes, the shop closes its end too.
    EXPECT_GE(stats.openConnections, 1);
    kept.reset();
    // Once the client side closes, the shop must close its end too; a shop that never did would
    // hang the test here.
    while (shop_->stats().openConnections > 0)
        std::this_thread::sleep_for(5ms);
}

TEST_F(MockShopTest, StatsShowALoopThatWasHeldUp) {
    // Drawing a delay runs on the loop that serves the request: one that takes 30 ms holds the loop
    // up, and its 10 ms timer fires at least 20 ms late.
    pickDelay_ = [](std::int64_t low, std::int64_t) {
        std::this_thread::sleep_for(30ms);
        return low;
    };
    startShop(kScenario);
    // ms=1 with spread_ms=1 makes a nonzero spread, so the picker, and with it the 30 ms sleep, is
    // called.
    ASSERT_TRUE(post("/__control/fault?sku=300&endpoint=stock&kind=delay&ms=1&spread_ms=1"));
    EXPECT_EQ(stockState("300"), "现货");
    // The late timer runs once the held-up handler is done, which may be after the reply arrived; a
    // shop that never noticed keeps the test waiting until it times out.
    while (shop_->stats().loopLagLongestUs < 20000)
        std::this_thread::sleep_for(1ms);
    // A lag of at least 20 ms is also over 1 ms, so that counter must have risen.
    EXPECT_GE(shop_->stats().loopLagsOverOneMs, 1);
}

TEST_F(MockShopTest, StopCutsAWaitingDelayShort) {
    Fault delay;
    delay.endpoint = Endpoint::Page;
    delay.kind = FaultKind::Delay;
    delay.delayMs = 600000;
    ASSERT_TRUE(shop_->setFault({"300"}, delay));
    auto pending = std::async(std::launch::async, [this] { return get("/300.html?dist=jd"); });
    // Wait until the request is inside the shop, then stop it.
    while (shop_->requests().empty())
        std::this_thread::sleep_for(5ms);
    const auto began = std::chrono::steady_clock::now();
    shop_->stop();
    // A stop that waited out the delay would take ten minutes; one minute is the limit here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
    // Waits for the client thread, whatever its result, before the fixture tears down.
    pending.get();
}

}  // namespace
}  // namespace jdsm::mockshop
