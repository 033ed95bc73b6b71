// The floor on libcurl: one multi handle, its sockets watched by epoll on the calling thread, one easy
// handle per product kept from exchange to exchange, kept-alive connections in the multi handle's cache,
// TLS verified against the shop's CA. Nothing else: no request objects, no worker threads, no parsing.
#include <curl/curl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/bench/BenchFloor.h"
#include "app/bench/BenchProcess.h"

namespace jdsm::bench {

namespace {

constexpr int kStages = 3;  // page, chat, stock: an out-of-stock check

// One product's check. Its easy handle is reused for each of the three requests. `busy` is set
// when the first request is launched and cleared when the last one ends or any one fails. A
// product that comes due while busy is counted as due but is not started again.
struct Check {
    CURL* easy = nullptr;
    std::string id;
    int stage = 0;
    bool busy = false;
    std::string body;  // kept between exchanges, as a reused buffer would be
};

// State shared by the two libcurl callbacks and the loop in runFloor: the epoll descriptor, and
// when libcurl next wants a CURL_SOCKET_TIMEOUT call. When no deadline is set, libcurl asked for
// none.
struct Loop {
    int epoll = -1;
    std::optional<Clock::time_point> deadline;
};

// Returns the full count it was handed, since a shorter return makes libcurl fail the transfer.
// launch clears the body first, so it holds only the current reply.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Check*>(user)->body.append(data, size * count);
    return size * count;
}

// Mirrors libcurl's interest in a socket into epoll, mapping CURL_POLL_IN/OUT to EPOLLIN/EPOLLOUT.
// If the first epoll_ctl fails (ADD on a descriptor already watched, or MOD on one not yet added),
// the other operation is tried, so the call works whichever state epoll is in.
int onSocket(CURL*, curl_socket_t fd, int what, void* self, void* known) {
    auto* loop = static_cast<Loop*>(self);
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(loop->epoll, EPOLL_CTL_DEL, fd, nullptr);
        return 0;
    }
    epoll_event event{};
    event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.fd = fd;
    if (epoll_ctl(loop->epoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0)
        epoll_ctl(loop->epoll, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
    return 0;
}

// A negative timeout clears the deadline; 0 means at once. The loop then waits 0 ms in epoll_wait
// and runs the timeout action right after.
int onTimer(CURLM*, long timeoutMs, void* self) {
    auto* loop = static_cast<Loop*>(self);
    if (timeoutMs < 0)
        loop->deadline.reset();
    else
        loop->deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

// Stage 0 is the page, 1 the chat check, and any other value the stock request. Only 0 to 2 occur,
// because the stage never reaches kStages when a request is launched.
std::string urlOf(const std::string& host, const std::string& id, int stage) {
    const std::string base = "https://" + host;
    switch (stage) {
        case 0:
            return base + "/" + id + ".html?dist=jd";
        case 1:
            return base + "/api/checkChat?callback=jQuery1234567&pid=" + id +
                   "&returnCharset=utf-8&_=1765000000000";
        default:
            return base + "/stock?skuId=" + id +
                   "&area=1_72_2799_0&venderId=1000123&buyNum=1&cat=652%2C12345%2C12346&callback="
                   "jQuery1234567";
    }
}

}  // namespace

std::optional<FloorFigures> runFloor(const FloorRun& run) {
    if (run.products < 1 || run.seconds < 1) return std::nullopt;
    Loop loop;
    loop.epoll = epoll_create1(EPOLL_CLOEXEC);
    CURLM* multi = curl_multi_init();
    if (loop.epoll < 0 || !multi) {
        if (multi) curl_multi_cleanup(multi);
        if (loop.epoll >= 0) close(loop.epoll);
        return std::nullopt;
    }
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, &loop);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, &loop);
    // Lets the connection cache keep one connection per product, so every product's kept-alive
    // connection can last from pass to pass.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(run.products));

    std::vector<Check> checks(static_cast<size_t>(run.products));
    for (size_t i = 0; i < checks.size(); ++i) {
        Check& c = checks[i];
        c.id = productId(static_cast<int>(i));
        c.easy = curl_easy_init();
        // Points the finished transfer back at its Check. The pointer stays valid because `checks`
        // is sized once and never grows.
        curl_easy_setopt(c.easy, CURLOPT_PRIVATE, &c);
        curl_easy_setopt(c.easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c.easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(c.easy, CURLOPT_CAINFO, run.caFile.c_str());
        curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(c.easy, CURLOPT_WRITEDATA, &c);
    }

    FloorFigures figures;
    int running = 0;
    // The handle must not be in the multi handle when this runs; completed transfers are removed
    // before being launched again.
    const auto launch = [&](Check& c) {
        c.body.clear();
        curl_easy_setopt(c.easy, CURLOPT_URL, urlOf(run.host, c.id, c.stage).c_str());
        curl_multi_add_handle(multi, c.easy);
    };

    // CPU of the calling thread alone, which runs every exchange.
    const double cpuAtStart = threadCpuSeconds();
    const Clock::time_point began = Clock::now();
    // Product i of pass p starts p s plus 900 ms × i / products after `began`. With 4 products the
    // starts fall at 0, 225, 450 and 675 ms into each pass.
    const auto startOf = [&](int64_t pass, size_t product) {
        return began + std::chrono::seconds(pass) +
               std::chrono::microseconds(900000 * static_cast<int64_t>(product) / run.products);
    };
    int64_t pass = 0;
    size_t next = 0;  // the next product to start in this pass
    // For seconds = 15 this is began + 17 s: two seconds past the last pass's nominal start.
    const Clock::time_point drainUntil = began + std::chrono::seconds(run.seconds + 2);
    int64_t inFlight = 0;
    Clock::time_point lastEnd = began;
    std::array<epoll_event, 256> events{};
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Starts every product whose moment has passed, catching up several at once after a late
        // wake. After the last product, next wraps to 0 and the pass advances.
        while (pass < run.seconds && now >= startOf(pass, next)) {
            Check& c = checks[next];
            ++figures.checksDue;
            if (!c.busy) {
                c.busy = true;
                c.stage = 0;
                ++inFlight;
                launch(c);
            }
            if (++next == checks.size()) {
                next = 0;
                ++pass;
            }
        }
        // Checks still running at drainUntil are abandoned and never counted as completed.
        if (pass >= run.seconds && (inFlight == 0 || now >= drainUntil)) break;
        // wakeAt always ends up set: it is the earliest of libcurl's deadline and either the next
        // start or, once all passes are out, drainUntil.
        std::optional<Clock::time_point> wakeAt = loop.deadline;
        if (pass < run.seconds) {
            const Clock::time_point start = startOf(pass, next);
            if (!wakeAt || start < *wakeAt) wakeAt = start;
        } else if (!wakeAt || drainUntil < *wakeAt) {
            wakeAt = drainUntil;
        }
        // Rounds up so the wait does not end just short of the moment and spin. The clamp keeps a
        // moment already past from producing a negative timeout, which would make epoll_wait block
        // indefinitely.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
        const int n = epoll_wait(loop.epoll, events.data(), static_cast<int>(events.size()),
                                 static_cast<int>(std::clamp<int64_t>(ms, 0, 1000)));
        for (int i = 0; i < n; ++i) {
            const epoll_event& e = events[static_cast<size_t>(i)];
            int flags = 0;
            if (e.events & EPOLLIN) flags |= CURL_CSELECT_IN;
            if (e.events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
            if (e.events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
            curl_multi_socket_action(multi, e.data.fd, flags, &running);
        }
        if (loop.deadline && Clock::now() >= *loop.deadline) {
            // Cleared before the call, because onTimer may set a new deadline during the action.
            loop.deadline.reset();
            curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            const CURLcode result = message->data.result;
            CURL* easy = message->easy_handle;
            void* owner = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
            Check& c = *static_cast<Check*>(owner);
            curl_multi_remove_handle(multi, easy);
            long connects = 0;
            // Counts the connections this transfer had to open; a reused cached connection adds 0.
            curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
            ++figures.exchanges;
            figures.newConnections += connects;
            lastEnd = Clock::now();
            // On success the same handle goes on to the next stage. A failure at any stage, or
            // success of the third stage, ends the check, and only success counts as completed.
            if (result == CURLE_OK && ++c.stage < kStages) {
                launch(c);
                continue;
            }
            if (result == CURLE_OK) ++figures.checksCompleted;
            c.busy = false;
            --inFlight;
        }
    }
    figures.cpuSeconds = threadCpuSeconds() - cpuAtStart;
    // Measured to the last exchange's end rather than to loop exit, so idle drain time is left
    // out.
    figures.wallSeconds = std::chrono::duration<double>(lastEnd - began).count();

    // Transfers still in flight after the drain are removed before their handles are freed.
    for (Check& c : checks) {
        curl_multi_remove_handle(multi, c.easy);
        curl_easy_cleanup(c.easy);
    }
    curl_multi_cleanup(multi);
    close(loop.epoll);
    return figures;
}

}  // namespace jdsm::bench
