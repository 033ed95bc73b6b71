// The benchmark's shop on Windows: mock-shop cannot be built there, so a native one runs beside Wine
// (scripts/bench-windows starts it with enough threads) and JDSM_BENCH_SHOP names its handle file, one
// line of "key=value" words as the end-to-end tests' handle has them: "port=N ca=PATH" and optionally
// "host=NAME" (default localhost: Wine matches a certificate's DNS names only, never its addresses).
// The bench's scenario is loaded over the shop's control endpoint through the monitor's own engine,
// which also resets the shop's clock and record; --shop-threads is the script's to apply.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/bench/BenchShop.h"
#include "http/WebRequest.h"
#include "text/Text.h"

namespace jdsm::bench {

namespace {

constexpr char kShopVariable[] = "JDSM_BENCH_SHOP";

class RunningShop final : public BenchShop {
  public:
    RunningShop(const std::string& handleFile, std::string scenarioJson)
        : scenario_(std::move(scenarioJson)) {
        std::ifstream in(handleFile);
        std::string line;
        if (!in || !std::getline(in, line))
            throw std::runtime_error("cannot read the shop's handle file " + handleFile);
        std::string name = "localhost", port;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            const size_t equals = word.find('=');
            if (equals == std::string::npos) continue;  // "READY"
            const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
            if (key == "host") name = value;
            if (key == "port") port = value;
            if (key == "ca") ca_ = value;
        }
        if (port.empty() || ca_.empty())
            throw std::runtime_error(handleFile + " names no port and CA file: " + line);
        host_ = name + ":" + port;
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
