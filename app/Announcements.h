#pragma once
// The memory of announced products: the product IDs whose link went to the browser since the memory was
// last cleared, and the timer that clears it once a minute, so that a product that stays in stock is
// announced again about once a minute. Checks look up and mark products from many threads while the
// timer clears the table from its own: every get, set and clear holds the one lock, and that lock is
// held for nothing else.

#include <memory>
#include <mutex>

#include "app/ActivityRegistry.h"
#include "table/IntervalTimer.h"
#include "table/KeyedTable.h"
#include "text/Text.h"

namespace jdsm {

class AnnouncementMemory {
  public:
    static constexpr int32_t kResetPeriodMs = 60000;

    // Creates the table and starts the reset timer (its first call comes at once). The timer's calls
    // check in with `activities`, so that exit can wait for a clear in progress, and once exit has closed
    // the registry a late call touches nothing.
    void setUp(const std::shared_ptr<ActivityRegistry>& activities);
    // The reset timer's callback: forgets every announcement.
    void onResetTimer();
    // A product counts as announced while its value in the table is not zero.
    bool isAnnounced(const Text& productId);
    void markAnnounced(const Text& productId);
    // Marks the product and says true when it was not announced yet; false, changing nothing, when it
    // was. One step under the lock, so of two checks of one product only one ever hears true.
    bool markIfNotAnnounced(const Text& productId);

    // Stops the timer without waiting for a call under way (exit).
    void stopTimer();
    // Stops the timer and waits for a call under way (tests that clear by hand).
    void stopTimerAndWait();
    // Destroys the table; a check that looks a product up afterwards finds it not announced, and a mark
    // does nothing. Then stops the timer, waiting for a reset under way.
    void release();

    bool created();
    int64_t count();
    int32_t timerPeriod() const { return gResetTimer.period(); }

  private:
    std::mutex lock_;
    KeyedTable gNotified;  // product ID -> 1 once announced
    IntervalTimer gResetTimer;
};

}  // namespace jdsm
