// The product check against the simulated shop on 127.0.0.1, through the real HTTP client, JSON
// document and announcement memory, with a fake window and a recording browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Monitor.h"
#include "app/ProductBoard.h"
#include "app/ProductCheck.h"
#include "app/ProductId.h"
#include "app/tests/ShopFixture.h"
#include "app/tests/TextHelpers.h"
#include "app/tests/WaitClock.h"
#include "app/tests/Waiting.h"

namespace jdsm {
namespace {

using test::inStockLine;
using test::matches;
using test::outOfStockLine;
using test::RecordingOpener;

using namespace std::chrono_literals;

constexpr char kArea[] = "1_72_2799_0";

// Every product the checks below meet. The shop answers unknown IDs (the empty one included) with a
// 404 page that has no usable title.
constexpr char kScenario[] = R"json({"products":[
    {"id":"1001","title":"测试商品 一号 大包装","category":"652,12345,12346","vendor":1000123,
     "price":"12.90","stock":"无货"},
    {"id":"1002","title":"测试商品 二号 小包装","category":"652,12345,12347","vendor":1000124,
     "price":"99.00","stock":"现货"},
    {"id":"1003","title":"预约商品 三号 礼盒装","price":"-1","stock":"现货"},
    {"id":"1004","title":"预约商品 四号 礼盒装","price":"-1","stock":"无货"},
    {"id":"1005","title":"测试商品 五号 单只装","price":"-1.00","stock":"现货"},
    {"id":"1006","title":"旧款商品 六号 白色","delisted":true,"stock":"现货"},
    {"id":"1007","page_title":"【自营】测试商品 七号 大包装","stock":"现货"},
    {"id":"1008","title":"测试商品 八号 大包装","stock":"现货",
     "affiliate":{"errCode":"2","message":"该商品暂不支持推广"}},
    {"id":"1009","title":"测试商品 九号 大包装","stock":"现货","affiliate":{"unionUrl":"file:///etc/passwd"}},
    {"id":"1010","title":"测试商品 十号 大包装","stock":"现货",
     "affiliate":{"unionUrl":"javascript:alert(document.cookie)"}},
    {"id":"1011","title":"测试商品 十一 大包装","stock":"现货","affiliate":{"unionUrl":"--new-window"}},
    {"id":"1012","title":"测试商品 十二 大包装","stock":"现货","affiliate":{"unionUrl":""}},
    {"id":"1020","title":"测试商品 二十 大包装","vendor":1000777,"stock":"无货",
     "faults":[{"endpoint":"chat","kind":"garbage"}]},
    {"id":"1021","title":"测试商品 二一 大包装","vendor":1000778,"stock":"现货",
     "faults":[{"endpoint":"chat","kind":"http_error"}]},
    {"id":"1023","title":"测试商品 二三 大包装","stock":"现货","faults":[{"endpoint":"stock","kind":"http_error"}]},
    {"id":"1022","title":"测试商品 二二 大包装","vendor":1000779,"stock":"现货",
     "faults":[{"endpoint":"stock","kind":"missing_wrapper"}]},
    {"id":"1030","title":"风控商品 三十 大包装","vendor":1000780,"stock":"现货",
     "faults":[{"endpoint":"stock","kind":"verify"}]},
    {"id":"1031","title":"风控商品 三一 大包装","vendor":1000781,"stock":"现货",
     "faults":[{"endpoint":"stock","kind":"queued"}]},
    {"id":"1032","title":"风控商品 三二 大包装","vendor":1000782,"stock":"无货",
     "faults":[{"endpoint":"chat","kind":"html"}]},
    {"id":"1033","title":"风控商品 三三 大包装","stock":"现货",
     "faults":[{"endpoint":"page","kind":"http_error","status":403}]},
    {"id":"1034","title":"风控商品 三四 大包装","vendor":1000784,"stock":"现货",
     "faults":[{"endpoint":"stock","kind":"http_error","status":429}]},
    {"id":"1050","title":"排队商品 五十 大包装","vendor":1000790,"stock":"无货",
     "faults":[{"endpoint":"stock","kind":"queued","wait_s":"8"}]},
    {"id":"1060","title":"测试商品 六十 大包装","vendor":1000791,"stock":"现货"},
    {"id":"1040","title":"测试商品 四十 大包装","vendor":"1\r\nX-Injected: 1","category":"652&area=9#x",
     "stock":"现货"}
]})json";

class ProductCheckE2e : public ::testing::Test {
  protected:
    void TearDown() override {
        gate_.open();
        EXPECT_TRUE(monitor_.stop(std::chrono::steady_clock::now() + test::kPatience));
    }

    // One check of the first line, the list being just `id`; returns the requests it made.
    std::vector<mockshop::RecordedRequest> checkOnly(const std::string& id) {
        shop_->clearRequests();
        window_.setControlText(Control::IdBox, Text(id));
        checkProduct(monitor_, 1);
        return shop_->requests();
    }

    Text log() { return window_.controlText(Control::LogBox); }

    // What each request asked for, in order: "page", "chat", "stock" or "affiliate", checked against
    // the exact form of its URL ("#" stands for one digit, "*" for any text).
    std::vector<std::string> kinds(const std::vector<mockshop::RecordedRequest>& requests,
                                   const std::string& id, const std::string& vendor = "*",
                                   const std::string& category = "*") {
        const std::string page = "/" + id + ".html?dist=jd";
        const std::string chat =
            "/api/checkChat?callback=jQuery1######&pid=" + id + "&returnCharset=utf-8&_=#############";
        const std::string stock = "/stock?skuId=" + id + "&area=" + kArea + "&venderId=" + vendor +
                                  "&buyNum=1&cat=" + category + "&callback=jQuery1######";
        const std::string affiliate = "/cps/zl?content=" + id + "&shareSource=1_2_1";
        std::vector<std::string> out;
        for (const auto& r : requests) {
            EXPECT_EQ(r.method, "GET");
            if (matches(r.target, page)) {
                out.push_back("page");
            } else if (matches(r.target, chat)) {
                out.push_back("chat");
            } else if (matches(r.target, stock)) {
                out.push_back("stock");
            } else if (matches(r.target, affiliate)) {
                out.push_back("affiliate");
                EXPECT_EQ(r.header("User-Agent"), "jxj/3.5.22");
            } else {
                out.push_back("unexpected " + r.target);
            }
        }
        return out;
    }

    using Kinds = std::vector<std::string>;

    // The shop's waits run on the test's clock: no test sleeps through one.
    test::WaitClock waitClock_;
    test::CheckBench bench_{kScenario, kArea, waitClock_.seams()};
    test::ShopHandle* shop_ = &bench_.shop.shop();
    const std::string host_ = bench_.shop.host();
    const std::shared_ptr<RecordingOpener> opener_ = bench_.opener;
    test::FakeWindow& window_ = bench_.window;
    Monitor& monitor_ = bench_.monitor;
    test::PassGate gate_;
};

TEST_F(ProductCheckE2e, OutOfStockLogsOneLine) {
    const auto requests = checkOnly("1001");
    EXPECT_EQ(kinds(requests, "1001", "1000123", "652,12345,12346"), (Kinds{"page", "chat", "stock"}));
    EXPECT_EQ(log(), outOfStockLine("1001"));
    EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(ProductCheckE2e, InStockIsAnnouncedOncePerClearingWithTheMergedCookie) {
    const std::string link = "https://" + host_ + "/u/1002";
    auto requests = checkOnly("1002");
    EXPECT_EQ(kinds(requests, "1002", "1000124", "652,12345,12347"),
              (Kinds{"page", "chat", "stock", "affiliate"}));
    EXPECT_EQ(log(), inStockLine("1002"));
    EXPECT_EQ(opener_->opened(), std::vector<std::string>{link});
    // The first affiliate request carries the fixed client cookie as it is.
    EXPECT_EQ(requests.back().header("Cookie"), kFixedClientCookie);
    // Then the shop's pairs come first and the client's follow.
    auto mergedWith = [](const std::string& session) {
        return session + "; shop_visitor=1708.3321.9; " + replace(kFixedClientCookie, ";", "; ").str();
    };
    const std::string merged = mergedWith("qwd_sid=s1");
    EXPECT_EQ(monitor_.gClientCookie.load(), merged);

    // Announced: the next pass still asks for the affiliate link (with the merged cookie), then stops.
    requests = checkOnly("1002");
    EXPECT_EQ(kinds(requests, "1002"), (Kinds{"page", "chat", "stock", "affiliate"}));
    EXPECT_EQ(requests.back().header("Cookie"), merged);
    EXPECT_EQ(log(), inStockLine("1002"));
    EXPECT_EQ(opener_->opened().size(), 1u);
    // The shop's newer session value replaces the old one.
    EXPECT_EQ(monitor_.gClientCookie.load(), mergedWith("qwd_sid=s2"));

    // After a clearing it is announced again, once.
    monitor_.announcements.onResetTimer();
    checkOnly("1002");
    checkOnly("1002");
    EXPECT_EQ(log(), inStockLine("1002") + inStockLine("1002"));
    EXPECT_EQ(opener_->opened(), (std::vector<std::string>{link, link}));
    // Each announcement also raised one notification with the product ID and its name.
    const Text notification = test::local("有货：1002|测试商品 二号 小包装");
    EXPECT_EQ(window_.notifications(), (std::vector<Text>{notification, notification}));
}

// A check goes on, on the request engine's thread, when its replies are in. The link must not go to the
// desktop's shell from there (it may take seconds, and on Windows it wants COM on its thread): it goes to
// the window, which hands it over on its own thread, ahead of the log line that follows it.
TEST_F(ProductCheckE2e, TheLinkGoesToTheBrowserFromTheWindowThreadNotFromTheCheck) {
    window_.holdPosted();
    checkOnly("1002");
    // The check has ended: it logged and marked the product, and left the link with the window.
    EXPECT_EQ(log(), inStockLine("1002"));
    EXPECT_EQ(monitor_.announcements.count(), 1);
    EXPECT_TRUE(opener_->opened().empty()) << "the check handed the link to the shell itself";

    // The window thread (played by this one) gets to it.
    EXPECT_EQ(window_.runPosted(), 1u);
    EXPECT_EQ(opener_->opened(), std::vector<std::string>{"https://" + host_ + "/u/1002"});
    EXPECT_EQ(opener_->threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
}

// Every check tells the table where it ended, what the page named the product and what the stock
// service priced it at; the log says what it always said.
TEST_F(ProductCheckE2e, TheTableOfProductsFollowsWhatTheShopAnswers) {
    struct Case {
        const char* line;
        ProductState state;
        const char* name;
        const char* price;
    };
    const Case cases[] = {
        {"1002", ProductState::InStock, "测试商品 二号 小包装", "99.00"},
        {"1001", ProductState::OutOfStock, "测试商品 一号 大包装", "12.90"},
        {"1006", ProductState::Delisted, "旧款商品 六号 白色", ""},        // the delisted notice
        {"1003", ProductState::Delisted, "预约商品 三号 礼盒装", "-1"},    // not sold in the province
        {"1021", ProductState::InStock, "测试商品 二一 大包装", "12.90"},  // without a vendor
        {"1023", ProductState::Failed, "测试商品 二三 大包装", ""},        // stock: an error status
        {"9999", ProductState::Failed, "", ""},                            // the shop knows no such product
        {" x1 ", ProductState::Invalid, "", ""},                           // nothing sent
        {"1030", ProductState::RiskControl, "风控商品 三十 大包装", ""},   // stock: code 605
        {"1033", ProductState::RiskControl, "", ""},                       // page: 403
    };
    Text list;
    for (const Case& c : cases)
        list += Text(c.line) + "\r\n";
    window_.setControlText(Control::IdBox, list);
    shop_->clearRequests();
    for (int32_t line = 1; line <= static_cast<int32_t>(std::size(cases)); ++line)
        checkProduct(monitor_, line);

    const auto rows = window_.shownProducts();
    ASSERT_EQ(rows->size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ProductRow& row = (*rows)[i];
        const Case& c = cases[i];
        EXPECT_EQ(row.productId, normalizeProductId(c.line)) << c.line;
        EXPECT_EQ(row.state, c.state) << c.line << " " << productStateWord(row.state);
        EXPECT_EQ(row.name, test::local(c.name)) << c.line;
        EXPECT_EQ(row.price, Text(c.price)) << c.line;
        EXPECT_EQ(productCellText(row, ProductColumn::CheckedAt), "14:05:07") << c.line;
    }
    // The line that names no product asked the shop nothing.
    for (const auto& request : shop_->requests())
        EXPECT_EQ(request.target.find("x1"), std::string::npos) << request.target;
    EXPECT_EQ(log(), inStockLine("1002") + outOfStockLine("1001") + inStockLine("1021") +
                         outOfStockLine("1023") + outOfStockLine("1030"));
}

TEST_F(ProductCheckE2e, RiskControlRepliesKeepTheLogAsItWasAndShowOnTheStatusLine) {
    struct Case {
        const char* id;
        Kinds requests;
        bool outOfStockLine;  // else nothing is logged
    };
    // The log and the requests are what the failure rules make of each reply: a risk-control stock
    // reply reads as out of stock, a refused page ends the check without a trace.
    const Case cases[] = {
        {"1030", {"page", "chat", "stock"}, true},  // stock: code 605
        {"1031", {"page", "chat", "stock"}, true},  // stock: code 601
        {"1032", {"page", "chat", "stock"}, true},  // chat: the verification page
        {"1033", {"page"}, false},                  // page: 403
        {"1034", {"page", "chat", "stock"}, true},  // stock: 429
    };
    Text expectedLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(kinds(checkOnly(c.id), c.id), c.requests);
        if (c.outOfStockLine) expectedLog += outOfStockLine(c.id);
        EXPECT_EQ(log(), expectedLog);
        // Each of these replies holds its endpoint off for a while; the next case comes after.
        waitClock_.advance(ShopWaits::kLongestWait);
    }
    EXPECT_TRUE(opener_->opened().empty());

    const HealthTracker::Figures health = monitor_.health.figures();
    EXPECT_EQ(health.failed, 2);       // 403, 429
    EXPECT_EQ(health.riskControl, 5);  // 605, 601, the page, 403, 429
    EXPECT_EQ(health.latest, ReplyKind::Refused);
    EXPECT_EQ(health.latestProductId, "1034");
    EXPECT_EQ(monitor_.health.statusText(), test::local("失败 2  风控 5  最近 14:05:07 1034 被拒绝"));
    // Nothing of it reached the log box: it shows only the out-of-stock lines above.
    EXPECT_FALSE(contains(log(), test::local("风控")));
}

TEST_F(ProductCheckE2e, PastedLinesAreCheckedAsTheIdsTheyMean) {
    // Blanks around the number and full-width digits, as spreadsheets and input methods leave them.
    const char* lines[] = {"1001 ", "\t1001", "１００１", "　1001　"};
    for (const char* line : lines) {
        EXPECT_EQ(kinds(checkOnly(test::local(line).str()), "1001", "1000123", "652,12345,12346"),
                  (Kinds{"page", "chat", "stock"}))
            << line;
    }
    // The log names the product as the shop knows it.
    EXPECT_EQ(log(), outOfStockLine("1001") + outOfStockLine("1001") + outOfStockLine("1001") +
                         outOfStockLine("1001"));
}

TEST_F(ProductCheckE2e, LinesThatNameNoProductAreNeverSent) {
    const char* lines[] = {"1002#x", "1002&area=9", "10 02", "sku1002", "商品1002"};
    for (const char* line : lines) {
        EXPECT_TRUE(checkOnly(test::local(line).str()).empty()) << line;
    }
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(ProductCheckE2e, ReplyValuesCannotRewriteTheStockQueryOrAddHeaders) {
    // The vendor (a JSON string with an escaped line break) and the category (from the page) arrive
    // escaped: the stock service still finds the product, and no header line came of them.
    const auto requests = checkOnly("1040");
    EXPECT_EQ(kinds(requests, "1040", "1%0D%0AX-Injected%3A%201", "652%26area%3D9%23x"),
              (Kinds{"page", "chat", "stock", "affiliate"}));
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("X-Injected"), "") << r.target;
    }
    EXPECT_EQ(log(), inStockLine("1040"));
}

TEST_F(ProductCheckE2e, NoNotificationWhenTheUserSwitchedThemOff) {
    window_.setNotifyChecked(false);
    checkOnly("1002");
    // The browser and the log carry the announcement all the same.
    EXPECT_EQ(log(), inStockLine("1002"));
    EXPECT_EQ(opener_->opened().size(), 1u);
    EXPECT_TRUE(window_.notifications().empty());

    window_.setNotifyChecked(true);
    monitor_.announcements.onResetTimer();
    checkOnly("1002");
    EXPECT_EQ(window_.notifications().size(), 1u);
}

TEST_F(ProductCheckE2e, ChecksThatEndWithoutATrace) {
    struct Case {
        const char* id;
        const char* why;
        Kinds requests;
    };
    const Case cases[] = {
        {"1003", "in stock at price -1", {"page", "chat", "stock"}},
        {"1004", "out of stock at price -1", {"page", "chat", "stock"}},
        {"1006", "delisted", {"page"}},
        {"1007", "title holds no usable name", {"page"}},
        {"1999", "unknown product", {"page"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kinds(checkOnly(c.id), c.id), c.requests) << c.why;
    }
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(ProductCheckE2e, OnlyTheExactPriceMinusOneIsSilent) {
    EXPECT_EQ(kinds(checkOnly("1005"), "1005"), (Kinds{"page", "chat", "stock", "affiliate"}));
    EXPECT_EQ(log(), inStockLine("1005"));
}

TEST_F(ProductCheckE2e, FailedChatCheckStillAsksForStockWithAnEmptyVendor) {
    // Garbage instead of JSONP, and an error page: both leave the vendor empty.
    EXPECT_EQ(kinds(checkOnly("1020"), "1020", ""), (Kinds{"page", "chat", "stock"}));
    EXPECT_EQ(kinds(checkOnly("1021"), "1021", ""), (Kinds{"page", "chat", "stock", "affiliate"}));
    EXPECT_EQ(log(), outOfStockLine("1020") + inStockLine("1021"));
}

TEST_F(ProductCheckE2e, StockReplyWithoutWrapperCountsAsOutOfStock) {
    EXPECT_EQ(kinds(checkOnly("1022"), "1022", "1000779"), (Kinds{"page", "chat", "stock"}));
    EXPECT_EQ(log(), outOfStockLine("1022"));
    EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(ProductCheckE2e, RefusedOrUnsafeAffiliateLinksFallBackToTheProductPage) {
    const char* ids[] = {"1008", "1009", "1010", "1011", "1012"};
    std::vector<std::string> expected;
    Text lines;
    for (const char* id : ids) {
        EXPECT_EQ(kinds(checkOnly(id), id), (Kinds{"page", "chat", "stock", "affiliate"})) << id;
        expected.push_back("https://" + host_ + "/" + id + ".html");
        lines += inStockLine(id);
    }
    EXPECT_EQ(opener_->opened(), expected);
    EXPECT_EQ(log(), lines);
}

TEST_F(ProductCheckE2e, EmptyLineAsksForTheBarePageAndStops) {
    shop_->clearRequests();
    window_.setControlText(Control::IdBox, "1001\r\n\r\n1002");
    checkProduct(monitor_, 2);
    const auto requests = shop_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/.html?dist=jd");
    EXPECT_EQ(log(), "");
}

TEST_F(ProductCheckE2e, LinePastTheListEndsWithoutATrace) {
    shop_->clearRequests();
    window_.setControlText(Control::IdBox, "1001\r\n1002");
    checkProduct(monitor_, 3);
    checkProduct(monitor_, 0);
    window_.setControlText(Control::IdBox, "");
    checkProduct(monitor_, 1);
    EXPECT_TRUE(shop_->requests().empty());
    EXPECT_EQ(log(), "");
}

TEST_F(ProductCheckE2e, MonitoringUsesTheListAsItReadsWhenEachCheckStarts) {
    Monitor& g = monitor_;
    g.passWait = gate_.asPassWait(g);
    test::WorkerCalls finished;
    g.worker = [this, &finished](int32_t line) {
        checkProduct(monitor_, line);
        finished.record(line);
    };
    window_.setControlText(Control::IdBox, "1001\r\n1002");
    monitor_.onToggleClicked();

    // Pass 1: both lines, as typed.
    ASSERT_TRUE(gate_.awaitPasses(1));
    ASSERT_TRUE(finished.awaitTotal(2));
    const Text pass1 = log();
    EXPECT_TRUE(pass1 == outOfStockLine("1001") + inStockLine("1002") ||
                pass1 == inStockLine("1002") + outOfStockLine("1001"))
        << pass1;

    // Pass 2: the list now holds one product; the loop still runs two lines, and the second finds
    // nothing to check.
    shop_->clearRequests();
    window_.setControlText(Control::IdBox, "1008");
    gate_.release(1);
    ASSERT_TRUE(gate_.awaitPasses(2));
    ASSERT_TRUE(finished.awaitTotal(4));
    EXPECT_EQ(kinds(shop_->requests(), "1008"), (Kinds{"page", "chat", "stock", "affiliate"}));
    EXPECT_EQ(log(), pass1 + inStockLine("1008"));

    // Pass 3: line 2 is now empty, line 1 is the out-of-stock product again: logged once more.
    shop_->clearRequests();
    window_.setControlText(Control::IdBox, "1001\r\n\r\n1002");
    gate_.release(1);
    ASSERT_TRUE(gate_.awaitPasses(3));
    ASSERT_TRUE(finished.awaitTotal(6));
    auto requests = shop_->requests();
    const auto bare = std::count_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.target == "/.html?dist=jd"; });
    EXPECT_EQ(bare, 1);
    EXPECT_EQ(requests.size(), 4u);  // the bare page, and 1001's page, chat and stock
    EXPECT_EQ(log(), pass1 + inStockLine("1008") + outOfStockLine("1001"));
    EXPECT_EQ(finished.perLine(), (std::map<int32_t, int64_t>{{1, 3}, {2, 3}}));

    monitor_.onToggleClicked();
    EXPECT_EQ(g.gMonitoring.load(), 0);
    EXPECT_EQ(opener_->opened(),
              (std::vector<std::string>{"https://" + host_ + "/u/1002", "https://" + host_ + "/1008.html"}));
}

// A check that a wait of the shop holds off: everything goes to the monitor, and the hook of the table
// of products hears where the check ended.
class HookedContext final : public CheckContext {
  public:
    explicit HookedContext(Monitor& monitor) : m_(monitor) {}
    WindowOps* window() const override { return m_.window(); }
    const Endpoints& endpoints() const override { return m_.endpoints(); }
    RequestEngine& requests() const override { return m_.requests(); }
    bool exitBegun() const override { return m_.exitBegun(); }
    Text areaCode() const override { return m_.areaCode(); }
    SharedText& clientCookie() override { return m_.clientCookie(); }
    HealthTracker& replyHealth() override { return m_.replyHealth(); }
    ShopWaits& shopWaits() override { return m_.shopWaits(); }
    AnnouncementMemory& announcementMemory() override { return m_.announcementMemory(); }
    LocalTime now() const override { return m_.now(); }
    Text logTime() const override { return m_.logTime(); }
    void appendLog(const Text& line) const override { m_.appendLog(line); }
    void openInBrowser(const Text& link) const override { m_.openInBrowser(link); }
    void productChecked(int32_t lineNumber, const ProductOutcome& outcome) override {
        std::lock_guard lock(lock_);
        told_.push_back(std::to_string(lineNumber) + " " + std::to_string(static_cast<int>(outcome.state)) +
                        " " + outcome.productId.str());
    }
    std::vector<std::string> told() {
        std::lock_guard lock(lock_);
        return std::exchange(told_, {});
    }

  private:
    Monitor& m_;
    std::mutex lock_;
    std::vector<std::string> told_;
};

std::string waitingTold(const std::string& id) {
    return "1 " + std::to_string(static_cast<int>(ProductState::Waiting)) + " " + id;
}

TEST_F(ProductCheckE2e, EachWayOfAskingForAWaitHoldsItsEndpointForEveryProduct) {
    using mockshop::Endpoint;
    using mockshop::FaultKind;
    struct Case {
        const char* name;
        Endpoint endpoint;
        FaultKind kind;
        int status;              // of an http_error
        const char* retryAfter;  // of a 429 or 503
        const char* waitS;       // of a 601
        std::chrono::milliseconds wait;
        Kinds heldCheck;  // what a check of another product then sends
    };
    const Case cases[] = {
        {"429 Retry-After 30", Endpoint::Page, FaultKind::TooManyRequests, 0, "30", "", 30s, {}},
        {"503 Retry-After 12", Endpoint::Chat, FaultKind::Unavailable, 0, "12", "", 12s, {"page"}},
        {"601 wait 8", Endpoint::Stock, FaultKind::Queued, 0, "", "8", 8s, {"page", "chat"}},
        {"601 wait 2.5", Endpoint::Stock, FaultKind::Queued, 0, "", "2.5", 2500ms, {"page", "chat"}},
        {"403", Endpoint::Stock, FaultKind::HttpError, 403, "", "", 5s, {"page", "chat"}},
        {"429 without Retry-After", Endpoint::Chat, FaultKind::HttpError, 429, "", "", 5s, {"page"}},
        {"verification page", Endpoint::Chat, FaultKind::Html, 0, "", "", 5s, {"page"}},
        {"605", Endpoint::Stock, FaultKind::Verify, 0, "", "", 5s, {"page", "chat"}},
    };
    const Kinds all{"page", "chat", "stock", "affiliate"};
    HookedContext hooked(monitor_);
    const auto check = [&](const std::string& id) {
        shop_->clearRequests();
        window_.setControlText(Control::IdBox, Text(id));
        checkProduct(hooked, 1);
        return kinds(shop_->requests(), id);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mockshop::Fault fault;
        fault.endpoint = c.endpoint;
        fault.kind = c.kind;
        if (c.status) fault.status = c.status;
        if (*c.retryAfter) fault.retryAfter = c.retryAfter;
        fault.waitS = c.waitS;
        ASSERT_TRUE(shop_->setFault({"1060"}, fault));
        check("1060");
        fault.kind = FaultKind::None;
        ASSERT_TRUE(shop_->setFault({"1060"}, fault));
        EXPECT_EQ(monitor_.waits.remaining(Stage(static_cast<int>(c.endpoint))), c.wait);
        (void)hooked.told();

        // Another product stops where the wait begins, sends nothing there and logs nothing.
        const Text logBefore = log();
        EXPECT_EQ(check("1002"), c.heldCheck);
        EXPECT_EQ(log(), logBefore);
        EXPECT_EQ(hooked.told(), std::vector<std::string>{waitingTold("1002")});
        waitClock_.advance(c.wait - 1ms);
        EXPECT_EQ(check("1002"), c.heldCheck);
        EXPECT_EQ(hooked.told(), std::vector<std::string>{waitingTold("1002")});

        // Once the wait is over, every request goes out again.
        waitClock_.advance(1ms);
        EXPECT_EQ(check("1002"), all);
        const std::vector<std::string> told = hooked.told();
        EXPECT_EQ(std::count(told.begin(), told.end(), waitingTold("1002")), 0);
    }
}

// A product in stock while the affiliate service waits is still announced, with its plain page, and
// nothing is sent to the service until its wait is over.
TEST_F(ProductCheckE2e, AWaitOfTheAffiliateServiceNeverHidesStock) {
    mockshop::Fault fault;
    fault.endpoint = mockshop::Endpoint::Affiliate;
    fault.kind = mockshop::FaultKind::HttpError;
    fault.status = 403;
    ASSERT_TRUE(shop_->setFault({"1008"}, fault));
    EXPECT_EQ(kinds(checkOnly("1008"), "1008"), (Kinds{"page", "chat", "stock", "affiliate"}));
    EXPECT_EQ(monitor_.waits.remaining(Stage::Affiliate), 5s);

    EXPECT_EQ(kinds(checkOnly("1002"), "1002"), (Kinds{"page", "chat", "stock"}));
    EXPECT_EQ(log(), inStockLine("1008") + inStockLine("1002"));
    window_.runPosted();
    EXPECT_EQ(opener_->opened(), (std::vector<std::string>{"https://" + host_ + "/1008.html",
                                                           "https://" + host_ + "/1002.html"}));

    waitClock_.advance(5s);
    monitor_.announcements.onResetTimer();  // the memory clears, as it does every so often
    EXPECT_EQ(kinds(checkOnly("1002"), "1002"), (Kinds{"page", "chat", "stock", "affiliate"}));
}

TEST_F(ProductCheckE2e, ARetryAfterDateIsMeasuredFromTheWallClock) {
    waitClock_.useSystemWallClock();
    mockshop::Fault fault;
    fault.endpoint = mockshop::Endpoint::Stock;
    fault.kind = mockshop::FaultKind::Unavailable;
    fault.retryAfter = "date:60";
    ASSERT_TRUE(shop_->setFault({"1060"}, fault));
    EXPECT_EQ(kinds(checkOnly("1060"), "1060"), (Kinds{"page", "chat", "stock"}));
    // A whole-second date a minute after the shop's clock, read a moment later by the client.
    const auto wait = monitor_.waits.remaining(Stage::Stock);
    EXPECT_GT(wait, 50s);
    EXPECT_LE(wait, 60s);
    EXPECT_EQ(kinds(checkOnly("1001"), "1001"), (Kinds{"page", "chat"}));
}

// The loop goes on with its passes while a wait runs; the endpoint hears nothing until the wait is over,
// the status line counts the wait down, and then the checks go out as before.
TEST_F(ProductCheckE2e, PassesDuringAWaitSendNothingToItsEndpointAndTheCadenceReturns) {
    Monitor& g = monitor_;
    g.passWait = gate_.asPassWait(g);
    g.worker = [this](int32_t line) { checkProduct(monitor_, line); };
    const auto status = [&] { return window_.controlText(Control::StatusLine); };
    window_.setControlText(Control::IdBox, "1050");
    shop_->clearRequests();
    monitor_.onToggleClicked();

    // Pass 1: the stock service puts the client in its queue for 8 s.
    ASSERT_TRUE(gate_.awaitPasses(1));
    EXPECT_EQ(kinds(shop_->requests(), "1050"), (Kinds{"page", "chat", "stock"}));
    EXPECT_FALSE(contains(status(), test::local("等待")));

    // Passes 2 and 3, within the wait: another product asks for its page and vendor, never for stock.
    window_.setControlText(Control::IdBox, "1001");
    shop_->clearRequests();
    gate_.release(1);
    ASSERT_TRUE(gate_.awaitPasses(2));
    EXPECT_TRUE(contains(status(), test::local("  等待 8 秒"))) << status();
    waitClock_.advance(7001ms);
    gate_.release(1);
    ASSERT_TRUE(gate_.awaitPasses(3));
    EXPECT_TRUE(contains(status(), test::local("  等待 1 秒"))) << status();
    EXPECT_EQ(kinds(shop_->requests(), "1001"), (Kinds{"page", "chat", "page", "chat"}));
    EXPECT_EQ(log(), outOfStockLine("1050"));

    // The wait is over: pass 4 asks for stock again and logs as before.
    waitClock_.advance(999ms);
    shop_->clearRequests();
    gate_.release(1);
    ASSERT_TRUE(gate_.awaitPasses(4));
    EXPECT_FALSE(contains(status(), test::local("等待"))) << status();
    EXPECT_EQ(kinds(shop_->requests(), "1001", "1000123", "652,12345,12346"),
              (Kinds{"page", "chat", "stock"}));
    EXPECT_EQ(log(), outOfStockLine("1050") + outOfStockLine("1001"));
    monitor_.onToggleClicked();
}

}  // namespace
}  // namespace jdsm
