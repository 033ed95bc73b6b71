#pragma once
// A local HTTPS stand-in for the four shop endpoints the monitor calls (product page, chat check, stock,
// affiliate link), all on one port of 127.0.0.1, driven by a Scenario and recording every request.
//
// Routes, as the monitor requests them:
//   GET /<id>.html[?dist=jd]            product page, code page 936
//   GET /api/checkChat?callback=&pid=   chat check, UTF-8 JSONP
//   GET /stock?skuId=&area=&callback=   stock, JSONP with \u escapes
//   GET /cps/zl?content=<id>            affiliate link, JSON with Set-Cookie headers
//   GET /u/<id>                         where the default affiliate link leads: redirects to the page
// and, for tests and load runs (never recorded):
//   POST   /__control/stock?sku=<id>[,<id>...]&state=<word>[&area=<code>]
//   POST   /__control/price?sku=<id>[,<id>...]&price=<text>
//   POST   /__control/fault?sku=<id>[,<id>...]&endpoint=<page|chat|stock|affiliate>&kind=<kind>
//          [&ms=][&spread_ms=][&status=][&bytes=]     kind "none" clears the endpoint's faults
//   GET    /__control/requests           the recorded requests as JSON lines
//   DELETE /__control/requests           forgets them
//   GET    /__control/stats              connections accepted and open, and how late the event loops ran
//   POST   /__control/scenario           replaces the whole scenario by the JSON body (see replaceScenario)

#include "tools/mock-shop/RecordedRequest.h"
#include "tools/mock-shop/Scenario.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jdsm::mockshop {

struct Options {
    Scenario scenario;
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    // Where ca.pem, server.pem and server-key.pem are written; created when missing. Required.
    std::string dir;
    std::string recordFile;  // JSON lines, appended and flushed per request; empty: none
    // Event-loop threads. Connections are dealt out among them and wait on sockets and timers, not on
    // threads, so two serve thousands of kept-alive connections; at least 1, at most 16.
    std::size_t threads = 2;
    std::size_t recordLimit = 100000;  // requests kept in memory for requests(); the file keeps all
    // A monotonic clock; the scenario's "after_s" times count from its reading at start() or, for a
    // scenario with "clock": "first_request", at the first request. Empty: the steady clock.
    std::function<std::chrono::milliseconds()> clock;
    // Picks a delay uniformly from [low, high] for a delay fault with a spread. Empty: a generator
    // seeded with `seed`, so that a run can be repeated.
    std::function<std::int64_t(std::int64_t low, std::int64_t high)> pickDelay;
    std::uint64_t seed = 1;
};

// What the server saw since start: whether it kept up with a load run. Each event loop has a timer
// due every 10 ms; how late it fires is how long the loop's other work kept it from its handlers.
struct ServerStats {
    std::int64_t connections = 0;          // accepted
    std::int64_t openConnections = 0;      // open now
    std::int64_t openConnectionsPeak = 0;  // the most open at once
    std::int64_t loopLagLongestUs = 0;     // the latest a loop's timer fired
    std::int64_t loopLagsOverOneMs = 0;    // how often a loop's timer fired more than 1 ms late
};

class MockShop {
  public:
    explicit MockShop(Options options);
    ~MockShop();
    MockShop(const MockShop&) = delete;
    MockShop& operator=(const MockShop&) = delete;

    // Writes the certificates, binds and starts serving; returns once connections are accepted.
    // Throws std::runtime_error when the certificates or the port cannot be had.
    void start();
    // Stops serving and joins the event-loop threads: open connections are closed, replies waiting out
    // a delay fault or streaming an endless one with them. Idempotent.
    void stop();

    int port() const;
    const std::string& caFile() const;

    // Run-time changes; false when a product is unknown (the others in `ids` are still changed).
    // The new state holds from now on, for `area` only or, with an empty area, for every area.
    bool setStock(const std::vector<std::string>& ids, const std::string& state,
                  const std::string& area = "");
    bool setPrice(const std::vector<std::string>& ids, const std::string& price);
    // A fault of kind None clears the endpoint's faults; any other replaces them with `fault`.
    bool setFault(const std::vector<std::string>& ids, const Fault& fault);

    // Replaces every product and the affiliate cookies by `scenario`'s, as if the shop had just started
    // with it: its clock starts again (now, or at the next request for a "first_request" scenario), the
    // recorded requests and their numbering, and the affiliate count, start from nothing, and replies
    // waiting out a delay fault of the old scenario are sent at once. One long-running shop so serves
    // test after test, each with its own scenario.
    void replaceScenario(Scenario scenario);

    ServerStats stats() const;
    // Replies waiting out a delay fault now (a request is recorded before its reply is made, so a
    // recorded request may not be waiting yet).
    std::size_t repliesWaiting() const;
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace jdsm::mockshop
