#pragma once
// The fixture of the network-fault tests: a monitor on a fake window checking products of the
// simulated shop, one fault per case, and what a check's requests and outcome should be.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Monitor.h"
#include "app/ProductCheck.h"
#include "app/tests/ShopFixture.h"
#include "app/tests/TextHelpers.h"
#include "app/tests/WaitClock.h"
#include "app/tests/Waiting.h"
#include "http/WebRequest.h"

namespace jdsm::faults {

using mockshop::Endpoint;
using mockshop::FaultKind;

using test::inStockLine;
using test::outOfStockLine;
using test::RecordingOpener;

inline constexpr char kArea[] = "1_72_2799_0";
inline constexpr char kVendor[] = "1000555";
// Just over the client's body limit of 32 MiB.
inline constexpr size_t kOverLimit = (size_t{32} << 20) + (size_t{1} << 20);

// Products 3000 and up are all in stock with the same vendor; each case gives one of them its fault.
inline std::string scenario(int count) {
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

    // The shop's waits on a clock of the test's: a refusal among the faults holds its endpoint until the
    // test moves the clock on.
    test::WaitClock waitClock_;
    test::CheckBench bench_{scenario(40), kArea, waitClock_.seams()};
    test::ShopHandle* shop_ = &bench_.shop.shop();
    const std::string host_ = bench_.shop.host();
    const Text base_ = bench_.shop.base();
    const std::shared_ptr<RecordingOpener> opener_ = bench_.opener;
    test::FakeWindow& window_ = bench_.window;
    Monitor& monitor_ = bench_.monitor;
};

using Requests = std::vector<std::string>;
inline const std::string kStockV = std::string("stock(") + kVendor + ")";
inline const Requests kPageOnly{"page"};
inline const Requests kToStock{"page", "chat", kStockV};
inline const Requests kAll{"page", "chat", kStockV, "affiliate"};
inline const Requests kAllNoVendor{"page", "chat", "stock()", "affiliate"};

}  // namespace jdsm::faults
