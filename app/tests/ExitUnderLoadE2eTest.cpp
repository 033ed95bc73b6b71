// Closing the window while a thousand products are being checked against a shop that does not answer:
// the program must end at once, without waiting for the shop, and without a late log line or browser
// window from a check that exit cut short.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <ostream>

#include "app/Monitor.h"
#include "app/MonitorApp.h"
#include "app/ProductCheck.h"
#include "app/tests/QtApplication.h"
#include "app/tests/ShopFixture.h"

namespace jdsm {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts the links opened once the window has begun to close.
class CountingOpener : public UrlOpener {
  public:
    explicit CountingOpener(const std::atomic<bool>& closing) : closing_(closing) {}
    void openUrl(const Text&) override {
        if (closing_.load()) ++openedAfterClose;
    }
    std::atomic<int> openedAfterClose{0};

  private:
    const std::atomic<bool>& closing_;
};

// The two-second bound on exit holds for the program as built; ThreadSanitizer runs TLS handshakes many
// times slower, and a handshake under way finishes before its transfer notices the stop, so there the
// program's own wait for its workers is stretched to match.
#if defined(__SANITIZE_THREAD__)
constexpr auto kExitBound = 5s;
constexpr std::chrono::milliseconds kExitGrace = 4s;
#else
constexpr auto kExitBound = 2s;
const std::chrono::milliseconds kExitGrace = MonitorOptions{}.exitGrace;
#endif

struct Case {
    const char* name;
    const char* stock;
    const char* fault;
    // Requests the shop has seen once every thread of the pool is stuck (a slow machine may add a
    // retry on a connection the shop closed meanwhile).
    size_t requestsWhenStuck;
};

// Test listings name the case rather than dump its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Every product page takes a minute: each check blocks in its first request.
const Case kPageNeverComes{"page", "无货", R"({"endpoint":"page","kind":"delay","ms":60000})",
                           WorkerPool::kDefaultThreads};
// Every product is in stock and the affiliate link takes a minute: one check blocks in that request
// and the others queue up for their turn at the affiliate service, each after three requests. Closed
// once sixteen wait.
const Case kAffiliateNeverComes{"affiliate", "现货", R"({"endpoint":"affiliate","kind":"delay","ms":60000})",
                                3 * 17 + 1};

class ExitUnderLoad : public ::testing::TestWithParam<Case> {};

TEST_P(ExitUnderLoad, ClosingWithAThousandChecksWaitingOnTheShopEndsAtOnce) {
    const Case& c = GetParam();
    test::application();
    test::ShopFixture shopFixture(
        std::string(R"({"products":[{"id":"100000000001","count":1000,"title":"测试商品 标准装","stock":")") +
        c.stock + R"(","faults":[)" + c.fault + "]}]}");
    test::ShopHandle& shop = shopFixture.shop();
    std::atomic<bool> closing{false};
    auto opener = std::make_shared<CountingOpener>(closing);
    // Each log line asks for the time once: counting the asks after the close counts late lines. (On
    // a slow machine the first affiliate request may time out before the close, and its check then
    // rightly opens the product page and logs it.)
    std::atomic<int> linesAfterClose{0};
    Monitor monitor(shopFixture.seams(opener, [&] {
        if (closing.load()) ++linesAfterClose;
        return LocalTime{2020, 2, 9, 14, 5, 0, 0};
    }));

    std::string ids;
    for (int i = 0; i < 1000; ++i)
        ids += (i ? "\r\n" : "") + std::to_string(100000000001LL + i);

    Clock::time_point closedAt;
    size_t requestsAtClose = 0;
    MonitorOptions options;
    options.exitGrace = kExitGrace;
    options.shown = [&](QtMainWindow& window) {
        window.setControlText(Control::IdBox, Text(ids));
        QTimer::singleShot(0, window.widget(), [&window] {
            QTest::mouseClick(window.widget()->findChild<QPushButton*>(QStringLiteral("按钮1")),
                              Qt::LeftButton);
        });
        // Close once every worker thread the pool may have is waiting on the shop.
        auto* poll = new QTimer(window.widget());
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            requestsAtClose = shop.requests().size();
            if (requestsAtClose < c.requestsWhenStuck) return;
            poll->stop();
            closing.store(true);
            closedAt = Clock::now();
            window.widget()->close();
        });
        poll->start(10);
    };
    MonitorRun run = runMonitor(monitor, options);
    const auto exitTook = Clock::now() - closedAt;
    std::printf(
        "exit took %lld ms after %zu requests\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(exitTook).count()),
        requestsAtClose);

    EXPECT_TRUE(run.allStopped);
    EXPECT_LT(exitTook, kExitBound) << std::chrono::duration_cast<std::chrono::milliseconds>(exitTook).count()
                                    << " ms";
    EXPECT_GE(requestsAtClose, c.requestsWhenStuck);
    EXPECT_EQ(monitor.activities().running(), 0);
    EXPECT_EQ(monitor.workers().counts().threads, 0);
    // The cut-short checks neither logged nor opened anything.
    EXPECT_EQ(linesAfterClose.load(), 0);
    EXPECT_EQ(opener->openedAfterClose.load(), 0);

    monitor.releaseGlobals();
}

INSTANTIATE_TEST_SUITE_P(Stuck, ExitUnderLoad, ::testing::Values(kPageNeverComes, kAffiliateNeverComes),
                         [](const ::testing::TestParamInfo<Case>& tested) {
                             return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace jdsm
