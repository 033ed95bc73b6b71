#include "tools/mock-shop/MockShop.h"

#include "tools/mock-shop/Replies.h"
#include "tools/testtls/TestTls.h"

#include <openssl/ssl.h>
#include <sys/resource.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace jdsm::mockshop {

namespace {

// A product with its page already rendered: pages are the largest replies and never change at run time.
struct Entry {
    Product product;
    std::string page;
};

std::vector<std::string> splitIds(const std::string& text) {
    std::vector<std::string> ids;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string::npos) comma = text.size();
        if (comma > from) ids.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return ids;
}

// The normal reply of an endpoint, kept apart in its pieces so that a fault can take it apart again.
struct Reply {
    std::string contentType;
    std::string body;      // what is sent without a fault
    std::string json;      // JSON endpoints: the JSON inside the wrapper
    std::string callback;  // JSONP endpoints: the wrapper's name, empty when none was asked for
    bool isPage = false;
    bool utf8 = false;  // chat and affiliate replies; the page and stock reply are code page 936
};

// How many bytes a truncated reply's Content-Length promises beyond what it sends.
constexpr std::size_t kMissingBytes = 1024;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// How long a kept-alive connection may stay silent, and how long any read or write of it may take.
constexpr auto kIdleTimeout = std::chrono::seconds(5);
// The most a request's line and headers may take.
constexpr std::size_t kHeadLimit = 64 * 1024;
// Requests one connection serves before the shop closes it (announced in each reply's Keep-Alive).
constexpr int kRequestsPerConnection = 1000;
// The most event-loop threads the shop runs, whatever it is asked for.
constexpr std::size_t kMaxLoops = 16;
// The beat of the timer that measures how late each event loop runs its handlers.
constexpr auto kLagBeat = std::chrono::milliseconds(10);

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool lessIgnoringCase(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// %XX and %uXXXX escapes decoded (a malformed one is kept as it is); in a query, '+' stands for a
// blank. Header values are decoded too (without the '+' rule): the shop has always read them so.
std::string decodeUrl(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 5 < text.size() && text[i + 1] == 'u') {
            unsigned code = 0;
            bool hex = true;
            for (std::size_t k = 2; k < 6 && hex; ++k) {
                const int digit = hexDigit(text[i + k]);
                hex = digit >= 0;
                code = code * 16 + static_cast<unsigned>(digit);
            }
            if (hex) {
                appendUtf8(out, code);
                i += 5;
                continue;
            }
        }
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plusIsBlank && text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

// One request as the routes see it.
struct Request {
    std::string method;
    std::string target;  // as sent
    std::string path;    // the target's path, decoded
    int version = 11;    // 10 or 11
    // As sent, names in their case, ordered by name (ignoring case) and, within a name, as they came.
    std::vector<std::pair<std::string, std::string>> headers;
    std::multimap<std::string, std::string> params;  // the query, decoded
    std::string body;

    std::string header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (equalsIgnoringCase(key, name)) return value;
        return {};
    }
    bool hasParam(const std::string& key) const { return params.count(key) > 0; }
    std::string param(const std::string& key) const {
        auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    }
};

// Pieces of `text` between separators, empty ones left out.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t at = text.find(separator, from);
        if (at == std::string_view::npos) at = text.size();
        if (at > from) pieces.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    return pieces;
}

// "a=1&b&c=2=3": a is "1", b is empty and c is "3", the piece after the last '='.
void parseQuery(std::string_view query, std::multimap<std::string, std::string>& params) {
    for (const std::string_view pair : split(query, '&')) {
        const std::vector<std::string_view> parts = split(pair, '=');
        if (parts.empty()) continue;
        const std::string_view value = parts.size() > 1 ? parts.back() : std::string_view();
        params.emplace(decodeUrl(parts.front(), true), decodeUrl(value, true));
    }
}

// The methods the shop understands at all; any other gets 400, as a request it cannot read.
bool knownMethod(std::string_view method) {
    static constexpr std::string_view kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                    "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The request line and the headers up to the blank line, read leniently: a header line is any name
// up to the first ':' (blanks and brackets included), its value without the blanks around it; a line
// without ':' or with an empty value is left out. False when the request line is no
// "METHOD target HTTP/1.x" of a known method.
bool readHead(std::string_view head, Request& req) {
    std::size_t at = head.find("\r\n");
    const std::vector<std::string_view> words = split(head.substr(0, at), ' ');
    if (words.size() != 3 || !knownMethod(words[0])) return false;
    if (words[2] != "HTTP/1.1" && words[2] != "HTTP/1.0") return false;
    req.method = words[0];
    req.target = words[1];
    req.version = words[2] == "HTTP/1.1" ? 11 : 10;
    const std::size_t query = req.target.find('?');
    req.path = decodeUrl(std::string_view(req.target).substr(0, query), false);
    if (query != std::string::npos) parseQuery(std::string_view(req.target).substr(query + 1), req.params);
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t from = at + 2;
        at = head.find("\r\n", from);
        std::string_view line = head.substr(from, at - from);
        while (!line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && isBlank(value.front()))
            value.remove_prefix(1);
        if (value.empty()) continue;
        req.headers.emplace_back(std::string(line.substr(0, colon)), decodeUrl(value, false));
    }
    std::stable_sort(req.headers.begin(), req.headers.end(),
                     [](const auto& a, const auto& b) { return lessIgnoringCase(a.first, b.first); });
    return true;
}

// How the body of a reply goes out.
enum class Delivery {
    Whole,      // under its Content-Length
    Reset,      // the whole length announced, half the body sent, then the connection drops
    Truncated,  // a length kMissingBytes beyond the body, the body, then the connection drops
    Endless,    // chunked: the body, then fillers until the client goes or the shop stops
};

struct Response {
    int status = -1;  // -1: not routed yet
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie, Location
    Delivery delivery = Delivery::Whole;
    std::int64_t delayMs = 0;  // waited on a timer before anything is sent

    void setContent(std::string text, std::string type) {
        body = std::move(text);
        contentType = std::move(type);
    }
};

// The status line and headers: Connection or Keep-Alive, the length or chunking, the type and the
// route's own headers, ordered by name as the shop has always sent them.
std::string responseHead(const Response& res, std::size_t announcedLength, bool close) {
    std::vector<std::pair<std::string, std::string>> fields = res.headers;
    if (close)
        fields.emplace_back("Connection", "close");
    else
        fields.emplace_back("Keep-Alive", "timeout=" + std::to_string(kIdleTimeout.count()) +
                                              ", max=" + std::to_string(kRequestsPerConnection));
    if (res.delivery == Delivery::Endless)
        fields.emplace_back("Transfer-Encoding", "chunked");
    else
        fields.emplace_back("Content-Length", std::to_string(announcedLength));
    if (!res.contentType.empty())
        fields.emplace_back("Content-Type", res.contentType);
    else if (!res.body.empty() || res.delivery != Delivery::Whole)
        fields.emplace_back("Content-Type", "text/plain");
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto& a, const auto& b) { return lessIgnoringCase(a.first, b.first); });
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " ";
    head += http::obsolete_reason(http::int_to_status(static_cast<unsigned>(res.status)));
    head += "\r\n";
    for (const auto& [name, value] : fields)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "/<id>.html": the ID, which holds no '/'.
std::optional<std::string> pageId(std::string_view path) {
    constexpr std::string_view kSuffix = ".html";
    if (path.size() < 1 + kSuffix.size() || path[0] != '/' || !path.ends_with(kSuffix)) return std::nullopt;
    const std::string_view id = path.substr(1, path.size() - 1 - kSuffix.size());
    if (id.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(id);
}

// "<prefix><rest>" where rest holds no '/' (and, for a control name, only word characters).
std::optional<std::string> afterPrefix(std::string_view path, std::string_view prefix, bool word) {
    if (!startsWith(path, prefix)) return std::nullopt;
    const std::string_view rest = path.substr(prefix.size());
    if (word) {
        if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
            }))
            return std::nullopt;
    } else if (rest.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(rest);
}

void raise(std::atomic<std::int64_t>& peak, std::int64_t value) {
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

std::string RecordedRequest::toJsonLine() const {
    nlohmann::ordered_json j;
    j["seq"] = seq;
    j["t_ms"] = elapsedMs;
    j["method"] = method;
    j["url"] = target;
    nlohmann::ordered_json h = nlohmann::ordered_json::object();
    for (const auto& [key, value] : headers) {
        auto it = h.find(key);
        if (it == h.end())
            h[key] = value;
        else
            *it = it->get<std::string>() + ", " + value;
    }
    j["headers"] = std::move(h);
    // Requests may carry bytes that are not UTF-8; the record must still be one valid line.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// More connections than the usual soft limit of 1 024 open files are served at once.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// What the event loops saw since start: the check that the shop itself is no bottleneck of a load run.
struct LoopCounters {
    std::atomic<std::int64_t> connections{0};
    std::atomic<std::int64_t> open{0};
    std::atomic<std::int64_t> openPeak{0};
    std::atomic<std::int64_t> lagLongestUs{0};
    std::atomic<std::int64_t> lagsOverOneMs{0};
};

struct MockShop::Impl {
    class Session;

    Options options;
    testtls::Certificates certs;
    int port = 0;
    // The clock reading that scenario times count from; kUnset until start() or the first request.
    static constexpr std::int64_t kUnset = INT64_MIN;
    std::atomic<std::int64_t> originMs{kUnset};

    mutable std::shared_mutex productsMutex;
    std::unordered_map<std::string, std::shared_ptr<const Entry>> products;
    std::vector<std::string> affiliateCookies;  // under productsMutex, as a scenario replaces both
    const std::string notFound = notFoundPage();

    mutable std::mutex recordMutex;
    std::deque<RecordedRequest> records;
    std::int64_t seq = 0;
    std::FILE* recordOut = nullptr;
    std::atomic<std::int64_t> affiliateCount{0};

    // One io_context per loop thread: a connection lives on one loop, so its handlers never run at
    // once and need no strand. The acceptor lives on the first loop and deals connections out in turn.
    struct Loop {
        asio::io_context context{1};
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
        std::optional<asio::steady_timer> lagTimer;
        std::chrono::steady_clock::time_point lagDue;
    };
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<std::thread> threads;
    std::optional<asio::ssl::context> tls;
    std::optional<tcp::acceptor> acceptor;
    std::size_t nextLoop = 0;  // only the acceptor's handler touches it
    LoopCounters counters;
    std::atomic<bool> stopFlag{false};
    bool stopped = false;

    // Replies waiting out a delay, so that a replaced scenario or a stop can end their waits.
    mutable std::mutex waitingMutex;
    std::unordered_map<std::uint64_t, std::weak_ptr<Session>> waiting;
    std::uint64_t nextWait = 0;

    std::mutex randomMutex;
    std::mt19937_64 random;

    explicit Impl(Options o) : options(std::move(o)), random(options.seed) {
        products = entriesOf(options.scenario.products);
        options.scenario.products.clear();
        affiliateCookies = options.scenario.affiliateCookies;
    }

    static std::unordered_map<std::string, std::shared_ptr<const Entry>> entriesOf(
        std::vector<Product>& from) {
        std::unordered_map<std::string, std::shared_ptr<const Entry>> entries;
        for (Product& p : from) {
            auto entry = std::make_shared<Entry>();
            entry->page = productPage(p);
            entry->product = std::move(p);
            entries[entry->product.id] = std::move(entry);
        }
        return entries;
    }

    void replaceScenario(Scenario scenario) {
        // Pages are rendered before the lock is taken: a scenario of thousands takes a while.
        auto entries = entriesOf(scenario.products);
        {
            std::unique_lock lock(productsMutex);
            products.swap(entries);
            affiliateCookies = std::move(scenario.affiliateCookies);
            affiliateCount = 0;
        }
        {
            std::lock_guard lock(recordMutex);
            records.clear();
            seq = 0;
        }
        originMs = scenario.clockFromFirstRequest ? kUnset : clockMs();
        endWaits();
    }

    // Ends every delay now under way: each waiting reply goes out at once.
    void endWaits();
    std::uint64_t addWait(const std::shared_ptr<Session>& session) {
        std::lock_guard lock(waitingMutex);
        waiting.emplace(++nextWait, session);
        return nextWait;
    }
    void dropWait(std::uint64_t id) {
        std::lock_guard lock(waitingMutex);
        waiting.erase(id);
    }

    std::int64_t clockMs() const {
        if (options.clock) return options.clock().count();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::int64_t elapsedMs() const {
        const std::int64_t origin = originMs.load();
        return origin == kUnset ? 0 : clockMs() - origin;
    }

    std::shared_ptr<const Entry> find(const std::string& id) const {
        std::shared_lock lock(productsMutex);
        auto it = products.find(id);
        return it == products.end() ? nullptr : it->second;
    }

    // Copy-on-write, so that handlers keep reading the entry they found without a lock.
    bool change(const std::vector<std::string>& ids, const std::function<void(Product&)>& edit) {
        bool allKnown = true;
        std::unique_lock lock(productsMutex);
        for (const std::string& id : ids) {
            auto it = products.find(id);
            if (it == products.end()) {
                allKnown = false;
                continue;
            }
            auto copy = std::make_shared<Entry>(*it->second);
            edit(copy->product);
            it->second = std::move(copy);
        }
        return allKnown;
    }

    void record(const Request& req) {
        std::int64_t unset = kUnset;
        originMs.compare_exchange_strong(unset, clockMs());
        RecordedRequest r;
        r.elapsedMs = elapsedMs();
        r.method = req.method;
        r.target = req.target;
        r.headers = req.headers;
        std::lock_guard lock(recordMutex);
        r.seq = ++seq;
        if (recordOut) {
            const std::string line = r.toJsonLine() + "\n";
            std::fwrite(line.data(), 1, line.size(), recordOut);
            std::fflush(recordOut);
        }
        records.push_back(std::move(r));
        while (records.size() > options.recordLimit)
            records.pop_front();
    }

    std::int64_t delayOf(const Fault& fault) {
        if (fault.spreadMs <= 0) return fault.delayMs;
        const std::int64_t low = std::max<std::int64_t>(0, fault.delayMs - fault.spreadMs);
        const std::int64_t high = fault.delayMs + fault.spreadMs;
        if (options.pickDelay) return options.pickDelay(low, high);
        std::lock_guard lock(randomMutex);
        return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    }

    ServerStats stats() const {
        return {counters.connections.load(), counters.open.load(), counters.openPeak.load(),
                counters.lagLongestUs.load(), counters.lagsOverOneMs.load()};
    }

    void send(Response& res, Reply reply, const Fault* fault) {
        const FaultKind kind = fault ? fault->kind : FaultKind::None;
        switch (kind) {
            case FaultKind::None:
                break;
            case FaultKind::Delay:
                // Waited on the connection's timer, which a replaced scenario or a stop ends early.
                res.delayMs = delayOf(*fault);
                break;
            case FaultKind::Reset:
                // Announce the whole body, send part of it, then drop the connection.
                res.delivery = Delivery::Reset;
                break;
            case FaultKind::Truncated:
                // All of the body, but the length promises more, so the reply ends short.
                res.delivery = Delivery::Truncated;
                break;
            case FaultKind::Endless:
                // Until the client gives up or the shop stops; no length warns the client beforehand.
                res.delivery = Delivery::Endless;
                break;
            case FaultKind::InvalidBytes: {
                const std::string_view bad = reply.utf8 ? invalidUtf8Bytes() : invalidLocalBytes();
                reply.body = reply.isPage ? insertIntoPage(std::move(reply.body), bad)
                                          : wrapJsonp(reply.callback, insertIntoJson(reply.json, bad));
                break;
            }
            case FaultKind::TrailingLeadByte:
                // The first byte of 现 in the reply's own encoding.
                reply.body += reply.utf8 ? '\xE7' : '\xCF';
                break;
            case FaultKind::Html:
                reply.body = verificationPage();
                reply.contentType = "text/html; charset=utf-8";
                break;
            case FaultKind::Garbage:
                reply.body = garbage(512);
                break;
            case FaultKind::Queued:
            case FaultKind::Verify: {
                // In the endpoint's own form: wrapped where the request named a callback.
                const std::string json = kind == FaultKind::Queued ? queuedJson(fault->waitS) : verifyJson();
                reply.body = reply.callback.empty() ? json : wrapJsonp(reply.callback, json);
                reply.contentType = "application/json; charset=utf-8";
                break;
            }
            case FaultKind::MissingWrapper:
                reply.body = reply.json;
                break;
            case FaultKind::Oversize:
                reply.body = reply.isPage ? padPage(std::move(reply.body), fault->bytes)
                                          : padJson(reply.callback, std::move(reply.json), fault->bytes);
                break;
            case FaultKind::HttpError:
                res.status = fault->status;
                reply.body = errorPage(fault->status);
                reply.contentType = "text/html";
                break;
            case FaultKind::TooManyRequests:
            case FaultKind::Unavailable:
                res.status = kind == FaultKind::TooManyRequests ? 429 : 503;
                res.headers.emplace_back(
                    "Retry-After", retryAfterValue(fault->retryAfter, std::chrono::system_clock::now()));
                reply.body = errorPage(res.status);
                reply.contentType = "text/html";
                break;
        }
        res.setContent(std::move(reply.body), std::move(reply.contentType));
    }

    const Fault* faultFor(const Entry* entry, Endpoint endpoint, std::int64_t now) const {
        return entry ? entry->product.faultAt(endpoint, now) : nullptr;
    }

    void servePage(const std::string& id, Response& res) {
        const auto entry = find(id);
        Reply reply{"text/html; charset=gbk", entry ? entry->page : notFound};
        reply.isPage = true;
        if (!entry) res.status = 404;
        send(res, std::move(reply), faultFor(entry.get(), Endpoint::Page, elapsedMs()));
    }

    void serveChat(const Request& req, Response& res) {
        const auto entry = find(req.param("pid"));
        Reply reply{"application/javascript; charset=utf-8"};
        reply.utf8 = true;
        reply.callback = req.param("callback");
        reply.json = chatJson(entry ? &entry->product : nullptr);
        reply.body = wrapJsonp(reply.callback, reply.json);
        send(res, std::move(reply), faultFor(entry.get(), Endpoint::Chat, elapsedMs()));
    }

    void serveStock(const Request& req, Response& res) {
        const std::string sku = req.param("skuId");
        const std::string area = req.param("area");
        const auto entry = find(sku);
        const std::int64_t now = elapsedMs();
        static const std::string kOutOfStock = "无货";
        const std::string& state = entry ? entry->product.stockStateAt(area, now) : kOutOfStock;
        Reply reply{"application/javascript; charset=gbk"};
        reply.callback = req.param("callback");
        reply.json = stockJson(entry ? &entry->product : nullptr, sku, area, state);
        reply.body = wrapJsonp(reply.callback, reply.json);
        send(res, std::move(reply), faultFor(entry.get(), Endpoint::Stock, now));
    }

    void serveAffiliate(const Request& req, Response& res) {
        const std::string sku = req.param("content");
        const auto entry = find(sku);
        const std::string n = std::to_string(++affiliateCount);
        std::vector<std::string> cookies;
        {
            std::shared_lock lock(productsMutex);
            cookies = affiliateCookies;
        }
        for (const std::string& cookie : cookies) {
            std::string value = cookie;
            for (std::size_t at = value.find("{n}"); at != std::string::npos; at = value.find("{n}", at))
                value.replace(at, 3, n);
            res.headers.emplace_back("Set-Cookie", std::move(value));
        }
        Reply reply{"application/json; charset=utf-8"};
        reply.utf8 = true;
        reply.json = affiliateJson(entry ? &entry->product : nullptr, sku, req.header("Host"));
        reply.body = reply.json;
        send(res, std::move(reply), faultFor(entry.get(), Endpoint::Affiliate, elapsedMs()));
    }

    static void answer(Response& res, int status, const std::string& text) {
        res.status = status;
        res.setContent(text + "\n", "text/plain; charset=utf-8");
    }

    void serveControl(const Request& req, Response& res, const std::string& what) {
        const std::vector<std::string> ids = splitIds(req.param("sku"));
        if (what == "requests") {
            if (req.method == "DELETE") {
                clearRequests();
                return answer(res, 200, "ok");
            }
            std::string lines;
            for (const RecordedRequest& r : snapshot())
                lines += r.toJsonLine() + "\n";
            res.setContent(std::move(lines), "application/x-ndjson");
            return;
        }
        if (what == "scenario") {
            if (req.method != "POST") return answer(res, 405, "POST the scenario");
            try {
                replaceScenario(parseScenario(req.body));
            } catch (const ScenarioError& e) {
                return answer(res, 400, e.what());
            }
            return answer(res, 200, "ok");
        }
        if (what == "stats") {
            const ServerStats st = stats();
            nlohmann::ordered_json j;
            j["connections"] = st.connections;
            j["open_connections"] = st.openConnections;
            j["open_connections_peak"] = st.openConnectionsPeak;
            j["loop_lag_longest_us"] = st.loopLagLongestUs;
            j["loop_lags_over_1ms"] = st.loopLagsOverOneMs;
            j["threads"] = loops.size();
            res.setContent(j.dump() + "\n", "application/json");
            return;
        }
        if (ids.empty()) return answer(res, 400, "sku missing");
        bool known = false;
        if (what == "stock") {
            if (!req.hasParam("state")) return answer(res, 400, "state missing");
            known = setStock(ids, req.param("state"), req.param("area"));
        } else if (what == "price") {
            if (!req.hasParam("price")) return answer(res, 400, "price missing");
            const std::string price = req.param("price");
            known = change(ids, [&](Product& p) { p.price = price; });
        } else if (what == "fault") {
            auto endpoint = endpointFromName(req.param("endpoint"));
            auto kind = faultKindFromName(req.param("kind"));
            if (!endpoint || !kind) return answer(res, 400, "endpoint or kind unknown");
            Fault fault;
            fault.endpoint = *endpoint;
            fault.kind = *kind;
            try {
                if (req.hasParam("ms")) fault.delayMs = std::stoll(req.param("ms"));
                if (req.hasParam("spread_ms")) fault.spreadMs = std::stoll(req.param("spread_ms"));
                if (req.hasParam("status")) fault.status = std::stoi(req.param("status"));
                if (req.hasParam("bytes")) fault.bytes = std::stoull(req.param("bytes"));
                if (req.hasParam("retry_after")) fault.retryAfter = req.param("retry_after");
                if (req.hasParam("wait_s")) fault.waitS = req.param("wait_s");
            } catch (const std::exception&) {
                return answer(res, 400, "ms, spread_ms, status and bytes are numbers");
            }
            if (fault.delayMs < 0 || fault.spreadMs < 0)
                return answer(res, 400, "ms and spread_ms are not negative");
            known = setFault(ids, fault);
        } else {
            return answer(res, 404, "no such control");
        }
        answer(res, known ? 200 : 404, known ? "ok" : "unknown product");
    }

    bool setStock(const std::vector<std::string>& ids, const std::string& state, const std::string& area) {
        return change(ids, [&](Product& p) {
            if (area.empty()) {
                p.stock = {{0, state}};
                p.areaStock.clear();
            } else {
                // Other areas keep following the product's own steps.
                p.areaStock[area] = {{0, state}};
            }
        });
    }

    bool setFault(const std::vector<std::string>& ids, const Fault& fault) {
        return change(ids, [&](Product& p) {
            std::erase_if(p.faults, [&](const Fault& f) { return f.endpoint == fault.endpoint; });
            if (fault.kind != FaultKind::None) p.faults.push_back(fault);
        });
    }

    std::vector<RecordedRequest> snapshot() const {
        std::lock_guard lock(recordMutex);
        return {records.begin(), records.end()};
    }

    void clearRequests() {
        std::lock_guard lock(recordMutex);
        records.clear();
    }

    // Every request but a control one is recorded before it is served, unknown paths included.
    void route(const Request& req, Response& res) {
        if (!startsWith(req.path, "/__control/")) record(req);
        bool routed = true;
        if (req.method == "GET" || req.method == "HEAD") {
            if (auto id = pageId(req.path))
                servePage(*id, res);
            else if (req.path == "/api/checkChat")
                serveChat(req, res);
            else if (req.path == "/stock")
                serveStock(req, res);
            else if (req.path == "/cps/zl")
                serveAffiliate(req, res);
            else if (auto target = afterPrefix(req.path, "/u/", false)) {
                res.status = 302;
                res.headers.emplace_back("Location", "/" + *target + ".html");
            } else if (auto what = afterPrefix(req.path, "/__control/", true))
                serveControl(req, res, *what);
            else
                routed = false;
        } else if (req.method == "POST" || req.method == "DELETE") {
            if (auto what = afterPrefix(req.path, "/__control/", true))
                serveControl(req, res, *what);
            else
                routed = false;
        } else {
            routed = false;
        }
        if (res.status == -1) res.status = routed ? 200 : 404;
        finishError(res);
    }

    // Statuses the routes do not fill themselves (unknown paths, unreadable requests) get the front
    // server's page.
    static void finishError(Response& res) {
        if (res.status >= 400 && res.body.empty()) res.setContent(errorPage(res.status), "text/html");
    }

    void start();
    void acceptNext();
    void watchLag(Loop& loop);
    void stop();
};

// One connection: TLS handshake, then requests read and answered one after another on its own loop.
class MockShop::Impl::Session : public std::enable_shared_from_this<Session> {
  public:
    Session(MockShop::Impl& shop, tcp::socket socket)
        : shop_(shop), stream_(std::move(socket), *shop.tls), timer_(stream_.get_executor()) {
        raise(shop_.counters.openPeak, shop_.counters.open.fetch_add(1) + 1);
    }
    ~Session() { shop_.counters.open.fetch_sub(1); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    asio::any_io_executor executor() { return stream_.get_executor(); }

    void start() {
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self = shared_from_this()](beast::error_code ec) {
                                    if (ec) return self->drop();
                                    self->readHeader();
                                });
    }

    // On the session's own loop: cuts the delay `id` short, if the reply still waits it out.
    void endWait(std::uint64_t id) {
        if (id == waitId_) timer_.cancel();
    }

  private:
    void readHeader() {
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        asio::async_read_until(stream_, buffer_, "\r\n\r\n",
                               [self = shared_from_this()](beast::error_code ec, std::size_t end) {
                                   // A head larger than the buffer may hold is no request to answer.
                                   if (ec == asio::error::not_found) return self->refuse(400);
                                   if (ec) return self->drop();
                                   self->onHead(end);
                               });
    }

    // The head is read as leniently as the shop always read it (see readHead); Beast frames the body
    // from the head's Content-Length or Transfer-Encoding alone.
    void onHead(std::size_t end) {
        const std::string_view head(static_cast<const char*>(buffer_.data().data()), end);
        request_ = {};
        const bool readable = readHead(head, request_);
        buffer_.consume(end);
        if (!readable) return refuse(400);
        std::string framing = "POST / HTTP/1.1\r\n";
        for (const auto& [name, value] : request_.headers)
            if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Transfer-Encoding"))
                framing += name + ": " + value + "\r\n";
        framing += "\r\n";
        parser_.emplace();
        parser_->body_limit(std::uint64_t{256} << 20);
        beast::error_code unframed;
        parser_->put(asio::buffer(framing), unframed);
        if (unframed) return refuse(400);
        if (parser_->is_done() || !equalsIgnoringCase(request_.header("Expect"), "100-continue"))
            return readBody();
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        asio::async_write(stream_, asio::buffer(kContinue), asio::transfer_all(),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->drop();
                              self->readBody();
                          });
    }

    void readBody() {
        if (parser_->is_done()) return onRequest();
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        http::async_read(
            stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (!ec) return self->onRequest();
                if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
                    ec.category() != http::make_error_code(http::error::bad_target).category())
                    return self->drop();  // the client hung up, went quiet or broke its TLS stream
                self->refuse(400);        // a body that cannot be read
            });
    }

    void refuse(int status) {
        res_ = {};
        res_.status = status;
        MockShop::Impl::finishError(res_);
        close_ = true;
        head_ = false;
        write();
    }

    void onRequest() {
        Request req = std::move(request_);
        req.body = std::move(parser_->get().body());
        ++served_;
        const std::string connection = req.header("Connection");
        close_ = connection == "close" || (req.version == 10 && connection != "Keep-Alive") ||
                 served_ >= kRequestsPerConnection;
        head_ = req.method == "HEAD";
        res_ = {};
        try {
            shop_.route(req, res_);
        } catch (const std::exception&) {
            res_ = {};
            res_.status = 500;
            MockShop::Impl::finishError(res_);
        }
        if (res_.delayMs > 0) return wait();
        write();
    }

    // A delay fault: the reply waits on the connection's timer, the loop serves others meanwhile.
    void wait() {
        waitId_ = shop_.addWait(shared_from_this());
        timer_.expires_after(std::chrono::milliseconds(res_.delayMs));
        timer_.async_wait([self = shared_from_this()](beast::error_code) {
            self->shop_.dropWait(self->waitId_);
            self->waitId_ = 0;
            self->write();
        });
    }

    void write() {
        // A HEAD request gets the headers of the GET reply alone.
        const Delivery delivery = head_ ? Delivery::Whole : res_.delivery;
        res_.delivery = delivery;
        const std::size_t announced =
            res_.body.size() + (delivery == Delivery::Truncated ? kMissingBytes : 0);
        head_text_ = responseHead(res_, announced, close_);
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        if (delivery == Delivery::Endless) {
            asio::async_write(
                stream_,
                beast::buffers_cat(asio::buffer(head_text_), http::make_chunk(asio::buffer(res_.body))),
                asio::transfer_all(), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (ec) return self->drop();
                    self->writeFiller();
                });
            return;
        }
        const std::size_t bodyBytes = head_                         ? 0
                                      : delivery == Delivery::Reset ? res_.body.size() / 2
                                                                    : res_.body.size();
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_text_),
                                                        asio::buffer(res_.body.data(), bodyBytes)};
        asio::async_write(stream_, buffers, asio::transfer_all(),
                          [self = shared_from_this(), delivery](beast::error_code ec, std::size_t) {
                              if (ec || delivery != Delivery::Whole) return self->drop();
                              if (self->close_) return self->closeGracefully();
                              self->readHeader();
                          });
    }

    // The endless reply goes on one chunk at a time: the next is written once the last has gone out,
    // so a slow client never makes the shop buffer more than a chunk.
    void writeFiller() {
        if (shop_.stopFlag.load()) return drop();
        static const std::string filler(std::size_t{64} << 10, ' ');
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        asio::async_write(stream_, http::make_chunk(asio::buffer(filler)), asio::transfer_all(),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->drop();
                              self->writeFiller();
                          });
    }

    // Says goodbye at the TLS level, then closes.
    void closeGracefully() {
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(1));
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->drop(); });
    }

    // Closes the connection at once, without a word at the TLS level: the client sees it drop.
    void drop() {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(stream_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).close();
    }

    MockShop::Impl& shop_;
    // Asio's own TLS stream: Beast's wrapper of it (1.81) ended a gathered write of headers and a
    // large body after the headers.
    asio::ssl::stream<beast::tcp_stream> stream_;
    asio::steady_timer timer_;
    // Asio's own buffer: read_until keeps a reference to it (it would read into a copy of Beast's).
    asio::streambuf buffer_{kHeadLimit};
    Request request_;  // while its body is read
    std::optional<http::request_parser<http::string_body>> parser_;
    Response res_;
    std::string head_text_;
    bool close_ = false;  // the connection ends after this reply
    bool head_ = false;   // the request is a HEAD
    int served_ = 0;
    std::uint64_t waitId_ = 0;  // the delay under way, 0 when none
};

void MockShop::Impl::endWaits() {
    std::lock_guard lock(waitingMutex);
    for (const auto& [id, weak] : waiting) {
        if (auto session = weak.lock())
            asio::post(session->executor(), [id, session] { session->endWait(id); });
    }
}

void MockShop::Impl::start() {
    if (options.dir.empty()) throw std::runtime_error("mock-shop: no certificate directory");
    std::filesystem::create_directories(options.dir);
    certs = testtls::makeCertificates(options.dir);
    tls.emplace(asio::ssl::context::tls_server);
    try {
        tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_compression);
        tls->use_certificate_chain_file(certs.certFile);
        tls->use_private_key_file(certs.keyFile, asio::ssl::context::pem);
    } catch (const boost::system::system_error&) {
        throw std::runtime_error("mock-shop: TLS set-up failed");
    }
    raiseOpenFileLimit();
    if (!options.recordFile.empty()) {
        recordOut = std::fopen(options.recordFile.c_str(), "w");
        if (!recordOut) throw std::runtime_error("mock-shop: cannot write " + options.recordFile);
    }
    // A client that hangs up mid-reply must not end the process: writes then fail with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    // More loops than cores only add wake-ups; a count meant as one thread per connection (as the shop
    // once needed) is cut down to kMaxLoops.
    const std::size_t count = std::clamp<std::size_t>(options.threads, 1, kMaxLoops);
    for (std::size_t i = 0; i < count; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->work.emplace(loop->context.get_executor());
        loop->lagTimer.emplace(loop->context);
        loops.push_back(std::move(loop));
    }
    try {
        tcp::resolver resolver(loops[0]->context);
        const tcp::endpoint at =
            *resolver.resolve(options.host, std::to_string(options.port), tcp::resolver::passive).begin();
        acceptor.emplace(loops[0]->context);
        acceptor->open(at.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(at);
        // The system's largest backlog: a monitor opening a thousand connections at once would
        // otherwise see handshakes dropped and retried a second later.
        acceptor->listen(SOMAXCONN);
        port = acceptor->local_endpoint().port();
    } catch (const boost::system::system_error&) {
        acceptor.reset();
        loops.clear();
        throw std::runtime_error("mock-shop: cannot listen on " + options.host);
    }
    if (!options.scenario.clockFromFirstRequest) originMs = clockMs();
    acceptNext();
    for (auto& loop : loops)
        watchLag(*loop);
    // The socket already listens, so clients may connect; the shop's threads all exist from here on
    // (tests compare the process's thread count before and after a run).
    for (auto& loop : loops)
        threads.emplace_back([&context = loop->context] { context.run(); });
}

void MockShop::Impl::acceptNext() {
    Loop& to = *loops[nextLoop++ % loops.size()];
    acceptor->async_accept(to.context, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            counters.connections.fetch_add(1);
            beast::error_code ignored;
            // Headers and body go out in one write, but a reply larger than a segment must not wait
            // for the client's delayed ACK either.
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<Session>(*this, std::move(socket));
            asio::dispatch(session->executor(), [session] { session->start(); });
        }
        acceptNext();
    });
}

// A timer every 10 ms on each loop: how late it fires is how long a handler of that loop waited.
void MockShop::Impl::watchLag(Loop& loop) {
    loop.lagDue = std::chrono::steady_clock::now() + kLagBeat;
    loop.lagTimer->expires_at(loop.lagDue);
    loop.lagTimer->async_wait([this, &loop](beast::error_code ec) {
        if (ec) return;
        const std::int64_t lateUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - loop.lagDue)
                                        .count();
        raise(counters.lagLongestUs, lateUs);
        if (lateUs > 1000) counters.lagsOverOneMs.fetch_add(1);
        watchLag(loop);
    });
}

void MockShop::Impl::stop() {
    if (stopped) return;
    stopped = true;
    stopFlag = true;
    for (auto& loop : loops)
        loop->context.stop();
    for (std::thread& t : threads)
        t.join();
    threads.clear();
    {
        // No delay is ended from here on: the loops are going.
        std::lock_guard lock(waitingMutex);
        waiting.clear();
    }
    acceptor.reset();
    // Each loop's connections, waiting delays and endless replies included, are destroyed with it,
    // which closes them.
    loops.clear();
    if (recordOut) {
        std::fclose(recordOut);
        recordOut = nullptr;
    }
}

MockShop::MockShop(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

MockShop::~MockShop() {
    stop();
}

void MockShop::start() {
    impl_->start();
}

void MockShop::stop() {
    impl_->stop();
}

int MockShop::port() const {
    return impl_->port;
}

const std::string& MockShop::caFile() const {
    return impl_->certs.caFile;
}

bool MockShop::setStock(const std::vector<std::string>& ids, const std::string& state,
                        const std::string& area) {
    return impl_->setStock(ids, state, area);
}

bool MockShop::setPrice(const std::vector<std::string>& ids, const std::string& price) {
    return impl_->change(ids, [&](Product& p) { p.price = price; });
}

bool MockShop::setFault(const std::vector<std::string>& ids, const Fault& fault) {
    return impl_->setFault(ids, fault);
}

void MockShop::replaceScenario(Scenario scenario) {
    impl_->replaceScenario(std::move(scenario));
}

ServerStats MockShop::stats() const {
    return impl_->stats();
}

std::size_t MockShop::repliesWaiting() const {
    const std::lock_guard lock(impl_->waitingMutex);
    return impl_->waiting.size();
}

std::vector<RecordedRequest> MockShop::requests() const {
    return impl_->snapshot();
}

void MockShop::clearRequests() {
    impl_->clearRequests();
}

}  // namespace jdsm::mockshop
