#include "app/StateKeeper.h"

#include <utility>

#include "text/Encoding.h"

namespace jdsm {

namespace {

// How many names are tried for an unreadable file before giving up on setting it aside.
constexpr int32_t kAsideAttempts = 1000;

}  // namespace

StateKeeper::StateKeeper(std::shared_ptr<StateFile> file, std::chrono::milliseconds quiet)
    : file_(std::move(file)), quiet_(quiet) {}

StateKeeper::~StateKeeper() {
    std::unique_lock lock(lock_);
    finishing_ = true;
    collect_ = nullptr;  // no last save from here
    wake_.notify_all();
    wake_.wait(lock, [this] { return !running_ || done_; });
}

StateKeeper::Loaded StateKeeper::load() {
    Loaded loaded;
    if (!file_) return loaded;
    const StateFile::Contents contents = file_->read();
    if (contents.kind == StateFile::Contents::Kind::absent) return loaded;
    if (contents.kind == StateFile::Contents::Kind::read) {
        loaded.state = readSavedState(contents.bytes);
        if (loaded.state) {
            std::lock_guard lock(lock_);
            written_ = loaded.state;
            return loaded;
        }
    }
    // Unreadable: kept for the user under a name of its own, never written over, and the program starts
    // empty.
    for (int32_t attempt = 0; attempt < kAsideAttempts; ++attempt) {
        const std::string name = asideName(file_->fileName(), attempt);
        if (file_->moveAside(name)) {
            loaded.notice = utf8ToLocal("设置文件无法读取，已另存为 " + name);
            return loaded;
        }
    }
    {
        std::lock_guard lock(lock_);
        writable_ = false;
    }
    loaded.notice = utf8ToLocal("设置文件无法读取，也无法另存，本次运行不保存设置");
    return loaded;
}

void StateKeeper::start(ActivityRegistry& registry, std::function<SavedState()> collect) {
    std::lock_guard lock(lock_);
    if (!file_ || running_ || !writable_) return;
    collect_ = std::move(collect);
    running_ = registry.spawn([this] { run(); });
}

void StateKeeper::changed() {
    {
        std::lock_guard lock(lock_);
        dirty_ = true;
        lastChange_ = std::chrono::steady_clock::now();
    }
    wake_.notify_all();
}

bool StateKeeper::finish(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lock_);
    finishing_ = true;
    wake_.notify_all();
    return wake_.wait_until(lock, deadline, [this] { return !running_ || done_; });
}

void StateKeeper::run() {
    std::unique_lock lock(lock_);
    while (!finishing_) {
        if (!dirty_) {
            wake_.wait(lock, [this] { return dirty_ || finishing_; });
            continue;
        }
        // Another change in the quiet spell starts it over.
        const auto due = lastChange_ + quiet_;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due, [this] { return finishing_; });
            continue;
        }
        save(lock);
    }
    save(lock);  // the last one, at exit
    done_ = true;
    wake_.notify_all();
}

void StateKeeper::save(std::unique_lock<std::mutex>& lock) {
    dirty_ = false;
    if (!collect_) return;
    const std::function<SavedState()> collect = collect_;
    lock.unlock();
    SavedState state = collect();
    lock.lock();
    if (written_ == state) return;
    lock.unlock();
    // A save that fails leaves the old file; the next change or exit tries again.
    const bool saved = file_->replace(writeSavedState(state));
    lock.lock();
    if (saved) {
        written_ = std::move(state);
        writes_.fetch_add(1);
    } else {
        written_.reset();
    }
}

}  // namespace jdsm
