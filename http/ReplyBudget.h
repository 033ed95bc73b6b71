#pragma once
// How many bytes the reply bodies of one request engine's exchanges may hold at once, all together.
//
// Each reply has a cap of its own (32 MiB), but hundreds of exchanges in flight against a shop or proxy
// that sends bodies without end would still hold gigabytes between them. So an exchange takes the bytes
// of its body buffer from its engine's budget before the buffer grows, and gives them back when the reply
// has been handed to its caller or the exchange has failed.
//
// A growth the budget cannot grant fails that exchange at once, as a body over the cap does (an empty
// body and status 0); it does not wait for bytes to come back. An exchange waiting for bytes would keep
// its connection and the bytes it holds, and when every holder waits for the others nothing moves until
// their time-outs; the one that runs past the budget is, in practice, the misbehaving reply, and failing
// it is what frees the room. The product check tries the product again in the next pass.
//
// Large replies may not take the last quarter of the budget: growing past an ordinary reply's size (a
// 256th of the budget, 1 MiB of the default) is refused once three quarters are held. That quarter stays
// for replies of ordinary size, so that a few endless bodies fail while the ordinary replies under way
// beside them complete.
//
// Thread-safe; it takes no lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "text/Text.h"

namespace jdsm {

constexpr size_t kReplyBudgetBytes = size_t{256} << 20;

class ReplyBudget {
  public:
    explicit ReplyBudget(size_t limit = kReplyBudgetBytes);
    ReplyBudget(const ReplyBudget&) = delete;
    ReplyBudget& operator=(const ReplyBudget&) = delete;

    size_t limit() const { return limit_; }
    // The largest reply that may use the whole budget; a reply growing past it is held to three quarters.
    size_t ordinaryReply() const { return limit_ / 256; }
    size_t held() const { return held_.load(); }
    size_t peak() const { return peak_.load(); }  // the most held at once so far
    uint64_t refusals() const { return refusals_.load(); }

    // Takes `more` bytes for a reply that then holds `total`; false, with nothing taken, when that would
    // hold more than the limit (for a reply of ordinary size) or three quarters of it (for a larger one).
    bool take(size_t more, size_t total);
    void giveBack(size_t bytes);

  private:
    const size_t limit_;
    std::atomic<size_t> held_{0};
    std::atomic<size_t> peak_{0};
    std::atomic<uint64_t> refusals_{0};
};

// One exchange's part of a budget: the capacity of its body buffer, given back by release() or at
// destruction. Without a budget it grants every growth.
class ReplyShare {
  public:
    ReplyShare() = default;
    explicit ReplyShare(std::shared_ptr<ReplyBudget> budget) : budget_(std::move(budget)) {}
    ~ReplyShare() { release(); }
    ReplyShare(ReplyShare&& other) noexcept;
    ReplyShare& operator=(ReplyShare&& other) noexcept;
    ReplyShare(const ReplyShare&) = delete;
    ReplyShare& operator=(const ReplyShare&) = delete;

    // Makes `body` able to hold `needed` bytes without reallocating: when its capacity is short, it grows
    // to twice the capacity (at least `needed`, at most `most`, unless `needed` is more), the bytes taken
    // from the budget first. False, with `body` unchanged, when the budget refuses them.
    bool makeRoom(Bytes& body, size_t needed, size_t most);

    size_t held() const { return held_; }
    // Gives every byte back: the body has been handed over, or thrown away.
    void release();

  private:
    std::shared_ptr<ReplyBudget> budget_;
    size_t held_ = 0;
};

}  // namespace jdsm
