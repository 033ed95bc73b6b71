// One announcement per product however many checks of it end in stock together: the same product on
// two lines, checked at once on two threads (as the engines' callback threads run checks), opens one
// link, logs one line and raises one notification.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Monitor.h"
#include "app/ProductCheck.h"
#include "app/tests/FakeWindow.h"
#include "app/tests/TextHelpers.h"
#include "app/tests/Waiting.h"

namespace jdsm {
namespace {

using test::local;

// A shop answered from canned replies on the thread that sends: each check then runs whole on the
// thread that started it.
class CannedRequest : public RequestObject {
  public:
    bool setTimeouts(int32_t, int32_t, int32_t, int32_t) override { return true; }
    bool setProxy(std::string_view) override { return true; }
    bool open(std::string_view, std::string_view url) override {
        url_ = url;
        return true;
    }
    bool disableRedirects() override { return true; }
    bool setAcceptInvalidCertificates(bool) override { return true; }
    bool setCredentials(std::string_view, std::string_view, CredentialsTarget) override { return true; }
    bool setRequestHeader(std::string_view, std::string_view) override { return true; }
    bool send(std::string_view) override { return answer(); }
    bool send(const Bytes&) override { return answer(); }
    Bytes takeResponseBody() override { return std::exchange(body_, {}); }
    Text allResponseHeaders() override { return {}; }
    int32_t status() override { return body_.empty() ? 0 : 200; }

  private:
    bool answer() {
        std::string reply;
        if (url_.find(".html?dist=jd") != std::string::npos) {
            reply = local("<title>测试商品 二号【行情】-京东</title> cat: [652,12345,12347],").str();
        } else if (url_.find("/api/checkChat?") != std::string::npos) {
            reply = R"(jQuery1234567({"venderId":1000124}))";
        } else if (url_.find("/stock?") != std::string::npos) {
            reply = R"(jQuery1234567({"stock":{"StockStateName":"\u73b0\u8d27","jdPrice":{"p":"99.00"}}}))";
        } else if (url_.find("/cps/zl?") != std::string::npos) {
            reply = R"({"errCode":"0","skuInfos":[{"unionUrl":"https://shop.invalid/u/1002"}]})";
        }
        body_.assign(reply.begin(), reply.end());
        return !reply.empty();
    }
    std::string url_;
    Bytes body_;
};

class CannedEngine : public RequestEngine {
  public:
    std::unique_ptr<RequestObject> makeRequest() override { return std::make_unique<CannedRequest>(); }
    void stop() override {}
    void resume() override {}
    ConnectionCounts counts() const override { return {}; }
    void closeIdleConnections() override {}
    void setExchangeObserver(ExchangeObserver) override {}
};

// A browser whose first link is held until a second link arrives or another check has ended: of two
// checks that both reach the announcement, the second then meets the first one half-way through it.
class HoldingOpener : public UrlOpener {
  public:
    void openUrl(const Text& url) override {
        std::unique_lock lock(lock_);
        opened_.push_back(url.str());
        changed_.notify_all();
        if (opened_.size() == 1) {
            changed_.wait_for(lock, test::kPatience, [this] { return opened_.size() > 1 || ended_ > 0; });
        }
    }
    void checkEnded() {
        std::lock_guard lock(lock_);
        ++ended_;
        changed_.notify_all();
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(lock_);
        return opened_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> opened_;
    int ended_ = 0;
};

TEST(AnnounceOnce, TheSameProductOnTwoLinesCheckedAtOnceIsAnnouncedOnce) {
    const auto opener = std::make_shared<HoldingOpener>();
    test::FakeWindow window;
    Monitor monitor({.requests = std::make_shared<CannedEngine>(),
                     .opener = opener,
                     .endpoints = Endpoints::allAt("shop.invalid"),
                     .clock = [] { return test::kNow; }});
    monitor.attachWindow(&window);
    monitor.onWindowCreated();
    // The reset timer's first clearing comes at once; the test must not meet it half-way.
    monitor.announcements.stopTimerAndWait();
    // The second line is the same product as pasted with blanks around it.
    window.setControlText(Control::IdBox, "1002\r\n 1002\t");

    // Both lines checked at once, each on a thread of its own.
    const auto checkBothLines = [&] {
        std::vector<std::thread> checks;
        for (int32_t line : {1, 2}) {
            checks.emplace_back([&, line] {
                checkProduct(monitor, line);
                opener->checkEnded();
            });
        }
        for (auto& check : checks)
            check.join();
    };
    checkBothLines();

    EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://shop.invalid/u/1002"});
    EXPECT_EQ(window.controlText(Control::LogBox), test::inStockLine("1002"));
    EXPECT_EQ(window.notifications().size(), 1u);

    // After the memory is cleared the product is announced again, once.
    monitor.announcements.onResetTimer();
    checkBothLines();
    EXPECT_EQ(opener->opened().size(), 2u);
    EXPECT_EQ(window.controlText(Control::LogBox), test::inStockLine("1002") + test::inStockLine("1002"));

    EXPECT_TRUE(monitor.stop(std::chrono::steady_clock::now() + test::kPatience));
    monitor.releaseGlobals();
}

}  // namespace
}  // namespace jdsm
