// The request engine on libcurl: request objects from the process-wide handle pool.
#include "http/CurlRequest.h"
#include "http/RequestEngine.h"
#include "http/WebRequest.h"

namespace jdsm {

namespace {

class CurlEngine final : public RequestEngine {
  public:
    std::unique_ptr<RequestObject> makeRequest() override { return makeCurlRequest(); }
    void stop() override { stopRequests(); }
    void resume() override { resumeRequests(); }
    ConnectionCounts counts() const override {
        const auto c = connectionCounts();
        return {c.exchanges, c.newConnections};
    }
    void closeIdleConnections() override { jdsm::closeIdleConnections(); }
    void setExchangeObserver(ExchangeObserver) override {}
};

}  // namespace

std::shared_ptr<RequestEngine> makePlatformRequestEngine() {
    resumeRequests();
    return std::make_shared<CurlEngine>();
}

Bytes webRequest(const Text& url, const WebRequestOptions& options) {
    return webRequestWith(makeCurlRequest, url, options);
}

}  // namespace jdsm
