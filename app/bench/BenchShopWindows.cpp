// The benchmark's shop on Windows: mock-shop cannot be built there, so a native one runs beside Wine
// (scripts/bench-windows starts it with enough threads) and JDSM_BENCH_SHOP names its handle file, one
// line of "key=value" words as the end-to-end tests' handle has them: "port=N ca=PATH" and optionally
// "host=NAME" (default localhost: Wine matches a certificate's DNS names only, never its addresses).
// The bench's scenario is loaded over the shop's control endpoint through the monitor's own engine,
// which also resets the shop's clock and record; --shop-threads is the script's to apply.

#include <cstdlib>
#include <stdexcept>

#include "app/bench/BenchShop.h"
#include "http/WebRequest.h"
#include "text/Text.h"
#include "tools/mock-shop/HandleFile.h"

namespace jdsm::bench {

namespace {

constexpr char kShopVariable[] = "JDSM_BENCH_SHOP";

class RunningShop final : public BenchShop {
  public:
    RunningShop(const std::string& handleFile, std::string scenarioJson)
        : scenario_(std::move(scenarioJson)) {
        const mockshop::HandleFile handle = mockshop::readHandleFile(handleFile);
        ca_ = handle.ca;
        host_ = handle.host + ":" + handle.port;
    }

    const std::string& host() const override { return host_; }
    const std::string& caFile() const override { return ca_; }

    void prepare(RequestEngine& engine) override {
        int32_t status = 0;
        const Bytes reply = webRequest(engine, Text("https://" + host_ + "/__control/scenario"),
                                       {.method = HttpMethod::post,
                                        .status = &status,
                                        .bodyBytes = Bytes(scenario_.begin(), scenario_.end())});
        if (status != 200) {
            throw std::runtime_error("the shop at " + host_ + " did not take the scenario (status " +
                                     std::to_string(status) + "): " + bytesToText(reply).str());
        }
    }

    void stop() override {}  // the script that started the shop stops it

  private:
    std::string scenario_;
    std::string host_;
    std::string ca_;
};

}  // namespace

std::unique_ptr<BenchShop> openBenchShop(const Settings&, const std::string& scenarioJson) {
    const char* handle = std::getenv(kShopVariable);
    if (!handle || !*handle) {
        throw std::runtime_error(
            std::string(kShopVariable) +
            " names no shop handle file; scripts/bench-windows starts the shop and sets it");
    }
    return std::make_unique<RunningShop>(handle, scenarioJson);
}

}  // namespace jdsm::bench
