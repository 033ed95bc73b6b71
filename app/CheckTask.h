#pragma once
// The product check as resumable steps: a check is a coroutine that waits for each of its web requests
// without holding a thread. The request engine multiplexes the exchanges of every check in flight, and
// a check goes on, on the engine's thread, when its reply is in.
//
//     CheckTask check(RequestEngine& engine, Text url) {
//         Fetch request = fetch(engine, url);
//         const Bytes page = co_await request;
//         ...
//     }

#include <atomic>
#include <coroutine>
#include <functional>
#include <utility>

#include "http/RequestEngine.h"
#include "http/WebRequest.h"
#include "text/Text.h"

namespace jdsm {

// A coroutine that runs on its own once called and frees its frame when it ends; nobody waits for it.
// What must happen at its end (telling the scheduler) belongs in a local object's destructor, which
// runs on every way out.
struct CheckTask {
    struct promise_type {
        CheckTask get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // A check that throws (out of memory) ends there, as a check that fails on its own would.
        void unhandled_exception() noexcept {}
    };
};

// Awaits one web request: `co_await fetch(engine, url, options)` gives the response body. The engine
// may finish the exchange before the coroutine has suspended (an engine that cannot start it), in
// which case the coroutine does not suspend at all; otherwise it is resumed on the thread that
// finishes the exchange.
class Fetch {
  public:
    Fetch(RequestEngine& engine, Text url, WebRequestOptions options)
        : engine_(engine), url_(std::move(url)), options_(std::move(options)) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiting) {
        webRequestAsync(engine_, std::move(url_), std::move(options_), [this, waiting](Bytes body) {
            body_ = std::move(body);
            // Whoever comes second of the exchange's end and the suspension resumes.
            if (arrived_.exchange(true, std::memory_order_acq_rel)) waiting.resume();
        });
        return !arrived_.exchange(true, std::memory_order_acq_rel);
    }
    Bytes await_resume() noexcept { return std::move(body_); }

  private:
    RequestEngine& engine_;
    Text url_;
    WebRequestOptions options_;
    Bytes body_;
    std::atomic<bool> arrived_{false};
};

inline Fetch fetch(RequestEngine& engine, Text url, WebRequestOptions options = {}) {
    return Fetch(engine, std::move(url), std::move(options));
}

// Calls a routine when it goes out of scope: the end of a check, however it ends.
class AtEnd {
  public:
    explicit AtEnd(std::function<void()> routine) : routine_(std::move(routine)) {}
    ~AtEnd() {
        if (routine_) routine_();
    }
    AtEnd(const AtEnd&) = delete;
    AtEnd& operator=(const AtEnd&) = delete;

  private:
    std::function<void()> routine_;
};

}  // namespace jdsm
