#pragma once
// When the shop asks the client to hold off, the monitor holds off: every endpoint (page, chat, stock,
// affiliate) keeps the moment until which nothing may be sent to it, for every product. Shops throttle
// per client address, and a client that keeps asking while told to wait gets blocked.
//
// Three kinds of reply set a wait:
// - the risk control's queue, JSON "code" "601" with a "wait" member in seconds (a string or a number);
// - HTTP 429 or 503 with a Retry-After header, in seconds or as an HTTP date;
// - a refusal without a time: 403 (or 429 without Retry-After), an HTML page where JSON is due, or the
//   risk control's "605" verification. These back the endpoint off for 5 s, doubling with each one up to
//   10 minutes, until a normal reply of the endpoint starts the doubling over.
// Each wait gets a random 0-20 % on top, so that clients told the same wait do not all come back at
// once, and no wait is longer than 10 minutes.
//
// Checks ask `waiting` before each request, a thousand times a second or more: with no wait set it
// reads one atomic word per endpoint and not even the clock.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/Health.h"
#include "text/Text.h"

namespace jdsm {

// The clocks and the randomness the waits read; each empty one is the real one.
struct WaitSeams {
    std::function<std::chrono::steady_clock::time_point()> clock;      // when waits end
    std::function<std::chrono::system_clock::time_point()> wallClock;  // what an HTTP date is measured from
    std::function<double()> random;                                    // uniform in [0, 1): the jitter
};

// The queue's wait of a risk-control reply (JSON "code" "601", in a JSONP wrapper or not), from its "wait"
// member: whole or decimal seconds, as a string or a number. Empty when the reply is no such reply or its
// wait is missing, negative or not a number.
std::optional<std::chrono::milliseconds> queueWait(const Bytes& body);

// The wait a Retry-After header asks for, out of the response header lines (CR LF separated): delta
// seconds, or an HTTP date measured from `now`. Empty without the header. A date already past, or a
// value that is neither, gets kRetryAfterDefault: the shop did ask for a pause, only not how long.
std::optional<std::chrono::milliseconds> retryAfter(std::string_view responseHeaders,
                                                    std::chrono::system_clock::time_point now);

class ShopWaits {
  public:
    static constexpr std::chrono::milliseconds kLongestWait{10 * 60 * 1000};
    static constexpr std::chrono::milliseconds kFirstBackOff{5000};
    static constexpr std::chrono::milliseconds kRetryAfterDefault{5000};
    // The most the jitter adds, as a share of the wait.
    static constexpr double kJitterShare = 0.2;

    explicit ShopWaits(WaitSeams seams = {});

    // True while nothing may be sent to the stage's endpoint. Any thread.
    bool waiting(Stage stage) const;
    // One exchange with the stage's endpoint ended: its status (0: no reply), body and response header
    // lines (read only for a 429 or a 503). Any thread.
    void record(Stage stage, int32_t status, const Bytes& body, std::string_view responseHeaders);
    // How long the stage's endpoint still waits; zero when it does not.
    std::chrono::milliseconds remaining(Stage stage) const;
    // The longest wait of any endpoint still to run; zero when none waits.
    std::chrono::milliseconds longestRemaining() const;

  private:
    static constexpr size_t kStages = 4;
    using Ticks = std::chrono::steady_clock::duration::rep;

    std::chrono::steady_clock::time_point now() const;
    // Makes the endpoint wait `wait` plus the jitter (capped) from now, unless it already waits longer.
    void holdOff(Stage stage, std::chrono::milliseconds wait);
    void holdOffLocked(Stage stage, std::chrono::milliseconds wait);
    void backOff(Stage stage);

    WaitSeams seams_;
    // Per stage: the steady clock's ticks until which it waits; kNone when it does not. Checks read it
    // without the lock; changes are made under it.
    static constexpr Ticks kNone = std::numeric_limits<Ticks>::min();
    mutable std::array<std::atomic<Ticks>, kStages> until_;
    // Per stage: how many back-offs in a row, since its last normal reply.
    std::array<std::atomic<int32_t>, kStages> backOffs_;
    mutable std::mutex lock_;
};

}  // namespace jdsm
