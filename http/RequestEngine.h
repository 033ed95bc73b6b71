#pragma once
// The seam between the program and the platform's HTTP stack: an engine makes request objects and runs
// their exchanges. One engine multiplexes every exchange on a thread of its own, so a thousand exchanges
// waiting on a slow shop cost sockets, not threads.
//
// The engine must outlive every request object it made.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "http/RequestObject.h"

namespace jdsm {

// How often connections were reused: every exchange attempted so far, and the connections they had to
// open (each one a TLS handshake on https).
struct ConnectionCounts {
    int64_t exchanges = 0;
    int64_t newConnections = 0;
};

// One finished exchange, as a benchmark sees it; `url` is valid during the call only. `took` runs from
// the hand-over to the engine to the end, waits for a free connection slot included. Exchanges that
// never reached the network (failed by a stop before they started, or never opened) are not reported.
struct ExchangeRecord {
    std::string_view url;
    std::chrono::steady_clock::duration took;
    bool ok;
    int32_t status;
};
// Called on the engine's thread, so it must be quick and must not block.
using ExchangeObserver = std::function<void(const ExchangeRecord&)>;

class RequestEngine {
  public:
    virtual ~RequestEngine() = default;

    // nullptr when none can be made.
    virtual std::unique_ptr<RequestObject> makeRequest() = 0;

    // For exit, which must not wait for a slow server: every exchange under way or waiting fails at once
    // (its `done` runs on the engine's thread soon after, without waiting for the network), the keep-alive
    // connections close, and every exchange from now on fails without touching the network, until
    // resume(). Returns without waiting for those `done` calls.
    virtual void stop() = 0;
    virtual void resume() = 0;

    virtual ConnectionCounts counts() const = 0;

    // Closes the kept-alive connections (at shutdown, or before a server they talk to goes away).
    // Exchanges running meanwhile keep theirs.
    virtual void closeIdleConnections() = 0;

    // Replaces the observer told of every finished exchange; an empty one tells nobody.
    virtual void setExchangeObserver(ExchangeObserver observer) = 0;
};

// The platform's engine, chosen by the build: on Linux the one on libcurl (CurlEngine.h), on Windows
// the one on WinHTTP (WinHttpEngine.h).
std::shared_ptr<RequestEngine> makePlatformRequestEngine();

}  // namespace jdsm
