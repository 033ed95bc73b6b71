/*
 * Grants growth of reply-body buffers against one shared byte count. ReplyShare::makeRoom asks
 * ReplyBudget::take only for the gap between the new capacity and what the share already holds,
 * and release returns it all. take updates the count with a compare-exchange loop, so concurrent
 * takers cannot together overshoot, then raises the peak the same way.
 */
#include "http/ReplyBudget.h"

#include <algorithm>
#include <utility>

namespace jdsm {

ReplyBudget::ReplyBudget(size_t limit) : limit_(limit) {}

bool ReplyBudget::take(size_t more, size_t total) {
    // With the default 256 MiB, ordinaryReply is 1 MiB, so a 4 MiB total is capped at 192 MiB.
    const size_t allowed = total <= ordinaryReply() ? limit_ : limit_ - limit_ / 4;
    size_t held = held_.load();
    do {
        // Compared as allowed - more, after checking more <= allowed, so held + more cannot
        // overflow.
        if (more > allowed || held > allowed - more) {
            refusals_.fetch_add(1);
            return false;
        }
    } while (!held_.compare_exchange_weak(held, held + more));
    const size_t now = held + more;
    size_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    return true;
}

void ReplyBudget::giveBack(size_t bytes) {
    held_.fetch_sub(bytes);
}

ReplyShare::ReplyShare(ReplyShare&& other) noexcept
    : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, 0)) {}

ReplyShare& ReplyShare::operator=(ReplyShare&& other) noexcept {
    if (this != &other) {
        // The bytes this share held go back to its old budget before it takes the other's.
        release();
        budget_ = std::move(other.budget_);
        held_ = std::exchange(other.held_, 0);
    }
    return *this;
}

bool ReplyShare::makeRoom(Bytes& body, size_t needed, size_t most) {
    const size_t capacity = body.capacity();
    if (needed <= capacity) return true;
    // Example: capacity 4096, needed 5000, most 32 MiB gives min(32 MiB, 8192) = 8192, then
    // max(5000, 8192) = 8192.
    const size_t target = std::max(needed, std::min(most, capacity > most / 2 ? most : capacity * 2));
    if (budget_ && target > held_) {
        if (!budget_->take(target - held_, target)) return false;
        held_ = target;
    }
    body.reserve(target);
    return true;
}

void ReplyShare::release() {
    if (budget_ && held_ > 0) budget_->giveBack(held_);
    held_ = 0;
}

}  // namespace jdsm
