/*
 * Tests IntervalTimer and TimerQueue against ManualClock, whose time moves only through advance,
 * and against the real clock. Each queue sleep goes through ManualClock::waitUntil, which records
 * the time that thread last read and the deadline it chose. A test advances the clock and then
 * calls settled, which waits until the queue sleeps at the new time with the expected deadline and
 * a Recorder predicate holds. Matching the deadline and the call count at one instant shows what
 * fired and what did not, without the test sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "table/IntervalTimer.h"
#include "table/KeyedTable.h"
#include "table/TimerQueue.h"

namespace jdsm {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;  // generous upper bound for anything that should happen promptly

// A clock that moves only when the test says so. The queue thread polls it briefly instead of sleeping
// until a deadline, and reports each time it goes back to sleep: the time it saw and the deadline it
// waits for. That lets a test prove that nothing fired at a given time without sleeping itself.
class ManualClock final : public TimerClock {
  public:
    // Saves the time in the calling thread's lastRead slot, so waitUntil can report the time its
    // own thread based a deadline on.
    TimerTime now() override {
        std::lock_guard lock(mutex_);
        lastRead() = now_;
        return now_;
    }

    // Records the sleep under the clock's own mutex and wakes settled. It then releases the
    // queue's lock for at most 1 ms, so each wait returns within about a millisecond even with no
    // notify.
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   std::optional<TimerTime> deadline) override {
        {
            std::lock_guard own(mutex_);
            // A sleep with a deadline was decided on the time the queue read last; one without depends on
            // no time at all.
            sleep_ = Sleep{deadline ? lastRead() : now_, deadline};
            changed_.notify_all();
        }
        cv.wait_for(lock, 1ms);
    }

    // Only moves the time; settled then waits for a sleep recorded at the new time, which proves
    // the queue has seen it.
    void advance(std::chrono::milliseconds d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }

    // The zero point every test measures deadlines from, as in t0 + 1000ms.
    TimerTime start() const { return TimerTime{}; }

    // Waits until the queue has gone to sleep at the current time until `deadline`, with `ready` true.
    [[nodiscard]] bool settled(std::optional<TimerTime> deadline, const std::function<bool()>& ready) {
        std::unique_lock lock(mutex_);
        // The predicate runs under the clock mutex each time waitUntil notifies. A sleep recorded
        // before the latest advance has an older seenAt and never matches, so a stale sleep cannot
        // pass.
        return changed_.wait_for(lock, kPatience, [&] {
            return sleep_ && sleep_->seenAt == now_ && sleep_->deadline == deadline && ready();
        });
    }

  private:
    // thread_local, so a read of now() by one thread never replaces the time another thread
    // decided its sleep on.
    static TimerTime& lastRead() {
        thread_local TimerTime value;
        return value;
    }

    struct Sleep {
        TimerTime seenAt;
        std::optional<TimerTime> deadline;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    TimerTime now_{};
    // Empty until the first waitUntil, so settled cannot succeed before the queue has slept once.
    std::optional<Sleep> sleep_;
};

// Counts calls and remembers the last parameter and calling thread.
struct Recorder {
    std::atomic<int> calls{0};
    std::atomic<int32_t> parameter{-1};
    std::mutex mutex;
    std::condition_variable cv;
    std::thread::id thread;

    // The callback stores the parameter and thread, then bumps calls under the mutex and notifies,
    // so reaches sees each call. It captures this, so the Recorder must outlive any timer that
    // holds it.
    IntervalTimer::Callback callback() {
        return [this](int32_t p) {
            std::lock_guard lock(mutex);
            parameter = p;
            thread = std::this_thread::get_id();
            ++calls;
            cv.notify_all();
        };
    }
    // Returns false if n calls have not happened within kPatience, which the tests turn into a
    // failed assertion.
    [[nodiscard]] bool reaches(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kPatience, [&] { return calls >= n; });
    }
    // A predicate for settled that wants exactly n calls, so an extra call fails as surely as a
    // missing one.
    std::function<bool()> is(int n) {
        return [this, n] { return calls == n; };
    }
};

class TimerWithManualClock : public testing::Test {
  protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    TimerTime t0 = clock->start();
    Recorder rec;
    // Members are built in declaration order and destroyed in reverse: timer gets an existing
    // clock and is destroyed first, before rec, whose callback it may hold.
    IntervalTimer timer{clock};
};

TEST_F(TimerWithManualClock, FirstCallAtOnceThenEveryPeriod) {
    ASSERT_TRUE(timer.start(rec.callback(), 1000, 7));
    EXPECT_EQ(timer.period(), 1000);
    // start calls at once with parameter 7, then sleeps until t0 + 1000.
    ASSERT_TRUE(clock->settled(t0 + 1000ms, rec.is(1)));
    EXPECT_EQ(rec.parameter, 7);
    // At t0 + 999 the queue still waits for t0 + 1000 after one call, so nothing fired early.
    clock->advance(999ms);
    ASSERT_TRUE(clock->settled(t0 + 1000ms, rec.is(1)));
    clock->advance(1ms);
    ASSERT_TRUE(clock->settled(t0 + 2000ms, rec.is(2)));
    clock->advance(1000ms);
    ASSERT_TRUE(clock->settled(t0 + 3000ms, rec.is(3)));
}

TEST_F(TimerWithManualClock, PeriodDefaultsTo1000AndZeroCallsOnce) {
    ASSERT_TRUE(timer.start(rec.callback()));
    EXPECT_EQ(timer.period(), 1000);
    ASSERT_TRUE(clock->settled(t0 + 1000ms, rec.is(1)));

    Recorder once;
    // Starting again replaces the running timer; with period 0 it calls once and then sleeps with
    // no deadline.
    ASSERT_TRUE(timer.start(once.callback(), 0));
    EXPECT_EQ(timer.period(), 0);
    ASSERT_TRUE(clock->settled(std::nullopt, once.is(1)));
    clock->advance(5000ms);
    ASSERT_TRUE(clock->settled(std::nullopt, once.is(1)));
    EXPECT_TRUE(timer.stop());
}

TEST_F(TimerWithManualClock, MissedPeriodsAreSkippedNotMadeUp) {
    ASSERT_TRUE(timer.start(rec.callback(), 100));
    ASSERT_TRUE(clock->settled(t0 + 100ms, rec.is(1)));
    // At t0 + 350 the deadlines 100, 200 and 300 have all passed. One call covers them, and the
    // next deadline stays on the 100 ms grid at 400, not 350 + 100 = 450.
    clock->advance(350ms);
    ASSERT_TRUE(clock->settled(t0 + 400ms, rec.is(2)));
}

TEST_F(TimerWithManualClock, RestartReplacesTheRunningTimer) {
    Recorder first;
    ASSERT_TRUE(timer.start(first.callback(), 1000));
    ASSERT_TRUE(clock->settled(t0 + 1000ms, first.is(1)));
    // The replacement is called at once, at t0, and its period runs from there.
    ASSERT_TRUE(timer.start(rec.callback(), 1000, 3));
    ASSERT_TRUE(clock->settled(t0 + 1000ms, rec.is(1)));
    clock->advance(1000ms);
    ASSERT_TRUE(clock->settled(t0 + 2000ms, rec.is(2)));
    timer.stopAndWait();
    // The first callback got only its immediate call; starting the replacement ended it.
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(rec.parameter, 3);
}

TEST_F(TimerWithManualClock, StopWhenStoppedReturnsTrueAndStopEndsTheCalls) {
    EXPECT_TRUE(timer.stop());
    EXPECT_TRUE(timer.stop());
    ASSERT_TRUE(timer.start(rec.callback(), 1000));
    ASSERT_TRUE(clock->settled(t0 + 1000ms, rec.is(1)));
    // stop clears the period to 0 and still returns true when repeated.
    EXPECT_TRUE(timer.stop());
    EXPECT_EQ(timer.period(), 0);
    EXPECT_TRUE(timer.stop());
    clock->advance(5000ms);
    timer.stopAndWait();  // the queue thread is gone: nothing can fire any more
    EXPECT_EQ(rec.calls, 1);
}

TEST_F(TimerWithManualClock, SetPeriodInItsOrderOfTests) {
    EXPECT_FALSE(timer.setPeriod(500));  // no callback known yet
    EXPECT_EQ(timer.period(), 0);

    ASSERT_TRUE(timer.start(rec.callback(), 1000, 7));
    ASSERT_TRUE(clock->settled(t0 + 1000ms, rec.is(1)));
    EXPECT_TRUE(timer.setPeriod(1000));  // the current period changes nothing
    ASSERT_TRUE(clock->settled(t0 + 1000ms, rec.is(1)));
    EXPECT_FALSE(timer.setPeriod(-5));
    EXPECT_EQ(timer.period(), 1000);

    clock->advance(300ms);
    EXPECT_TRUE(timer.setPeriod(250));  // a call at once, then every 250 ms from now
    EXPECT_EQ(timer.period(), 250);
    // The immediate call makes 2 and keeps parameter 7; the deadline is 300 + 250 = 550.
    ASSERT_TRUE(clock->settled(t0 + 550ms, rec.is(2)));
    EXPECT_EQ(rec.parameter, 7);

    EXPECT_TRUE(timer.setPeriod(0));
    EXPECT_EQ(timer.period(), 0);

    EXPECT_TRUE(timer.setPeriod(500));  // restarts with the remembered callback and parameter 0
    EXPECT_EQ(timer.period(), 500);
    // Set at t0 + 300, so the deadline is 300 + 500 = 800.
    ASSERT_TRUE(clock->settled(t0 + 800ms, rec.is(3)));
    EXPECT_EQ(rec.parameter, 0);
}

TEST(IntervalTimer, RefusesAnEmptyCallbackAndANegativePeriod) {
    IntervalTimer timer;
    Recorder rec;
    EXPECT_FALSE(timer.start(nullptr, 10));
    EXPECT_FALSE(timer.start(rec.callback(), -1));
    EXPECT_EQ(timer.period(), 0);
    // Nothing was ever started, so setPeriod has no callback to reuse and refuses.
    EXPECT_FALSE(timer.setPeriod(10));
}

TEST(IntervalTimer, RunsOnTheRealClockOffTheCallersThread) {
    Recorder rec;
    IntervalTimer timer;
    ASSERT_TRUE(timer.start(rec.callback(), 2, 5));
    ASSERT_TRUE(rec.reaches(5));
    EXPECT_TRUE(timer.stop());
    timer.stopAndWait();
    const int calls = rec.calls;
    // The calls came from a thread other than the test's.
    EXPECT_NE(rec.thread, std::this_thread::get_id());
    EXPECT_EQ(rec.parameter, 5);
    ASSERT_TRUE(timer.start(rec.callback(), 60000));
    ASSERT_TRUE(rec.reaches(calls + 1));  // a long period still calls at once
}

TEST(IntervalTimer, StopDoesNotWaitButDestructionDoes) {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> returned{false};
    std::atomic<int> calls{0};
    auto timer = std::make_unique<IntervalTimer>();
    ASSERT_TRUE(timer->start(
        [&](int32_t) {
            // Only the first call blocks; later ones return at once but still count.
            if (calls++ > 0) return;
            entered.set_value();
            released.wait();
            returned = true;
        },
        1));
    entered.get_future().wait();

    // stop runs on another thread, so a stop that blocked on the callback times the test out
    // instead of hanging it.
    auto stopped = std::async(std::launch::async, [&] { return timer->stop(); });
    ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready) << "stop waited for the callback";
    EXPECT_TRUE(stopped.get());
    // stop has returned while the callback still waits on released.
    EXPECT_FALSE(returned);

    release.set_value();
    // Destroying the timer after release must wait for the callback to finish, so returned is true
    // right after.
    timer.reset();
    EXPECT_TRUE(returned) << "the timer was destroyed while its callback still ran";
    EXPECT_EQ(calls, 1);
}

TEST(IntervalTimer, ClearsAnnouncementsWhileWorkersMarkThem) {
    KeyedTable notified;
    ASSERT_TRUE(notified.create(ValueKind::Text, ValueKind::Integer));
    std::mutex lock;
    Recorder clears;
    IntervalTimer timer;
    // Each call clears under lock before counting in clears, so the count rises only after a
    // finished clear.
    auto onReset = clears.callback();
    ASSERT_TRUE(timer.start(
        [&](int32_t p) {
            {
                std::lock_guard guard(lock);
                notified.clear();
            }
            onReset(p);
        },
        1));
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            for (int n = 0; n < 300; ++n) {
                // Each worker cycles through ten ids, w * 1000 + 0..9, so the three use 30 between
                // them and the table never holds more than 30 entries, however the clears
                // interleave.
                const Text id = Text(std::to_string(w * 1000 + n % 10));
                std::lock_guard guard(lock);
                if (notified.get(id).isZero()) notified.set(id, 1);
            }
        });
    }
    for (auto& t : workers)
        t.join();
    const int before = clears.calls;
    // Waits for one more call after the workers ended, to show the timer is still running.
    ASSERT_TRUE(clears.reaches(before + 1));
    timer.stopAndWait();
    std::lock_guard guard(lock);
    EXPECT_LE(notified.count(), 30);
    EXPECT_EQ(notified.bucketCount() >= 11, true);
}

TEST(TimerQueue, TimersOfOneQueueFireInDueOrder) {
    auto clock = std::make_shared<ManualClock>();
    const TimerTime t0 = clock->start();
    std::mutex mutex;
    std::vector<int32_t> order;
    auto record = [&](int32_t p) {
        std::lock_guard lock(mutex);
        order.push_back(p);
    };
    auto fired = [&](size_t n) {
        return [&, n] {
            std::lock_guard lock(mutex);
            return order.size() == n;
        };
    };
    TimerQueue queue(clock);
    // Parameter 1, due 300 ms after creation, period 0: a one-shot.
    const uint64_t slow = queue.createTimer(record, 1, 300, 0);
    // Parameter 2, due at 100 ms and then every 100 ms.
    const uint64_t fast = queue.createTimer(record, 2, 100, 100);
    ASSERT_NE(slow, 0u);
    ASSERT_NE(fast, slow);
    // The queue sleeps until the earlier due time, t0 + 100, and nothing has fired yet.
    ASSERT_TRUE(clock->settled(t0 + 100ms, fired(0)));
    clock->advance(300ms);
    // At t0 + 300 both are overdue and each fires once, fast first as it was due first; fast's
    // next deadline is 400.
    ASSERT_TRUE(clock->settled(t0 + 400ms, fired(2)));
    // Due 50 ms from now, which is t0 + 350, and then every 200 ms.
    EXPECT_TRUE(queue.changeTimer(fast, 50, 200));
    EXPECT_FALSE(queue.changeTimer(slow, 0, 0));  // the one-shot is done
    ASSERT_TRUE(clock->settled(t0 + 350ms, fired(2)));
    EXPECT_TRUE(queue.deleteTimer(fast));
    EXPECT_FALSE(queue.deleteTimer(99));
    // With no timer left, the queue sleeps with no deadline.
    ASSERT_TRUE(clock->settled(std::nullopt, fired(2)));
    // A refused creation is reported as id 0.
    EXPECT_EQ(queue.createTimer(record, 0, -1, 0), 0u);
    EXPECT_EQ(queue.createTimer(nullptr, 0, 0, 0), 0u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int32_t>{2, 1}));
}

TEST(TimerQueue, DestroyedFromItsOwnRoutine) {
    auto queue = std::make_unique<TimerQueue>();
    // Held by the routine itself: the detached thread may still be finishing after the test returns.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    queue->createTimer(
        [&queue, done](int32_t) {
            queue.reset();
            done->set_value();
        },
        0, 0, 0);
    ASSERT_EQ(finished.wait_for(kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace jdsm
