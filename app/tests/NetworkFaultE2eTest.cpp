// The product check when the network or the shop misbehaves: slow, cut-off, oversized and malformed
// replies, HTML where JSON is due, and TLS that fails. Every such failure must end the stage it hits
// the way the check's failure rules say (no trace for the page, out of stock for the stock reply, the
// plain product page for the affiliate link) and nothing else. Last, the whole program on the real
// window with faulty and healthy products side by side.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Monitor.h"
#include "app/MonitorAppQt.h"
#include "app/ProductCheck.h"
#include "app/tests/QtApplication.h"
#include "app/tests/ShopFixture.h"
#include "app/tests/TextHelpers.h"
#include "app/tests/Waiting.h"
#include "http/HttpSettings.h"
#include "http/WebRequest.h"
#include "tools/mock-shop/MockShop.h"

namespace jdsm {
namespace {

using namespace std::chrono_literals;
using mockshop::Endpoint;
using mockshop::FaultKind;

using test::inStockLine;
using test::kNow;
using test::local;
using test::outOfStockLine;
using test::RecordingOpener;

constexpr char kArea[] = "1_72_2799_0";
constexpr char kVendor[] = "1000555";
// Just over the client's body limit of 32 MiB.
constexpr size_t kOverLimit = (size_t{32} << 20) + (size_t{1} << 20);

// Products 3000 and up are all in stock with the same vendor; each case gives one of them its fault.
std::string scenario(int count) {
    std::string products;
    for (int i = 0; i < count; ++i) {
        if (i) products += ",";
        products += R"({"id":")" + std::to_string(3000 + i) + R"(","title":"测试商品 )" + std::to_string(i) +
                    R"( 大包装","vendor":)" + kVendor + R"(,"stock":"现货"})";
    }
    return R"({"products":[)" + products + "]}";
}

// How a case's check ends.
enum class Outcome {
    Silent,      // after the page: nothing logged, nothing opened
    OutOfStock,  // ":无货" logged, nothing opened
    Announced,   // the affiliate link opened, ":有货" logged
    FellBack,    // the plain product page opened, ":有货" logged
};

class NetworkFaults : public ::testing::Test {
  protected:
    void TearDown() override {
        EXPECT_TRUE(monitor_.stop(std::chrono::steady_clock::now() + test::kPatience));
    }

    static std::string id(int n) { return std::to_string(3000 + n); }

    void fault(const std::string& product, Endpoint endpoint, FaultKind kind, size_t bytes = 0,
               int64_t delayMs = 0) {
        mockshop::Fault f;
        f.endpoint = endpoint;
        f.kind = kind;
        if (bytes) f.bytes = bytes;
        if (delayMs) f.delayMs = delayMs;
        ASSERT_TRUE(shop_->setFault({product}, f));
    }

    // The URL the check would ask `endpoint` with for `product` (the vendor as the shop knows it).
    Text urlOf(Endpoint endpoint, const std::string& product) const {
        const std::string& base = base_.str();
        switch (endpoint) {
            case Endpoint::Page:
                return Text(base + "/" + product + ".html?dist=jd");
            case Endpoint::Chat:
                return Text(base + "/api/checkChat?callback=jQuery1123456&pid=" + product +
                            "&returnCharset=utf-8&_=1581228307250");
            case Endpoint::Stock:
                return Text(base + "/stock?skuId=" + product + "&area=" + kArea + "&venderId=" + kVendor +
                            "&buyNum=1&cat=652,12345,12346&callback=jQuery1123456");
            case Endpoint::Affiliate:
                return Text(base + "/cps/zl?content=" + product + "&shareSource=1_2_1");
        }
        return {};
    }

    // What the client makes of the endpoint's reply: its status and body size.
    std::pair<int32_t, size_t> exchange(Endpoint endpoint, const std::string& product) {
        int32_t status = -1;
        const Bytes body = webRequest(monitor_.requests(), urlOf(endpoint, product), {.status = &status});
        return {status, body.size()};
    }

    // The requests of one check of `product` (its line 1), as the endpoint each went to.
    std::vector<std::string> checkOnly(const std::string& product) { return checkOnly(monitor_, product); }
    std::vector<std::string> checkOnly(Monitor& monitor, const std::string& product) {
        shop_->clearRequests();
        window_.setControlText(Control::IdBox, Text(product));
        checkProduct(monitor, 1);
        return endpointsAsked(shop_->requests(), product);
    }

    // The stock request names its vendor, as that shows what the chat stage made of its reply. A request
    // belongs to `product` by the field that carries the ID, not by the digits appearing anywhere: the
    // random callback digits and the time stamp may hold another product's ID.
    static std::vector<std::string> endpointsAsked(const std::vector<mockshop::RecordedRequest>& requests,
                                                   const std::string& product) {
        const auto hasField = [](const std::string& target, const std::string& field) {
            const size_t at = target.find(field);
            return at != std::string::npos && at + field.size() < target.size() &&
                   target[at + field.size()] == '&';
        };
        std::vector<std::string> out;
        for (const auto& r : requests) {
            const std::string& t = r.target;
            if (t == "/" + product + ".html?dist=jd") {
                out.push_back("page");
            } else if (t.rfind("/api/checkChat?", 0) == 0) {
                if (hasField(t, "&pid=" + product)) out.push_back("chat");
            } else if (t.rfind("/stock?", 0) == 0) {
                if (!hasField(t, "?skuId=" + product)) continue;
                const size_t from = t.find("&venderId=") + 10;
                out.push_back("stock(" + t.substr(from, t.find('&', from) - from) + ")");
            } else if (t.rfind("/cps/zl?", 0) == 0) {
                if (hasField(t, "?content=" + product)) out.push_back("affiliate");
            } else if (t.find(product) != std::string::npos) {
                out.push_back("unexpected " + t);
            }
        }
        return out;
    }

    Text log() { return window_.controlText(Control::LogBox); }
    std::string affiliateLink(const std::string& product) const {
        return "https://" + host_ + "/u/" + product;
    }
    std::string fallbackLink(const std::string& product) const {
        return "https://" + host_ + "/" + product + ".html";
    }

    // The log line and the opened link that `outcome` stands for.
    void expectOutcome(Outcome outcome, const std::string& product, const Text& logBefore,
                       size_t openedBefore) {
        const std::vector<std::string> opened = opener_->opened();
        const std::vector<std::string> added(opened.begin() + static_cast<std::ptrdiff_t>(openedBefore),
                                             opened.end());
        switch (outcome) {
            case Outcome::Silent:
                EXPECT_EQ(log(), logBefore);
                EXPECT_TRUE(added.empty());
                break;
            case Outcome::OutOfStock:
                EXPECT_EQ(log(), logBefore + outOfStockLine(product));
                EXPECT_TRUE(added.empty());
                break;
            case Outcome::Announced:
                EXPECT_EQ(log(), logBefore + inStockLine(product));
                EXPECT_EQ(added, std::vector<std::string>{affiliateLink(product)});
                break;
            case Outcome::FellBack:
                EXPECT_EQ(log(), logBefore + inStockLine(product));
                EXPECT_EQ(added, std::vector<std::string>{fallbackLink(product)});
                break;
        }
    }

    test::CheckBench bench_{scenario(40), kArea};
    mockshop::MockShop* shop_ = &bench_.shop.shop();
    const std::string host_ = bench_.shop.host();
    const Text base_ = bench_.shop.base();
    const std::shared_ptr<RecordingOpener> opener_ = bench_.opener;
    test::FakeWindow& window_ = bench_.window;
    Monitor& monitor_ = bench_.monitor;
};

using Requests = std::vector<std::string>;
const std::string kStockV = std::string("stock(") + kVendor + ")";
const Requests kPageOnly{"page"};
const Requests kToStock{"page", "chat", kStockV};
const Requests kAll{"page", "chat", kStockV, "affiliate"};
const Requests kAllNoVendor{"page", "chat", "stock()", "affiliate"};

TEST_F(NetworkFaults, EachFaultEndsItsStageAsTheFailureRulesSay) {
    struct Case {
        const char* name;
        Endpoint endpoint;
        FaultKind kind;
        size_t bytes;    // oversize: the reply's size
        int32_t status;  // what the client reports: 0 for a failed exchange
        bool emptyBody;  // ...and whether it hands back any body
        Requests requests;
        Outcome outcome;
    };
    const Case cases[] = {
        // The page: a failed exchange or a page without the product's title ends the check unseen.
        {"page reset mid-body", Endpoint::Page, FaultKind::Reset, 0, 0, true, kPageOnly, Outcome::Silent},
        {"page shorter than its length", Endpoint::Page, FaultKind::Truncated, 0, 0, true, kPageOnly,
         Outcome::Silent},
        {"page over 32 MiB", Endpoint::Page, FaultKind::Oversize, kOverLimit, 0, true, kPageOnly,
         Outcome::Silent},
        {"page without end", Endpoint::Page, FaultKind::Endless, 0, 0, true, kPageOnly, Outcome::Silent},
        {"page error 503", Endpoint::Page, FaultKind::HttpError, 0, 503, false, kPageOnly, Outcome::Silent},
        {"page with invalid code page bytes", Endpoint::Page, FaultKind::InvalidBytes, 0, 200, false, kAll,
         Outcome::Announced},
        {"page ending in a lead byte", Endpoint::Page, FaultKind::TrailingLeadByte, 0, 200, false, kAll,
         Outcome::Announced},
        // The chat check: a lost vendor is sent empty, and the stock reply decides.
        {"chat reset mid-body", Endpoint::Chat, FaultKind::Reset, 0, 0, true, kAllNoVendor,
         Outcome::Announced},
        {"chat shorter than its length", Endpoint::Chat, FaultKind::Truncated, 0, 0, true, kAllNoVendor,
         Outcome::Announced},
        {"chat over 32 MiB", Endpoint::Chat, FaultKind::Oversize, kOverLimit, 0, true, kAllNoVendor,
         Outcome::Announced},
        {"chat as HTML", Endpoint::Chat, FaultKind::Html, 0, 200, false, kAllNoVendor, Outcome::Announced},
        {"chat with invalid UTF-8", Endpoint::Chat, FaultKind::InvalidBytes, 0, 200, false, kAll,
         Outcome::Announced},
        {"chat ending in a lead byte", Endpoint::Chat, FaultKind::TrailingLeadByte, 0, 200, false, kAll,
         Outcome::Announced},
        // The stock reply: whatever keeps the state from being read counts as out of stock.
        {"stock reset mid-body", Endpoint::Stock, FaultKind::Reset, 0, 0, true, kToStock,
         Outcome::OutOfStock},
        {"stock shorter than its length", Endpoint::Stock, FaultKind::Truncated, 0, 0, true, kToStock,
         Outcome::OutOfStock},
        {"stock over 32 MiB", Endpoint::Stock, FaultKind::Oversize, kOverLimit, 0, true, kToStock,
         Outcome::OutOfStock},
        {"stock without end", Endpoint::Stock, FaultKind::Endless, 0, 0, true, kToStock, Outcome::OutOfStock},
        {"stock padded to 1 MiB", Endpoint::Stock, FaultKind::Oversize, size_t{1} << 20, 200, false, kAll,
         Outcome::Announced},
        {"stock as HTML", Endpoint::Stock, FaultKind::Html, 0, 200, false, kToStock, Outcome::OutOfStock},
        {"stock error 503", Endpoint::Stock, FaultKind::HttpError, 0, 503, false, kToStock,
         Outcome::OutOfStock},
        {"stock with invalid code page bytes", Endpoint::Stock, FaultKind::InvalidBytes, 0, 200, false, kAll,
         Outcome::Announced},
        // The wrapper is cut off by its fixed width, so a byte after ")" spoils the reply.
        {"stock ending in a lead byte", Endpoint::Stock, FaultKind::TrailingLeadByte, 0, 200, false, kToStock,
         Outcome::OutOfStock},
        // The affiliate link: any failure falls back to the plain product page, still announced.
        {"affiliate reset mid-body", Endpoint::Affiliate, FaultKind::Reset, 0, 0, true, kAll,
         Outcome::FellBack},
        {"affiliate shorter than its length", Endpoint::Affiliate, FaultKind::Truncated, 0, 0, true, kAll,
         Outcome::FellBack},
        {"affiliate over 32 MiB", Endpoint::Affiliate, FaultKind::Oversize, kOverLimit, 0, true, kAll,
         Outcome::FellBack},
        {"affiliate without end", Endpoint::Affiliate, FaultKind::Endless, 0, 0, true, kAll,
         Outcome::FellBack},
        {"affiliate as HTML", Endpoint::Affiliate, FaultKind::Html, 0, 200, false, kAll, Outcome::FellBack},
        {"affiliate error 503", Endpoint::Affiliate, FaultKind::HttpError, 0, 503, false, kAll,
         Outcome::FellBack},
        {"affiliate with invalid UTF-8", Endpoint::Affiliate, FaultKind::InvalidBytes, 0, 200, false, kAll,
         Outcome::Announced},
        {"affiliate ending in a lead byte", Endpoint::Affiliate, FaultKind::TrailingLeadByte, 0, 200, false,
         kAll, Outcome::FellBack},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string product = id(n++);
        fault(product, c.endpoint, c.kind, c.bytes);
        const auto [status, size] = exchange(c.endpoint, product);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(size == 0, c.emptyBody) << size;

        const Text logBefore = log();
        const size_t openedBefore = opener_->opened().size();
        EXPECT_EQ(checkOnly(product), c.requests);
        expectOutcome(c.outcome, product, logBefore, openedBefore);
    }
}

// Each stage waits for at most its time-out, then counts its reply as failed. The checks run at once,
// so the case costs one time-out.
TEST_F(NetworkFaults, RepliesSlowerThanTheTimeOutFailTheirStage) {
    constexpr int64_t kDelayMs = 45000;
    struct Case {
        Endpoint endpoint;
        Requests requests;
        Outcome outcome;
    };
    const Case cases[] = {
        {Endpoint::Page, kPageOnly, Outcome::Silent},
        {Endpoint::Chat, kAllNoVendor, Outcome::Announced},
        {Endpoint::Stock, kToStock, Outcome::OutOfStock},
        {Endpoint::Affiliate, kAll, Outcome::FellBack},
    };
    constexpr size_t kCases = std::size(cases);
    std::string ids;
    for (size_t i = 0; i < kCases; ++i) {
        fault(id(static_cast<int>(i)), cases[i].endpoint, FaultKind::Delay, 0, kDelayMs);
        ids += (i ? "\r\n" : "") + id(static_cast<int>(i));
    }
    window_.setControlText(Control::IdBox, Text(ids));
    std::vector<std::chrono::steady_clock::duration> took(kCases);
    {
        std::vector<std::jthread> checks;
        for (size_t i = 0; i < kCases; ++i) {
            checks.emplace_back([this, i, &took] {
                const auto began = std::chrono::steady_clock::now();
                checkProduct(monitor_, static_cast<int32_t>(i + 1));
                took[i] = std::chrono::steady_clock::now() - began;
            });
        }
    }
    const auto requests = shop_->requests();
    std::vector<std::string> expectedLines, expectedLinks;
    for (size_t i = 0; i < kCases; ++i) {
        const std::string product = id(static_cast<int>(i));
        SCOPED_TRACE(product);
        // Cut short by the time-out of 15 s, not by the reply.
        EXPECT_GE(took[i], 14s);
        EXPECT_LT(took[i], 40s);
        EXPECT_EQ(endpointsAsked(requests, product), cases[i].requests);
        switch (cases[i].outcome) {
            case Outcome::Silent:
                break;
            case Outcome::OutOfStock:
                expectedLines.push_back(outOfStockLine(product).str());
                break;
            case Outcome::Announced:
                expectedLines.push_back(inStockLine(product).str());
                expectedLinks.push_back(affiliateLink(product));
                break;
            case Outcome::FellBack:
                expectedLines.push_back(inStockLine(product).str());
                expectedLinks.push_back(fallbackLink(product));
                break;
        }
    }
    // The checks reach the log and the browser in whichever order they end.
    std::vector<std::string> lines;
    for (const Text& line : split(log(), "\r\n"))
        if (!line.empty()) lines.push_back(line.str() + "\r\n");
    std::vector<std::string> links = opener_->opened();
    for (auto* list : {&lines, &links, &expectedLines, &expectedLinks})
        std::sort(list->begin(), list->end());
    EXPECT_EQ(lines, expectedLines);
    EXPECT_EQ(links, expectedLinks);
}

// A listener on 127.0.0.1 that does not speak TLS: it answers in plain HTTP, or closes at once.
class PlainServer {
  public:
    enum class Mode { PlainHttp, CloseAtOnce };

    explicit PlainServer(Mode mode) : mode_(mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PlainServer() {
        // Shutting the listening socket down wakes the accept.
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    Text base() const { return Text("https://127.0.0.1:" + std::to_string(port_)); }
    int accepted() const { return accepted_.load(); }

  private:
    void serve() {
        for (;;) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            ++accepted_;
            if (mode_ == Mode::PlainHttp) {
                char hello[4096];
                (void)::recv(client, hello, sizeof hello, 0);
                static constexpr std::string_view kReply =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n"
                    "Connection: close\r\n\r\n{\"errCode\":0}";
                (void)::send(client, kReply.data(), kReply.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    Mode mode_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

TEST_F(NetworkFaults, TlsThatFailsCountsAsAFailedExchange) {
    PlainServer plain(PlainServer::Mode::PlainHttp);
    PlainServer closing(PlainServer::Mode::CloseAtOnce);
    struct Case {
        const char* name;
        Endpoint endpoint;
        const PlainServer* server;
        Requests requests;  // those that reached the shop
        Outcome outcome;
    };
    const Case cases[] = {
        {"page from a plain HTTP server", Endpoint::Page, &plain, {}, Outcome::Silent},
        {"page from a server that hangs up", Endpoint::Page, &closing, {}, Outcome::Silent},
        {"chat from a server that hangs up",
         Endpoint::Chat,
         &closing,
         {"page", "stock()", "affiliate"},
         Outcome::Announced},
        {"stock from a plain HTTP server", Endpoint::Stock, &plain, {"page", "chat"}, Outcome::OutOfStock},
        {"affiliate from a plain HTTP server",
         Endpoint::Affiliate,
         &plain,
         {"page", "chat", kStockV},
         Outcome::FellBack},
        {"affiliate from a server that hangs up",
         Endpoint::Affiliate,
         &closing,
         {"page", "chat", kStockV},
         Outcome::FellBack},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string product = id(n++);
        Endpoints hosts{base_, base_, base_, base_};
        const Text bad = c.server->base();
        switch (c.endpoint) {
            case Endpoint::Page:
                hosts.product = bad;
                break;
            case Endpoint::Chat:
                hosts.chat = bad;
                break;
            case Endpoint::Stock:
                hosts.stock = bad;
                break;
            case Endpoint::Affiliate:
                hosts.affiliate = bad;
                break;
        }
        // A monitor of its own for the case's hosts, with an engine of its own (its exit stops that).
        Monitor caseMonitor(MonitorSeams{makePlatformRequestEngine(), opener_, hosts, [] { return kNow; }});
        test::CheckBench::prepare(caseMonitor, window_, kArea);
        const int acceptedBefore = c.server->accepted();
        int32_t status = -1;
        EXPECT_TRUE(webRequest(monitor_.requests(), bad + "/", {.status = &status}).empty());
        EXPECT_EQ(status, 0);

        const Text logBefore = log();
        const size_t openedBefore = opener_->opened().size();
        EXPECT_EQ(checkOnly(caseMonitor, product), c.requests);
        EXPECT_EQ(c.server->accepted(), acceptedBefore + 2);  // our request and the check's
        // The fallback link is built on the product page's host, which is the shop here.
        expectOutcome(c.outcome, product, logBefore, openedBefore);
        caseMonitor.attachWindow(nullptr);
    }
}

TEST_F(NetworkFaults, ShopWhoseCertificateIsNotTrustedIsNeverAsked) {
    // No extra CA: the shop's own certificate authority is unknown to the client.
    setExtraCaFile("");
    int32_t status = -1;
    EXPECT_TRUE(webRequest(monitor_.requests(), urlOf(Endpoint::Page, id(0)), {.status = &status}).empty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(checkOnly(id(0)), Requests{});
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(opener_->opened().empty());

    // Trusted again, the same product is checked as usual.
    setExtraCaFile(shop_->caFile());
    EXPECT_EQ(checkOnly(id(0)), kAll);
    EXPECT_EQ(log(), inStockLine(id(0)));
}

// --- the whole program on the real window ----------------------------------------------------------

std::string threadName(const std::filesystem::path& task) {
    std::ifstream comm(task / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The names of the process's threads, one per line.
std::string threadNames() {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        names += threadName(entry.path()) + "\n";
    return names;
}

// The process's threads, except Qt's own: its thread pools, which it starts for its painting when it
// sees fit and retires after half a minute without work, and the thread of its desktop bus connection,
// which it starts with the first notification and keeps for the rest of the process.
size_t threadCount() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string name = threadName(entry.path());
        n += name != "Thread (pooled)" && name != "QDBusConnection";
    }
    return n;
}

// A thread that has told the monitor it is done still takes a moment to leave the process.
bool threadsDropTo(size_t count) {
    return test::eventually([&] { return threadCount() <= count; }) && threadCount() == count;
}

int occurrences(const QString& text, const QString& part) {
    return static_cast<int>(text.count(part));
}

TEST(FaultsOnTheWindow, FaultyProductsNeitherStallTheWindowNorStopTheOthers) {
    test::application();
    // The shop's clock: the page of 4001 is slower than the time-out until the test moves it on.
    std::atomic<int64_t> shopMs{0};
    test::ShopFixture shop(R"({"products":[
        {"id":"4001","title":"测试商品 慢页 大包装","stock":"无货",
         "faults":[{"endpoint":"page","kind":"delay","ms":45000,"until_s":5}]},
        {"id":"4002","title":"测试商品 断流 大包装","stock":"现货",
         "faults":[{"endpoint":"stock","kind":"reset"}]},
        {"id":"4003","title":"测试商品 拒绝 大包装","stock":"现货",
         "faults":[{"endpoint":"affiliate","kind":"http_error"}]},
        {"id":"4004","title":"测试商品 验证 大包装","stock":"现货",
         "faults":[{"endpoint":"chat","kind":"html"}]},
        {"id":"4101","title":"健康商品 一号 大包装","stock":"无货"},
        {"id":"4102","title":"健康商品 二号 大包装","stock":"现货"}]})",
                           [&shopMs](mockshop::Options& o) {
                               o.clock = [&shopMs] { return std::chrono::milliseconds(shopMs.load()); };
                           });
    const std::string& host = shop.host();
    auto opener = std::make_shared<RecordingOpener>();
    Monitor monitor(shop.seams(opener, [] { return LocalTime{2020, 2, 9, 14, 5, 0, 0}; }));

    test::WorkerCalls finished;
    MonitorOptions run;
    monitor.worker = [&monitor, &finished](int32_t line) {
        checkProduct(monitor, line);
        finished.record(line);
    };
    // Exit waits for a check that is still inside its time-out.
    run.exitGrace = 30s;
    size_t threadsBefore = 0;
    int64_t longestGapMs = 0;
    QString logText;
    bool drove = false;
    run.shown = [&](QtMainWindow& window) {
        QTimer::singleShot(0, window.widget(), [&] {
            monitor.announcements.stopTimerAndWait();
            monitor.announcements.onResetTimer();
            threadsBefore = threadCount();

            // The window thread's heartbeat: a blocked thread would miss its ticks for seconds.
            auto last = std::chrono::steady_clock::now();
            QTimer heartbeat;
            QObject::connect(&heartbeat, &QTimer::timeout, [&] {
                const auto now = std::chrono::steady_clock::now();
                longestGapMs = std::max<int64_t>(
                    longestGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
                last = now;
            });
            heartbeat.start(10);

            QWidget* root = window.widget();
            // A failed step returns here, and the window still closes.
            [&] {
                auto* ids = root->findChild<QPlainTextEdit*>(QStringLiteral("编辑框ID"));
                auto* log = root->findChild<QPlainTextEdit*>(QStringLiteral("编辑框日志"));
                auto* button = root->findChild<QPushButton*>(QStringLiteral("按钮1"));
                ASSERT_TRUE(ids && log && button);
                ids->setPlainText(QStringLiteral("4001\n4002\n4101\n4003\n4004\n4102"));
                QTest::mouseClick(button, Qt::LeftButton);

                // Once a second pass runs, the slow page of the first is long under way: later pages
                // of 4001 come at once.
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        int pages = 0;
                        for (const auto& r : shop.shop().requests())
                            pages += r.target == "/4101.html?dist=jd";
                        return pages >= 2;
                    },
                    30000));
                shopMs = 10000;
                // The slow check ends by its time-out, while the others go on pass after pass.
                ASSERT_TRUE(QTest::qWaitFor([&] { return finished.perLine()[1] >= 1; }, 40000));
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return occurrences(log->toPlainText(), QStringLiteral("4101:无货")) >= 3; },
                    30000));

                QTest::mouseClick(button, Qt::LeftButton);
                EXPECT_EQ(button->text(), QStringLiteral("开始监控"));
                logText = log->toPlainText();
                drove = true;
            }();
            heartbeat.stop();
            root->close();
        });
    };

    MonitorRun result = runMonitor(monitor, run);
    EXPECT_TRUE(drove);
    EXPECT_TRUE(result.allStopped);
    // Loops and workers are gone: the process has the threads it had before monitoring started.
    EXPECT_TRUE(threadsDropTo(threadsBefore)) << threadsBefore << " before, now:\n" << threadNames();
    std::printf("longest gap between the window's 10 ms heartbeats: %lld ms\n",
                static_cast<long long>(longestGapMs));
    EXPECT_LT(longestGapMs, 1000);

    // The healthy products got their lines; the faulty ones theirs: a reset stock reply is out of
    // stock, a refused affiliate link falls back to the page, a chat check answered in HTML still
    // leads to the stock (with no vendor) and the announcement.
    const QString time = QStringLiteral("2020年2月9日14时5分");
    // A line has one check in flight at a time and the memory is not cleared during the test, so each
    // product in stock is announced exactly once.
    EXPECT_EQ(occurrences(logText, time + QStringLiteral("4102:有货")), 1) << logText.toStdString();
    EXPECT_GE(occurrences(logText, time + QStringLiteral("4002:无货")), 1);
    EXPECT_EQ(occurrences(logText, time + QStringLiteral("4003:有货")), 1);
    EXPECT_EQ(occurrences(logText, time + QStringLiteral("4004:有货")), 1);
    EXPECT_EQ(occurrences(logText, QStringLiteral("4002:有货")), 0);
    std::vector<std::string> opened = opener->opened();
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://" + host + "/4003.html", "https://" + host + "/u/4004",
                                        "https://" + host + "/u/4102"}));

    monitor.releaseGlobals();
}

}  // namespace
}  // namespace jdsm
