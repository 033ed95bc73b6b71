#pragma once
// The clocks and the randomness of the shop's waits, in the test's hands: a steady clock that stands
// still until the test moves it on, a wall clock fixed at kWallNow, and a jitter the test sets.
//
//     test::WaitClock clock;
//     ShopWaits waits(clock.seams());
//     clock.advance(5s);

#include <atomic>
#include <chrono>
#include <memory>

#include "app/ShopWaits.h"

namespace jdsm::test {

class WaitClock {
  public:
    // The wall clock's reading at the start: Sun, 13 Dec 2026 13:00:00 GMT.
    static constexpr std::chrono::sys_seconds kWallNow{
        std::chrono::sys_days{std::chrono::year(2026) / 12 / 13}.time_since_epoch() + std::chrono::hours(13)};

    void advance(std::chrono::milliseconds by) { state_->ms.fetch_add(by.count()); }
    void setRandom(double unit) { state_->random.store(unit); }
    // From now on the wall clock is the system's (for HTTP dates made by a shop that reads it).
    void useSystemWallClock() { state_->systemWall.store(true); }

    // Seams that read this clock, also after it is gone.
    WaitSeams seams() const {
        return WaitSeams{
            .clock =
                [state = state_] {
                    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(state->ms.load()));
                },
            .wallClock =
                [state = state_] {
                    if (state->systemWall.load()) return std::chrono::system_clock::now();
                    return std::chrono::system_clock::time_point(kWallNow) +
                           std::chrono::milliseconds(state->ms.load() - kStart);
                },
            .random = [state = state_] { return state->random.load(); },
        };
    }

  private:
    // The steady clock's reading at the start: any value serves, the waits measure from it.
    static constexpr int64_t kStart = 1'000'000;
    struct State {
        std::atomic<int64_t> ms{kStart};
        std::atomic<double> random{0.0};
        std::atomic<bool> systemWall{false};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace jdsm::test
