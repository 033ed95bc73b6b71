#pragma once
// The request engine: where request objects come from, and the switch that exit uses to stop every
// exchange at once. The monitor reaches the network only through one of these; the platform's engine
// is chosen by the build, and tests hand in engines of their own.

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

struct ExchangeRecord {
    std::string_view url;
    std::chrono::steady_clock::duration took{};
    bool ok = false;
    int32_t status = 0;
};
using ExchangeObserver = std::function<void(const ExchangeRecord&)>;

class RequestEngine {
  public:
    virtual ~RequestEngine() = default;
    // A new request object for one exchange; nullptr when none can be made.
    virtual std::unique_ptr<RequestObject> makeRequest() = 0;
    // For exit, which must not wait for a slow server: every exchange under way fails at once, the
    // keep-alive connections close, and every exchange from now on fails without touching the network,
    // until resume().
    virtual void stop() = 0;
    virtual void resume() = 0;
    virtual ConnectionCounts counts() const = 0;
    // Closes the keep-alive connections nobody uses right now.
    virtual void closeIdleConnections() = 0;
    // Told about every finished exchange (benchmarks time the stages through it).
    virtual void setExchangeObserver(ExchangeObserver observer) = 0;
};

// The platform's engine, chosen by the build.
std::shared_ptr<RequestEngine> makePlatformRequestEngine();

}  // namespace jdsm
