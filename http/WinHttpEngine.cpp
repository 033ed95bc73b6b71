// The request engine on WinHTTP's asynchronous mode; WinHttpEngine.h says what it guarantees.
#include "http/WinHttpEngine.h"

#include "http/AdmissionWindow.h"
#include "http/HeaderRules.h"
#include "http/PlannedRequest.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/TaskWorker.h"
#include "http/WinHttpText.h"
#include "http/WinTrustStore.h"
#include "http/WineDetection.h"

namespace jdsm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kMaxRedirects = 10;
constexpr size_t kReadChunk = size_t{64} << 10;
// While exchanges wait for a place, the admission window is looked at this often, so that one waiting
// too long widens it even when no exchange ends meanwhile.
constexpr auto kLookAgain = std::chrono::milliseconds(5);

// The host of a URL; empty when it has none.
std::wstring hostOf(const wchar_t* url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!url || !WinHttpCrackUrl(url, 0, 0, &parts) || !parts.lpszHostName) return {};
    return std::wstring(parts.lpszHostName, parts.dwHostNameLength);
}

class Core;

// One WinHTTP session. Its keep-alive connections go when it is closed, which happens once no exchange
// uses it any more.
struct Session {
    HINTERNET handle = nullptr;
    ~Session() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

// What an exchange hands back to its request object.
struct Outcome {
    bool ok = false;
    Bytes body;
    std::string headers;
    int32_t status = 0;
};

// Everything one exchange needs until WinHTTP has let go of its request handle: the buffers WinHTTP
// writes into and reads from live here, not in the request object, so that an exchange cut short
// (stop, deadline) can answer its caller at once while WinHTTP still finishes with the handle.
struct Exchange {
    std::shared_ptr<Core> core;
    std::shared_ptr<Session> session;
    std::shared_ptr<const detail::ExtraCa> verifyWith;  // set when the engine checks the certificate itself
    std::string url;
    RequestPlan plan;              // until it starts (its body goes to requestBody)
    Clock::time_point handedOver;  // to the engine, by the request object
    Clock::time_point started;     // admitted by the window: its overall time-out counts from here
    bool admitted = false;         // under the core's lock
    size_t maxBody = kWinHttpMaxBodyBytes;
    bool dropProxyAuthorizationOnHttps = false;
    bool cookieDropped = false;  // by a redirect that left the origin; WinHTTP's thread of it only
    Bytes requestBody;
    std::function<void(Outcome)> deliver;
    std::optional<std::pair<Clock::time_point, uint64_t>> deadline;  // the worker's timer for it
    std::wstring host;  // where the request goes next (a redirect changes it)

    uint64_t id = 0;  // the handle's context: notices find the exchange through the registry

    // Guards the handles and the flags; recursive because WinHTTP may call back on the same thread from
    // inside a call made under it.
    std::recursive_mutex mutex;
    HINTERNET request = nullptr;
    bool finished = false;
    // An asynchronous call (send, receive, read) is outstanding until its completion notice. A handle is
    // closed only when none is, or from one of its own notices: closing it from another thread while
    // WinHTTP works on it in its pool has crashed Wine's TLS layer and brought notices after the close.
    bool callPending = false;
    HINTERNET closeWhenIdle = nullptr;  // an ended exchange's handle, closed at that completion notice
    // The exchange's own connect handle, closed after its request handle. Not shared between exchanges:
    // Wine's WinHTTP points a request's connect handle at the new host and port of a redirect, so a
    // shared one would send later exchanges for the first host (and their cookies) there.
    HINTERNET connect = nullptr;
    ~Exchange() {
        if (connect) WinHttpCloseHandle(connect);
    }

    bool bodyless = false;  // HEAD: a Content-Length there announces no body
    Bytes body;
    ReplyShare reply;  // the body's bytes in the engine's budget
    size_t bodySize = 0;
    std::optional<unsigned long long> announcedLength;  // the reply's Content-Length, if it has a body
    std::string headers;
    int32_t status = 0;
};

// Every exchange whose request handle may still call back, by id; never destroyed, since WinHTTP's
// threads may call back while the process ends. A notice whose exchange has gone is passed over.
class ExchangeRegistry {
  public:
    uint64_t add(const std::shared_ptr<Exchange>& x) {
        const std::lock_guard lock(mutex_);
        const uint64_t id = ++lastId_;
        exchanges_.emplace(id, x);
        return id;
    }
    std::shared_ptr<Exchange> find(uint64_t id) {
        const std::lock_guard lock(mutex_);
        const auto found = exchanges_.find(id);
        return found == exchanges_.end() ? nullptr : found->second.lock();
    }
    void remove(uint64_t id) {
        const std::lock_guard lock(mutex_);
        exchanges_.erase(id);
    }

  private:
    std::mutex mutex_;
    uint64_t lastId_ = 0;
    std::unordered_map<uint64_t, std::weak_ptr<Exchange>> exchanges_;
};

ExchangeRegistry& registry() {
    static ExchangeRegistry* exchanges = new ExchangeRegistry();
    return *exchanges;
}

// The exchange whose notice this thread is handling, if any.
thread_local Exchange* handlingNoticeOf = nullptr;

class Core : public std::enable_shared_from_this<Core> {
  public:
    bool openSession() {
        const std::lock_guard lock(mutex_);
        session_ = newSession();
        return session_ != nullptr;
    }

    void stop() {
        std::vector<std::shared_ptr<Exchange>> running;
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
            // Those waiting for a place are live too: they fail with the rest, and none of them starts.
            waiting_.clear();
            for (auto& [key, exchange] : live_)
                running.push_back(exchange);
            // The idle keep-alive connections go with the session once its last exchange has let go.
            session_.reset();
        }
        for (auto& exchange : running)
            fail(exchange.get(), Delivery::later);
    }

    void resume() {
        const std::lock_guard lock(mutex_);
        stopped_ = false;
    }

    // The engine goes: its exchanges fail and its thread is joined, whoever holds the core longer (an
    // exchange whose handle WinHTTP has yet to close).
    void shutDown() {
        stop();
        worker_.shutDown();
    }

    ConnectionCounts counts() const {
        return {exchanges_.load(std::memory_order_relaxed), newConnections_.load(std::memory_order_relaxed)};
    }

    void closeIdleConnections() {
        const std::lock_guard lock(mutex_);
        if (session_) session_ = newSession();
    }

    void setObserver(ExchangeObserver observer) {
        const std::lock_guard lock(mutex_);
        observer_ = std::make_shared<const ExchangeObserver>(std::move(observer));
    }

    using Plan = RequestPlan;

    Core(size_t maxBody, AdmissionRules admission, std::shared_ptr<ReplyBudget> replyBudget)
        : maxBody_(maxBody), replyBudget_(std::move(replyBudget)), window_(admission) {}

    // Takes one exchange over: it waits for a place in the admission window and then starts. `deliver`
    // gets its outcome exactly once, never before this returns (though perhaps on another thread before
    // then), so `handle` is set first: the caller may be gone by the time this returns.
    void start(Plan plan, std::function<void(Outcome)> deliver, std::weak_ptr<Exchange>& handle);
    // Its caller has gone: the exchange fails now, as with a stop, unless it has ended already.
    void abandon(const std::weak_ptr<Exchange>& exchange) {
        if (const auto x = exchange.lock()) fail(x.get(), Delivery::now);
    }
    bool onWorkerThread() const { return worker_.onThread(); }

    static void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD code, LPVOID info, DWORD length);

  private:
    enum class Delivery { now, later };

    std::shared_ptr<Session> newSession() {
        auto session = std::make_shared<Session>();
        // No agent: the caller's User-Agent line is the only one.
        session->handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        if (!session->handle) return nullptr;
        if (WinHttpSetStatusCallback(session->handle, &Core::onStatus,
                                     WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK)
            return nullptr;
        sessionGeneration_ = detail::trustGeneration();
        return session;
    }

    // The session for a new exchange; nullptr while stopped.
    std::shared_ptr<Session> session() {
        const std::lock_guard lock(mutex_);
        if (stopped_) return nullptr;
        // Connections made under an earlier extra CA file were verified with the old trust.
        if (!session_ || sessionGeneration_ != detail::trustGeneration()) session_ = newSession();
        return session_;
    }

    // Starts waiting exchanges while fewer than the window run, on the calling thread; arms a look again
    // while any still wait.
    void admit();
    void launch(const std::shared_ptr<Exchange>& x);
    // An exchange that has just ended gives up its place; true when it had one (it was started).
    bool leave(Exchange* x);
    bool setUp(Exchange& x, const Plan& plan);
    void readNext(Exchange* x);
    void onHeaders(Exchange* x);
    void onRead(Exchange* x, DWORD bytes);
    void succeed(Exchange* x);
    void fail(Exchange* x, Delivery delivery);
    void forget(Exchange* x);
    void report(const Exchange& x, const Outcome& outcome);

    const size_t maxBody_;
    const std::shared_ptr<ReplyBudget> replyBudget_;
    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;
    uint64_t sessionGeneration_ = 0;
    bool stopped_ = false;
    std::unordered_map<Exchange*, std::shared_ptr<Exchange>> live_;  // waiting, running or closing
    std::deque<std::shared_ptr<Exchange>> waiting_;                  // handed over, oldest first
    AdmissionWindow window_;
    size_t running_ = 0;  // admitted and not yet ended
    bool lookArmed_ = false;
    std::shared_ptr<const ExchangeObserver> observer_;
    std::atomic<int64_t> exchanges_{0};
    std::atomic<int64_t> newConnections_{0};
    TaskWorker worker_;  // last: its thread goes first, before what its tasks use
};

bool setDword(HINTERNET handle, DWORD option, DWORD value) {
    return WinHttpSetOption(handle, option, &value, sizeof(value));
}

// A phase of 0 lifts its limit; WinHTTP takes -1 for that.
int asWinHttpTimeout(int32_t ms) {
    return ms == 0 ? -1 : ms;
}

bool Core::setUp(Exchange& x, const Plan& plan) {
    std::wstring url;
    if (!detail::utf8ToWideStrict(plan.url, url)) return false;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    x.host = host;
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    x.connect = WinHttpConnect(x.session->handle, host.c_str(), parts.nPort, 0);
    if (!x.connect) return false;
    std::wstring method;
    if (!detail::utf8ToWideStrict(plan.method, method)) return false;
    const HINTERNET request =
        WinHttpOpenRequest(x.connect, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return false;
    x.request = request;  // under the exchange's lock, held by the caller
    // From here the handle's callbacks know the exchange, so every way out ends in HANDLE_CLOSING.
    DWORD_PTR context = static_cast<DWORD_PTR>(x.id);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) return false;

    bool ok = true;
    ok = ok && WinHttpSetTimeouts(request, asWinHttpTimeout(plan.resolveMs), asWinHttpTimeout(plan.connectMs),
                                  asWinHttpTimeout(plan.sendMs), asWinHttpTimeout(plan.receiveMs));
    // Wine waits for the response headers without the receive limit unless it is given again here.
    ok = ok && setDword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                        plan.receiveMs == 0 ? INFINITE : static_cast<DWORD>(plan.receiveMs));
    ok = ok && setDword(request, WINHTTP_OPTION_DISABLE_FEATURE,
                        WINHTTP_DISABLE_COOKIES | (plan.followRedirects ? 0 : WINHTTP_DISABLE_REDIRECTS));
    if (plan.followRedirects) {
        ok = ok && setDword(request, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS);
        ok = ok && setDword(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, kMaxRedirects);
    }

    if (!plan.proxy.empty()) {
        std::wstring proxy = detail::bytesToWide(plan.proxy);
        WINHTTP_PROXY_INFO info{};
        info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        info.lpszProxy = proxy.data();
        ok = ok && WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof(info));
    }
    if (plan.hasCredentials) {
        const bool forProxy = plan.credentialsTarget == CredentialsTarget::proxy;
        std::wstring user = detail::bytesToWide(plan.user), password = detail::bytesToWide(plan.password);
        ok = ok &&
             WinHttpSetOption(request, forProxy ? WINHTTP_OPTION_PROXY_USERNAME : WINHTTP_OPTION_USERNAME,
                              user.data(), static_cast<DWORD>(user.size()));
        ok = ok &&
             WinHttpSetOption(request, forProxy ? WINHTTP_OPTION_PROXY_PASSWORD : WINHTTP_OPTION_PASSWORD,
                              password.data(), static_cast<DWORD>(password.size()));
    }

    if (https) {
        if (plan.acceptInvalidCertificates) {
            ok = ok &&
                 setDword(request, WINHTTP_OPTION_SECURITY_FLAGS,
                          SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                              SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE);
        } else if ((x.verifyWith = detail::extraCa())) {
            // WinHTTP would refuse a chain to the extra CA; it still checks the name and dates, and the
            // chain is checked in SENDING_REQUEST.
            ok = ok && setDword(request, WINHTTP_OPTION_SECURITY_FLAGS, SECURITY_FLAG_IGNORE_UNKNOWN_CA);
        }
    }

    // Proxy-Authorization is for the proxy: it goes as a header only when the proxy itself gets the
    // request, and not on after a redirect into an https tunnel.
    const bool proxyGetsRequest = !plan.proxy.empty() && !https;
    for (const auto& [name, value] : plan.headers) {
        if (equalsIgnoreCase(name, "Proxy-Authorization")) {
            if (!proxyGetsRequest) continue;
            x.dropProxyAuthorizationOnHttps = true;
        }
        const std::wstring line = detail::bytesToWide(name + ": " + value);
        ok = ok && WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                            WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    return ok;
}

void Core::start(Plan plan, std::function<void(Outcome)> deliver, std::weak_ptr<Exchange>& handle) {
    auto x = std::make_shared<Exchange>();
    x->core = shared_from_this();
    x->url = plan.url;
    x->bodyless = plan.method == "HEAD";
    x->requestBody = std::move(plan.body);
    x->plan = std::move(plan);
    x->handedOver = Clock::now();
    x->maxBody = maxBody_;
    x->reply = ReplyShare(replyBudget_);
    x->deliver = std::move(deliver);
    x->id = registry().add(x);
    handle = x;
    bool refused = false;
    {
        const std::lock_guard lock(mutex_);
        live_.emplace(x.get(), x);
        refused = stopped_;
        if (!refused) waiting_.push_back(x);
    }
    if (refused) {
        fail(x.get(), Delivery::later);
        return;
    }
    admit();
}

void Core::admit() {
    // A start that fails at once ends its exchange, which calls here again: the loop below takes that
    // turn instead, so that a queue of exchanges that all fail does not nest a call per exchange.
    thread_local Core* admitting = nullptr;
    thread_local bool again = false;
    if (admitting == this) {
        again = true;
        return;
    }
    Core* const outer = std::exchange(admitting, this);
    const bool outerAgain = std::exchange(again, true);
    while (again) {
        again = false;
        std::vector<std::shared_ptr<Exchange>> admitted;
        bool arm = false;
        {
            const std::lock_guard lock(mutex_);
            const auto oldest = waiting_.empty() ? std::nullopt : std::optional(waiting_.front()->handedOver);
            const size_t window = window_.allowed(oldest, running_, Clock::now());
            while (!waiting_.empty() && running_ < window) {
                admitted.push_back(std::move(waiting_.front()));
                waiting_.pop_front();
                admitted.back()->admitted = true;
                ++running_;
            }
            window_.nowRunning(running_);
            arm = !waiting_.empty() && !std::exchange(lookArmed_, true);
        }
        if (arm) {
            worker_.at(Clock::now() + kLookAgain, [weak = weak_from_this()] {
                const std::shared_ptr<Core> core = weak.lock();
                if (!core) return;
                {
                    const std::lock_guard lock(core->mutex_);
                    core->lookArmed_ = false;
                }
                core->admit();
            });
        }
        for (const auto& x : admitted)
            launch(x);
    }
    admitting = outer;
    again = outerAgain;
}

bool Core::leave(Exchange* x) {
    const std::lock_guard lock(mutex_);
    if (!x->admitted) {
        // Failed while waiting: a stop has emptied the queue already, a refused hand-over never joined it.
        std::erase_if(waiting_, [x](const auto& waiting) { return waiting.get() == x; });
        return false;
    }
    --running_;
    return true;
}

void Core::launch(const std::shared_ptr<Exchange>& x) {
    exchanges_.fetch_add(1, std::memory_order_relaxed);
    x->started = Clock::now();
    x->session = session();
    const Plan plan = std::move(x->plan);
    bool made = false;
    {
        // Held while the handles are made, so that an end meanwhile (a stop, its caller gone) either
        // comes first, and nothing is made, or finds the handle to close.
        const std::lock_guard lock(x->mutex);
        if (x->finished) return;
        made = x->session && setUp(*x, plan);
    }
    if (!made) {
        fail(x.get(), Delivery::later);
        return;
    }
    if (plan.resolveMs > 0 && plan.connectMs > 0 && plan.sendMs > 0 && plan.receiveMs > 0) {
        const auto limit = std::chrono::milliseconds(int64_t{plan.resolveMs} + plan.connectMs + plan.sendMs +
                                                     plan.receiveMs);
        const auto deadline = worker_.at(x->started + limit, [weak = std::weak_ptr<Exchange>(x)] {
            if (auto exchange = weak.lock()) exchange->core->fail(exchange.get(), Delivery::now);
        });
        const std::lock_guard lock(x->mutex);
        if (x->finished) {
            worker_.cancel(deadline);
        } else {
            x->deadline = deadline;
        }
    }
    const std::lock_guard lock(x->mutex);
    if (!x->request) return;  // stopped meanwhile
    const auto size = static_cast<DWORD>(x->requestBody.size());
    x->callPending = true;
    if (!WinHttpSendRequest(x->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            size ? x->requestBody.data() : WINHTTP_NO_REQUEST_DATA, size, size,
                            static_cast<DWORD_PTR>(x->id))) {
        x->callPending = false;
        fail(x.get(), Delivery::later);
    }
}

void Core::readNext(Exchange* x) {
    const std::lock_guard lock(x->mutex);
    if (!x->request) return;
    // One byte over the cap is asked for, so that a body of exactly the cap is told from a longer one;
    // likewise one byte over the announced length, which the buffer then holds without growing.
    const size_t room = x->maxBody + 1 - x->bodySize;
    size_t chunk = std::min(kReadChunk, room);
    if (x->announcedLength && *x->announcedLength >= x->bodySize)
        chunk =
            static_cast<size_t>(std::min<unsigned long long>(chunk, *x->announcedLength + 1 - x->bodySize));
    if (x->body.size() < x->bodySize + chunk) {
        if (!x->reply.makeRoom(x->body, x->bodySize + chunk, x->maxBody + 1)) {
            fail(x, Delivery::now);
            return;
        }
        x->body.resize(x->bodySize + chunk);
    }
    x->callPending = true;
    if (!WinHttpReadData(x->request, x->body.data() + x->bodySize, static_cast<DWORD>(chunk), nullptr)) {
        x->callPending = false;
        fail(x, Delivery::now);
    }
}

void Core::onHeaders(Exchange* x) {
    {
        const std::lock_guard lock(x->mutex);
        if (!x->request) return;
        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!WinHttpQueryHeaders(x->request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            fail(x, Delivery::now);
            return;
        }
        x->status = static_cast<int32_t>(status);
        size = 0;
        WinHttpQueryHeaders(x->request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
        std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
        if (!WinHttpQueryHeaders(x->request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                 raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
            fail(x, Delivery::now);
            return;
        }
        raw.resize(size / sizeof(wchar_t));
        x->headers = detail::headerLines(raw);

        // Room for the whole body at once when the server says how long it is (and it is allowed).
        wchar_t length[32] = {};
        size = sizeof(length);
        if (WinHttpQueryHeaders(x->request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                                length, &size, WINHTTP_NO_HEADER_INDEX)) {
            const unsigned long long n = wcstoull(length, nullptr, 10);
            const bool hasBody = !x->bodyless && x->status >= 200 && x->status != 204 && x->status != 304;
            if (hasBody) x->announcedLength = n;
            if (hasBody && n > 0 && n <= x->maxBody &&
                !x->reply.makeRoom(x->body, static_cast<size_t>(n) + 1, static_cast<size_t>(n) + 1)) {
                fail(x, Delivery::now);
                return;
            }
        }
    }
    readNext(x);
}

void Core::onRead(Exchange* x, DWORD bytes) {
    {
        const std::lock_guard lock(x->mutex);
        if (!x->request) return;
        x->bodySize += bytes;
        if (x->bodySize > x->maxBody) {
            fail(x, Delivery::now);
            return;
        }
        if (bytes == 0) {
            // Wine's WinHTTP ends the read quietly when the server hangs up mid-body; a reply shorter than
            // its Content-Length is a failed exchange, as with the libcurl engine.
            if (x->announcedLength && x->bodySize < *x->announcedLength) {
                fail(x, Delivery::now);
                return;
            }
            succeed(x);
            return;
        }
    }
    readNext(x);
}

void Core::report(const Exchange& x, const Outcome& outcome) {
    std::shared_ptr<const ExchangeObserver> observer;
    {
        const std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer && *observer) (*observer)({x.url, Clock::now() - x.handedOver, outcome.ok, outcome.status});
}

void Core::succeed(Exchange* x) {
    HINTERNET request = nullptr;
    Outcome outcome;
    {
        const std::lock_guard lock(x->mutex);
        if (x->finished) return;
        x->finished = true;
        request = std::exchange(x->request, nullptr);
        if (x->deadline) worker_.cancel(*x->deadline);
        x->body.resize(x->bodySize);
        outcome = {true, std::move(x->body), std::move(x->headers), x->status};
        x->reply.release();  // the body is the caller's from here
    }
    leave(x);
    report(*x, outcome);
    auto deliver = std::move(x->deliver);
    auto keep = x->core;  // the core outlives the exchange, which may go as soon as the handle closes
    if (request) WinHttpCloseHandle(request);
    // Its place goes to the oldest waiting exchange, before this one's caller hands over its next.
    keep->admit();
    deliver(std::move(outcome));
}

void Core::fail(Exchange* x, Delivery delivery) {
    HINTERNET request = nullptr;
    bool closesLater = false;
    {
        const std::lock_guard lock(x->mutex);
        if (x->finished) return;
        x->finished = true;
        request = std::exchange(x->request, nullptr);
        if (x->deadline) worker_.cancel(*x->deadline);
        // Under way in WinHTTP's pool (a stop, a deadline): the caller hears now, the handle goes when
        // that call completes, which its own time-out bounds.
        if (request && x->callPending && handlingNoticeOf != x) {
            x->closeWhenIdle = std::exchange(request, nullptr);
            closesLater = true;
        }
        // The body goes now unless a read may still write into it; then it goes with the exchange.
        if (!x->callPending) {
            x->body = {};
            x->reply.release();
        }
    }
    // One that never started is not told of: it never reached the network.
    const bool started = leave(x);
    if (started) report(*x, Outcome{});
    auto deliver = std::move(x->deliver);
    auto keep = x->core;
    if (request) {
        WinHttpCloseHandle(request);
    } else if (!closesLater) {
        forget(x);  // no handle was made, so no HANDLE_CLOSING will come
    }
    if (started) keep->admit();
    if (delivery == Delivery::now) {
        deliver(Outcome{});
    } else {
        keep->worker_.post([deliver = std::move(deliver)] { deliver(Outcome{}); });
    }
}

// The exchange leaves the live set; the last reference may be the one held here, and with it the core's.
void Core::forget(Exchange* x) {
    std::shared_ptr<Exchange> gone;
    const std::lock_guard lock(mutex_);
    auto at = live_.find(x);
    if (at == live_.end()) return;
    gone = std::move(at->second);
    live_.erase(at);
    registry().remove(x->id);
    // `gone` must go after the lock: it may take the core with it. Hand it to the caller's frame.
    x->core->worker_.post([gone = std::move(gone)] {});
}

void CALLBACK Core::onStatus(HINTERNET handle, DWORD_PTR context, DWORD code, LPVOID info, DWORD length) {
    if (context == 0) return;  // the session's and the connect handles' own notices
    // The exchange lives until its HANDLE_CLOSING has been handled; this keeps it (and its locks) alive to
    // the end of every notice, whichever thread lets go of it last.
    const std::shared_ptr<Exchange> self = registry().find(static_cast<uint64_t>(context));
    if (!self) return;
    Exchange* const x = self.get();
    Core& core = *x->core;
    Exchange* const outerNotice = std::exchange(handlingNoticeOf, x);
    struct Restore {
        Exchange* outer;
        ~Restore() { handlingNoticeOf = outer; }
    } restore{outerNotice};

    // The end of an outstanding call: an exchange that ended meanwhile has its handle closed now.
    if (code == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE ||
        code == WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE || code == WINHTTP_CALLBACK_STATUS_READ_COMPLETE ||
        code == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
        HINTERNET idle = nullptr;
        {
            const std::lock_guard lock(x->mutex);
            x->callPending = false;
            idle = std::exchange(x->closeWhenIdle, nullptr);
        }
        if (idle) {
            WinHttpCloseHandle(idle);
            return;
        }
    }
    switch (code) {
        case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
            core.newConnections_.fetch_add(1, std::memory_order_relaxed);
            break;
        case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
            if (x->verifyWith && !detail::serverCertificateTrusted(handle, x->host, *x->verifyWith))
                core.fail(x, Delivery::now);
            break;
        case WINHTTP_CALLBACK_STATUS_REDIRECT:
            // Only WinHTTP's thread of this request touches the host: the notices come one after another.
            // A relative Location (Wine passes it on as sent) stays on the same host.
            if (std::wstring next = hostOf(static_cast<const wchar_t*>(info)); !next.empty())
                x->host = std::move(next);
            // The caller's cookie stays within the origin it was meant for: WinHTTP would send it on
            // to any host, and down to plain http. Until it goes every hop stayed in that origin, so a
            // relative Location is read against the first URL.
            if (!x->cookieDropped && info &&
                !cookieMayFollowRedirect(x->url, detail::wideToBytes(static_cast<const wchar_t*>(info)))) {
                x->cookieDropped = true;
                const std::lock_guard lock(x->mutex);
                if (x->request)
                    WinHttpAddRequestHeaders(x->request, L"Cookie:", static_cast<DWORD>(-1),
                                             WINHTTP_ADDREQ_FLAG_REPLACE);
            }
            if (x->dropProxyAuthorizationOnHttps && info &&
                std::wstring_view(static_cast<const wchar_t*>(info)).substr(0, 6) == L"https:") {
                const std::lock_guard lock(x->mutex);
                if (x->request)
                    WinHttpAddRequestHeaders(x->request, L"Proxy-Authorization:", static_cast<DWORD>(-1),
                                             WINHTTP_ADDREQ_FLAG_REPLACE);
            }
            break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: {
            const std::lock_guard lock(x->mutex);
            if (!x->request) break;
            x->callPending = true;
            if (!WinHttpReceiveResponse(x->request, nullptr)) {
                x->callPending = false;
                core.fail(x, Delivery::now);
            }
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            core.onHeaders(x);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            core.onRead(x, length);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            core.fail(x, Delivery::now);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            core.fail(x, Delivery::now);  // nothing when it has ended already
            core.forget(x);
            break;
        default:
            break;
    }
}

// ---- The engine's side of a request object ----

class WinHttpRunner final : public ExchangeRunner {
  public:
    explicit WinHttpRunner(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~WinHttpRunner() override { core_->abandon(exchange_); }
    WinHttpRunner(const WinHttpRunner&) = delete;
    WinHttpRunner& operator=(const WinHttpRunner&) = delete;

    void start(RequestPlan plan, std::function<void(bool, Response)> done) override {
        core_->start(
            std::move(plan),
            [done = std::move(done)](Outcome outcome) {
                done(outcome.ok,
                     Response{std::move(outcome.body), std::move(outcome.headers), outcome.status});
            },
            exchange_);
    }

    bool onOwnThread() const override { return core_->onWorkerThread(); }

  private:
    std::shared_ptr<Core> core_;
    std::weak_ptr<Exchange> exchange_;  // the last one handed over
};

class WinHttpEngine final : public RequestEngine {
  public:
    explicit WinHttpEngine(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~WinHttpEngine() override { core_->shutDown(); }

    std::unique_ptr<RequestObject> makeRequest() override {
        return std::make_unique<PlannedRequest>(std::make_unique<WinHttpRunner>(core_));
    }
    void stop() override { core_->stop(); }
    void resume() override { core_->resume(); }
    ConnectionCounts counts() const override { return core_->counts(); }
    void closeIdleConnections() override { core_->closeIdleConnections(); }
    void setExchangeObserver(ExchangeObserver observer) override { core_->setObserver(std::move(observer)); }

  private:
    std::shared_ptr<Core> core_;
};

// Wine's WinHTTP holds a thread of its pool for every request in flight, and its TLS layer is not safe
// for many connections opened and used at once: with a thousand checks in flight the process crashed
// in it in about one run in thirty (a security context found freed or handed out twice while another
// thread used it); at 64 none did in 180 runs. Windows has neither limit.
constexpr size_t kWineAdmissionLimit = 64;

}  // namespace

std::shared_ptr<RequestEngine> makeWinHttpEngine(size_t maxBodyBytes, AdmissionRules admission,
                                                 std::shared_ptr<ReplyBudget> replyBudget) {
    // The window takes a first size above its limit as the limit.
    if (detail::runningUnderWine()) admission.limit = std::min(admission.limit, kWineAdmissionLimit);
    if (!replyBudget) replyBudget = std::make_shared<ReplyBudget>();
    auto core = std::make_shared<Core>(maxBodyBytes, admission, std::move(replyBudget));
    if (!core->openSession()) return nullptr;
    return std::make_shared<WinHttpEngine>(std::move(core));
}

std::shared_ptr<RequestEngine> makePlatformRequestEngine() {
    return makeWinHttpEngine();
}

}  // namespace jdsm
