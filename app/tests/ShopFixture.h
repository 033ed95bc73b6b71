#pragma once
// The simulated shop on 127.0.0.1 for end-to-end tests, and monitors pointed at it through the real
// HTTP client.
//
//     test::ShopFixture shop(R"({"products":[{"id":"1001","title":"...","stock":"无货"}]})");
//     Monitor monitor(shop.seams(opener));

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/Monitor.h"
#include "app/tests/FakeWindow.h"
#include "app/tests/RecordingOpener.h"
#include "app/tests/TextHelpers.h"
#include "http/HttpSettings.h"
#include "http/RequestEngine.h"
#include "tools/mock-shop/MockShop.h"
#include "tools/testing/TempDir.h"

namespace jdsm::test {

class ShopFixture {
  public:
    // `adjust` may change the shop's options (its clock, its threads) before it starts.
    explicit ShopFixture(std::string_view scenarioJson,
                         const std::function<void(mockshop::Options&)>& adjust = {})
        : dir_("jdsm-shop") {
        mockshop::Options options;
        if (adjust) adjust(options);
        options.scenario = mockshop::parseScenario(scenarioJson);
        options.dir = dir_.str();
        shop_ = std::make_unique<mockshop::MockShop>(std::move(options));
        shop_->start();
        host_ = "127.0.0.1:" + std::to_string(shop_->port());
        setExtraCaFile(shop_->caFile());
    }
    ~ShopFixture() {
        // The client keeps its connections to the shop alive; the shop would wait for them to time out.
        engine_->closeIdleConnections();
        shop_->stop();
    }
    ShopFixture(const ShopFixture&) = delete;
    ShopFixture& operator=(const ShopFixture&) = delete;

    mockshop::MockShop& shop() { return *shop_; }
    const std::string& host() const { return host_; }
    Text base() const { return Text("https://" + host_); }
    const std::shared_ptr<RequestEngine>& engine() const { return engine_; }

    // The real engine, the shop's endpoints, `opener` as the browser and the clock fixed at kNow
    // unless another is given.
    MonitorSeams seams(
        std::shared_ptr<UrlOpener> opener, LocalClock clock = [] { return kNow; }) const {
        return MonitorSeams{engine_, std::move(opener), Endpoints::allAt(host_), std::move(clock)};
    }

  private:
    TempDir dir_;
    std::unique_ptr<mockshop::MockShop> shop_;
    std::string host_;
    std::shared_ptr<RequestEngine> engine_ = makePlatformRequestEngine();
};

// A monitor on a fake window, checking products of the simulated shop one check at a time: the window
// is created, the province picked (`area`), and the announcement memory's timer stopped so that a test
// clears the memory at the moments it chooses.
class CheckBench {
  public:
    CheckBench(std::string_view scenarioJson, std::string_view area)
        : shop(scenarioJson), monitor(shop.seams(opener)) {
        prepare(monitor, window, area);
    }
    ~CheckBench() { monitor.releaseGlobals(); }

    // Creates `m`'s window and picks the area, with the reset timer left to the test.
    static void prepare(Monitor& m, FakeWindow& w, std::string_view area) {
        m.attachWindow(&w);
        w.setControlText(Control::ToggleButton, captionStart());
        m.onWindowCreated();
        m.announcements.stopTimerAndWait();
        m.announcements.onResetTimer();
        m.gAreaCode.store(Text(area));
    }

    ShopFixture shop;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    FakeWindow window;
    Monitor monitor;
};

}  // namespace jdsm::test
