#include "http/CurlEngine.h"

#include "http/AdmissionWindow.h"
#include "http/HeaderRules.h"
#include "http/PlannedRequest.h"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "http/HttpSettings.h"

namespace jdsm {

namespace {

constexpr long kMaxRedirects = 10;
constexpr int kMaxEventsPerWait = 256;
// Idle handles kept for new request objects: enough for a burst of checks' next steps, few enough that
// the pool stays small next to the connections (a handle keeps its buffers, some 20 KB).
constexpr size_t kMaxIdleHandles = 256;
// The connections are spread over several multi handles. curl walks all the connections of a multi
// handle on every exchange (to find one to reuse, and again when the exchange is removed), so with a
// thousand connections in one handle those walks cost more than the exchange's own work; split in
// shards of at most this many they stay short. A small limit keeps one handle, which enforces it exactly.
constexpr long kConnectionsPerShard = 256;
constexpr size_t kMaxShards = 8;

size_t shardCount(long maxConnections) {
    return static_cast<size_t>(std::clamp<long>(maxConnections / kConnectionsPerShard, 1, kMaxShards));
}

// One shard's part of a limit, rounded up.
long shareOf(long limit, size_t shards) {
    const auto n = static_cast<long>(shards);
    return limit <= 0 ? limit : (limit + n - 1) / n;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void raiseOpenFileLimitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

// Blocks larger than an ordinary reply's body (1 MiB, ReplyBudget.h) get memory of their own from the
// system, which goes back to it when they are freed. Left to itself, glibc raises that threshold to the
// largest block freed so far (up to 32 MiB), so after one large body the next ones come from its heap, which
// keeps the memory once they are freed: a run of endless bodies left the process some 100 MB over what the
// reply budget lets bodies hold at once.
void keepLargeBodiesOffTheHeapOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReplyBudgetBytes / 256)); });
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool appendTo(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

// Hands the connection's TLS context the shared trust store in place of the empty one it was made with.
// (Some curl versions then set the store's verification flags once more, to the values it already has.)
CURLcode useTrustStore(CURL*, void* sslContext, void* trust) {
    auto* store = static_cast<X509_STORE*>(static_cast<const detail::TrustStore*>(trust)->store);
    if (!store) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
    return CURLE_OK;
}

class CurlEngine;

// One multi handle and what the engine keeps of it. New exchanges go to one of the engine's shards;
// closing the kept-alive connections retires the shards (curl cannot close them alone) until their last
// exchanges end, while new ones take the new exchanges.
struct Multi {
    CurlEngine* engine = nullptr;
    CURLM* handle = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // curl's next time-out
    size_t running = 0;                                             // exchanges added, not yet removed
};

// One request object's exchange: the plan it runs, what the transfer points into while it runs, and
// the response it gathers.
struct Transfer {
    CurlEngine* engine = nullptr;
    CURL* easy = nullptr;
    size_t maxBody = 0;
    Multi* multi = nullptr;  // while it runs; the engine's thread only

    // What curl reads while the transfer runs; kept until the next exchange is configured.
    RequestPlan plan;
    Slist serverHeaders, proxyHeaders;
    std::shared_ptr<const detail::TrustStore> trust;
    std::function<void(bool, Response)> done;
    std::chrono::steady_clock::time_point handedOver;
    // From the hand-over until the engine has let go of it, just before `done`: a runner destroyed
    // meanwhile hands the transfer to the engine (CurlEngine::abandon) rather than freeing it.
    std::atomic<bool> inFlight{false};

    // Handed over with `done`.
    Response response;
    ReplyShare reply;  // the body's bytes in the engine's budget, until the reply is handed over
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (state->response.body.size() + n > state->maxBody) return 0;  // aborts the transfer
    // Room for the whole body at once when the server says how long it is; a budget that cannot grant
    // the room aborts the transfer too.
    size_t needed = state->response.body.size() + n;
    if (state->response.body.empty()) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(state->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0) {
            needed = std::max(needed, std::min(static_cast<size_t>(length), state->maxBody));
        }
    }
    if (!state->reply.makeRoom(state->response.body, needed, state->maxBody)) return 0;
    state->response.body.insert(state->response.body.end(), reinterpret_cast<uint8_t*>(data),
                                reinterpret_cast<uint8_t*>(data) + n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // A status line starts the headers of a new response (after a redirect or an interim 1xx); only the
    // final response's lines are kept, and the status line itself is not one of them.
    if (line.substr(0, 5) == "HTTP/") {
        state->response.headers.clear();
        return n;
    }
    if (line.empty()) return n;
    if (!state->response.headers.empty()) state->response.headers += "\r\n";
    state->response.headers += line;
    return n;
}

// The engine's socket callbacks (defined with it); `self` is the engine.
curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address);
int closeSocket(void* self, curl_socket_t fd);

// Sets every option of the opened exchange on its handle; false when one is refused. Runs on the
// caller's thread, before the handle is handed to the engine.
bool configure(Transfer& s, CURLSH* share, void* socketOwner) {
    const RequestPlan& p = s.plan;
    CURL* easy = s.easy;
    curl_easy_reset(easy);
    s.serverHeaders.reset();
    s.proxyHeaders.reset();
    s.trust.reset();

    bool ok = true;
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };

    set(CURLOPT_URL, p.url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(&s));
    set(CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    set(CURLOPT_OPENSOCKETDATA, socketOwner);
    set(CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
    set(CURLOPT_CLOSESOCKETDATA, socketOwner);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    if (share) set(CURLOPT_SHARE, share);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, p.followRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // The caller's Cookie (and any Authorization) line goes on with a redirect only to the first URL's
    // scheme, host and port: curl leaves such custom lines out elsewhere unless this is on.
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);

    const int64_t connectMs = int64_t{p.resolveMs} + p.connectMs;
    const int64_t stallMs = std::max(p.sendMs, p.receiveMs);
    if (p.resolveMs > 0 && p.connectMs > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    if (p.sendMs > 0 && p.receiveMs > 0) {
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>((stallMs + 999) / 1000));
    }
    if (p.resolveMs > 0 && p.connectMs > 0 && p.sendMs > 0 && p.receiveMs > 0) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(connectMs + p.sendMs + p.receiveMs));
    }

    // An empty proxy also keeps curl from taking one from the environment: no proxy means none.
    set(CURLOPT_PROXY, p.proxy.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    if (p.hasCredentials) {
        const bool forProxy = p.credentialsTarget == CredentialsTarget::proxy;
        set(forProxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME, p.user.c_str());
        set(forProxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD, p.password.c_str());
    }

    // Asked for either way: the engine compares stores to notice that the trust changed.
    s.trust = detail::trustStore();
    if (p.acceptInvalidCertificates) {
        set(CURLOPT_SSL_VERIFYPEER, 0L);
        set(CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // No CA file or directory of curl's own: every connection verifies against the one store the
        // process parsed (the system bundle and the extra CA file), not a copy parsed per handle.
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        set(CURLOPT_SSL_CTX_FUNCTION, &useTrustStore);
        set(CURLOPT_SSL_CTX_DATA, const_cast<detail::TrustStore*>(s.trust.get()));
    }

    // Proxy-Authorization goes to the proxy only: through a tunnel it would hand the proxy password to
    // the origin server.
    for (const auto& [name, value] : p.headers) {
        const std::string line =
            value.empty() ? name + ";" : name + ": " + value;  // "Name;" sends an empty value
        ok = ok &&
             appendTo(equalsIgnoreCase(name, "Proxy-Authorization") ? s.proxyHeaders : s.serverHeaders, line);
    }
    // No "Expect: 100-continue" round trip before a body.
    ok = ok && appendTo(s.serverHeaders, "Expect:");
    set(CURLOPT_HTTPHEADER, s.serverHeaders.get());
    if (s.proxyHeaders) {
        set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
        set(CURLOPT_PROXYHEADER, s.proxyHeaders.get());
    }

    const size_t size = p.body.size();
    if (p.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (p.method == "GET" && size == 0) {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        if (p.method == "POST") {
            set(CURLOPT_POST, 1L);
        } else {
            set(CURLOPT_CUSTOMREQUEST, p.method.c_str());
        }
        if (size > 0 || p.method == "POST") {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
            set(CURLOPT_POSTFIELDS, size > 0 ? reinterpret_cast<const char*>(p.body.data()) : "");
        }
    }

    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxBody));
    set(CURLOPT_WRITEFUNCTION, &onBody);
    set(CURLOPT_WRITEDATA, &s);
    set(CURLOPT_HEADERFUNCTION, &onHeader);
    set(CURLOPT_HEADERDATA, &s);
    return ok;
}

class CurlEngine final : public RequestEngine {
  public:
    explicit CurlEngine(const CurlEngineLimits& limits);
    ~CurlEngine() override;
    CurlEngine(const CurlEngine&) = delete;
    CurlEngine& operator=(const CurlEngine&) = delete;

    bool valid() const { return epoll_ >= 0 && wake_ >= 0 && !shards_.empty() && thread_.joinable(); }

    std::unique_ptr<RequestObject> makeRequest() override;
    void stop() override;
    void resume() override;
    ConnectionCounts counts() const override {
        return {exchanges_.load(std::memory_order_relaxed), newConnections_.load(std::memory_order_relaxed)};
    }
    void closeIdleConnections() override;
    void setExchangeObserver(ExchangeObserver observer) override;

    curl_socket_t openSocket(const curl_sockaddr& address);
    int closeSocket(curl_socket_t fd);

    // From a request object: runs its configured transfer, or fails it when `configured` is false.
    void submit(Transfer* transfer, bool configured);
    // From a runner destroyed while its transfer is under way: the transfer fails, if it has not ended,
    // and goes, on the engine's thread.
    void abandon(std::unique_ptr<Transfer> transfer);
    bool onEngineThread() const { return std::this_thread::get_id() == threadId_.load(); }
    CURLSH* share() const { return share_; }
    const std::shared_ptr<ReplyBudget>& replyBudget() const { return replyBudget_; }
    // Handles are pooled: making and freeing one per exchange cost more CPU than the exchange itself
    // on a kept-alive connection.
    CURL* acquireHandle();
    void releaseHandle(CURL* easy);

  private:
    struct Submission {
        Transfer* transfer;
        bool configured;
        uint64_t epoch;  // the stop count when it was handed over
    };

    static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void* known);
    static int onTimer(CURLM*, long timeoutMs, void* self);
    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlockShare(CURL*, curl_lock_data data, void* self);

    std::unique_ptr<Multi> makeMulti();
    // A full set of shards, or none when one cannot be made.
    std::vector<std::unique_ptr<Multi>> makeShards();
    void destroyMulti(std::unique_ptr<Multi> multi);
    void wake();
    void run();
    bool takeCommands();  // false when the engine is being destroyed
    // Fails those of `transfers` still waiting or running, and frees them all.
    void dropAbandoned(std::vector<std::unique_ptr<Transfer>> transfers);
    void start(Transfer* transfer);
    // Starts waiting exchanges while fewer than the window run, and widens the window when the oldest
    // has waited too long, narrows it when it has gone unused for a while.
    void admit();
    void collectFinished();
    void collectFinished(Multi& multi);
    template <typename F>
    void forEachMulti(F&& f) {
        for (const auto& multi : shards_)
            f(*multi);
        for (const auto& multi : retired_)
            f(*multi);
    }
    void finish(Transfer* transfer, bool ok, bool attempted);
    void failEverything();
    void dropConnections();

    const CurlEngineLimits limits_;
    const std::shared_ptr<ReplyBudget> replyBudget_;
    std::atomic<int64_t> exchanges_{0};
    std::atomic<int64_t> newConnections_{0};

    // Stopping: every socket the engine opens is known here, so that a stop can shut them all down at
    // once. While stopped no socket is opened.
    std::mutex socketsLock_;  // also orders a stop against sockets being opened
    std::unordered_set<curl_socket_t> sockets_;
    std::atomic<bool> stopped_{false};
    std::atomic<uint64_t> stopEpoch_{0};

    // Hand-over from other threads.
    std::mutex queueLock_;
    std::condition_variable closedIdle_;
    std::vector<Submission> queue_;
    std::vector<std::unique_ptr<Transfer>> abandoned_;  // after their submissions, which came first
    uint64_t closeIdleAsked_ = 0;
    uint64_t closeIdleServed_ = 0;
    bool quit_ = false;

    std::mutex observerLock_;
    std::shared_ptr<const ExchangeObserver> observer_;

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;

    std::mutex handlesLock_;
    std::vector<CURL*> idleHandles_;

    // The engine thread's own.
    std::vector<std::unique_ptr<Multi>> shards_;   // take new exchanges
    std::vector<std::unique_ptr<Multi>> retired_;  // end the exchanges they run, then go
    std::unordered_map<curl_socket_t, Multi*> socketOwners_;
    int epoll_ = -1;
    int wake_ = -1;
    std::unordered_set<Transfer*> active_;
    uint64_t handledEpoch_ = 0;
    bool ownQueued_ = false;  // the engine's thread handed an exchange over: take the queue before sleeping
    std::shared_ptr<const detail::TrustStore> lastTrust_;
    // Exchanges handed over but not yet started, oldest first, and how many may run at once.
    std::deque<Transfer*> waiting_;
    AdmissionWindow window_;

    std::atomic<std::thread::id> threadId_{};
    std::thread thread_;
};

// The engine's side of one request object: a pooled easy handle and the transfer it runs.
class CurlRunner final : public ExchangeRunner {
  public:
    CurlRunner(CurlEngine& engine, CURL* easy, size_t maxBody) : t_(std::make_unique<Transfer>()) {
        t_->engine = &engine;
        t_->easy = easy;
        t_->maxBody = maxBody;
        t_->reply = ReplyShare(engine.replyBudget());
    }
    ~CurlRunner() override {
        if (t_->inFlight.load(std::memory_order_acquire)) {
            t_->engine->abandon(std::move(t_));
        } else {
            t_->engine->releaseHandle(t_->easy);
        }
    }
    CurlRunner(const CurlRunner&) = delete;
    CurlRunner& operator=(const CurlRunner&) = delete;

    void start(RequestPlan plan, std::function<void(bool, Response)> done) override {
        Transfer& s = *t_;
        s.plan = std::move(plan);
        s.response.clear();
        s.done = std::move(done);
        s.inFlight.store(true, std::memory_order_relaxed);
        CurlEngine& engine = *s.engine;
        const bool configured = s.plan.opened() && configure(s, engine.share(), &engine);
        engine.submit(&s, configured);
    }

    bool onOwnThread() const override { return t_->engine->onEngineThread(); }

  private:
    std::unique_ptr<Transfer> t_;
};

curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address) {
    return static_cast<CurlEngine*>(self)->openSocket(*address);
}

int closeSocket(void* self, curl_socket_t fd) {
    return static_cast<CurlEngine*>(self)->closeSocket(fd);
}

CurlEngine::CurlEngine(const CurlEngineLimits& limits)
    : limits_(limits),
      replyBudget_(limits.replyBudget ? limits.replyBudget : std::make_shared<ReplyBudget>()),
      window_({.limit = static_cast<size_t>(std::max(limits.maxConnections, 1L))}) {
    initCurlOnce();
    raiseOpenFileLimitOnce();
    keepLargeBodiesOffTheHeapOnce();
    share_ = curl_share_init();
    if (share_) {
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlEngine::lockShare);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlEngine::unlockShare);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) return;
    shards_ = makeShards();
    if (shards_.empty()) return;
    thread_ = std::thread([this] { run(); });
}

CurlEngine::~CurlEngine() {
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(queueLock_);
            quit_ = true;
        }
        stop();
        thread_.join();
    }
    for (auto& shard : shards_)
        destroyMulti(std::move(shard));
    shards_.clear();
    for (const auto& transfer : abandoned_)  // given up after the thread had ended
        releaseHandle(transfer->easy);
    abandoned_.clear();
    for (CURL* easy : idleHandles_)
        curl_easy_cleanup(easy);  // before the share, which they are attached to
    if (share_) curl_share_cleanup(share_);
    if (wake_ >= 0) ::close(wake_);
    if (epoll_ >= 0) ::close(epoll_);
}

std::unique_ptr<Multi> CurlEngine::makeMulti() {
    auto multi = std::make_unique<Multi>();
    multi->engine = this;
    multi->handle = curl_multi_init();
    if (!multi->handle) return nullptr;
    CURLM* m = multi->handle;
    curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &CurlEngine::onSocket);
    curl_multi_setopt(m, CURLMOPT_SOCKETDATA, multi.get());
    curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &CurlEngine::onTimer);
    curl_multi_setopt(m, CURLMOPT_TIMERDATA, multi.get());
    const size_t shards = shardCount(limits_.maxConnections);
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, shareOf(limits_.cachedConnections, shards));
    curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, shareOf(limits_.maxConnections, shards));
    // HTTP/1.1 without pipelining: one exchange per connection at a time.
    curl_multi_setopt(m, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    return multi;
}

std::vector<std::unique_ptr<Multi>> CurlEngine::makeShards() {
    std::vector<std::unique_ptr<Multi>> shards;
    for (size_t i = 0; i < shardCount(limits_.maxConnections); ++i) {
        auto multi = makeMulti();
        if (!multi) {
            for (auto& made : shards)
                destroyMulti(std::move(made));
            return {};
        }
        shards.push_back(std::move(multi));
    }
    return shards;
}

// Closes the handle's connections; it runs no exchange any more.
void CurlEngine::destroyMulti(std::unique_ptr<Multi> multi) {
    curl_multi_cleanup(multi->handle);
    // Sockets curl closed without saying so first must not lead an event to the freed handle.
    std::erase_if(socketOwners_, [&](const auto& entry) { return entry.second == multi.get(); });
}

CURL* CurlEngine::acquireHandle() {
    {
        const std::lock_guard lock(handlesLock_);
        if (!idleHandles_.empty()) {
            CURL* easy = idleHandles_.back();
            idleHandles_.pop_back();
            return easy;
        }
    }
    return curl_easy_init();
}

void CurlEngine::releaseHandle(CURL* easy) {
    // Options point into the finished request; reset drops them.
    curl_easy_reset(easy);
    {
        const std::lock_guard lock(handlesLock_);
        if (idleHandles_.size() < kMaxIdleHandles) {
            idleHandles_.push_back(easy);
            return;
        }
    }
    curl_easy_cleanup(easy);
}

std::unique_ptr<RequestObject> CurlEngine::makeRequest() {
    CURL* easy = acquireHandle();
    if (!easy) return nullptr;
    return std::make_unique<PlannedRequest>(std::make_unique<CurlRunner>(*this, easy, limits_.maxBodyBytes));
}

void CurlEngine::stop() {
    {
        const std::lock_guard lock(socketsLock_);
        stopped_.store(true);
        stopEpoch_.fetch_add(1);
        // Wakes whatever waits on these sockets at once; the engine thread then fails the transfers.
        for (curl_socket_t fd : sockets_)
            shutdown(fd, SHUT_RDWR);
    }
    wake();
}

void CurlEngine::resume() {
    stopped_.store(false);
}

void CurlEngine::closeIdleConnections() {
    uint64_t ticket = 0;
    {
        const std::lock_guard lock(queueLock_);
        ticket = ++closeIdleAsked_;
    }
    wake();
    if (onEngineThread()) return;  // done on the way round the loop; waiting here would never end
    std::unique_lock lock(queueLock_);
    closedIdle_.wait(lock, [&] { return closeIdleServed_ >= ticket || quit_; });
}

void CurlEngine::setExchangeObserver(ExchangeObserver observer) {
    auto shared = observer ? std::make_shared<const ExchangeObserver>(std::move(observer)) : nullptr;
    const std::lock_guard lock(observerLock_);
    observer_ = std::move(shared);
}

void CurlEngine::submit(Transfer* transfer, bool configured) {
    bool first = false;
    {
        const std::lock_guard lock(queueLock_);
        first = queue_.empty();
        queue_.push_back({transfer, configured, stopEpoch_.load()});
    }
    // A check's next request is mostly handed over from `done`, on the engine's own thread: the loop
    // takes it on its way round, without a wake-up through the kernel. From another thread, the first
    // of a run of hand-overs wakes the engine, which then takes the whole queue at once.
    if (onEngineThread()) {
        ownQueued_ = true;
    } else if (first) {
        wake();
    }
}

void CurlEngine::abandon(std::unique_ptr<Transfer> transfer) {
    {
        const std::lock_guard lock(queueLock_);
        abandoned_.push_back(std::move(transfer));
    }
    wake();
}

void CurlEngine::dropAbandoned(std::vector<std::unique_ptr<Transfer>> transfers) {
    for (auto& transfer : transfers) {
        if (const auto at = std::find(waiting_.begin(), waiting_.end(), transfer.get());
            at != waiting_.end()) {
            waiting_.erase(at);
            finish(transfer.get(), false, false);
        } else if (active_.count(transfer.get()) > 0) {
            finish(transfer.get(), false, true);
        }
        releaseHandle(transfer->easy);
    }
}

void CurlEngine::wake() {
    const uint64_t one = 1;
    // A full counter already means "wake up"; nothing is lost when this write fails.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

curl_socket_t CurlEngine::openSocket(const curl_sockaddr& address) {
    const std::lock_guard lock(socketsLock_);
    if (stopped_.load()) return CURL_SOCKET_BAD;
    const curl_socket_t fd = socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (fd != CURL_SOCKET_BAD) sockets_.insert(fd);
    return fd;
}

int CurlEngine::closeSocket(curl_socket_t fd) {
    {
        // Forgotten before it is closed, so that a stop never shuts down a number reused meanwhile.
        const std::lock_guard lock(socketsLock_);
        sockets_.erase(fd);
    }
    return ::close(fd);
}

int CurlEngine::onSocket(CURL*, curl_socket_t fd, int what, void* self, void* known) {
    auto* multi = static_cast<Multi*>(self);
    CurlEngine* engine = multi->engine;
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(engine->epoll_, EPOLL_CTL_DEL, fd, nullptr);
        const auto owner = engine->socketOwners_.find(fd);
        if (owner != engine->socketOwners_.end() && owner->second == multi)
            engine->socketOwners_.erase(owner);
        return 0;
    }
    epoll_event event{};
    event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.fd = fd;
    if (known) {
        epoll_ctl(engine->epoll_, EPOLL_CTL_MOD, fd, &event);
    } else {
        if (epoll_ctl(engine->epoll_, EPOLL_CTL_ADD, fd, &event) != 0 && errno == EEXIST)
            epoll_ctl(engine->epoll_, EPOLL_CTL_MOD, fd, &event);
        curl_multi_assign(multi->handle, fd, multi);
    }
    engine->socketOwners_[fd] = multi;
    return 0;
}

int CurlEngine::onTimer(CURLM*, long timeoutMs, void* self) {
    auto* multi = static_cast<Multi*>(self);
    if (timeoutMs < 0) {
        multi->deadline.reset();
    } else {
        multi->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    return 0;
}

void CurlEngine::lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    const auto i = static_cast<size_t>(data);
    static_cast<CurlEngine*>(self)->shareLocks_[i < CURL_LOCK_DATA_LAST ? i : 0].lock();
}

void CurlEngine::unlockShare(CURL*, curl_lock_data data, void* self) {
    const auto i = static_cast<size_t>(data);
    static_cast<CurlEngine*>(self)->shareLocks_[i < CURL_LOCK_DATA_LAST ? i : 0].unlock();
}

void CurlEngine::run() {
    threadId_.store(std::this_thread::get_id());
    std::array<epoll_event, kMaxEventsPerWait> events{};
    for (;;) {
        int timeoutMs = -1;
        std::optional<std::chrono::steady_clock::time_point> deadline;
        forEachMulti([&](Multi& multi) {
            if (multi.deadline && (!deadline || *multi.deadline < *deadline)) deadline = multi.deadline;
        });
        if (deadline) {
            const auto left = *deadline - std::chrono::steady_clock::now();
            // Rounded up: waking a little early would only spin until curl's time-out is due.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeoutMs = static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
        }
        // Exchanges waiting for a place: look again soon, to widen the window if they wait too long.
        if (!waiting_.empty() && (timeoutMs < 0 || timeoutMs > 5)) timeoutMs = 5;
        if (ownQueued_) timeoutMs = 0;
        const int n = epoll_wait(epoll_, events.data(), kMaxEventsPerWait, timeoutMs);
        bool woken = false;
        int running = 0;
        for (int i = 0; i < n; ++i) {
            const epoll_event& event = events[static_cast<size_t>(i)];
            if (event.data.fd == wake_) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
                woken = true;
                continue;
            }
            int flags = 0;
            if (event.events & EPOLLIN) flags |= CURL_CSELECT_IN;
            if (event.events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
            if (event.events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
            const auto owner = socketOwners_.find(event.data.fd);
            if (owner != socketOwners_.end())
                curl_multi_socket_action(owner->second->handle, event.data.fd, flags, &running);
        }
        const auto now = std::chrono::steady_clock::now();
        const auto expire = [&](Multi& multi) {
            if (multi.deadline && now >= *multi.deadline) {
                multi.deadline.reset();
                curl_multi_socket_action(multi.handle, CURL_SOCKET_TIMEOUT, 0, &running);
            }
        };
        forEachMulti(expire);
        collectFinished();
        if (stopEpoch_.load() != handledEpoch_) failEverything();
        if ((woken || ownQueued_) && !takeCommands()) break;
        admit();
        for (auto it = retired_.begin(); it != retired_.end();) {
            if ((*it)->running == 0) {
                destroyMulti(std::move(*it));
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }
    failEverything();
    // Exchanges handed over meanwhile, some by the `done` calls just made, fail too.
    for (;;) {
        std::vector<Submission> submitted;
        std::vector<std::unique_ptr<Transfer>> abandoned;
        {
            const std::lock_guard lock(queueLock_);
            submitted.swap(queue_);
            abandoned.swap(abandoned_);
        }
        if (submitted.empty() && abandoned.empty()) break;
        for (const Submission& s : submitted)
            finish(s.transfer, false, false);
        dropAbandoned(std::move(abandoned));
    }
}

bool CurlEngine::takeCommands() {
    std::vector<Submission> submitted;
    std::vector<std::unique_ptr<Transfer>> abandoned;
    bool quit = false;
    bool dropAsked = false;
    ownQueued_ = false;
    {
        const std::lock_guard lock(queueLock_);
        submitted.swap(queue_);
        abandoned.swap(abandoned_);
        quit = quit_;
        if (closeIdleServed_ != closeIdleAsked_) {
            dropAsked = true;
            closeIdleServed_ = closeIdleAsked_;
        }
    }
    if (dropAsked) {
        dropConnections();
        const std::lock_guard lock(queueLock_);
        closedIdle_.notify_all();
    }
    // A stop between the hand-over and now fails the exchange: it belonged to the time before the stop.
    const uint64_t epoch = stopEpoch_.load();
    for (const Submission& s : submitted) {
        if (quit || !s.configured || stopped_.load() || s.epoch != epoch) {
            finish(s.transfer, false, false);
        } else {
            s.transfer->handedOver = std::chrono::steady_clock::now();
            waiting_.push_back(s.transfer);
        }
    }
    dropAbandoned(std::move(abandoned));
    admit();
    if (quit) {
        const std::lock_guard lock(queueLock_);
        closedIdle_.notify_all();
    }
    return !quit;
}

void CurlEngine::start(Transfer* transfer) {
    // Connections kept alive were verified under the trust of their time: new trust drops them.
    if (transfer->trust != lastTrust_) {
        if (lastTrust_) dropConnections();
        lastTrust_ = transfer->trust;
    }
    // The shard with the fewest exchanges: the shards' connections stay about even.
    Multi& shard = **std::min_element(shards_.begin(), shards_.end(),
                                      [](const auto& a, const auto& b) { return a->running < b->running; });
    if (curl_multi_add_handle(shard.handle, transfer->easy) != CURLM_OK) {
        finish(transfer, false, false);
        return;
    }
    transfer->multi = &shard;
    ++shard.running;
    active_.insert(transfer);
}

void CurlEngine::admit() {
    const auto oldest = waiting_.empty() ? std::nullopt : std::optional(waiting_.front()->handedOver);
    const size_t window = window_.allowed(oldest, active_.size(), std::chrono::steady_clock::now());
    while (!waiting_.empty() && active_.size() < window) {
        Transfer* transfer = waiting_.front();
        waiting_.pop_front();
        start(transfer);
    }
    window_.nowRunning(active_.size());
}

void CurlEngine::collectFinished() {
    // `done` never changes the multi handles: they change only on the loop's way round (a hand-over
    // taken, new trust, a stop), so they can be walked as they stand.
    forEachMulti([this](Multi& multi) { collectFinished(multi); });
}

void CurlEngine::collectFinished(Multi& multi) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.handle, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const CURLcode result = message->data.result;
        void* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        auto* transfer = static_cast<Transfer*>(owner);
        long status = 0;
        const bool ok = result == CURLE_OK &&
                        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
        transfer->response.status = ok ? static_cast<int32_t>(status) : 0;
        finish(transfer, ok, true);
    }
}

// Ends a transfer: out of the multi handle, counted, observed, and `done` told last, since the
// request object may be gone once it returns.
void CurlEngine::finish(Transfer* transfer, bool ok, bool attempted) {
    if (active_.erase(transfer) > 0) {
        curl_multi_remove_handle(transfer->multi->handle, transfer->easy);
        --transfer->multi->running;
        transfer->multi = nullptr;
    }
    if (attempted) {
        long connects = 0;
        if (curl_easy_getinfo(transfer->easy, CURLINFO_NUM_CONNECTS, &connects) != CURLE_OK) connects = 0;
        exchanges_.fetch_add(1, std::memory_order_relaxed);
        newConnections_.fetch_add(connects, std::memory_order_relaxed);
    }
    if (!ok) transfer->response.clear();
    // From here the body is the caller's (or gone).
    transfer->reply.release();
    std::shared_ptr<const ExchangeObserver> observer;
    {
        const std::lock_guard lock(observerLock_);
        observer = observer_;
    }
    if (observer && attempted) {
        (*observer)({transfer->plan.url, std::chrono::steady_clock::now() - transfer->handedOver, ok,
                     transfer->response.status});
    }
    const std::function<void(bool, Response)> done = std::move(transfer->done);
    transfer->done = nullptr;
    Response response = std::exchange(transfer->response, {});
    // The engine lets go here: from now on the transfer may be freed by its runner.
    transfer->inFlight.store(false, std::memory_order_release);
    if (done) done(ok, std::move(response));
}

void CurlEngine::failEverything() {
    handledEpoch_ = stopEpoch_.load();
    // A copy: `done` may hand new exchanges over (they queue) or end request objects already finished.
    const std::vector<Transfer*> running(active_.begin(), active_.end());
    for (Transfer* transfer : running)
        finish(transfer, false, true);
    const std::deque<Transfer*> waiting = std::exchange(waiting_, {});
    for (Transfer* transfer : waiting)
        finish(transfer, false, false);
    for (auto& multi : retired_)
        destroyMulti(std::move(multi));
    retired_.clear();
    dropConnections();
}

// A multi handle cannot close its cached connections alone: new ones, which have none, take the new
// exchanges, and the old ones go with their connections once the exchanges they run have ended.
void CurlEngine::dropConnections() {
    std::vector<std::unique_ptr<Multi>> fresh = makeShards();
    if (fresh.empty()) return;  // out of memory: the old connections stay
    for (auto& old : std::exchange(shards_, std::move(fresh))) {
        if (old->running == 0) {
            destroyMulti(std::move(old));
        } else {
            retired_.push_back(std::move(old));
        }
    }
}

}  // namespace

std::shared_ptr<RequestEngine> makeCurlEngine(const CurlEngineLimits& limits) {
    auto engine = std::make_shared<CurlEngine>(limits);
    if (!engine->valid()) return nullptr;
    return engine;
}

std::shared_ptr<RequestEngine> makePlatformRequestEngine() {
    return makeCurlEngine();
}

}  // namespace jdsm
