#pragma once
// The HTTP exchange object that webRequest drives: settings first, then open, headers, send, and the
// response read back. Every operation may fail; a failure is reported as false or an empty result and
// the caller goes on regardless. The production objects come from a RequestEngine (RequestEngine.h):
// every engine hands out a PlannedRequest (PlannedRequest.h) over a runner of its own;
// tests use a recording fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "text/Text.h"

namespace jdsm {

// Who the credentials of setCredentials are for.
enum class CredentialsTarget : int32_t {
    server = 0,
    proxy = 1,
};

class RequestObject {
  public:
    virtual ~RequestObject() = default;

    // Milliseconds for name resolution, connecting, sending and receiving.
    virtual bool setTimeouts(int32_t resolveMs, int32_t connectMs, int32_t sendMs, int32_t receiveMs) = 0;
    // A named proxy server ("host:port"); the exchange then goes through it.
    virtual bool setProxy(std::string_view proxy) = 0;
    // Starts a new exchange for a method name and URL; headers and body come next. A URL holding CR, LF
    // or NUL is refused (false), and the exchange then fails.
    virtual bool open(std::string_view method, std::string_view url) = 0;
    // Redirects are followed unless this is called; a Cookie header goes on with them only while they
    // stay within the first URL's scheme, host and port (see cookieMayFollowRedirect).
    virtual bool disableRedirects() = 0;
    // Off by default: the server certificate is verified. On, any certificate is accepted.
    virtual bool setAcceptInvalidCertificates(bool accept) = 0;
    virtual bool setCredentials(std::string_view user, std::string_view password,
                                CredentialsTarget target) = 0;
    // Sets one request header; a later call with the same name (any case) replaces the earlier value.
    virtual bool setRequestHeader(std::string_view name, std::string_view value) = 0;
    // Runs the exchange with a body given as text or as bytes (either may be empty).
    virtual bool send(std::string_view body) = 0;
    virtual bool send(const Bytes& body) = 0;

    // Runs the exchange like send() without blocking the caller: `done(ok)` is called exactly once, and
    // afterwards the response is read as after send(). The engine's objects may be destroyed before
    // then (from inside `done` too): the exchange ends, and `done` is not called once the destructor has
    // returned. The engine's objects call `done` on the engine's thread and never from inside sendAsync
    // itself. This default, for objects that do not multiplex (fakes, the null object), runs send() and calls
    // `done` before it returns; callers must cope with that.
    virtual void sendAsync(Bytes body, std::function<void(bool ok)> done) {
        const bool ok = send(body);
        done(ok);
    }

    // The response of the last exchange; empty (status 0) when it failed. The body is handed over rather
    // than copied (pages run to hundreds of kilobytes), so a second take gives it empty.
    virtual Bytes takeResponseBody() = 0;
    // The response header lines separated by CR LF, without the status line.
    virtual Text allResponseHeaders() = 0;
    virtual int32_t status() = 0;
};

// Makes a new request object; nullptr when none can be made.
using RequestObjectMaker = std::function<std::unique_ptr<RequestObject>()>;

}  // namespace jdsm
