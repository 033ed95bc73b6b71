#pragma once
// The simulated shop the benchmark measures the monitor against, always a process of its own so that
// only the monitor's costs are measured. One adapter per platform:
//   BenchShopLinux.cpp    starts mock-shop (beside this program) as a child process with the scenario
//   BenchShopWindows.cpp  a mock-shop that runs already (natively, beside Wine), named by the handle
//                         file in JDSM_BENCH_SHOP; the scenario is loaded over its control endpoint

#include <memory>
#include <string>

#include "app/bench/BenchSettings.h"
#include "http/RequestEngine.h"

namespace jdsm::bench {

class BenchShop {
  public:
    virtual ~BenchShop() = default;

    // "host:port" that the monitor's endpoints and the bench's control requests use.
    virtual const std::string& host() const = 0;
    // The CA that signed the shop's certificate, as this process opens it.
    virtual const std::string& caFile() const = 0;
    // Called once the monitor's engine exists and trusts caFile(), before monitoring starts: the shop
    // then serves the scenario. Throws std::runtime_error when it cannot.
    virtual void prepare(RequestEngine& engine) = 0;
    // Lets go of the shop (a shop this process started ends). Idempotent.
    virtual void stop() = 0;
};

// The shop for these settings, serving `scenarioJson` by the time prepare() returns. Throws
// std::runtime_error when there is none.
std::unique_ptr<BenchShop> openBenchShop(const Settings& settings, const std::string& scenarioJson);

}  // namespace jdsm::bench
