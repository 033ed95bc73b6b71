#include "app/ProductCheck.h"

#include <condition_variable>
#include <mutex>

#include "app/CheckContext.h"
#include "app/CheckTask.h"
#include "app/ProductId.h"
#include "app/UrlOpener.h"
#include "http/HeaderRules.h"
#include "http/WebRequest.h"
#include "json/JsonDocument.h"
#include "text/CodePage.h"
#include "text/Encoding.h"
#include "text/Extract.h"
#include "text/TimeRandom.h"

namespace jdsm {

namespace {

// The shop's words, in code page 936.
constexpr std::string_view kOpenBracket = "\xA1\xBE";                  // 【
constexpr std::string_view kCloseBracket = "\xA1\xBF";                 // 】
constexpr std::string_view kDelisted = "\xD2\xD1\xCF\xC2\xB9\xF1";     // 已下柜
constexpr std::string_view kOnHand = "\xCF\xD6\xBB\xF5";               // 现货
constexpr std::string_view kOutOfStockMark = ":\xCE\xDE\xBB\xF5\r\n";  // :无货
constexpr std::string_view kInStockMark = ":\xD3\xD0\xBB\xF5\r\n";     // :有货

// The notification's title, before the product ID.
const Text& kInStockTitle() {
    static const Text title = codepage::utf8ToLocalString("有货：");
    return title;
}

// The affiliate service wants the client's own user agent.
constexpr std::string_view kAffiliateHeaders = "User-Agent: jxj/3.5.22";

}  // namespace

Text reduceTitle(std::string_view pageTitle) {
    // A "【" in the first seven bytes opens a leading tag and is passed over. The search for the next
    // one walks from the title's start: a search that began at byte 8 itself would, after a tag of
    // double-byte characters, start inside a character, read the bytes out of step and miss the
    // bracket, and the product would never be checked.
    int32_t cut = find(pageTitle, kOpenBracket);
    while (cut != -1 && cut < 8)
        cut = find(pageTitle, kOpenBracket, cut + static_cast<int32_t>(kOpenBracket.size()));
    if (cut == -1) return {};
    Text title = left(pageTitle, cut - 1);
    if (contains(title, kCloseBracket)) title = textAfterLast(title, kCloseBracket);
    return title;
}

Text unwrapStockReply(std::string_view reply) {
    const Text decoded = decodeEscapes(reply);
    const Text unwrapped = dropRight(dropLeft(decoded, 14), 1);
    return replace(unwrapped, "\"\\\"", "\"99999\"");
}

namespace {

CheckTask runCheck(CheckContext& context, int32_t lineNumber, std::function<void()> done) {
    const AtEnd end(std::move(done));
    WindowOps* window = context.window();
    if (!window) co_return;
    const std::shared_ptr<const TextList> lines = window->controlLines(Control::IdBox);
    if (lineNumber < 1 || static_cast<size_t>(lineNumber) > lines->size()) co_return;
    // The line as the user meant it; a line that names no product is never sent (the status line
    // counts it).
    const Text productId = normalizeProductId((*lines)[static_cast<size_t>(lineNumber - 1)]);
    // Where the check ended, told once for the table of products. A check that exit cut short found
    // nothing and tells nothing, as it logs nothing.
    ProductOutcome outcome{.productId = productId};
    const auto ended = [&](ProductState state) {
        outcome.state = state;
        context.productChecked(lineNumber, outcome);
    };
    if (!isUsableProductId(productId)) {
        ended(ProductState::Invalid);
        co_return;
    }
    // Every value of a line or a reply goes into a URL escaped: it can neither add a query key nor
    // break the header line that repeats the URL.
    const Text productKey = percentEncode(productId);
    const Endpoints& shop = context.endpoints();
    RequestEngine& requests = context.requests();
    JsonDocument document;

    // Page and vendor: a page without a usable name, or a delisted product, is not examined.
    // Each request is set up in a statement of its own before it is awaited: GCC 12 may destroy the
    // temporaries of a co_await expression twice.
    // Every reply is also told to the health tracker, with its status, which the check itself never
    // looks at.
    // The shop's waits are told every reply too, with the header lines (read only for a 429 or a 503).
    int32_t status = 0;
    Text headers;
    ShopWaits& waits = context.shopWaits();
    const auto note = [&](Stage stage, const Bytes& reply) {
        context.replyHealth().record(stage, productId, status, reply, [&context] { return context.now(); });
        waits.record(stage, status, reply, headers.view());
    };
    // While the shop has asked the client to leave an endpoint alone, a check that gets there sends
    // nothing and logs nothing.
    const auto held = [&](Stage stage) {
        // A request that cannot even be made writes neither: the last stage's must not stand for it.
        status = 0;
        headers = {};
        if (!waits.waiting(stage)) return false;
        context.productChecked(lineNumber, {ProductState::Waiting, productId});
        return true;
    };
    if (held(Stage::Page)) co_return;
    Fetch pageRequest = fetch(requests, shop.product + "/" + productKey + ".html?dist=jd",
                              {.responseHeaders = &headers, .status = &status});
    const Bytes pageReply = co_await pageRequest;
    if (context.exitBegun()) co_return;
    note(Stage::Page, pageReply);
    const Text page = bytesToText(pageReply);
    const Text category = textBetween(page, "cat: [", "],");
    const Text title = reduceTitle(textBetween(page, "<title>", "</title>"));
    outcome.name = title;
    if (title.empty()) {
        ended(isRiskControl(classifyReply(Stage::Page, status, pageReply)) ? ProductState::RiskControl
                                                                           : ProductState::Failed);
        co_return;
    }
    if (contains(page, kDelisted)) {
        ended(ProductState::Delisted);
        co_return;
    }

    if (held(Stage::Chat)) co_return;
    Fetch chatRequest = fetch(requests,
                              shop.chat + "/api/checkChat?callback=jQuery1" + randomDigits(6) +
                                  "&pid=" + productKey + "&returnCharset=utf-8&_=" + timestampText(),
                              {.responseHeaders = &headers, .status = &status});
    const Bytes chatReply = co_await chatRequest;
    if (context.exitBegun()) co_return;
    note(Stage::Chat, chatReply);
    const Text chat = utf8ToLocal(chatReply);
    document.parse(textBetween(chat, "(", ")"));
    const Text vendorId = document.getText("venderId", 1);

    // Stock in the picked province. A price of "-1" means the shop does not sell it there at all.
    if (held(Stage::Stock)) co_return;
    Fetch stockRequest =
        fetch(requests,
              shop.stock + "/stock?skuId=" + productKey + "&area=" + percentEncode(context.areaCode()) +
                  "&venderId=" + percentEncode(vendorId) + "&buyNum=1&cat=" + percentEncode(category) +
                  "&callback=jQuery1" + randomDigits(6),
              {.responseHeaders = &headers, .status = &status});
    const Bytes stockBytes = co_await stockRequest;
    if (context.exitBegun()) co_return;
    note(Stage::Stock, stockBytes);
    const Text stockReply = bytesToText(stockBytes);
    document.parse(unwrapStockReply(stockReply));
    const bool inStock = document.getText("stock.StockStateName", 1) == kOnHand;
    outcome.price = document.getText("stock.jdPrice.p", 1);
    if (outcome.price == "-1") {
        // Not sold in the picked province: for the user there, as good as delisted.
        ended(ProductState::Delisted);
        co_return;
    }
    if (!inStock) {
        context.appendLog(context.logTime() + productId + kOutOfStockMark);
        // The log cannot tell a refused or failed stock reply from out of stock; the table can. A reply
        // that names a state was an answer: only one without is sorted out (that reads it once more).
        ProductState state = ProductState::OutOfStock;
        if (document.getText("stock.StockStateName", 1).empty()) {
            const ReplyKind kind = classifyReply(Stage::Stock, status, stockBytes);
            if (isRiskControl(kind)) state = ProductState::RiskControl;
            if (kind == ReplyKind::Failed) state = ProductState::Failed;
        }
        ended(state);
        co_return;
    }

    // In stock: the affiliate link, or the plain product page when the service refuses. The request
    // sends the client cookie as it reads now; the pairs the reply sets are then merged into the cookie
    // as it reads by then, so that requests of several checks may be under way at once and none of
    // their pairs is lost. One request at a time gives exactly the cookie of one merge after another.
    // While the affiliate service has asked the client to wait, nothing is sent to it and the product
    // is announced with its plain page: a wait must never hide stock from the user.
    const Text fallback = shop.product + "/" + productKey + ".html";
    Text link = fallback;
    status = 0;
    headers = {};
    if (!waits.waiting(Stage::Affiliate)) {
        Text cookie = context.clientCookie().load();
        Fetch affiliateRequest =
            fetch(requests, shop.affiliate + "/cps/zl?content=" + productKey + "&shareSource=1_2_1",
                  {.method = HttpMethod::get,
                   .cookie = &cookie,
                   .headers = Text(kAffiliateHeaders),
                   .responseHeaders = &headers,
                   .status = &status});
        const Bytes affiliateReply = co_await affiliateRequest;
        context.clientCookie().update([&headers](Text& current) {
            Text set = collectResponseCookies(headers);
            mergeCookieText(current, set);
        });
        if (context.exitBegun()) co_return;
        note(Stage::Affiliate, affiliateReply);
        document.parse(utf8ToLocal(affiliateReply));
        if (document.getText("errCode", 1) == "0") link = document.getText("skuInfos[0].unionUrl", 1);
    }
    // A reply must never make the desktop open a local file or start a program: only web links pass.
    if (!isWebAddress(link)) link = fallback;

    // Looked up and marked in one step, before the browser hears of it: two checks of one product
    // (the same ID on two lines, or a list edited while monitoring) announce it once.
    // In stock, whether or not it was announced before.
    if (!context.announcementMemory().markIfNotAnnounced(productId)) {
        ended(ProductState::InStock);
        co_return;
    }
    context.openInBrowser(link);
    context.appendLog(context.logTime() + productId + kInStockMark);
    // The browser tab may go unnoticed: the desktop says it too, unless the user switched that off.
    if (window->isChecked(Control::NotifyBox)) window->notify(kInStockTitle() + productId, title);
    ended(ProductState::InStock);
}

}  // namespace

void startCheck(CheckContext& context, int32_t lineNumber, std::function<void()> done) {
    runCheck(context, lineNumber, std::move(done));
}

void checkProduct(CheckContext& context, int32_t lineNumber) {
    std::mutex lock;
    std::condition_variable ended;
    bool over = false;
    startCheck(context, lineNumber, [&] {
        std::lock_guard guard(lock);
        over = true;
        ended.notify_all();
    });
    std::unique_lock guard(lock);
    ended.wait(guard, [&] { return over; });
}

}  // namespace jdsm
