#include "app/ActivityRegistry.h"

#include <system_error>
#include <utility>

namespace jdsm {

ActivityRegistry::~ActivityRegistry() {
    // Only threads that exit gave up on are left here (the last of them may be running this): they end
    // on their own, and the process is ended without its teardown while they run.
    for (std::thread& thread : threads_)
        thread.detach();
    if (lastEnded_.joinable()) lastEnded_.detach();
}

bool ActivityRegistry::spawn(std::function<void()> routine) {
    std::lock_guard lock(lock_);
    if (closed_) return false;
    try {
        threads_.emplace_back();
        const auto self = std::prev(threads_.end());
        // The thread finds its own handle through `self`: it cannot get there before this lock is let go.
        *self = std::thread([registry = shared_from_this(), self, routine = std::move(routine)]() mutable {
            routine();
            routine = nullptr;  // what it holds goes before the thread counts as ended
            registry->ended(self);
        });
    } catch (const std::exception&) {
        // No thread (or no memory for its handle): nothing was started.
        if (!threads_.empty() && !threads_.back().joinable()) threads_.pop_back();
        return false;
    }
    ++running_;
    return true;
}

void ActivityRegistry::ended(std::list<std::thread>::iterator self) {
    std::thread previous;
    {
        std::lock_guard lock(lock_);
        previous = std::exchange(lastEnded_, std::move(*self));
        threads_.erase(self);
    }
    // The thread that ended before this one has nothing left but its way out; this one still counts as
    // running meanwhile, so a wait for idleness cannot miss it.
    if (previous.joinable()) previous.join();
    leave();
}

bool ActivityRegistry::enter() {
    std::lock_guard lock(lock_);
    if (closed_) return false;
    ++running_;
    return true;
}

void ActivityRegistry::leave() {
    std::lock_guard lock(lock_);
    if (--running_ == 0) idle_.notify_all();
}

void ActivityRegistry::close() {
    std::lock_guard lock(lock_);
    closed_ = true;
}

bool ActivityRegistry::closed() const {
    std::lock_guard lock(lock_);
    return closed_;
}

void ActivityRegistry::joinLast(std::unique_lock<std::mutex>& lock) {
    std::thread last = std::move(lastEnded_);
    if (!last.joinable()) return;
    joining_ = true;
    lock.unlock();
    last.join();
    lock.lock();
    joining_ = false;
    idle_.notify_all();
}

bool ActivityRegistry::waitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lock_);
    if (!idle_.wait_until(lock, deadline, [this] { return running_ == 0 && !joining_; })) return false;
    joinLast(lock);
    return true;
}

void ActivityRegistry::waitIdle() {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [this] { return running_ == 0 && !joining_; });
    joinLast(lock);
}

int32_t ActivityRegistry::running() const {
    std::lock_guard lock(lock_);
    return running_;
}

int32_t ActivityRegistry::unjoined() const {
    std::lock_guard lock(lock_);
    return static_cast<int32_t>(threads_.size()) + (lastEnded_.joinable() ? 1 : 0);
}

}  // namespace jdsm
