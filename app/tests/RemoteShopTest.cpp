// The remote shop handle against a shop of this process: what it reads back over the control endpoints
// must be what the shop itself holds, and what it sets must reach the shop.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/tests/ShopHandle.h"
#include "http/HttpSettings.h"
#include "tools/testing/TempDir.h"

namespace jdsm::test {
namespace {

// Products 1001 and 1002 are what each connection in these tests loads into the shop. Product 4040
// is not among them, so setting its stock fails. The area code used in the stock requests is not a
// product and is not checked against this list.
constexpr char kScenario[] = R"({"products":[{"id":"1001","title":"测试商品 一号","stock":"无货"},
                                            {"id":"1002","title":"测试商品 二号","stock":"现货"}]})";

class RemoteShopTest : public ::testing::Test {
  protected:
    // The shop starts with only product "9". So a product the tests touch is known only because
    // connectRemoteShop loaded the scenario it was given. The handle file holds one line, "READY
    // port=<port> ca=<path>", and every connection in these tests is made from it.
    RemoteShopTest() {
        mockshop::Options options;
        options.scenario = mockshop::parseScenario(R"({"products":[{"id":"9"}]})");
        options.dir = dir_.str();
        shop_ = std::make_unique<mockshop::MockShop>(std::move(options));
        shop_->start();
        // Hands the shop's certificate authority file to the HTTP settings before any test
        // connects. The shop serves over TLS, and its certificate is checked.
        setExtraCaFile(shop_->caFile());
        handleFile_ = dir_.str() + "/shop";
        // The unnamed stream is destroyed at the end of this statement. That flushes and closes
        // the file before any test opens it.
        std::ofstream(handleFile_) << "READY port=" << shop_->port() << " ca=" << shop_->caFile() << "\n";
    }

    // A new TLS client is made for each call, with certificate checks on against the shop's own CA
    // file. The Result converts to false when no response came back, so ASSERT_TRUE on it means
    // the shop answered.
    httplib::Result get(const std::string& target, const httplib::Headers& headers) {
        httplib::SSLClient client("localhost", shop_->port());
        client.set_ca_cert_path(shop_->caFile().c_str());
        client.enable_server_certificate_verification(true);
        return client.Get(target, headers);
    }

    // dir_ is declared before shop_, so it is built first and the constructor can use its path. It
    // is also destroyed after shop_, so the shop stops before its folder is removed.
    TempDir dir_{"jdsm-remote-shop"};
    std::unique_ptr<mockshop::MockShop> shop_;
    std::string handleFile_;
};

TEST_F(RemoteShopTest, ReadsTheRecordAsTheShopHoldsIt) {
    // The remote handle reaches the shop only through the handle file's port and CA path, not
    // through shop_.
    const auto remote = connectRemoteShop(handleFile_, kScenario);
    EXPECT_EQ(remote->host(), "localhost:" + std::to_string(shop_->port()));
    EXPECT_EQ(remote->caFile(), shop_->caFile());
    // Header names with the JSON path's own characters, a UTF-8 value, quotes and backslashes.
    ASSERT_TRUE(get("/1001.html?dist=jd",
                    {{"X-Dotted.Name[0]", "a.b"}, {"X-Word", "现货"}, {"Cookie", R"(q="x\y"; sid=1)"}}));
    ASSERT_TRUE(get("/api/checkChat?callback=jQuery1&pid=1002&_=1", {}));

    // The shop's own record is the reference. The remote copy must match it field by field, even
    // elapsedMs, so values must be carried across exactly, not measured again.
    const std::vector<mockshop::RecordedRequest> expected = shop_->requests();
    const std::vector<mockshop::RecordedRequest> read = remote->requests();
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].seq, expected[i].seq);
        EXPECT_EQ(read[i].elapsedMs, expected[i].elapsedMs);
        EXPECT_EQ(read[i].method, expected[i].method);
        EXPECT_EQ(read[i].target, expected[i].target);
        EXPECT_EQ(read[i].headers, expected[i].headers);
    }
    // The lowercase lookup must find the header sent as "X-Word". The dotted and bracketed name
    // must be found as written.
    EXPECT_EQ(read[0].header("x-word"), "现货");
    EXPECT_EQ(read[0].header("X-Dotted.Name[0]"), "a.b");

    // Clearing through the handle must empty the shop's own record, not just a copy held by the
    // handle.
    remote->clearRequests();
    EXPECT_TRUE(shop_->requests().empty());
    EXPECT_TRUE(remote->requests().empty());
}

TEST_F(RemoteShopTest, ChangesReachTheShop) {
    const auto remote = connectRemoteShop(handleFile_, kScenario);
    // setStock reports success only when every listed ID is in the scenario. One unknown ID among
    // known ones makes the whole call return false.
    EXPECT_TRUE(remote->setStock({"1001"}, "现货"));
    EXPECT_FALSE(remote->setStock({"1001", "4040"}, "现货"));  // one unknown product

    // The fault applies to the stock endpoint and only to product 1002. A request for 1001 on the
    // same endpoint must still get its normal body.
    mockshop::Fault fault;
    fault.endpoint = mockshop::Endpoint::Stock;
    fault.kind = mockshop::FaultKind::HttpError;
    fault.status = 429;
    EXPECT_TRUE(remote->setFault({"1002"}, fault));
    auto refused = get("/stock?skuId=1002&area=1_72_2799_0&callback=jQuery1", {});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    auto stock = get("/stock?skuId=1001&area=1_72_2799_0&callback=jQuery1", {});
    ASSERT_TRUE(stock);
    EXPECT_NE(stock->body.find("\\u73b0\\u8d27"), std::string::npos) << stock->body;  // 现货

    // The same fault with kind None is how a fault is removed. After it, 1002's stock request
    // answers 200 again.
    fault.kind = mockshop::FaultKind::None;
    EXPECT_TRUE(remote->setFault({"1002"}, fault));
    auto cleared = get("/stock?skuId=1002&area=1_72_2799_0&callback=jQuery1", {});
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 200);
}

// Loading a scenario also resets the shop's record. The second connection sees no requests even
// though the first one saw one.
TEST_F(RemoteShopTest, EachConnectionLoadsItsScenarioAfresh) {
    {
        const auto first = connectRemoteShop(handleFile_, kScenario);
        ASSERT_TRUE(get("/1001.html?dist=jd", {}));
        EXPECT_EQ(first->requests().size(), 1u);
    }
    const auto second = connectRemoteShop(handleFile_, R"({"products":[{"id":"2001"}]})");
    EXPECT_TRUE(second->requests().empty());
    // Under the second scenario, 1001 no longer exists and only 2001 does.
    EXPECT_FALSE(second->setStock({"1001"}, "现货"));
    EXPECT_TRUE(second->setStock({"2001"}, "现货"));

    // A scenario whose products are not a list, and a handle file that does not exist, both make
    // connecting throw instead of returning a handle.
    EXPECT_THROW(connectRemoteShop(handleFile_, R"({"products":"none"})"), std::runtime_error);
    EXPECT_THROW(connectRemoteShop(dir_.str() + "/missing", kScenario), std::runtime_error);
}

}  // namespace
}  // namespace jdsm::test
