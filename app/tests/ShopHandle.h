#pragma once
// The simulated shop as the end-to-end tests see it, wherever it runs: in the test process (Linux,
// InProcessShop.cpp) or as a mock-shop program reached over its control endpoints (RemoteShop.cpp),
// which is how the Windows build's tests under Wine meet it. test::ShopFixture picks one.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/mock-shop/MockShop.h"

namespace jdsm::test {

class ShopHandle {
  public:
    virtual ~ShopHandle() = default;

    // "host:port" that the monitor's endpoints and the shop's own links use.
    virtual const std::string& host() const = 0;
    // The CA that signed the shop's certificate, as this process opens it.
    virtual const std::string& caFile() const = 0;

    // The shop requests it saw since it started or was last cleared, oldest first.
    virtual std::vector<mockshop::RecordedRequest> requests() const = 0;
    virtual void clearRequests() = 0;
    // As MockShop's: false when a product is unknown (or the shop could not be told).
    virtual bool setStock(const std::vector<std::string>& ids, const std::string& state,
                          const std::string& area = "") = 0;
    virtual bool setFault(const std::vector<std::string>& ids, const mockshop::Fault& fault) = 0;
};

// A shop of its own, started in this process with `scenarioJson` (`adjust` may change its options
// first). Only where the shop's server builds: elsewhere it throws std::runtime_error saying so.
std::unique_ptr<ShopHandle> startInProcessShop(std::string_view scenarioJson,
                                               const std::function<void(mockshop::Options&)>& adjust);

// The running mock-shop that `handleFile` describes, loaded with `scenarioJson` (which resets its clock
// and record). The file holds one line of "key=value" words: "port=N ca=PATH" and optionally
// "host=NAME" (what the monitor uses, default localhost) and "control_host=NAME" (what the control
// requests use, default 127.0.0.1), so mock-shop's own ready line ("READY port=N ca=PATH") serves.
// Throws std::runtime_error when the file cannot be read or the shop refuses the scenario.
std::unique_ptr<ShopHandle> connectRemoteShop(const std::string& handleFile, std::string_view scenarioJson);

// The environment variable that names a running shop's handle file; unset: each test starts its own.
inline constexpr char kTestShopVariable[] = "JDSM_TEST_SHOP";

}  // namespace jdsm::test
