#include "http/WebRequest.h"

#include <array>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "http/HeaderRules.h"

namespace jdsm {

namespace {

constexpr std::array<std::string_view, 8> kMethodNames = {"GET",     "POST",   "HEAD",  "PUT",
                                                          "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr int32_t kDefaultTimeoutMs = 15000;
constexpr std::string_view kCrLf = "\r\n";

// A request object whose every operation fails: a caller that passed an empty object gets the routine's
// steps unchanged, ending as a failed exchange.
class NullRequest final : public RequestObject {
  public:
    bool setTimeouts(int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool setProxy(std::string_view) override { return false; }
    bool open(std::string_view, std::string_view) override { return false; }
    bool disableRedirects() override { return false; }
    bool setAcceptInvalidCertificates(bool) override { return false; }
    bool setCredentials(std::string_view, std::string_view, CredentialsTarget) override { return false; }
    bool setRequestHeader(std::string_view, std::string_view) override { return false; }
    bool send(std::string_view) override { return false; }
    bool send(const Bytes&) override { return false; }
    Bytes takeResponseBody() override { return {}; }
    Text allResponseHeaders() override { return {}; }
    int32_t status() override { return 0; }
};

int32_t timeoutMilliseconds(int32_t seconds) {
    if (seconds < 1) return kDefaultTimeoutMs;
    // Products beyond the 32-bit range saturate: a huge time-out stays huge instead of wrapping.
    const double ms = static_cast<double>(seconds) * 1000.0;
    if (ms >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(ms);
}

// One default header line: a fixed name and one value, never text that is split again.
struct HeaderLine {
    std::string_view name;
    Text value;
};

// The default lines the caller's text lacks, in their order. The markers are searched anywhere and in
// any case, so a name that merely contains one (X-Accept:) or a URL holding "User-Agent:" suppresses
// its line: the searched text is the caller's with the lines found so far appended as they read.
std::vector<HeaderLine> defaultHeaderLines(std::string_view callerHeaders, const Text& url,
                                           HttpMethod method) {
    std::vector<HeaderLine> lines;
    Text searched(callerHeaders);
    const auto add = [&](std::string_view name, std::string_view value) {
        searched += kCrLf;
        searched += name;
        searched += ": ";
        searched += value;
        lines.push_back({name, trim(value)});
    };
    if (!contains(searched, "Accept:", true)) add("Accept", "*/*");
    // The URL goes in as one value (trimmed, as every header value is): it holds no line break, since
    // webRequest refuses such URLs, and it is never split into lines.
    if (!contains(searched, "Referer:", true)) add("Referer", url);
    // Searched in the caller's text only: the Referer line just added may hold the marker in its URL.
    if (!contains(callerHeaders, "Accept-Language:", true)) add("Accept-Language", "zh-cn");
    if (!contains(searched, "User-Agent:", true))
        add("User-Agent", "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    if (method == HttpMethod::post && !contains(searched, "Content-Type:", true)) {
        add("Content-Type", "application/x-www-form-urlencoded");
    }
    return lines;
}

// The caller's lines, then the default ones. A caller's text that stays alone and holds no CR LF is one
// line, set as it is; otherwise it is split, and a keep-alive line among several is left out (the client
// manages its own connections).
void setHeaderLines(RequestObject& request, const Text& callerText, const std::vector<HeaderLine>& defaults) {
    if (defaults.empty() && !contains(callerText, kCrLf)) {
        request.setRequestHeader(headerLineName(callerText), headerLineValue(callerText));
        return;
    }
    for (const Text& line : split(callerText, kCrLf)) {
        if (line.empty()) continue;
        const Text name = headerLineName(line);
        const Text value = headerLineValue(line);
        if (name == "Connection" && value == "keep-alive") continue;
        request.setRequestHeader(name, value);
    }
    for (const HeaderLine& line : defaults)
        request.setRequestHeader(line.name, line.value);
}

// A URL with a line break in it is refused whole: it would otherwise break the request line or a header
// line (values from a shop's reply end up in URLs).
bool breaksALine(std::string_view url) {
    return url.find_first_of("\r\n") != std::string_view::npos;
}

// The object an exchange runs on: the caller's, a passed empty one (the null object), or a new one,
// owned here. Null when none could be made.
struct Exchange {
    std::unique_ptr<RequestObject> owned;
    RequestObject* object = nullptr;
};

NullRequest gNullRequest;  // stateless, so one serves every caller

Exchange exchangeFor(const RequestObjectMaker& makeRequest, const Text& url,
                     const WebRequestOptions& options) {
    Exchange exchange;
    if (breaksALine(url)) {
        exchange.object = &gNullRequest;  // fails as an exchange does, before anything is made or sent
    } else if (options.requestObject) {
        exchange.object = *options.requestObject ? *options.requestObject : &gNullRequest;
    } else {
        exchange.owned = makeRequest ? makeRequest() : nullptr;
        exchange.object = exchange.owned.get();
    }
    return exchange;
}

// Everything before the send.
void prepare(RequestObject& request, const Text& url, const WebRequestOptions& options) {
    const auto index = static_cast<int32_t>(options.method);
    const HttpMethod method = (index < 0 || index > 7) ? HttpMethod::get : options.method;

    if (options.timeoutSeconds != -1) {
        const int32_t ms = timeoutMilliseconds(options.timeoutSeconds);
        request.setTimeouts(ms, ms, ms, ms);
    }
    if (!options.proxy.empty()) request.setProxy(options.proxy);
    request.open(kMethodNames[static_cast<size_t>(method)], url);
    if (options.noRedirect) request.disableRedirects();
    request.setAcceptInvalidCertificates(options.acceptInvalidCertificates);

    std::vector<HeaderLine> defaults;
    if (options.addDefaultHeaders) defaults = defaultHeaderLines(options.headers, url, method);
    // The default names are written as normalising would write them, so only the caller's text needs it.
    const Text callerText =
        options.normalizeHeaderNames ? normalizeHeaderText(options.headers) : options.headers;

    if (!options.proxy.empty() && !options.proxyUser.empty()) {
        request.setCredentials(options.proxyUser, options.proxyPassword, options.credentialsTarget);
        if (options.credentialsTarget == CredentialsTarget::proxy) {
            const Text credentials = options.proxyUser + ":" + options.proxyPassword;
            request.setRequestHeader("Proxy-Authorization",
                                     "Basic " + encodeBase64(textToBytes(credentials)));
        }
    }

    if (options.cookie) {
        Text& cookie = *options.cookie;
        if (!cookie.empty() && contains(cookie, "Cookie:", true))
            cookie = replace(cookie, "Cookie:", "", 1, -1, false);
        request.setRequestHeader("Cookie", cookie);
    }

    setHeaderLines(request, callerText, defaults);
}

// Everything after the exchange: the results into the caller's variables and the body back.
Bytes finish(RequestObject& request, const WebRequestOptions& options) {
    Bytes body = request.takeResponseBody();
    Text headers = request.allResponseHeaders();
    if (options.status) *options.status = request.status();

    Text newCookies = collectResponseCookies(headers);
    if (options.mergeCookies && options.cookie) {
        const Text merged = mergeCookieText(*options.cookie, newCookies);
        if (options.responseCookies) *options.responseCookies = merged;
    } else if (options.responseCookies) {
        *options.responseCookies = newCookies;
    }
    // Handed over rather than copied: callers that want the lines get them for every exchange.
    if (options.responseHeaders) *options.responseHeaders = std::move(headers);
    return body;
}

}  // namespace

Bytes webRequestWith(const RequestObjectMaker& makeRequest, const Text& url,
                     const WebRequestOptions& options) {
    Exchange exchange = exchangeFor(makeRequest, url, options);
    if (!exchange.object) return {};
    RequestObject& request = *exchange.object;
    prepare(request, url, options);
    if (!options.bodyBytes.empty()) {
        request.send(options.bodyBytes);
    } else {
        request.send(options.body.view());
    }
    return finish(request, options);
}

void webRequestAsyncWith(const RequestObjectMaker& makeRequest, Text url, WebRequestOptions options,
                         std::function<void(Bytes)> done) {
    Exchange exchange = exchangeFor(makeRequest, url, options);
    if (!exchange.object) {
        done({});
        return;
    }
    RequestObject* request = exchange.object;
    prepare(*request, url, options);
    Bytes body = options.bodyBytes.empty() ? textToBytes(options.body) : options.bodyBytes;
    // The completion owns what the exchange needs until it ends; std::function wants a copyable callable.
    struct Pending {
        std::unique_ptr<RequestObject> owned;
        WebRequestOptions options;
        std::function<void(Bytes)> done;
    };
    auto pending =
        std::make_shared<Pending>(Pending{std::move(exchange.owned), std::move(options), std::move(done)});
    request->sendAsync(std::move(body), [pending, request](bool) {
        Bytes result = finish(*request, pending->options);
        // The request object goes before the caller hears of the end, so a caller that stops the engine
        // next finds nothing of this exchange left.
        pending->owned.reset();
        pending->done(std::move(result));
    });
}

Bytes webRequest(RequestEngine& engine, const Text& url, const WebRequestOptions& options) {
    return webRequestWith([&engine] { return engine.makeRequest(); }, url, options);
}

void webRequestAsync(RequestEngine& engine, Text url, WebRequestOptions options,
                     std::function<void(Bytes)> done) {
    webRequestAsyncWith([&engine] { return engine.makeRequest(); }, std::move(url), std::move(options),
                        std::move(done));
}

}  // namespace jdsm
