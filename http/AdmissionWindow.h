#pragma once
// How many exchanges a request engine lets run at once, following the load.
//
// Every exchange that runs while all connections are busy opens one more, so the engine starts the
// exchanges handed to it within a window that keeps the connections (and, with WinHTTP under Wine, the
// threads that each request in flight holds) to what the load needs:
// - it starts at `first`;
// - it widens by a quarter (at least 1) when the oldest waiting exchange has waited longer than
//   `waitTooLong` and the last change was longer than `widenEvery` ago, so that the connections just
//   opened can help first;
// - it narrows by a quarter, down to `first`, when nothing waits and it has been under half used for
//   `narrowAfter`;
// - it never goes above `limit`.
// The engine asks whenever it may start something (an exchange handed over or finished), and at least
// every few milliseconds while exchanges wait, so that a wait too long is noticed. The clock's reading
// is passed in; the class keeps no time of its own and takes no lock (its engine's thread owns it).

#include <chrono>
#include <cstddef>
#include <optional>

namespace jdsm {

struct AdmissionRules {
    size_t first = 16;
    size_t limit = 2048;
    std::chrono::steady_clock::duration waitTooLong = std::chrono::milliseconds(20);
    std::chrono::steady_clock::duration widenEvery = std::chrono::milliseconds(20);
    std::chrono::steady_clock::duration narrowAfter = std::chrono::seconds(10);
};

class AdmissionWindow {
  public:
    using Clock = std::chrono::steady_clock;

    // A limit below 1 is taken as 1, a first window above the limit as the limit.
    explicit AdmissionWindow(AdmissionRules rules = {});

    // Follows the load and returns how many exchanges may run at once from now: `oldestWaiting` is when
    // the oldest exchange still waiting was handed over (none when nothing waits), `running` how many
    // run now.
    size_t allowed(std::optional<Clock::time_point> oldestWaiting, size_t running, Clock::time_point now);

    // Tells how many run after the engine has started what the window allowed: the use that keeps the
    // window from narrowing.
    void nowRunning(size_t running);

    size_t size() const { return window_; }

  private:
    AdmissionRules rules_;
    size_t window_;
    Clock::time_point changed_{};  // when the window last widened or was looked at for narrowing
    size_t used_ = 0;              // the most exchanges running at once since then
};

}  // namespace jdsm
