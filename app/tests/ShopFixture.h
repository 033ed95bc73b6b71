#pragma once
// The simulated shop for end-to-end tests, and monitors pointed at it through the real HTTP client.
//
//     test::ShopFixture shop(R"({"products":[{"id":"1001","title":"...","stock":"无货"}]})");
//     Monitor monitor(shop.seams(opener));
//
// Where the shop runs: when JDSM_TEST_SHOP names the handle file of a running mock-shop (the Windows
// build's ctest fixture starts one beside Wine; on Linux start build/bin/mock-shop by hand), the
// fixture loads its scenario into that shop and reaches it at localhost; otherwise it starts a shop of
// its own in this process (Linux). A test that changes the shop's options (`adjust`: its clock, its
// threads) always gets one of its own, since only such a shop has them.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/Monitor.h"
#include "app/tests/FakeWindow.h"
#include "app/tests/RecordingOpener.h"
#include "app/tests/ShopHandle.h"
#include "app/tests/TextHelpers.h"
#include "http/HttpSettings.h"
#include "http/RequestEngine.h"

namespace jdsm::test {

class ShopFixture {
  public:
    explicit ShopFixture(std::string_view scenarioJson,
                         const std::function<void(mockshop::Options&)>& adjust = {})
        : shop_(open(scenarioJson, adjust)) {
        setExtraCaFile(shop_->caFile());
    }
    ~ShopFixture() {
        // The client keeps its connections to the shop alive; the shop would wait for them to time out.
        engine_->closeIdleConnections();
    }
    ShopFixture(const ShopFixture&) = delete;
    ShopFixture& operator=(const ShopFixture&) = delete;

    ShopHandle& shop() { return *shop_; }
    const std::string& host() const { return shop_->host(); }
    Text base() const { return Text("https://" + shop_->host()); }
    const std::shared_ptr<RequestEngine>& engine() const { return engine_; }

    // The real engine, the shop's endpoints, `opener` as the browser and the clock fixed at kNow
    // unless another is given.
    MonitorSeams seams(
        std::shared_ptr<UrlOpener> opener, LocalClock clock = [] { return kNow; }) const {
        return MonitorSeams{engine_, std::move(opener), Endpoints::allAt(host()), std::move(clock)};
    }

  private:
    static std::unique_ptr<ShopHandle> open(std::string_view scenarioJson,
                                            const std::function<void(mockshop::Options&)>& adjust) {
        const char* running = std::getenv(kTestShopVariable);
        if (!adjust && running && *running) return connectRemoteShop(running, scenarioJson);
        return startInProcessShop(scenarioJson, adjust);
    }

    // The engine outlives the shop: a shop of this process stops first, cutting short any reply the
    // engine still waits for.
    std::shared_ptr<RequestEngine> engine_ = makePlatformRequestEngine();
    std::unique_ptr<ShopHandle> shop_;
};

// A monitor on a fake window, checking products of the simulated shop one check at a time: the window
// is created, the province picked (`area`), and the announcement memory's timer stopped so that a test
// clears the memory at the moments it chooses.
class CheckBench {
  public:
    // `waits`: the clocks of the shop's waits (empty: the real ones).
    CheckBench(std::string_view scenarioJson, std::string_view area, WaitSeams waits = {})
        : shop(scenarioJson), monitor(withWaits(shop.seams(opener), std::move(waits))) {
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

  private:
    static MonitorSeams withWaits(MonitorSeams seams, WaitSeams waits) {
        seams.waits = std::move(waits);
        return seams;
    }

  public:
    ShopFixture shop;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    FakeWindow window;
    Monitor monitor;
};

}  // namespace jdsm::test
