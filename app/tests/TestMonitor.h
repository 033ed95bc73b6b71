#pragma once
// Monitors for tests, built from fakes in a line or two:
//
//     test::FakeWindow window;
//     Monitor monitor(test::offlineSeams());
//     monitor.attachWindow(&window);

#include <atomic>
#include <memory>

#include "app/Monitor.h"
#include "app/tests/RecordingOpener.h"
#include "app/tests/TextHelpers.h"
#include "http/RequestEngine.h"

namespace jdsm::test {

// An engine without a network: every exchange fails, as when the shop cannot be reached.
class OfflineEngine : public RequestEngine {
  public:
    std::unique_ptr<RequestObject> makeRequest() override { return nullptr; }
    void stop() override { stopped = true; }
    void resume() override { stopped = false; }
    ConnectionCounts counts() const override { return {}; }
    void closeIdleConnections() override {}
    void setExchangeObserver(ExchangeObserver) override {}

    std::atomic<bool> stopped{false};
};

// Seams that reach nothing: an offline engine, a recording browser, endpoints on a host nobody serves
// and the clock fixed at kNow.
inline MonitorSeams offlineSeams(std::shared_ptr<UrlOpener> opener = std::make_shared<RecordingOpener>()) {
    return MonitorSeams{
        .requests = std::make_shared<OfflineEngine>(),
        .opener = std::move(opener),
        .endpoints = Endpoints::allAt("shop.invalid"),
        .clock = [] { return kNow; },
    };
}

}  // namespace jdsm::test
