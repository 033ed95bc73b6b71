// The pure parts of the product check: the title reduction, the stock reply unwrapping, and what may
// reach the browser and how.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Endpoints.h"
#include "app/ProductCheck.h"
#include "app/UrlOpener.h"
#include "app/tests/TextHelpers.h"
#include "json/JsonDocument.h"
#include "text/CodePage.h"
#include "tools/testing/EnvironmentVariable.h"

namespace jdsm {
namespace {

using test::local;

TEST(ReduceTitle, KeepsTheProductName) {
    struct Case {
        const char* title;  // UTF-8; 【 and 】 are two bytes each in the local code page
        const char* name;
    };
    const Case cases[] = {
        // The usual page title: name, a bracketed part, the shop's suffix.
        {"测试商品 一号【行情 报价 价格 评测】-京东", "测试商品 一号"},
        // A leading tag: its 【 lies in the first seven bytes and is passed over, its 】 cuts it off.
        {"【京东超市】测试商品【行情 报价】-京东", "测试商品"},
        {"【自营】商品【行情】-京东", "商品"},
        // The only 【 within the first seven bytes: no usable name.
        {"【自营】测试商品 大包装", ""},
        {"商品【行情 报价】-京东", ""},
        // Byte 8 is the first place a 【 counts; byte 7 is not.
        {"1234567【行情】", "1234567"},
        {"123456【行情】-京东", ""},
        // No 【 at all, or no title.
        {"测试商品 一号 大包装", ""},
        {"", ""},
        // A 】 before the cut leaves what follows the last one.
        {"旧】款】测试商品【行情】", "测试商品"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reduceTitle(local(c.title)), local(c.name)) << c.title;
    }
}

TEST(UnwrapStockReply, CutsTheFixedWrapperAndDecodesTheWords) {
    const Text reply =
        R"(jQuery1234567({"stock":{"StockStateName":"\u73b0\u8d27","jdPrice":{"p":"12.90"}}}))";
    const Text json = unwrapStockReply(reply);
    EXPECT_EQ(json, local(R"({"stock":{"StockStateName":"现货","jdPrice":{"p":"12.90"}}})"));
    JsonDocument document;
    ASSERT_TRUE(document.parse(json));
    EXPECT_EQ(document.getText("stock.StockStateName"), local("现货"));
    EXPECT_EQ(document.getText("stock.jdPrice.p"), "12.90");
}

TEST(UnwrapStockReply, CutsByWidthNotByMarker) {
    // Without its wrapper the JSON loses fourteen bytes in front and one at the end, and is spoilt.
    const Text bare = R"({"stock":{"StockStateName":"\u73b0\u8d27","jdPrice":{"p":"1"}}})";
    const Text cut = unwrapStockReply(bare);
    EXPECT_EQ(cut, local(R"(ckStateName":"现货","jdPrice":{"p":"1"}})"));
    JsonDocument document;
    document.parse(cut);
    EXPECT_EQ(document.getText("stock.StockStateName"), "");
    // Fourteen bytes or less leave nothing.
    EXPECT_EQ(unwrapStockReply("jQuery1234567("), "");
    EXPECT_EQ(unwrapStockReply(""), "");
    EXPECT_EQ(unwrapStockReply("jQuery1234567()"), "");
}

TEST(UnwrapStockReply, TurnsEveryQuoteBackslashQuoteIntoANumber) {
    // The decoder makes a doubled backslash one, so a string holding a backslash comes out as
    // quote-backslash-quote, which would spoil the JSON; each becomes the string "99999".
    const Text reply = R"(jQuery1234567({"a":"\\","b":"\\","c":1}))";
    const Text json = unwrapStockReply(reply);
    EXPECT_EQ(json, R"({"a":"99999","b":"99999","c":1})");
    JsonDocument document;
    ASSERT_TRUE(document.parse(json));
    EXPECT_EQ(document.getText("b"), "99999");
}

TEST(IsWebAddress, OnlyHttpAndHttpsLinksPass) {
    struct Case {
        const char* url;
        bool web;
    };
    const Case cases[] = {
        {"https://127.0.0.1:8443/u/100012043978", true},
        {"http://item.example/1.html", true},
        {"HTTPS://ITEM.EXAMPLE/1.html", true},
        {"Http://item.example/", true},
        {"https://", false},
        {"http://", false},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-a", false},
        {"--new-window=https://x", false},
        {" https://item.example/", false},
        {"httpx://item.example/", false},
        {"https:/item.example/", false},
        {"ftp://item.example/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWebAddress(c.url), c.web) << c.url;
    }
}

TEST(Endpoints, TheEnvironmentOverridesTheBuiltHosts) {
    test::EnvironmentVariable stock("JDSM_STOCK_HOST", "127.0.0.1:8443");
    test::EnvironmentVariable chat("JDSM_CHAT_HOST", "");  // set but empty: the build's host stays
    test::EnvironmentVariable product("JDSM_PRODUCT_HOST", std::nullopt);
    const Endpoints built = [] {
        test::EnvironmentVariable noStock("JDSM_STOCK_HOST", std::nullopt);
        return Endpoints::fromEnvironment();
    }();
    const Endpoints e = Endpoints::fromEnvironment();
    EXPECT_EQ(e.stock, "https://127.0.0.1:8443");
    EXPECT_EQ(e.chat, built.chat);
    EXPECT_EQ(e.product, built.product);
    EXPECT_NE(built.stock, e.stock);
    for (const Text* base : {&built.product, &built.chat, &built.stock, &built.affiliate}) {
        EXPECT_EQ(find(*base, "https://"), 1) << *base;
        EXPECT_GT(base->length(), 8) << "no host built in";
    }
}

}  // namespace
}  // namespace jdsm
