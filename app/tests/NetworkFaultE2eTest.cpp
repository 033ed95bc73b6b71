// The product check when the network or the shop misbehaves: slow, cut-off, oversized and malformed
// replies, HTML where JSON is due, and TLS that fails. Every such failure must end the stage it hits
// the way the check's failure rules say (no trace for the page, out of stock for the stock reply, the
// plain product page for the affiliate link) and nothing else. These run wherever the monitor builds,
// against a shop in the process or a running mock-shop; NetworkFaultLinuxE2eTest.cpp has the cases
// that need servers only Linux runs in the test process.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/NetworkFaults.h"
#include "http/HttpSettings.h"

namespace jdsm::faults {
namespace {

using namespace std::chrono_literals;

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
        // An HTML page where JSON is due backs its endpoint off; the next case starts after the wait.
        waitClock_.advance(ShopWaits::kLongestWait);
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

}  // namespace
}  // namespace jdsm::faults
