#pragma once
// Keeps what the user left in the window between runs: reads the state file once at start (setting an
// unreadable one aside), and writes it again shortly after the user changes a remembered value and
// once at exit.
//
// Saving never holds up the window thread: the window thread only notes that something changed; a
// thread of the monitor's activity registry waits until nothing has changed for a quiet spell, then
// reads the state (from the window's copies, which never wait) and writes it. A change made while a
// save is under way is saved after it, so the latest state is always the one that ends up in the file.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/ActivityRegistry.h"
#include "app/SavedState.h"
#include "app/StateFile.h"
#include "text/Text.h"

namespace jdsm {

class StateKeeper {
  public:
    // How long after the last change a save starts.
    static constexpr std::chrono::milliseconds kDefaultQuiet{1000};

    explicit StateKeeper(std::shared_ptr<StateFile> file, std::chrono::milliseconds quiet = kDefaultQuiet);
    // Ends the saving thread (without a last save, if finish was not called).
    ~StateKeeper();
    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

    struct Loaded {
        std::optional<SavedState> state;  // none: nothing to restore (no file, or an unreadable one)
        Text notice;  // what the status line tells the user (code page 936); empty: nothing
    };
    // Reads the file (once, at start). An unreadable file is renamed aside under the first free name of
    // asideName and never written over; if it cannot be set aside, nothing is saved in this run.
    Loaded load();

    // Starts the saving thread through `registry`; `collect` reads the state to save (from any thread,
    // without waiting for the window thread).
    void start(ActivityRegistry& registry, std::function<SavedState()> collect);
    // A remembered value changed (window thread): a save follows the quiet spell after the last change.
    void changed();

    // At exit: saves the state as it is now, after a save under way, and ends the saving thread. Waits
    // until that is done or the deadline has passed; true when done (or there was no thread).
    bool finish(std::chrono::steady_clock::time_point deadline);

    // Saves written so far (tests and benchmarks).
    int32_t writes() const { return writes_.load(); }

  private:
    void run();
    void save(std::unique_lock<std::mutex>& lock);

    const std::shared_ptr<StateFile> file_;
    const std::chrono::milliseconds quiet_;
    std::atomic<int32_t> writes_{0};

    std::mutex lock_;  // guards everything below
    std::condition_variable wake_;
    std::function<SavedState()> collect_;
    bool running_ = false;    // the saving thread runs
    bool writable_ = true;    // false: an unreadable file could not be set aside
    bool dirty_ = false;      // a change not yet saved
    bool finishing_ = false;  // exit asked for the last save
    bool done_ = false;       // the saving thread has ended
    std::chrono::steady_clock::time_point lastChange_;
    std::optional<SavedState> written_;  // what the file holds, as far as this run knows
};

}  // namespace jdsm
