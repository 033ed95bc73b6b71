// The request engine on WinHTTP's asynchronous mode; WinHttpEngine.h says what it guarantees.
#include "http/WinHttpEngine.h"

#include "http/AdmissionWindow.h"
#include "http/HeaderRules.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/HttpSettings.h"

namespace jdsm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kDefaultPhaseMs = 30000;
constexpr DWORD kMaxRedirects = 10;
constexpr size_t kReadChunk = size_t{64} << 10;
// While exchanges wait for a place, the admission window is looked at this often, so that one waiting
// too long widens it even when no exchange ends meanwhile.
constexpr auto kLookAgain = std::chrono::milliseconds(5);

// ---- Text between the byte strings of the interface and WinHTTP's UTF-16 ----

// URLs are UTF-8 (or ASCII); a URL that is not fails the exchange rather than go out altered.
bool utf8ToWide(std::string_view text, std::wstring& out) {
    out.clear();
    if (text.empty()) return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                               out.data(), n) == n;
}

// Header text is bytes on the wire; WinHTTP takes UTF-16 and writes each character below 256 as that
// byte, so bytes map one to one (code page 936 cookie values included) instead of being re-encoded.
std::wstring bytesToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (const char c : text)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string wideToBytes(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text)
        out.push_back(c < 256 ? static_cast<char>(c) : '?');
    return out;
}

// The raw header block WinHTTP keeps ("HTTP/1.1 200 OK\r\nName: value\r\n...\r\n\r\n") as the interface
// hands it on: the lines without the status line and without the empty end.
std::string headerLines(std::wstring_view raw) {
    std::string block = wideToBytes(raw);
    const size_t firstEnd = block.find("\r\n");
    block = firstEnd == std::string::npos ? std::string() : block.substr(firstEnd + 2);
    while (!block.empty() && (block.back() == '\n' || block.back() == '\r'))
        block.pop_back();
    return block;
}

// ---- The extra CA file as a chain engine whose only root it is ----

struct ExtraCa {
    HCERTSTORE store = nullptr;
    HCERTCHAINENGINE engine = nullptr;
    ExtraCa() = default;
    ExtraCa(const ExtraCa&) = delete;
    ExtraCa& operator=(const ExtraCa&) = delete;
    ~ExtraCa() {
        if (engine) CertFreeCertificateChainEngine(engine);
        if (store) CertCloseStore(store, 0);
    }
};

// Each "BEGIN CERTIFICATE" block of a PEM file, decoded; anything else in the file is passed over.
std::shared_ptr<const ExtraCa> loadExtraCa(const std::string& path) {
    if (path.empty()) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string pem = buffer.str();

    auto ca = std::make_shared<ExtraCa>();
    ca->store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!ca->store) return nullptr;
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    int added = 0;
    for (size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
        const size_t end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        const std::string block = pem.substr(at, end + kEnd.size() - at);
        at = end + kEnd.size();
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr))
            continue;
        if (CertAddEncodedCertificateToStore(ca->store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_USE_EXISTING, nullptr))
            ++added;
    }
    if (added == 0) return nullptr;

    CERT_CHAIN_ENGINE_CONFIG config{};
    // The size of the structure as Windows 7 defined it, up to hExclusiveTrustedPeople: Wine refuses the
    // later, larger one, and every Windows since 7 takes this one.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = ca->store;
    if (!CertCreateCertificateChainEngine(&config, &ca->engine)) return nullptr;
    return ca;
}

struct TrustCache {
    std::mutex mutex;
    bool loaded = false;
    std::shared_ptr<const ExtraCa> ca;
    std::atomic<uint64_t> generation{0};  // counts changes of the file, so engines drop their sessions
};

TrustCache& trustCache() {
    static TrustCache* cache = new TrustCache();  // never destroyed: callbacks may run at exit
    return *cache;
}

std::shared_ptr<const ExtraCa> extraCa() {
    TrustCache& t = trustCache();
    const std::lock_guard lock(t.mutex);
    if (!t.loaded) {
        t.ca = loadExtraCa(extraCaFile());
        t.loaded = true;
    }
    return t.ca;
}

// One chain engine's verdict: a chain without any error, to a root that engine trusts, and the SSL
// policy with the server's name. The policy alone is not enough: Wine passes it for a chain that ends
// in a root the engine does not hold.
bool chainTrusted(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, const std::wstring& host) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(engine, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain))
        return false;
    bool ok = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
    if (ok) {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof(ssl);
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof(policy);
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof(status);
        ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
             status.dwError == 0;
    }
    CertFreeCertificateChain(chain);
    return ok;
}

// The host of a URL; empty when it has none.
std::wstring hostOf(const wchar_t* url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!url || !WinHttpCrackUrl(url, 0, 0, &parts) || !parts.lpszHostName) return {};
    return std::wstring(parts.lpszHostName, parts.dwHostNameLength);
}

bool serverCertificateTrusted(HINTERNET request, const std::wstring& host, const ExtraCa& ca) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof(cert);
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) return false;
    const bool ok =
        !host.empty() && (chainTrusted(ca.engine, cert, host) || chainTrusted(nullptr, cert, host));
    CertFreeCertificateContext(cert);
    return ok;
}

// ---- The engine's own thread: late deliveries and the overall deadlines ----

class Worker {
  public:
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

    Worker() : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_] { run(*state); });
    }
    ~Worker() { shutDown(); }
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
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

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
};

class Core;

// One WinHTTP session. Its keep-alive connections go when it is closed, which happens once no exchange
// uses it any more.
struct Session {
    HINTERNET handle = nullptr;
    ~Session() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

// What the request object asked for.
struct ExchangePlan {
    std::string method, url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string proxy;
    int32_t resolveMs, connectMs, sendMs, receiveMs;
    bool followRedirects;
    bool acceptInvalidCertificates;
    bool hasCredentials;
    CredentialsTarget credentialsTarget;
    std::string user, password;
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
    std::shared_ptr<const ExtraCa> verifyWith;  // set when the engine checks the certificate itself
    std::string url;
    ExchangePlan plan;             // until it starts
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

    using Plan = ExchangePlan;

    Core(size_t maxBody, AdmissionRules admission, std::shared_ptr<ReplyBudget> replyBudget)
        : maxBody_(maxBody), replyBudget_(std::move(replyBudget)), window_(admission) {}

    // Takes one exchange over: it waits for a place in the admission window and then starts. `deliver`
    // gets its outcome exactly once, never before this returns.
    void start(const Plan& plan, Bytes body, std::function<void(Outcome)> deliver);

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
        sessionGeneration_ = trustCache().generation.load();
        return session;
    }

    // The session for a new exchange; nullptr while stopped.
    std::shared_ptr<Session> session() {
        const std::lock_guard lock(mutex_);
        if (stopped_) return nullptr;
        // Connections made under an earlier extra CA file were verified with the old trust.
        if (!session_ || sessionGeneration_ != trustCache().generation.load()) session_ = newSession();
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
    Worker worker_;  // last: its thread goes first, before what its tasks use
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
    if (!utf8ToWide(plan.url, url)) return false;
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
    if (!utf8ToWide(plan.method, method)) return false;
    const HINTERNET request =
        WinHttpOpenRequest(x.connect, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return false;
    {
        const std::lock_guard lock(x.mutex);
        x.request = request;
    }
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
        std::wstring proxy = bytesToWide(plan.proxy);
        WINHTTP_PROXY_INFO info{};
        info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        info.lpszProxy = proxy.data();
        ok = ok && WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof(info));
    }
    if (plan.hasCredentials) {
        const bool forProxy = plan.credentialsTarget == CredentialsTarget::proxy;
        std::wstring user = bytesToWide(plan.user), password = bytesToWide(plan.password);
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
        } else if ((x.verifyWith = extraCa())) {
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
        const std::wstring line = bytesToWide(name + ": " + value);
        ok = ok && WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                            WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    return ok;
}

void Core::start(const Plan& plan, Bytes body, std::function<void(Outcome)> deliver) {
    auto x = std::make_shared<Exchange>();
    x->core = shared_from_this();
    x->url = plan.url;
    x->plan = plan;
    x->bodyless = plan.method == "HEAD";
    x->handedOver = Clock::now();
    x->maxBody = maxBody_;
    x->reply = ReplyShare(replyBudget_);
    x->requestBody = std::move(body);
    x->deliver = std::move(deliver);
    x->id = registry().add(x);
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
    if (!x->session || !setUp(*x, plan)) {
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
        x->headers = headerLines(raw);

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
            if (x->verifyWith && !serverCertificateTrusted(handle, x->host, *x->verifyWith))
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
                !cookieMayFollowRedirect(x->url, wideToBytes(static_cast<const wchar_t*>(info)))) {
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

// ---- The request object ----

class WinHttpRequest final : public RequestObject {
  public:
    explicit WinHttpRequest(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    bool setTimeouts(int32_t resolveMs, int32_t connectMs, int32_t sendMs, int32_t receiveMs) override {
        if (resolveMs < 0 || connectMs < 0 || sendMs < 0 || receiveMs < 0) return false;
        plan_.resolveMs = resolveMs;
        plan_.connectMs = connectMs;
        plan_.sendMs = sendMs;
        plan_.receiveMs = receiveMs;
        return true;
    }
    bool setProxy(std::string_view proxy) override {
        if (proxy.find('\0') != std::string_view::npos) return false;
        plan_.proxy = proxy;
        return true;
    }
    bool open(std::string_view method, std::string_view url) override {
        opened_ = false;
        plan_.headers.clear();
        plan_.followRedirects = true;
        plan_.acceptInvalidCertificates = false;
        plan_.hasCredentials = false;
        clearResponse();
        // A line break would end the request line early and start a header line of the URL's.
        if (method.empty() || url.empty() ||
            url.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return false;
        plan_.method = method;
        plan_.url = url;
        opened_ = true;
        return true;
    }
    bool disableRedirects() override {
        if (!opened_) return false;
        plan_.followRedirects = false;
        return true;
    }
    bool setAcceptInvalidCertificates(bool accept) override {
        if (!opened_) return false;
        plan_.acceptInvalidCertificates = accept;
        return true;
    }
    bool setCredentials(std::string_view user, std::string_view password, CredentialsTarget target) override {
        if (!opened_) return false;
        plan_.hasCredentials = true;
        plan_.credentialsTarget = target;
        plan_.user = user;
        plan_.password = password;
        return true;
    }
    bool setRequestHeader(std::string_view name, std::string_view value) override {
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

    bool send(std::string_view body) override {
        return send(Bytes(reinterpret_cast<const uint8_t*>(body.data()),
                          reinterpret_cast<const uint8_t*>(body.data()) + body.size()));
    }
    bool send(const Bytes& body) override {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false, result = false;
        sendAsync(body, [&](bool ok) {
            const std::lock_guard lock(mutex);
            result = ok;
            done = true;
            changed.notify_one();
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
        return result;
    }

    void sendAsync(Bytes body, std::function<void(bool ok)> done) override {
        clearResponse();
        // An object that is not open fails as an exchange does: answered later, from the engine.
        core_->start(opened_ ? plan_ : Core::Plan{}, std::move(body),
                     [this, done = std::move(done)](Outcome outcome) {
                         body_ = std::move(outcome.body);
                         headers_ = std::move(outcome.headers);
                         status_ = outcome.status;
                         done(outcome.ok);
                     });
    }

    Bytes takeResponseBody() override { return std::exchange(body_, {}); }
    Text allResponseHeaders() override { return Text(headers_); }
    int32_t status() override { return status_; }

  private:
    void clearResponse() {
        body_.clear();
        headers_.clear();
        status_ = 0;
    }

    std::shared_ptr<Core> core_;
    bool opened_ = false;
    Core::Plan plan_{.resolveMs = kDefaultPhaseMs,
                     .connectMs = kDefaultPhaseMs,
                     .sendMs = kDefaultPhaseMs,
                     .receiveMs = kDefaultPhaseMs,
                     .followRedirects = true,
                     .acceptInvalidCertificates = false,
                     .hasCredentials = false,
                     .credentialsTarget = CredentialsTarget::proxy};
    Bytes body_;
    std::string headers_;
    int32_t status_ = 0;
};

class WinHttpEngine final : public RequestEngine {
  public:
    explicit WinHttpEngine(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~WinHttpEngine() override { core_->shutDown(); }

    std::unique_ptr<RequestObject> makeRequest() override { return std::make_unique<WinHttpRequest>(core_); }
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

bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace

std::shared_ptr<RequestEngine> makeWinHttpEngine(size_t maxBodyBytes, AdmissionRules admission,
                                                 std::shared_ptr<ReplyBudget> replyBudget) {
    // The window takes a first size above its limit as the limit.
    if (runningUnderWine()) admission.limit = std::min(admission.limit, kWineAdmissionLimit);
    if (!replyBudget) replyBudget = std::make_shared<ReplyBudget>();
    auto core = std::make_shared<Core>(maxBodyBytes, admission, std::move(replyBudget));
    if (!core->openSession()) return nullptr;
    return std::make_shared<WinHttpEngine>(std::move(core));
}

std::shared_ptr<RequestEngine> makePlatformRequestEngine() {
    return makeWinHttpEngine();
}

namespace detail {

void extraCaFileChanged() {
    TrustCache& t = trustCache();
    const std::lock_guard lock(t.mutex);
    t.loaded = false;
    t.ca.reset();
    t.generation.fetch_add(1);
}

}  // namespace detail
}  // namespace jdsm
