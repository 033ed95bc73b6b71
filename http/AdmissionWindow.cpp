/*
 * Clamps the rules once at construction, then lets allowed() widen or narrow the window from the
 * load while nowRunning() keeps the peak use that narrowing checks; both feed used_, which each
 * change resets.
 */
#include "http/AdmissionWindow.h"

#include <algorithm>

namespace jdsm {

AdmissionWindow::AdmissionWindow(AdmissionRules rules) : rules_(rules) {
    rules_.limit = std::max<size_t>(rules_.limit, 1);
    rules_.first = std::clamp<size_t>(rules_.first, 1, rules_.limit);
    window_ = rules_.first;
}

size_t AdmissionWindow::allowed(std::optional<Clock::time_point> oldestWaiting, size_t running,
                                Clock::time_point now) {
    used_ = std::max(used_, running);
    if (oldestWaiting && now - *oldestWaiting > rules_.waitTooLong && now - changed_ > rules_.widenEvery &&
        window_ < rules_.limit) {
        // Grows by a quarter with at least 1: a window of 16 goes to 20, and one of 3 goes to 4.
        window_ = std::min(rules_.limit, window_ + std::max<size_t>(window_ / 4, 1));
        changed_ = now;
        used_ = 0;
    } else if (!oldestWaiting && now - changed_ > rules_.narrowAfter) {
        if (used_ < window_ / 2) window_ = std::max(rules_.first, window_ - window_ / 4);
        // The clock restarts even when use kept the window as it was, so the next look waits
        // narrowAfter again.
        changed_ = now;
        used_ = 0;
    }
    return window_;
}

void AdmissionWindow::nowRunning(size_t running) {
    used_ = std::max(used_, running);
}

}  // namespace jdsm
