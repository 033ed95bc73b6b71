#pragma once
// webRequest: the program's one road to the network. One HTTP(S) exchange run by a request engine; the
// response body comes back as bytes, empty when the exchange fails. Nothing is raised.
//
//     Bytes page = webRequest(engine, url);
//     Bytes reply = webRequest(engine, url, {.method = HttpMethod::get, .cookie = &clientCookie,
//                                            .headers = "User-Agent: jxj/3.5.22"});
//     webRequestAsync(engine, url, {}, [](Bytes page) { ... });  // on the engine's thread
//
// Unless switched off, the request carries default Accept, Referer (the URL), Accept-Language,
// User-Agent and, for POST, Content-Type lines wherever the caller's headers lack them, and the header
// names are capitalised word by word. Server certificates are verified against the system store plus
// the extra CA file of HttpSettings.h. A URL holding CR or LF is refused: the exchange fails before
// anything is sent, so no value that reached a URL can add a header line.

#include <cstdint>
#include <functional>
#include <optional>

#include "http/RequestEngine.h"
#include "http/RequestObject.h"
#include "text/Text.h"

namespace jdsm {

// The request methods, numbered; a value outside the list (cast from a number) sends GET.
enum class HttpMethod : int32_t {
    get = 0,
    post = 1,
    head = 2,
    put = 3,
    options = 4,
    del = 5,  // DELETE; "delete" is a keyword
    trace = 6,
    connect = 7,
};

// Everything but the URL. Pointers are the caller's variables: nullptr means "not passed"; a Text* to
// an empty text is a passed, empty value.
struct WebRequestOptions {
    HttpMethod method = HttpMethod::get;
    Text body;                        // sent as text when bodyBytes is empty
    Text* cookie = nullptr;           // read, sent as the Cookie header, replaced by the merged cookies
    Text* responseCookies = nullptr;  // receives the pairs the response sets (merged, with cookie)
    Text headers;                     // extra "Name: value" lines separated by CR LF
    Text* responseHeaders = nullptr;  // receives the response header lines, CR LF separated
    int32_t* status = nullptr;        // receives the HTTP status; 0 when the exchange failed
    bool noRedirect = false;          // true: a redirect response is returned as it is
    Bytes bodyBytes;                  // sent instead of body when not empty
    Text proxy;                       // "host:port"; empty: no proxy
    int32_t timeoutSeconds = 0;       // per phase; below 1: 15 s; -1: the request object's own
    Text proxyUser;
    Text proxyPassword;
    CredentialsTarget credentialsTarget = CredentialsTarget::proxy;
    // A request object of the caller's, used instead of a new one; a passed nullptr makes every
    // operation fail, so the call ends as a failed exchange.
    std::optional<RequestObject*> requestObject;
    bool mergeCookies = true;  // merge the response cookies into *cookie
    bool addDefaultHeaders = true;
    bool normalizeHeaderNames = true;
    // Accept server certificates that fail verification. Off unless a caller knowingly opts in: the
    // affiliate request carries the user's login cookie, which a man in the middle could take.
    bool acceptInvalidCertificates = false;
};

// Blocks the calling thread until the exchange ends; never call it on the engine's thread (it then
// fails at once rather than wait for itself).
Bytes webRequest(RequestEngine& engine, const Text& url, const WebRequestOptions& options = {});

// The same steps around sendAsync: `done` receives the body once the exchange ended, after the
// out-pointers of `options` were written, so they must stay valid until then. With the engine's request
// objects `done` runs on the engine's thread; when no request object can be made (or the caller passed
// one that does not multiplex) it runs before webRequestAsync returns.
void webRequestAsync(RequestEngine& engine, Text url, WebRequestOptions options,
                     std::function<void(Bytes)> done);

// The same exchanges over request objects from `makeRequest` instead of an engine's (tests use fakes).
Bytes webRequestWith(const RequestObjectMaker& makeRequest, const Text& url,
                     const WebRequestOptions& options = {});
void webRequestAsyncWith(const RequestObjectMaker& makeRequest, Text url, WebRequestOptions options,
                         std::function<void(Bytes)> done);

}  // namespace jdsm
