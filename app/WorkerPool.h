#pragma once
// Runs the checks the monitoring loop hands out on a bounded set of threads.
//
// Each line of the ID box gets at most one check in flight: a pass that finds a line's previous check
// still queued or running skips that line and logs nothing for it. With a quick shop this never
// happens (a check takes milliseconds, a pass comes once a second); with a slow one it keeps threads,
// sockets and memory bounded instead of piling up one more waiting check per line every second, and
// the line is checked again as soon as its previous check is done.
//
// Threads are started on demand, up to the limit, through the activity registry (so that exit waits
// for them like for any other thread), and end after a while without work. A pass hands out all its
// checks at once, and a few threads that get through them well within the second serve the shop
// better (fewer connections, fewer handshakes, less memory) than one thread per line. So a new thread
// starts only when no thread is free and the oldest queued check has waited longer than `lateAfter`,
// and at most one per quarter of that, since a new thread needs a connection of its own before it
// helps; once a check has waited a whole pass, the threads that exist are stuck on a slow shop and more
// start at once. This is looked at whenever a check is handed in or taken, so at least once a pass.
// A check that the registry can no longer run (exit has begun) is dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/ActivityRegistry.h"

namespace jdsm {

// A check of one line of the ID box (1-based line number) that has ended when it returns.
using WorkerRoutine = std::function<void(int32_t lineNumber)>;
// A check that may end after it returns: it waits for its replies without holding the thread, and
// calls `done` once when it has ended, from whatever thread ended it (perhaps before it returns).
using CheckRoutine = std::function<void(int32_t lineNumber, std::function<void()> done)>;

// A routine that ends when it returns, as a check.
CheckRoutine endsOnReturn(WorkerRoutine routine);

struct WorkerPoolLimits {
    // Enough to keep every reusable connection of the HTTP client busy, few enough to keep the
    // footprint small.
    static constexpr int32_t kDefaultThreads = 64;
    static constexpr std::chrono::milliseconds kDefaultIdleExit{30000};
    static constexpr std::chrono::milliseconds kDefaultLateAfter{500};

    int32_t maxThreads = kDefaultThreads;
    std::chrono::milliseconds idleExit = kDefaultIdleExit;
    // 0: a new thread for every check that finds no free one, up to the limit.
    std::chrono::milliseconds lateAfter = kDefaultLateAfter;
};

class WorkerPool {
  public:
    static constexpr int32_t kDefaultThreads = WorkerPoolLimits::kDefaultThreads;
    using Limits = WorkerPoolLimits;

    enum class Submitted { Queued, Busy, Refused };

    struct Counts {
        int64_t queued = 0;     // checks accepted
        int64_t skipped = 0;    // checks refused because the line's previous one was still in flight
        int64_t completed = 0;  // checks that ran to their end
        int32_t threads = 0;    // threads alive now
        int32_t threadsPeak = 0;
        int32_t inFlightPeak = 0;  // most checks started and not yet ended at one time
    };

    explicit WorkerPool(std::shared_ptr<ActivityRegistry> registry, Limits limits = {});
    // Closes the pool; running checks end by themselves.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a check of `line` unless the line's previous check is still queued or running (Busy),
    // or the pool is closed or `line` is below 1 (Refused).
    Submitted submit(int32_t line, std::shared_ptr<const CheckRoutine> routine);

    // Drops the queued checks and lets idle threads end; no check is accepted any more. Running
    // checks finish on their own.
    void close();

    // Waits until no check is queued or running (started and not yet ended), or the deadline passes;
    // true when none is.
    bool waitIdle(std::chrono::steady_clock::time_point deadline);

    Counts counts() const;

  private:
    struct Job {
        int32_t line = 0;
        std::shared_ptr<const CheckRoutine> routine;
        std::chrono::steady_clock::time_point queuedAt;
    };
    // Shared with the threads, which may outlive the pool when exit gives up on a blocked check.
    struct State {
        std::mutex lock;
        std::condition_variable work;  // a job arrived, or the pool closed
        std::condition_variable idle;  // the last job ended
        std::deque<Job> queue;
        std::vector<uint8_t> inFlight;  // by line number - 1: queued or running
        int32_t running = 0;
        int32_t threads = 0;
        int32_t waiting = 0;  // threads waiting for work
        bool closed = false;
        Counts counts;
        std::shared_ptr<ActivityRegistry> registry;
        Limits limits;
        std::chrono::steady_clock::time_point lastGrowth;  // when the last thread was started
    };

    static void serve(const std::shared_ptr<State>& state);
    // Under the state's lock: starts one more thread when the queue needs it; false when the queue
    // needs one and none could be started.
    static bool growIfLate(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point now);
    static void finish(State& state, int32_t line);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace jdsm
