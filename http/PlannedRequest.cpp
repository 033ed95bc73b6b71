#include "http/PlannedRequest.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "http/HeaderRules.h"

namespace jdsm {

struct PlannedRequest::Call {
    std::mutex lock;
    std::condition_variable idle;
    PlannedRequest* owner = nullptr;  // none once the object has gone: the outcome is dropped
    std::function<void(bool)> done;   // the caller's, until it runs or the object goes
    bool delivering = false;          // `done` is running, on `deliveringOn`
    std::thread::id deliveringOn;
};

PlannedRequest::~PlannedRequest() {
    if (call_) {
        std::function<void(bool)> dropped;
        std::unique_lock lock(call_->lock);
        call_->owner = nullptr;
        dropped = std::move(call_->done);
        if (call_->delivering && call_->deliveringOn != std::this_thread::get_id())
            call_->idle.wait(lock, [&] { return !call_->delivering; });
    }
    // runner_ goes next: an exchange still under way ends, and the engine lets go of it on its own.
}

void PlannedRequest::deliver(Call& call, bool ok, Response response) {
    std::function<void(bool)> done;
    {
        const std::lock_guard lock(call.lock);
        if (!call.owner || !call.done) return;
        call.owner->response_ = std::move(response);
        done = std::exchange(call.done, nullptr);
        call.delivering = true;
        call.deliveringOn = std::this_thread::get_id();
    }
    done(ok);
    // `done` may have destroyed the object: only the call is touched from here, and the caller's `done`
    // goes before a destructor waiting on another thread may return.
    done = nullptr;
    {
        const std::lock_guard lock(call.lock);
        call.delivering = false;
    }
    call.idle.notify_all();
}

bool PlannedRequest::setTimeouts(int32_t resolveMs, int32_t connectMs, int32_t sendMs, int32_t receiveMs) {
    if (resolveMs < 0 || connectMs < 0 || sendMs < 0 || receiveMs < 0) return false;
    plan_.resolveMs = resolveMs;
    plan_.connectMs = connectMs;
    plan_.sendMs = sendMs;
    plan_.receiveMs = receiveMs;
    return true;
}

bool PlannedRequest::setProxy(std::string_view proxy) {
    if (proxy.find('\0') != std::string_view::npos) return false;
    plan_.proxy = proxy;
    return true;
}

bool PlannedRequest::open(std::string_view method, std::string_view url) {
    opened_ = false;
    plan_.method.clear();
    plan_.url.clear();
    plan_.headers.clear();
    plan_.followRedirects = true;
    plan_.acceptInvalidCertificates = false;
    plan_.hasCredentials = false;
    plan_.user.clear();
    plan_.password.clear();
    response_.clear();
    // A line break would end the request line early and start a header line of the URL's.
    if (method.empty() || url.empty() ||
        url.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    plan_.method = method;
    plan_.url = url;
    opened_ = true;
    return true;
}

bool PlannedRequest::disableRedirects() {
    if (!opened_) return false;
    plan_.followRedirects = false;
    return true;
}

bool PlannedRequest::setAcceptInvalidCertificates(bool accept) {
    if (!opened_) return false;
    plan_.acceptInvalidCertificates = accept;
    return true;
}

bool PlannedRequest::setCredentials(std::string_view user, std::string_view password,
                                    CredentialsTarget target) {
    if (!opened_) return false;
    plan_.hasCredentials = true;
    plan_.credentialsTarget = target;
    plan_.user = user;
    plan_.password = password;
    return true;
}

bool PlannedRequest::setRequestHeader(std::string_view name, std::string_view value) {
    if (!opened_ || !validHeaderName(name) || !validHeaderValue(value)) return false;
    for (auto& [existing, existingValue] : plan_.headers) {
        if (equalsIgnoreCase(existing, name)) {
            existingValue = value;
            return true;
        }
    }
    plan_.headers.emplace_back(name, value);
    return true;
}

bool PlannedRequest::send(std::string_view body) {
    return sendAndWait(Bytes(reinterpret_cast<const uint8_t*>(body.data()),
                             reinterpret_cast<const uint8_t*>(body.data()) + body.size()));
}

bool PlannedRequest::send(const Bytes& body) {
    return sendAndWait(body);
}

void PlannedRequest::sendAsync(Bytes body, std::function<void(bool ok)> done) {
    response_.clear();
    // An object that is not open fails as an exchange does: answered later, from the engine.
    RequestPlan plan;
    if (opened_) plan = plan_;
    plan.body = std::move(body);
    auto call = std::make_shared<Call>();
    call->owner = this;
    call->done = std::move(done);
    call_ = call;
    runner_->start(std::move(plan), [call = std::move(call)](bool ok, Response response) {
        deliver(*call, ok, std::move(response));
    });
}

bool PlannedRequest::sendAndWait(Bytes body) {
    // The engine's thread waiting for itself would never wake.
    if (runner_->onOwnThread()) {
        response_.clear();
        return false;
    }
    struct Outcome {
        std::mutex lock;
        std::condition_variable ended;
        std::optional<bool> ok;
    };
    const auto outcome = std::make_shared<Outcome>();
    sendAsync(std::move(body), [outcome](bool ok) {
        const std::lock_guard lock(outcome->lock);
        outcome->ok = ok;
        outcome->ended.notify_all();
    });
    std::unique_lock lock(outcome->lock);
    outcome->ended.wait(lock, [&] { return outcome->ok.has_value(); });
    return *outcome->ok;
}

}  // namespace jdsm
