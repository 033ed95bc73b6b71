// Closing the Win32 window while a thousand products are being checked against a shop that does not
// answer (the mock-shop running beside Wine): as ExitUnderLoadE2eTest.cpp on the Qt window, the program
// must end at once, without waiting for the shop, and without a late log line or browser window from a
// check that exit cut short. A driver thread plays the user (Win32Driving.h).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "app/Monitor.h"
#include "app/MonitorApp.h"
#include "app/WorkerPool.h"
#include "app/tests/ShopFixture.h"
#include "app/tests/Waiting.h"
#include "app/tests/Win32Driving.h"

namespace jdsm {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kExitBound = 2s;

// Counts the links opened once exit has begun.
class CountingOpener : public UrlOpener {
  public:
    explicit CountingOpener(std::function<bool()> exiting) : exiting_(std::move(exiting)) {}
    void openUrl(const Text&) override {
        if (exiting_()) ++openedAfterClose;
    }
    std::atomic<int> openedAfterClose{0};

  private:
    std::function<bool()> exiting_;
};

struct Case {
    const char* name;
    const char* stock;
    const char* fault;
    size_t requestsWhenStuck;  // the shop's requests once the checks it holds fill the worker pool
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The same two cases as on the Qt window: every page takes a minute, or every affiliate link does.
const Case kPageNeverComes{"page", "无货", R"({"endpoint":"page","kind":"delay","ms":60000})",
                           WorkerPool::kDefaultThreads};
const Case kAffiliateNeverComes{"affiliate", "现货", R"({"endpoint":"affiliate","kind":"delay","ms":60000})",
                                3 * 17 + 1};

class Win32ExitUnderLoad : public ::testing::TestWithParam<Case> {};

TEST_P(Win32ExitUnderLoad, ClosingWithAThousandChecksWaitingOnTheShopEndsAtOnce) {
    const Case& c = GetParam();
    test::ShopFixture shopFixture(
        std::string(R"({"products":[{"id":"100000000001","count":1000,"title":"测试商品 标准装","stock":")") +
        c.stock + R"(","faults":[)" + c.fault + "]}]}");
    test::ShopHandle& shop = shopFixture.shop();
    // Late work is counted from the moment the window takes the close, not from the moment the driver
    // posts it: until the window thread gets to it, checks rightly go on, and the posted message waits
    // behind their log lines.
    std::atomic<Monitor*> watched{nullptr};
    const auto exiting = [&watched] {
        const Monitor* m = watched.load();
        return m && m->exitBegun();
    };
    auto opener = std::make_shared<CountingOpener>(exiting);
    // Each log line and each reply told to the health tracker asks for the time once.
    std::atomic<int> linesAfterClose{0};
    Monitor monitor(shopFixture.seams(opener, [&] {
        if (exiting()) ++linesAfterClose;
        return LocalTime{2020, 2, 9, 14, 5, 0, 0};
    }));
    watched = &monitor;

    std::string ids;
    for (int i = 0; i < 1000; ++i)
        ids += (i ? "\r\n" : "") + std::to_string(100000000001LL + i);

    Clock::time_point closedAt;
    Clock::time_point exitBegan;
    Clock::time_point checksEnded;
    size_t requestsAtClose = 0;
    std::thread driver;
    MonitorOptions options;
    // Under Wine on a loaded machine the failures that stop() hands to hundreds of waiting checks have
    // been seen to take more than the program's 1.5 s grace to reach them all; the program's own wait
    // is stretched here as under ThreadSanitizer on Linux, and the bound below still holds from the
    // start of exit.
    options.exitGrace = 4s;
    options.shown = [&](Win32MainWindow& window) {
        window.setControlText(Control::IdBox, Text(ids));
        driver = std::thread([&] {
            test::click(window.handle(Control::ToggleButton));
            // Close once the checks the shop holds fill every worker the pool may have.
            EXPECT_TRUE(test::eventually([&] {
                requestsAtClose = shop.requests().size();
                return requestsAtClose >= c.requestsWhenStuck;
            }));
            closedAt = Clock::now();
            test::close(window.handle(Control::MainWindow));
            // Exit begins once the window is gone and its message loop has ended. Under Wine without a
            // window manager destroying a shown window alone takes about 2 s (Wine waits for a manager
            // to answer), so the bound is held from there: from the start of exit until every check and
            // worker is gone.
            EXPECT_TRUE(test::eventually(exiting));
            exitBegan = Clock::now();
            EXPECT_TRUE(test::eventually([&] {
                return monitor.activities().running() == 0 && monitor.workers().counts().threads == 0;
            }));
            checksEnded = Clock::now();
        });
    };
    MonitorRun run = runMonitor(monitor, options);
    const auto exitTook = Clock::now() - closedAt;
    driver.join();
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf(
        "after %zu requests: exit began %lld ms after the close, checks and workers were gone %lld ms "
        "later, runMonitor returned %lld ms after the close\n",
        requestsAtClose, ms(exitBegan - closedAt), ms(checksEnded - exitBegan), ms(exitTook));

    EXPECT_TRUE(run.allStopped);
    EXPECT_LT(checksEnded - exitBegan, kExitBound) << ms(checksEnded - exitBegan) << " ms";
    EXPECT_GE(requestsAtClose, c.requestsWhenStuck);
    EXPECT_EQ(monitor.activities().running(), 0);
    EXPECT_EQ(monitor.workers().counts().threads, 0);
    EXPECT_EQ(linesAfterClose.load(), 0);
    EXPECT_EQ(opener->openedAfterClose.load(), 0);

    monitor.releaseGlobals();
}

INSTANTIATE_TEST_SUITE_P(Stuck, Win32ExitUnderLoad, ::testing::Values(kPageNeverComes, kAffiliateNeverComes),
                         [](const ::testing::TestParamInfo<Case>& tested) {
                             return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace jdsm
