#include "app/WorkerPool.h"

#include <algorithm>
#include <utility>

namespace jdsm {

WorkerPool::WorkerPool(std::shared_ptr<ActivityRegistry> registry, int32_t maxThreads,
                       std::chrono::milliseconds idleExit)
    : registry_(std::move(registry)), maxThreads_(std::max(maxThreads, 1)), idleExit_(idleExit) {}

WorkerPool::~WorkerPool() {
    close();
}

WorkerPool::Submitted WorkerPool::submit(int32_t line, std::shared_ptr<const WorkerRoutine> routine) {
    State& s = *state_;
    std::unique_lock lock(s.lock);
    if (s.closed || line < 1 || !routine) return Submitted::Refused;
    const auto index = static_cast<size_t>(line - 1);
    if (index >= s.inFlight.size()) s.inFlight.resize(std::max(index + 1, s.inFlight.size() * 2), 0);
    if (s.inFlight[index]) {
        ++s.counts.skipped;
        return Submitted::Busy;
    }
    s.inFlight[index] = 1;
    s.queue.push_back(Job{line, std::move(routine)});
    ++s.counts.queued;

    // Every waiting thread already has a job coming its way when the queue is longer than the number
    // of waiting threads.
    if (static_cast<size_t>(s.waiting) >= s.queue.size()) {
        lock.unlock();
        s.work.notify_one();
        return Submitted::Queued;
    }
    if (s.threads < maxThreads_) {
        ++s.threads;
        s.counts.threadsPeak = std::max(s.counts.threadsPeak, s.threads);
        const bool started =
            registry_->spawn([state = state_, idleExit = idleExit_] { serve(state, idleExit); });
        if (!started) {
            --s.threads;
            if (s.threads == 0) {
                // Nothing will ever run it: the line goes without a check in this pass.
                s.queue.pop_back();
                s.inFlight[index] = 0;
                --s.counts.queued;
                return Submitted::Refused;
            }
        }
    }
    return Submitted::Queued;
}

void WorkerPool::serve(const std::shared_ptr<State>& state, std::chrono::milliseconds idleExit) {
    State& s = *state;
    std::unique_lock lock(s.lock);
    for (;;) {
        ++s.waiting;
        s.work.wait_for(lock, idleExit, [&] { return s.closed || !s.queue.empty(); });
        --s.waiting;
        if (s.closed || s.queue.empty()) break;
        Job job = std::move(s.queue.front());
        s.queue.pop_front();
        ++s.running;
        lock.unlock();
        try {
            (*job.routine)(job.line);
        } catch (...) {
            // A check that throws (out of memory) counts as ended; the line is checked again next pass.
        }
        job.routine.reset();
        lock.lock();
        finish(s, job.line);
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
