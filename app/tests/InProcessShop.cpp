// The shop in the test process: MockShop on 127.0.0.1 with its own certificates in a temporary folder.
#include <stdexcept>

#include "app/tests/ShopHandle.h"
#include "tools/testing/TempDir.h"

namespace jdsm::test {

namespace {

// A ShopHandle backed by a MockShop that runs inside the test process; every query and change goes
// straight to that shop.
class InProcessShop final : public ShopHandle {
  public:
    // The test's adjust runs first, then the scenario and folder are set, so adjust cannot
    // override them.
    InProcessShop(std::string_view scenarioJson, const std::function<void(mockshop::Options&)>& adjust)
        : dir_("jdsm-shop") {
        mockshop::Options options;
        if (adjust) adjust(options);
        options.scenario = mockshop::parseScenario(scenarioJson);
        options.dir = dir_.str();
        shop_ = std::make_unique<mockshop::MockShop>(std::move(options));
        // The shop must be started before port is read, because host is built from it.
        shop_->start();
        host_ = "127.0.0.1:" + std::to_string(shop_->port());
    }

    const std::string& host() const override { return host_; }
    const std::string& caFile() const override { return shop_->caFile(); }
    std::vector<mockshop::RecordedRequest> requests() const override { return shop_->requests(); }
    void clearRequests() override { shop_->clearRequests(); }
    bool setStock(const std::vector<std::string>& ids, const std::string& state,
                  const std::string& area) override {
        return shop_->setStock(ids, state, area);
    }
    bool setFault(const std::vector<std::string>& ids, const mockshop::Fault& fault) override {
        return shop_->setFault(ids, fault);
    }

  private:
    TempDir dir_;  // outlives the shop, which writes its certificates there
    std::unique_ptr<mockshop::MockShop> shop_;
    std::string host_;
};

}  // namespace

// Builds and starts the shop at once; whatever the constructor throws reaches the caller.
std::unique_ptr<ShopHandle> startInProcessShop(std::string_view scenarioJson,
                                               const std::function<void(mockshop::Options&)>& adjust) {
    return std::make_unique<InProcessShop>(scenarioJson, adjust);
}

}  // namespace jdsm::test
