#pragma once
// A thread of its own that runs tasks handed to it, in order, and tasks due at a time (the WinHTTP
// engine's late deliveries and overall deadlines). Portable: only the standard library.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace jdsm {

class TaskWorker {
  public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    // Runs `task` on the worker thread, soon. Once the worker has shut down, the task is dropped (after
    // the lock: it may hold the last reference to anything).
    void post(Task task) {
        const std::lock_guard lock(state_->mutex);
        if (state_->quit) return;
        state_->tasks.push_back(std::move(task));
        state_->changed.notify_one();
    }
    // Runs `task` on the worker thread at `when`, unless cancelled first.
    using TimerId = std::pair<Clock::time_point, uint64_t>;
    TimerId at(Clock::time_point when, Task task) {
        const std::lock_guard lock(state_->mutex);
        const TimerId id{when, ++state_->lastTimer};
        if (state_->quit) return id;
        state_->timers.emplace(id, std::move(task));
        state_->changed.notify_one();
        return id;
    }
    void cancel(const TimerId& id) {
        Task gone;  // destroyed after the lock: it may hold the last reference to anything
        const std::lock_guard lock(state_->mutex);
        auto found = state_->timers.find(id);
        if (found == state_->timers.end()) return;
        gone = std::move(found->second);
        state_->timers.erase(found);
    }

    TaskWorker() : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_] { run(*state); });
        threadId_ = thread_.get_id();
    }
    bool onThread() const { return std::this_thread::get_id() == threadId_; }
    ~TaskWorker() { shutDown(); }
    // Ends the thread once the tasks queued so far have run, and joins it; later tasks are refused.
    void shutDown() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->quit = true;
            state_->changed.notify_one();
        }
        if (!thread_.joinable()) return;
        // The last owner may be a task on the worker itself; its loop then ends on its own, holding the
        // state it shares.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    TaskWorker(const TaskWorker&) = delete;
    TaskWorker& operator=(const TaskWorker&) = delete;

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Task> tasks;
        std::map<std::pair<Clock::time_point, uint64_t>, Task> timers;
        uint64_t lastTimer = 0;
        bool quit = false;
    };

    static void run(State& s) {
        std::unique_lock lock(s.mutex);
        for (;;) {
            const auto now = Clock::now();
            Task task;
            // Deliveries queued before a shut-down still reach their callers; timers do not fire any more.
            if (!s.tasks.empty()) {
                task = std::move(s.tasks.front());
                s.tasks.pop_front();
            } else if (s.quit) {
                break;
            } else if (!s.timers.empty() && s.timers.begin()->first.first <= now) {
                task = std::move(s.timers.begin()->second);
                s.timers.erase(s.timers.begin());
            } else if (!s.timers.empty()) {
                s.changed.wait_until(lock, s.timers.begin()->first.first);
                continue;
            } else {
                s.changed.wait(lock);
                continue;
            }
            lock.unlock();
            task();
            task = nullptr;  // whatever it held goes before the lock is taken again
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace jdsm
