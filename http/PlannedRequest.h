#pragma once
// The request object of both platform engines. The object only gathers what the caller asks for into
// a plan (method, URL, headers, body, time-outs, proxy, redirects, certificates, credentials) and hands
// it to an ExchangeRunner, the one part each engine implements: running a plan and filling in the
// response. The rules every engine applies to the setters (what open and setRequestHeader refuse, that
// the setters fail before open, that a header set twice keeps its last value) and the blocking send
// live here once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/RequestObject.h"
#include "text/Text.h"

namespace jdsm {

// What one exchange is to do. A plan whose method is empty was never opened: running it fails the
// exchange without touching the network.
struct RequestPlan {
    // Each phase until setTimeouts is called.
    static constexpr int32_t kDefaultPhaseMs = 30000;

    std::string method, url;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order first set
    Bytes body;
    // Milliseconds for name resolution, connecting, sending and receiving; 0 lifts the limit.
    int32_t resolveMs = kDefaultPhaseMs, connectMs = kDefaultPhaseMs;
    int32_t sendMs = kDefaultPhaseMs, receiveMs = kDefaultPhaseMs;
    std::string proxy;  // empty: none
    bool followRedirects = true;
    bool acceptInvalidCertificates = false;
    bool hasCredentials = false;
    CredentialsTarget credentialsTarget = CredentialsTarget::proxy;
    std::string user, password;

    bool opened() const { return !method.empty(); }
};

// What an exchange gave back: empty, with status 0, when it failed.
struct Response {
    Bytes body;
    std::string headers;  // the header lines separated by CR LF, without the status line
    int32_t status = 0;

    void clear() {
        body = {};
        headers.clear();
        status = 0;
    }
};

// An engine's side of one request object.
class ExchangeRunner {
  public:
    // Destroying a runner whose exchange is under way ends that exchange as failed; the engine lets go of
    // it on its own, soon after. Its `done` may still run then, so `done` holds nothing of the runner's
    // owner but what it shares.
    virtual ~ExchangeRunner() = default;
    // Runs `plan` and calls `done(ok, response)` exactly once, on the engine's thread and never from
    // inside start itself; a failed exchange gives an empty response with status 0.
    virtual void start(RequestPlan plan, std::function<void(bool ok, Response response)> done) = 0;
    // True on the engine's own thread, where waiting for an exchange would never end.
    virtual bool onOwnThread() const = 0;
};

// One exchange at a time. The object may be destroyed while its exchange is under way: the exchange is
// then ended, and its outcome and `done` are dropped. Once the destructor has returned nothing of that
// exchange touches the object or runs the caller's `done` (a `done` already running on another thread is
// waited for; one running on the destroying thread is what destroys the object, and is not).
class PlannedRequest final : public RequestObject {
  public:
    explicit PlannedRequest(std::unique_ptr<ExchangeRunner> runner) : runner_(std::move(runner)) {}
    ~PlannedRequest() override;
    PlannedRequest(const PlannedRequest&) = delete;
    PlannedRequest& operator=(const PlannedRequest&) = delete;

    bool setTimeouts(int32_t resolveMs, int32_t connectMs, int32_t sendMs, int32_t receiveMs) override;
    bool setProxy(std::string_view proxy) override;
    bool open(std::string_view method, std::string_view url) override;
    bool disableRedirects() override;
    bool setAcceptInvalidCertificates(bool accept) override;
    bool setCredentials(std::string_view user, std::string_view password, CredentialsTarget target) override;
    bool setRequestHeader(std::string_view name, std::string_view value) override;
    // Blocking: sendAsync and a wait. On the engine's own thread it fails at once instead.
    bool send(std::string_view body) override;
    bool send(const Bytes& body) override;
    void sendAsync(Bytes body, std::function<void(bool ok)> done) override;

    Bytes takeResponseBody() override { return std::exchange(response_.body, {}); }
    Text allResponseHeaders() override { return Text(response_.headers); }
    int32_t status() override { return response_.status; }

  private:
    // What the engine hands an exchange's outcome to: it outlives the object.
    struct Call;
    static void deliver(Call& call, bool ok, Response response);
    bool sendAndWait(Bytes body);

    std::unique_ptr<ExchangeRunner> runner_;
    std::shared_ptr<Call> call_;  // the last exchange handed over
    RequestPlan plan_;            // the settings outlive one exchange; the opened part is reset by open
    bool opened_ = false;
    Response response_;
};

}  // namespace jdsm
