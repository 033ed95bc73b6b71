#pragma once
// The program's exit end to end, as the desktop runs it: a test starts its own binary again as a child
// process, which runs the composition root with the platform's engine, opener and window, endpoints
// from the environment (pointed at the simulated shop), drives the window like a user (start, wait
// for log lines, close while checks still wait on the shop) and returns from main, through the C
// runtime's teardown, as the program does. The parent test checks that the child ended with status 0
// and came back from the normal path (runProgram ends at once instead when exit gave up on a check).
//
// The same case on each platform; each test program instantiates the suite with its driver and hands
// its main to testMain:
//
//     INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ProgramExit, QtProgramDriver);
//     int main(int argc, char** argv) { return testMain<QtProgramDriver>(argc, argv); }
//
// A driver is a class with
//     static std::function<void()> drive(MonitorOptions& options, Clock::time_point& closedAt);
//                        in the child: sets `shown` to start monitoring the way a user does once the
//                        window shows and to close it, noting when, once the quick products have been
//                        logged; returns what to do after the run (join what it started)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "app/MonitorApp.h"
#include "app/Program.h"
#include "app/tests/ChildProcess.h"
#include "app/tests/ShopFixture.h"
#include "tools/testing/EnvironmentVariable.h"

namespace jdsm::test::program_exit {

// The argument that makes the test binary the program.
inline constexpr std::string_view kChildFlag = "--run-program";
// What the child says once main is about to return normally.
inline constexpr std::string_view kReturned = "program returned 0";
inline constexpr std::string_view kAllJoined = "threads left unjoined: 0";

// Products that answer at once (out of stock) and products whose page never comes in time: at the
// close, checks of the latter still wait on the shop. Few of them: the exit is under test here, and
// Wine's TLS layer now and then crashes a process that opens many connections at once (README).
inline constexpr int kQuick = 10;
inline constexpr int kStuck = 10;
inline constexpr char kScenario[] = R"({"products":[
    {"id":"200000000001","count":10,"title":"测试商品 标准装","stock":"无货"},
    {"id":"300000000001","count":10,"title":"测试商品 礼盒装","stock":"无货",
     "faults":[{"endpoint":"page","kind":"delay","ms":60000}]}]})";

// The ID box's text: the quick products, then the stuck ones.
inline std::string productIds() {
    std::string ids;
    for (int i = 0; i < kQuick; ++i)
        ids += (ids.empty() ? "" : "\r\n") + std::to_string(200000000001LL + i);
    for (int i = 0; i < kStuck; ++i)
        ids += "\r\n" + std::to_string(300000000001LL + i);
    return ids;
}

inline int64_t lineCount(const Text& log) {
    int64_t n = 0;
    for (size_t at = log.view().find("\r\n"); at != std::string_view::npos;
         at = log.view().find("\r\n", at + 2))
        ++n;
    return n;
}

using Clock = std::chrono::steady_clock;

// Whether the log shows a line for each of the quick products; the driver says so when it closes the
// window without them.
inline bool quickProductsLogged(PlatformWindow& window) {
    return lineCount(window.controlText(Control::LogBox)) >= kQuick;
}
inline void sayNotLoggedInTime() {
    std::printf("the quick products were not logged in time\n");
}

// The child: the program with the platform's parts; `drive` sets MonitorOptions::shown.
template <typename Drive>
int runProgramAsChild(int argc, char** argv, Drive drive) {
    Clock::time_point closedAt;
    const int code = runPreparedProgram(argc, argv, [&](Monitor& monitor, MonitorOptions& options) {
        return [&monitor, &closedAt, finish = drive(options, closedAt)](int runCode) {
            // Reached only when exit did not give up on a check.
            const auto took = Clock::now() - closedAt;
            finish();
            std::printf(
                "runProgram returned %d, %lld ms after the close; %s%d\n", runCode,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                "threads left unjoined: ", monitor.activities().unjoined());
            std::fflush(stdout);
        };
    });
    // The monitor and its engine are gone: what remains is the C runtime's teardown.
    std::printf("program returned %d\n", code);
    std::fflush(stdout);
    return code;
}

// Requests the shop saw for the products that never answer: checks were waiting on it at the close.
inline size_t stuckRequests(ShopHandle& shop) {
    size_t n = 0;
    for (const auto& request : shop.requests())
        n += request.target.rfind("/3000", 0) == 0;
    return n;
}

// The child ended through the program's normal path, with every thread joined, while checks were
// waiting on the shop.
inline void expectAnOrderlyEnd(const ChildRun& run, ShopHandle& shop) {
    std::printf("%s", run.output.c_str());
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.output, ::testing::HasSubstr(std::string(kAllJoined)));
    EXPECT_THAT(run.output, ::testing::HasSubstr(std::string(kReturned)));
    EXPECT_GT(stuckRequests(shop), 0u);
}

// The parent: points the child at the shop through the environment it inherits, and keeps it away from
// the user's remembered window.
class ChildEnvironment {
  public:
    explicit ChildEnvironment(ShopFixture& shop)
        : product_("JDSM_PRODUCT_HOST", shop.host()),
          chat_("JDSM_CHAT_HOST", shop.host()),
          stock_("JDSM_STOCK_HOST", shop.host()),
          affiliate_("JDSM_AFFILIATE_HOST", shop.host()),
          ca_("JDSM_CA_FILE", shop.shop().caFile()),
          noSavedState_(kNoSavedStateVariable, "1") {}

  private:
    EnvironmentVariable product_, chat_, stock_, affiliate_, ca_, noSavedState_;
};

template <typename Driver>
class ProgramExit : public ::testing::Test {};

TYPED_TEST_SUITE_P(ProgramExit);

TYPED_TEST_P(ProgramExit, ClosingWithChecksWaitingOnTheShopEndsThroughTheNormalPath) {
    ShopFixture shop(kScenario);
    ChildEnvironment environment(shop);
    expectAnOrderlyEnd(runChild(kChildFlag), shop.shop());
}

REGISTER_TYPED_TEST_SUITE_P(ProgramExit, ClosingWithChecksWaitingOnTheShopEndsThroughTheNormalPath);

// The test binary's main: the program when started as the child, the tests otherwise.
template <typename Driver>
int testMain(int argc, char** argv) {
    if (argc > 1 && argv[1] == kChildFlag) return runProgramAsChild(argc, argv, Driver::drive);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace jdsm::test::program_exit
