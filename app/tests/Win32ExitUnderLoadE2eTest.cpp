// The exit-under-load cases (ExitUnderLoad.h) on the Win32 window, against the mock-shop running beside
// Wine. Its driver plays the user from a thread of its own (Win32Driving.h).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "app/Monitor.h"
#include "app/MonitorApp.h"
#include "app/tests/ExitUnderLoad.h"
#include "app/tests/Waiting.h"
#include "app/tests/Win32Driving.h"

namespace jdsm::test::exit_under_load {
namespace {

using namespace std::chrono_literals;

class Win32LoadDriver {
  public:
    void setUp() {}

    // Under Wine on a loaded machine the failures that stop() hands to hundreds of waiting checks have
    // been seen to take more than the program's 1.5 s grace to reach them all; the program's own wait
    // is stretched here as under ThreadSanitizer on Linux, and the bound still holds from the start of
    // exit.
    std::chrono::milliseconds exitGrace = 4s;
    std::chrono::milliseconds exitBound = 2s;

    std::function<void(Win32MainWindow&)> startThenCloseWhen(Monitor& monitor, std::function<bool()> stuck) {
        stuck_ = std::move(stuck);
        return [this, &monitor](Win32MainWindow& window) {
            driver_ = std::thread([this, &monitor, &window] {
                click(window.handle(Control::ToggleButton));
                EXPECT_TRUE(eventually(stuck_));
                closedAt_ = Clock::now();
                close(window.handle(Control::MainWindow));
                // Exit begins once the window is gone and its message loop has ended. Under Wine without
                // a window manager destroying a shown window alone takes about 2 s (Wine waits for a
                // manager to answer), so the bound is held from there: from the start of exit until
                // every check and worker is gone.
                EXPECT_TRUE(eventually([&] { return closing(monitor); }));
                exitBegan_ = Clock::now();
                EXPECT_TRUE(eventually([&] {
                    return monitor.activities().running() == 0 && monitor.workers().counts().threads == 0;
                }));
                checksEnded_ = Clock::now();
            });
        };
    }
    // Late work is counted from the moment the window takes the close, not from the moment the driver
    // posts it: until the window thread gets to it, checks rightly go on, and the posted message waits
    // behind their log lines.
    bool closing(const Monitor& monitor) const { return monitor.exitBegun(); }
    void finish() {
        if (!driver_.joinable()) return;
        driver_.join();
        const auto ms = [](Clock::duration d) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        std::printf("exit began %lld ms after the close, checks and workers were gone %lld ms later\n",
                    ms(exitBegan_ - closedAt_), ms(checksEnded_ - exitBegan_));
    }
    Clock::time_point closedAt() const { return closedAt_; }
    Clock::duration exitTook(Clock::time_point) const { return checksEnded_ - exitBegan_; }

  private:
    std::function<bool()> stuck_;
    std::thread driver_;
    Clock::time_point closedAt_;
    Clock::time_point exitBegan_;
    Clock::time_point checksEnded_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ExitUnderLoad, Win32LoadDriver);

}  // namespace jdsm::test::exit_under_load
