#pragma once
// Closing the window while a thousand products are being checked against a shop that does not answer:
// the program must end at once, without waiting for the shop, and without a late log line or browser
// window from a check that exit cut short. The same cases on each platform's window; each test program
// instantiates the suite with its driver:
//
//     INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ExitUnderLoad, QtLoadDriver);
//
// A driver is a class with
//     void setUp();                             before the monitor is made (on the test's thread)
//     std::chrono::milliseconds exitGrace;      how long the run's exit waits for its checks
//     std::chrono::milliseconds exitBound;      the most that exit may take, as exitTook measures it
//     std::function<void(PlatformWindow&)> startThenCloseWhen(Monitor& monitor,
//                                                             std::function<bool()> stuck);
//                                               the `shown` option of a run that starts monitoring the
//                                               way a user does and closes the window once `stuck`
//                                               holds (asked from one thread only)
//     bool closing(const Monitor& monitor) const;
//                                               whether the window has taken the close: a log line or a
//                                               link opened from then on is late (asked from any thread)
//     void finish();                            after the run: joins what it started
//     Clock::time_point closedAt() const;
//                                               when the driver closed the window
//     Clock::duration exitTook(Clock::time_point returned) const;
//                                               how long exit took, from where the platform's driver sees
//                                               it begin; `returned`: when the run returned

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/Monitor.h"
#include "app/MonitorApp.h"
#include "app/UrlOpener.h"
#include "app/WorkerPool.h"
#include "app/tests/ShopFixture.h"

namespace jdsm::test::exit_under_load {

using Clock = std::chrono::steady_clock;

// Counts the links opened once `late` holds.
class LateLinkCounter : public UrlOpener {
  public:
    explicit LateLinkCounter(std::function<bool()> late) : late_(std::move(late)) {}
    void openUrl(const Text&) override {
        if (late_()) ++opened;
    }
    std::atomic<int> opened{0};

  private:
    std::function<bool()> late_;
};

// Where the checks of a thousand products get stuck.
struct StuckAt {
    const char* stock;
    const char* fault;
    // Requests the shop has seen once the checks it holds fill every worker the pool may have (a slow
    // machine may add a retry on a connection the shop closed meanwhile).
    size_t requestsWhenStuck;
};

template <typename Driver>
class ExitUnderLoad : public ::testing::Test {
  protected:
    void SetUp() override { driver.setUp(); }

    void closeWhileStuck(const StuckAt& at) {
        ShopFixture shopFixture(
            std::string(
                R"({"products":[{"id":"100000000001","count":1000,"title":"测试商品 标准装","stock":")") +
            at.stock + R"(","faults":[)" + at.fault + "]}]}");
        ShopHandle& shop = shopFixture.shop();
        std::atomic<const Monitor*> watched{nullptr};
        const auto late = [&] {
            const Monitor* m = watched.load();
            return m && driver.closing(*m);
        };
        auto opener = std::make_shared<LateLinkCounter>(late);
        // Each log line and each reply told to the health tracker asks for the time once: counting the
        // asks from the close counts late lines. (On a slow machine the first affiliate request may time
        // out before the close, and its check then rightly opens the product page and logs it.)
        std::atomic<int> linesAfterClose{0};
        Monitor monitor(shopFixture.seams(opener, [&] {
            if (late()) ++linesAfterClose;
            return LocalTime{2020, 2, 9, 14, 5, 0, 0};
        }));
        watched = &monitor;

        std::string ids;
        for (int i = 0; i < 1000; ++i)
            ids += (i ? "\r\n" : "") + std::to_string(100000000001LL + i);

        size_t requestsAtClose = 0;
        MonitorOptions options;
        options.exitGrace = driver.exitGrace;
        auto startThenClose = driver.startThenCloseWhen(monitor, [&] {
            requestsAtClose = shop.requests().size();
            return requestsAtClose >= at.requestsWhenStuck;
        });
        options.shown = [&](PlatformWindow& window) {
            window.setControlText(Control::IdBox, Text(ids));
            startThenClose(window);
        };
        MonitorRun run = runMonitor(monitor, options);
        const auto returned = Clock::now();
        driver.finish();
        const auto exitTook = driver.exitTook(returned);
        const auto ms = [](Clock::duration d) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        std::printf("after %zu requests: exit took %lld ms; the run returned %lld ms after the close\n",
                    requestsAtClose, ms(exitTook), ms(returned - driver.closedAt()));

        EXPECT_TRUE(run.allStopped);
        EXPECT_LT(exitTook, driver.exitBound) << ms(exitTook) << " ms";
        EXPECT_GE(requestsAtClose, at.requestsWhenStuck);
        EXPECT_EQ(monitor.activities().running(), 0);
        EXPECT_EQ(monitor.workers().counts().threads, 0);
        // The cut-short checks neither logged nor opened anything.
        EXPECT_EQ(linesAfterClose.load(), 0);
        EXPECT_EQ(opener->opened.load(), 0);

        monitor.releaseGlobals();
    }

    Driver driver;
};

TYPED_TEST_SUITE_P(ExitUnderLoad);

// Every product page takes a minute: each check blocks in its first request.
TYPED_TEST_P(ExitUnderLoad, ClosingWithAThousandChecksWaitingForPagesEndsAtOnce) {
    this->closeWhileStuck(
        {"无货", R"({"endpoint":"page","kind":"delay","ms":60000})", WorkerPool::kDefaultThreads});
}

// Every product is in stock and the affiliate link takes a minute: one check blocks in that request and
// the others queue up for their turn at the affiliate service, each after three requests. Closed once
// sixteen wait.
TYPED_TEST_P(ExitUnderLoad, ClosingWithAThousandChecksWaitingForAffiliateLinksEndsAtOnce) {
    this->closeWhileStuck({"现货", R"({"endpoint":"affiliate","kind":"delay","ms":60000})", 3 * 17 + 1});
}

REGISTER_TYPED_TEST_SUITE_P(ExitUnderLoad, ClosingWithAThousandChecksWaitingForPagesEndsAtOnce,
                            ClosingWithAThousandChecksWaitingForAffiliateLinksEndsAtOnce);

}  // namespace jdsm::test::exit_under_load
