// The shop as a running mock-shop program: told and asked over its HTTPS control endpoints through
// the monitor's own request engine, its record read with the program's own JSON document. It builds
// wherever the monitor does, so the Windows tests under Wine reach a shop that runs beside Wine.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "app/tests/ShopHandle.h"
#include "http/RequestEngine.h"
#include "http/WebRequest.h"
#include "json/JsonDocument.h"
#include "text/CodePage.h"
#include "tools/mock-shop/HandleFile.h"

namespace jdsm::test {

namespace {

// A query value: all but the unreserved characters percent-encoded, so a state word such as 现货 travels
// as its UTF-8 bytes, which the shop decodes.
std::string queryValue(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string skuList(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids)
        out += (out.empty() ? "" : ",") + queryValue(id);
    return out;
}

// One JSON line of the record: {"seq","t_ms","method","url","headers":{name: value}}.
bool parseRecord(std::string_view line, mockshop::RecordedRequest& r) {
    JsonDocument doc;
    if (!doc.parseWide(codepage::utf8ToWide(line))) return false;
    r.seq = doc.getInt64("seq");
    r.elapsedMs = doc.getInt64("t_ms");
    r.method = codepage::wideToUtf8(doc.getTextWide(u"method"));
    r.target = codepage::wideToUtf8(doc.getTextWide(u"url"));
    // Walked by position, not by path: a header name may hold the path's own characters.
    const JsonNode headers = doc.getMember("", "headers");
    const int32_t count = headers.getCount();
    for (int32_t i = 0; i < count; ++i) {
        const JsonNode header = headers.getElement("", i);
        r.headers.emplace_back(codepage::wideToUtf8(header.getNameWide(u"")),
                               codepage::wideToUtf8(header.getTextWide(u"")));
    }
    return r.seq > 0 && !r.method.empty();
}

class RemoteShop final : public ShopHandle {
  public:
    RemoteShop(const std::string& handleFile, std::string_view scenarioJson) {
        const mockshop::HandleFile handle = mockshop::readHandleFile(handleFile);
        ca_ = handle.ca;
        host_ = handle.host + ":" + handle.port;
        controlHost_ = handle.controlHost + ":" + handle.port;
        const Reply loaded =
            call(HttpMethod::post, "/__control/scenario", Bytes(scenarioJson.begin(), scenarioJson.end()));
        if (loaded.status != 200) {
            throw std::runtime_error("the shop at " + host_ + " did not take the scenario (status " +
                                     std::to_string(loaded.status) + "): " + bytesToText(loaded.body).str());
        }
    }

    const std::string& host() const override { return host_; }
    const std::string& caFile() const override { return ca_; }

    std::vector<mockshop::RecordedRequest> requests() const override {
        const Reply reply = call(HttpMethod::get, "/__control/requests");
        std::vector<mockshop::RecordedRequest> out;
        if (reply.status != 200) {
            ADD_FAILURE() << "the shop at " << host_ << " did not list its requests (status " << reply.status
                          << ")";
            return out;
        }
        const std::string_view lines = bytesView(reply.body);
        for (size_t from = 0; from < lines.size();) {
            size_t end = lines.find('\n', from);
            if (end == std::string_view::npos) end = lines.size();
            const std::string_view line = lines.substr(from, end - from);
            from = end + 1;
            if (line.empty()) continue;
            mockshop::RecordedRequest r;
            if (parseRecord(line, r)) {
                out.push_back(std::move(r));
            } else {
                ADD_FAILURE() << "a record line the shop sent does not read: " << line;
            }
        }
        return out;
    }

    void clearRequests() override {
        const Reply reply = call(HttpMethod::del, "/__control/requests");
        EXPECT_EQ(reply.status, 200) << "the shop at " << host_ << " kept its requests";
    }

    bool setStock(const std::vector<std::string>& ids, const std::string& state,
                  const std::string& area) override {
        std::string target = "/__control/stock?sku=" + skuList(ids) + "&state=" + queryValue(state);
        if (!area.empty()) target += "&area=" + queryValue(area);
        return call(HttpMethod::post, target).status == 200;
    }

    bool setFault(const std::vector<std::string>& ids, const mockshop::Fault& fault) override {
        // The control endpoint sets a fault for all of the scenario's time.
        if (fault.afterMs != 0 || fault.untilMs != INT64_MAX) {
            ADD_FAILURE() << "a fault with a time window can only be given in the scenario of a remote shop";
            return false;
        }
        const std::string target =
            "/__control/fault?sku=" + skuList(ids) +
            "&endpoint=" + std::string(mockshop::endpointName(fault.endpoint)) +
            "&kind=" + std::string(mockshop::faultKindName(fault.kind)) +
            "&ms=" + std::to_string(fault.delayMs) + "&spread_ms=" + std::to_string(fault.spreadMs) +
            "&status=" + std::to_string(fault.status) + "&bytes=" + std::to_string(fault.bytes) +
            "&retry_after=" + queryValue(fault.retryAfter) +
            (fault.waitS.empty() ? std::string() : "&wait_s=" + queryValue(fault.waitS));
        return call(HttpMethod::post, target).status == 200;
    }

  private:
    struct Reply {
        int32_t status = 0;
        Bytes body;
    };

    Reply call(HttpMethod method, const std::string& target, Bytes body = {}) const {
        Reply reply;
        // The control requests accept any certificate (their host, an address, is not among the
        // certificate's names under Wine either): they are the test's own plumbing, and a test that
        // withdraws the trust in the shop's CA on purpose must still be able to read what the shop saw.
        WebRequestOptions options{.method = method,
                                  .status = &reply.status,
                                  .bodyBytes = std::move(body),
                                  .acceptInvalidCertificates = true};
        reply.body = webRequest(*engine_, Text("https://" + controlHost_ + target), options);
        return reply;
    }

    std::string host_;
    // The control requests go to another name than the monitor's: Wine's WinHTTP pools connections per
    // process and host, so a control connection, made without checking the certificate, would otherwise
    // carry a monitor request past the check its test is about.
    std::string controlHost_;
    std::string ca_;
    std::shared_ptr<RequestEngine> engine_ = makePlatformRequestEngine();
};

}  // namespace

std::unique_ptr<ShopHandle> connectRemoteShop(const std::string& handleFile, std::string_view scenarioJson) {
    return std::make_unique<RemoteShop>(handleFile, scenarioJson);
}

}  // namespace jdsm::test
