// The window handlers and the announcement memory against a fake window.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/Monitor.h"
#include "app/tests/FakeWindow.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"

namespace jdsm {
namespace {

using test::FakeWindow;
using test::local;

// Each test gets a window attached before any handler runs, passes that wait at the gate, and the
// start caption on the toggle, because the toggle handler decides by that caption.
class Handlers : public ::testing::Test {
  protected:
    void SetUp() override {
        monitor.attachWindow(&window);
        monitor.passWait = gate.asPassWait(monitor);
        window.setControlText(Control::ToggleButton, captionStart());
    }
    // The gate is opened before stop so that a pass held there can finish; otherwise stop would
    // spend its whole patience waiting and fail.
    void TearDown() override {
        gate.open();
        EXPECT_TRUE(monitor.stop(std::chrono::steady_clock::now() + test::kPatience));
        monitor.releaseGlobals();
    }

    // Members are destroyed in reverse order, so the monitor goes first and the window it points
    // to outlives it.
    FakeWindow window;
    test::PassGate gate;
    Monitor monitor{test::offlineSeams()};
};

TEST_F(Handlers, GlobalsStartEmptyAndStopped) {
    Monitor& g = monitor;
    EXPECT_EQ(g.gMonitoring.load(), 0);
    EXPECT_EQ(g.gAreaCode.load(), "");
    EXPECT_EQ(g.gClientCookie.load(), "");
    EXPECT_TRUE(g.ProvinceNames.empty());
    EXPECT_TRUE(g.AreaCodes.empty());
    EXPECT_FALSE(g.announcements.created());
    EXPECT_EQ(g.announcements.timerPeriod(), 0);
}

TEST_F(Handlers, WindowCreatedFillsTheListSelectsTheFirstAndCaptionsTheWindow) {
    monitor.onWindowCreated();
    Monitor& g = monitor;

    // 31 provinces, each with its own area code at the same index, so AreaCodes[9] belongs to
    // ProvinceNames[9].
    ASSERT_EQ(g.ProvinceNames.size(), 31u);
    ASSERT_EQ(g.AreaCodes.size(), 31u);
    EXPECT_EQ(window.items(), g.ProvinceNames);
    EXPECT_EQ(g.ProvinceNames.front(), "\xB1\xB1\xBE\xA9");  // 北京
    EXPECT_EQ(g.ProvinceNames[9], local("黑龙江"));
    EXPECT_EQ(g.AreaCodes[9], "10_727_728_10680");
    EXPECT_EQ(g.ProvinceNames.back(), local("新疆"));
    EXPECT_EQ(g.AreaCodes.back(), "31_2652_36685_52685");
    for (size_t i = 0; i < g.AreaCodes.size(); ++i) {
        // Each area code starts with its row number.
        EXPECT_EQ(split(g.AreaCodes[i], "_").front(), numberToText(static_cast<int32_t>(i + 1)));
    }

    // The selection shows the first province, but no pick happened: the area stays empty.
    EXPECT_EQ(window.controlText(Control::ProvinceBox), local("北京"));
    EXPECT_EQ(g.gAreaCode.load(), "");

    // Window creation sets a fixed cookie of 189 characters; the race test below relies on that
    // length.
    EXPECT_EQ(g.gClientCookie.load(), kFixedClientCookie);
    EXPECT_EQ(g.gClientCookie.load().length(), 189);
    EXPECT_EQ(window.controlText(Control::MainWindow), "jd-stock-monitor");

    // The calls in order: 31 province items and a selection of item 0, six interval items and
    // their selection, then the caption, which name reports as "window" because the main window
    // has no object name.
    std::vector<std::string> expected(31, "addListItem 组合框地址");
    expected.push_back("setCurrentSelection 组合框地址 0");
    expected.insert(expected.end(), 6, "addListItem 组合框间隔");
    expected.push_back("setCurrentSelection 组合框间隔 0");
    expected.push_back("setControlText window");
    auto calls = window.calls();
    calls.erase(calls.begin());  // the fixture's caption
    EXPECT_EQ(calls, expected);

    EXPECT_TRUE(g.announcements.created());
    // Window creation also creates the announcement memory with a 60000 ms timer.
    EXPECT_EQ(g.announcements.timerPeriod(), 60000);
}

TEST_F(Handlers, ProvincePickStoresItsAreaCode) {
    monitor.onWindowCreated();
    Monitor& g = monitor;
    struct Pick {
        int32_t index;
        const char* areaCode;
    };
    // Item 1 twice shows that a repeated pick keeps the same code; 0 and 30 are the first and last
    // of the 31.
    const Pick picks[] = {{1, "2_2815_51975_0"},
                          {1, "2_2815_51975_0"},
                          {0, "1_72_2799_0"},
                          {30, "31_2652_36685_52685"},
                          {18, "19_1601_3633_0"}};
    for (const Pick& pick : picks) {
        window.pick(pick.index);
        monitor.onProvinceSelected();
        EXPECT_EQ(g.gAreaCode.load(), pick.areaCode) << "item " << pick.index;
    }

    // A text that names no province leaves the area as it was.
    window.setControlText(Control::ProvinceBox, local("台湾"));
    monitor.onProvinceSelected();
    // Still the code of item 18, the last pick that named a province.
    EXPECT_EQ(g.gAreaCode.load(), "19_1601_3633_0");
}

// Three readers load both values while the loop replaces them 2000 times; a torn read would show
// up as an area code that is not in AreaCodes, or as a cookie whose length is neither 189 nor 378.
TEST_F(Handlers, AreaCodeAndCookieAreReplacedWhileWorkersReadThem) {
    monitor.onWindowCreated();
    Monitor& g = monitor;
    std::atomic<bool> done{false};
    std::atomic<int64_t> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const Text area = g.gAreaCode.load();
                if (!area.empty() &&
                    std::find(g.AreaCodes.begin(), g.AreaCodes.end(), area) == g.AreaCodes.end()) {
                    ++torn;
                }
                if (g.gClientCookie.load().length() % 189 != 0) ++torn;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        window.pick(i % 31);
        monitor.onProvinceSelected();
        // Odd rounds store one copy of the cookie (189 characters) and even rounds two (378), so
        // every whole value is a multiple of 189.
        g.gClientCookie.store(i % 2 ? Text(kFixedClientCookie)
                                    : Text(kFixedClientCookie) + kFixedClientCookie);
    }
    done.store(true);
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(Handlers, ToggleFollowsTheCaptionNotTheFlag) {
    Monitor& g = monitor;
    monitor.onToggleClicked();
    EXPECT_EQ(window.controlText(Control::ToggleButton), captionPause());
    ASSERT_TRUE(gate.awaitPasses(1));
    EXPECT_EQ(g.gMonitoring.load(), 1);

    monitor.onToggleClicked();
    EXPECT_EQ(window.controlText(Control::ToggleButton), captionStart());
    EXPECT_EQ(g.gMonitoring.load(), 0);

    // Caption "pause" with the flag already 0: a click pauses again and starts nothing.
    window.setControlText(Control::ToggleButton, captionPause());
    // The start counter is taken before the click that finds the pause caption with the flag
    // already at 0.
    const uint64_t before = g.startNumber();
    monitor.onToggleClicked();
    EXPECT_EQ(window.controlText(Control::ToggleButton), captionStart());
    EXPECT_EQ(g.gMonitoring.load(), 0);
    gate.open();
    // Once the gate is open, the held pass can finish and the monitor go idle; the single pass
    // shows that only the first click ran one.
    EXPECT_TRUE(g.activities().waitIdle(std::chrono::steady_clock::now() + test::kPatience));
    EXPECT_EQ(g.startNumber(), before + 1);
    EXPECT_EQ(gate.passes(), 1);
}

// A second release runs on globals that are already empty and still leaves everything at its
// initial value.
TEST_F(Handlers, ReleaseEmptiesTheGlobalsAndMayRunTwice) {
    monitor.onWindowCreated();
    window.pick(3);
    monitor.onProvinceSelected();
    monitor.releaseGlobals();
    monitor.releaseGlobals();
    Monitor& g = monitor;
    EXPECT_EQ(g.gAreaCode.load(), "");
    EXPECT_EQ(g.gClientCookie.load(), "");
    EXPECT_TRUE(g.ProvinceNames.empty());
    EXPECT_TRUE(g.AreaCodes.empty());
    EXPECT_FALSE(g.announcements.created());
    EXPECT_EQ(g.announcements.timerPeriod(), 0);
}

TEST_F(Handlers, AnnouncedProductsAreForgottenOnlyByTheReset) {
    monitor.onWindowCreated();
    // The timer's first reset comes at once, on the empty table, from the timer's thread. Stopping it
    // here (after that reset, or before it could start) leaves the resets to the test.
    monitor.announcements.stopTimerAndWait();
    EXPECT_TRUE(monitor.announcements.created());
    const Text a = "100012043978", b = "100008348542";
    EXPECT_FALSE(monitor.announcements.isAnnounced(a));
    monitor.announcements.markAnnounced(a);
    EXPECT_TRUE(monitor.announcements.isAnnounced(a));
    EXPECT_FALSE(monitor.announcements.isAnnounced(b));

    // Pausing and starting again does not make a product announceable.
    monitor.onToggleClicked();
    ASSERT_TRUE(gate.awaitPasses(1));
    monitor.onToggleClicked();
    EXPECT_TRUE(monitor.announcements.isAnnounced(a));

    // Calling the reset directly stands in for the stopped timer; it forgets a, which can then be
    // marked again.
    monitor.announcements.onResetTimer();
    EXPECT_FALSE(monitor.announcements.isAnnounced(a));
    monitor.announcements.markAnnounced(a);
    EXPECT_TRUE(monitor.announcements.isAnnounced(a));
}

// Four workers each check and mark 20 ids (worker t uses t*1000 to t*1000+19, so t=2, i=45 gives
// 2005) while another thread resets without pause; the test passes if nothing crashes or deadlocks
// and the last reset leaves the count at 0.
TEST_F(Handlers, ResetRacesWithWorkersUnderTheAnnouncementLock) {
    monitor.onWindowCreated();
    std::atomic<bool> stop{false};
    std::thread resetter([&] {
        while (!stop.load())
            monitor.announcements.onResetTimer();
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i) {
                const Text id = numberToText(static_cast<int32_t>(t * 1000 + i % 20));
                if (!monitor.announcements.isAnnounced(id)) monitor.announcements.markAnnounced(id);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    stop.store(true);
    resetter.join();
    // This reset runs after every worker has joined, so no mark can come after it.
    monitor.announcements.onResetTimer();
    EXPECT_FALSE(monitor.announcements.isAnnounced("0"));
    EXPECT_EQ(monitor.announcements.count(), 0);
}

}  // namespace
}  // namespace jdsm
