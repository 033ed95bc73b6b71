#include "app/WorkerPool.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace jdsm {

CheckRoutine endsOnReturn(WorkerRoutine routine) {
    return [routine = std::move(routine)](int32_t line, std::function<void()> done) {
        routine(line);
        done();
    };
}

WorkerPool::WorkerPool(std::shared_ptr<ActivityRegistry> registry, Limits limits) {
    state_->registry = std::move(registry);
    limits.maxThreads = std::max(limits.maxThreads, 1);
    state_->limits = limits;
}

WorkerPool::~WorkerPool() {
    close();
}

WorkerPool::Submitted WorkerPool::submit(int32_t line, std::shared_ptr<const CheckRoutine> routine) {
    State& s = *state_;
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(s.lock);
    if (s.closed || line < 1 || !routine) return Submitted::Refused;
    const auto index = static_cast<size_t>(line - 1);
    if (index >= s.inFlight.size()) s.inFlight.resize(std::max(index + 1, s.inFlight.size() * 2), 0);
    if (s.inFlight[index]) {
        ++s.counts.skipped;
        // Every thread may be stuck in a slow check: the backlog is looked at on each pass.
        growIfLate(state_, now);
        return Submitted::Busy;
    }
    s.inFlight[index] = 1;
    s.queue.push_back(Job{line, std::move(routine), now});
    ++s.counts.queued;

    if (static_cast<size_t>(s.waiting) >= s.queue.size()) {
        lock.unlock();
        s.work.notify_one();
        return Submitted::Queued;
    }
    if (!growIfLate(state_, now) && s.threads == 0) {
        // Nothing will ever run it: the line goes without a check in this pass.
        s.queue.pop_back();
        s.inFlight[index] = 0;
        --s.counts.queued;
        if (s.running == 0 && s.queue.empty()) s.idle.notify_all();
        return Submitted::Refused;
    }
    return Submitted::Queued;
}

bool WorkerPool::growIfLate(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point now) {
    State& s = *state;
    if (s.queue.empty() || static_cast<size_t>(s.waiting) >= s.queue.size()) return true;
    if (s.threads >= s.limits.maxThreads) return true;
    if (s.threads > 0) {
        const auto waited = now - s.queue.front().queuedAt;
        if (waited < s.limits.lateAfter) return true;
        // A new thread needs a while (a connection of its own) before it helps: starting one for every
        // late check would overshoot. Once a check has waited a whole pass, though, the threads that
        // exist are stuck on a slow shop and more are wanted at once.
        if (now - s.lastGrowth < s.limits.lateAfter / 4 && waited < std::chrono::seconds(1)) return true;
    }
    s.lastGrowth = now;
    ++s.threads;
    s.counts.threadsPeak = std::max(s.counts.threadsPeak, s.threads);
    if (s.registry->spawn([state] { serve(state); })) return true;
    --s.threads;
    return false;
}

void WorkerPool::serve(const std::shared_ptr<State>& state) {
    State& s = *state;
    std::unique_lock lock(s.lock);
    for (;;) {
        ++s.waiting;
        s.work.wait_for(lock, s.limits.idleExit, [&] { return s.closed || !s.queue.empty(); });
        --s.waiting;
        if (s.closed || s.queue.empty()) break;
        Job job = std::move(s.queue.front());
        s.queue.pop_front();
        ++s.running;
        s.counts.inFlightPeak = std::max(s.counts.inFlightPeak, s.running);
        // Checks queue up faster than the threads get through them: one more thread.
        growIfLate(state, std::chrono::steady_clock::now());
        lock.unlock();
        // The check ends when it says so, which for a check waiting on the network is long after this
        // thread has gone on to the next one.
        auto ended = std::make_shared<std::once_flag>();
        auto done = [state, ended, line = job.line] {
            std::call_once(*ended, [&] {
                std::lock_guard doneLock(state->lock);
                finish(*state, line);
            });
        };
        try {
            (*job.routine)(job.line, done);
        } catch (...) {
            // A check that throws (out of memory) counts as ended; the line is checked again next pass.
            done();
        }
        job.routine.reset();
        lock.lock();
    }
    --s.threads;
}

void WorkerPool::finish(State& s, int32_t line) {
    --s.running;
    ++s.counts.completed;
    s.inFlight[static_cast<size_t>(line - 1)] = 0;
    if (s.running == 0 && s.queue.empty()) s.idle.notify_all();
}

void WorkerPool::close() {
    State& s = *state_;
    {
        std::lock_guard lock(s.lock);
        s.closed = true;
        for (const Job& job : s.queue)
            s.inFlight[static_cast<size_t>(job.line - 1)] = 0;
        s.queue.clear();
        if (s.running == 0) s.idle.notify_all();
    }
    s.work.notify_all();
}

bool WorkerPool::waitIdle(std::chrono::steady_clock::time_point deadline) {
    State& s = *state_;
    std::unique_lock lock(s.lock);
    return s.idle.wait_until(lock, deadline, [&] { return s.running == 0 && s.queue.empty(); });
}

WorkerPool::Counts WorkerPool::counts() const {
    std::lock_guard lock(state_->lock);
    Counts counts = state_->counts;
    counts.threads = state_->threads;
    return counts;
}

}  // namespace jdsm
