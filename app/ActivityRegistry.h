#pragma once
// Keeps count of the threads the monitor starts (loops, workers) and of the timer callbacks it runs,
// so that exit can stop new ones and wait, up to a deadline, for the running ones to end before
// anything they use is released.
//
// Every thread it starts is joined: a thread that has run its routine joins the one that ended before
// it, and the wait for idleness joins the last, so that once `waitIdle` says nothing runs, no thread of
// the registry is left, not even one still on its way out (its thread-local teardown, the threads
// library's). A thread blocked in a request holds up exit only until the deadline; past it the caller
// must keep what the thread may reach alive and end the process without its teardown. Each thread
// holds a shared reference to the registry, so its final check-out never touches freed memory,
// whether or not exit waited for it.
//
// This is also the one place that starts threads: the loops, and the worker pool's threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace jdsm {

class ActivityRegistry : public std::enable_shared_from_this<ActivityRegistry> {
  public:
    static std::shared_ptr<ActivityRegistry> make() {
        return std::shared_ptr<ActivityRegistry>(new ActivityRegistry);
    }
    // Lets go of threads that were given up on (they keep the registry alive until they end).
    ~ActivityRegistry();
    ActivityRegistry(const ActivityRegistry&) = delete;
    ActivityRegistry& operator=(const ActivityRegistry&) = delete;

    // Runs the routine on a new thread. False, without running it, once the registry is closed or when
    // the thread cannot be started.
    bool spawn(std::function<void()> routine);

    // For work on a thread the registry did not start (a timer callback): false once closed.
    bool enter();
    void leave();

    // From now on spawn and enter refuse.
    void close();
    bool closed() const;

    // Waits until nothing runs or the deadline passes; true when nothing runs, and then every thread the
    // registry started has also been joined.
    bool waitIdle(std::chrono::steady_clock::time_point deadline);
    // Waits until nothing runs and every thread has been joined, however long that takes.
    void waitIdle();
    int32_t running() const;
    // Threads started and not yet joined (those running and the one that ended last).
    int32_t unjoined() const;

  private:
    ActivityRegistry() = default;

    // The end of a thread's routine, on that thread: it becomes the last ended thread, and the one that
    // was joins now.
    void ended(std::list<std::thread>::iterator self);
    // Under `lock`, once nothing runs: joins the last ended thread.
    void joinLast(std::unique_lock<std::mutex>& lock);

    mutable std::mutex lock_;
    std::condition_variable idle_;
    int32_t running_ = 0;
    bool closed_ = false;
    bool joining_ = false;
    std::list<std::thread> threads_;  // started and still running their routine
    std::thread lastEnded_;           // ended its routine, not yet joined
};

// Checks in for the lifetime of a scope; test with operator bool whether the check-in succeeded.
class ActivityScope {
  public:
    explicit ActivityScope(ActivityRegistry& registry) : registry_(registry), entered_(registry.enter()) {}
    ~ActivityScope() {
        if (entered_) registry_.leave();
    }
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;
    explicit operator bool() const { return entered_; }

  private:
    ActivityRegistry& registry_;
    bool entered_;
};

}  // namespace jdsm
