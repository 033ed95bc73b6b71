/*
 * Turns scenario JSON into the Scenario structures and answers the time lookups made on each
 * request. parseScenario reads the clock mode and the affiliate cookies. It hands each entry of
 * "products" to parseProduct, which uses parseStock and parseFault for the nested lists, then to
 * expandCount, and finally rejects repeated IDs. Each failure leaves as a ScenarioError naming a
 * place such as "products[2]" or "product 300.stock". JSON library errors get the place
 * "scenario", and loadScenario puts the file path in front.
 */
#include "tools/mock-shop/Scenario.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace jdsm::mockshop {

namespace {

using nlohmann::json;

// Static, so that stockStateAt can return a reference to it when no step applies.
const std::string kOutOfStock = "无货";

// The message is "where: what", or only what when the place is empty. It never returns, which lets
// textOf and the lambda in parseFault end without a return.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw ScenarioError(where.empty() ? what : where + ": " + what);
}

// Integers are taken so that "vendor": 1000123 reads as "1000123". Fractions, booleans and null
// are refused, so a price written as 12.9 fails and must be given as "12.90".
std::string textOf(const json& value, const std::string& where) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    fail(where, "expected a string or an integer");
}

// Rounds to the nearest millisecond: 0.25 gives 250 and 20 gives 20000.
std::int64_t secondsToMs(const json& value, const std::string& where) {
    if (!value.is_number() || value.get<double>() < 0) fail(where, "expected seconds >= 0");
    return std::llround(value.get<double>() * 1000.0);
}

// A single word is one step from time 0. A list is sorted with a stable sort, so steps with equal
// times keep file order and stockStateAt ends on the later one. A step without after_s starts at
// 0.
std::vector<StockStep> parseStock(const json& value, const std::string& where) {
    std::vector<StockStep> steps;
    if (value.is_string()) {
        steps.push_back({0, value.get<std::string>()});
        return steps;
    }
    if (!value.is_array()) fail(where, "expected a state word or a list of {after_s, state}");
    for (const json& step : value) {
        if (!step.is_object() || !step.contains("state")) fail(where, "each step needs a state");
        steps.push_back({step.contains("after_s") ? secondsToMs(step["after_s"], where + ".after_s") : 0,
                         textOf(step["state"], where + ".state")});
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const StockStep& a, const StockStep& b) { return a.afterMs < b.afterMs; });
    return steps;
}

// Fields left out keep the Fault defaults (3000 ms delay, status 503, 8 MiB, Retry-After "5",
// always active). A wrongly typed "ms", "status" or "bytes" throws from the JSON library and
// reaches the caller as a scenario error.
Fault parseFault(const json& value, const std::string& where) {
    if (!value.is_object()) fail(where, "expected an object");
    Fault fault;
    auto endpoint = endpointFromName(value.value("endpoint", ""));
    if (!endpoint) fail(where, "endpoint must be page, chat, stock or affiliate");
    auto kind = faultKindFromName(value.value("kind", ""));
    if (!kind) fail(where, "unknown fault kind");
    fault.endpoint = *endpoint;
    fault.kind = *kind;
    if (fault.kind == FaultKind::MissingWrapper && fault.endpoint != Endpoint::Chat &&
        fault.endpoint != Endpoint::Stock)
        fail(where, "missing_wrapper applies to the chat and stock endpoints only");
    if (value.contains("ms")) fault.delayMs = value["ms"].get<std::int64_t>();
    if (value.contains("spread_ms")) fault.spreadMs = value["spread_ms"].get<std::int64_t>();
    if (fault.delayMs < 0 || fault.spreadMs < 0) fail(where, "ms and spread_ms must not be negative");
    if (value.contains("status")) fault.status = value["status"].get<int>();
    if (value.contains("bytes")) fault.bytes = value["bytes"].get<std::size_t>();
    // Seconds as a number or as text; a date form as text.
    const auto numberOrText = [&](const char* key) {
        const json& v = value[key];
        if (v.is_number_unsigned() || v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
        if (v.is_number()) return v.dump();
        if (v.is_string()) return v.get<std::string>();
        fail(where + "." + key, "expected seconds, as a number or a text");
    };
    if (value.contains("retry_after")) fault.retryAfter = numberOrText("retry_after");
    if (value.contains("wait_s")) fault.waitS = numberOrText("wait_s");
    if (value.contains("after_s")) fault.afterMs = secondsToMs(value["after_s"], where + ".after_s");
    if (value.contains("until_s")) fault.untilMs = secondsToMs(value["until_s"], where + ".until_s");
    return fault;
}

// Errors about the id are named by list position; once the id is known, later errors name "product
// <id>". Absent fields keep the Product defaults, except the title, which becomes "商品" plus the
// id.
Product parseProduct(const json& value, const std::string& where) {
    if (!value.is_object() || !value.contains("id")) fail(where, "a product needs an id");
    Product p;
    p.id = textOf(value["id"], where + ".id");
    const std::string at = "product " + p.id;
    p.title = value.value("title", "商品" + p.id);
    p.pageTitle = value.value("page_title", "");
    if (value.contains("category")) p.category = textOf(value["category"], at + ".category");
    if (value.contains("vendor")) p.vendor = textOf(value["vendor"], at + ".vendor");
    p.shop = value.value("shop", p.shop);
    if (value.contains("price")) p.price = textOf(value["price"], at + ".price");
    p.delisted = value.value("delisted", false);
    if (value.contains("stock")) p.stock = parseStock(value["stock"], at + ".stock");
    if (value.contains("stock_by_area")) {
        for (const auto& [area, steps] : value["stock_by_area"].items())
            p.areaStock[area] = parseStock(steps, at + ".stock_by_area." + area);
    }
    if (value.contains("affiliate")) {
        const json& a = value["affiliate"];
        if (a.contains("errCode")) p.affiliate.errCode = textOf(a["errCode"], at + ".affiliate.errCode");
        p.affiliate.unionUrl = a.value("unionUrl", p.affiliate.unionUrl);
        p.affiliate.message = a.value("message", "");
    }
    if (value.contains("faults")) {
        for (const json& f : value["faults"])
            p.faults.push_back(parseFault(f, at + ".faults"));
    }
    return p;
}

// "id" with "count" N stands for N products with consecutive IDs, for load runs.
void expandCount(const json& value, Product product, std::vector<Product>& out) {
    // The product is a copy, so each expanded ID carries its own stock and faults. Example: id
    // "100" with count 3 gives 100, 101 and 102.
    const std::int64_t count = value.value("count", std::int64_t{1});
    if (count < 1) fail("product " + product.id, "count must be at least 1");
    if (count == 1) {
        out.push_back(std::move(product));
        return;
    }
    // At most 18 digits, so stoll and the sums stay inside int64. Leading zeros are lost: "007"
    // with count 2 gives "7" and "8".
    if (product.id.empty() || product.id.size() > 18 ||
        !std::all_of(product.id.begin(), product.id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        fail("product " + product.id, "count needs a numeric id");
    const std::int64_t first = std::stoll(product.id);
    for (std::int64_t i = 0; i < count; ++i) {
        product.id = std::to_string(first + i);
        out.push_back(product);
    }
}

}  // namespace

// An area listed in areaStock uses its own steps; any other area uses the shared list. The last
// step at or before elapsedMs wins. Before the first step, or with no steps, the state is "无货".
// With steps at 0 and 20000, 19999 gives the first and 20000 the second.
const std::string& Product::stockStateAt(std::string_view area, std::int64_t elapsedMs) const {
    const std::vector<StockStep>* steps = &stock;
    if (!areaStock.empty()) {
        auto it = areaStock.find(std::string(area));
        if (it != areaStock.end()) steps = &it->second;
    }
    const std::string* state = &kOutOfStock;
    for (const StockStep& step : *steps) {
        if (step.afterMs > elapsedMs) break;
        state = &step.state;
    }
    return *state;
}

// List order decides between overlapping faults, and untilMs is exclusive: after_s 5 with until_s
// 6 is active from 5000 to 5999 ms.
const Fault* Product::faultAt(Endpoint endpoint, std::int64_t elapsedMs) const {
    for (const Fault& fault : faults) {
        if (fault.endpoint == endpoint && fault.kind != FaultKind::None && fault.afterMs <= elapsedMs &&
            elapsedMs < fault.untilMs)
            return &fault;
    }
    return nullptr;
}

Scenario parseScenario(std::string_view text) {
    json root;
    // Syntax errors throw here. The second try catches type errors from value() and get() while
    // fields are read, and ScenarioError from fail passes through both unchanged.
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        fail("scenario", e.what());
    }
    if (!root.is_object() || !root.contains("products") || !root["products"].is_array())
        fail("scenario", "expected an object with a \"products\" list");
    Scenario scenario;
    try {
        const std::string clock = root.value("clock", "start");
        if (clock != "start" && clock != "first_request")
            fail("scenario", "clock must be start or first_request");
        scenario.clockFromFirstRequest = clock == "first_request";
        if (root.contains("affiliate_cookies"))
            scenario.affiliateCookies = root["affiliate_cookies"].get<std::vector<std::string>>();
        std::size_t index = 0;
        for (const json& value : root["products"]) {
            expandCount(value, parseProduct(value, "products[" + std::to_string(index) + "]"),
                        scenario.products);
            ++index;
        }
    } catch (const json::exception& e) {
        fail("scenario", e.what());
    }
    // Checked after count expansion, so a range that overlaps another product's ID is refused too.
    // Sorting a copy lets adjacent_find name the smallest repeated ID.
    std::vector<std::string> ids;
    for (const Product& p : scenario.products)
        ids.push_back(p.id);
    std::sort(ids.begin(), ids.end());
    if (auto dup = std::adjacent_find(ids.begin(), ids.end()); dup != ids.end())
        fail("product " + *dup, "listed twice");
    return scenario;
}

Scenario loadScenario(const std::string& path) {
    // Read in binary so the parser gets the file's bytes unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return parseScenario(text.str());
    } catch (const ScenarioError& e) {
        throw ScenarioError(path + ": " + e.what());
    }
}

}  // namespace jdsm::mockshop
