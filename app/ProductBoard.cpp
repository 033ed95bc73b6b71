/*
 * Rows for the window's table of products: titles, width samples and state words are built once in
 * code page 936, and cell text and per-column ordering feed display and sorting. ProductBoard
 * holds the rows under one mutex; update and follow change them and mark the board dirty. snapshot
 * copies the rows only when dirty, so the window keeps getting the same shared vector until
 * something changes. The first change after a snapshot is the one update and follow report as
 * true.
 */
#include "app/ProductBoard.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "app/ProductId.h"
#include "text/Encoding.h"

namespace jdsm {

namespace {

// Where a state sorts, upwards: what the user watches for first, the unchecked rows last.
int stateRank(ProductState state) {
    switch (state) {
        case ProductState::InStock:
            return 0;
        case ProductState::OutOfStock:
            return 1;
        case ProductState::Waiting:
            return 2;
        case ProductState::RiskControl:
            return 3;
        case ProductState::Delisted:
            return 4;
        case ProductState::Failed:
            return 5;
        case ProductState::Invalid:
            return 6;
        case ProductState::Unchecked:
            break;
    }
    // Unchecked, and any value outside the listed ones, ranks 7, after Invalid.
    return 7;
}

// A price as a number for sorting; a price that is no number sorts after every number.
std::pair<bool, double> priceKey(const Text& price) {
    if (price.empty()) return {true, 0};
    char* end = nullptr;
    const double value = std::strtod(price.c_str(), &end);
    // The pair orders false before true, so a parsed price sorts before an unparsed one: "12.5"
    // gives {false, 12.5}, while "12.5x" leaves `end` short of the terminator and gives {true, 0}.
    if (end == price.c_str() || *end != '\0') return {true, 0};
    return {false, value};
}

auto timeKey(const LocalTime& t) {
    // Compared field by field from year down to millisecond, so the order is chronological.
    return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

Text clockText(const LocalTime& t) {
    // 16 bytes hold "hh:mm:ss" and its terminator; snprintf truncates a field that prints wider.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
}

}  // namespace

const Text& productColumnTitle(ProductColumn column) {
    static const std::array<Text, kProductColumnCount> titles = {
        utf8ToLocal("商品ID"), utf8ToLocal("名称"),     utf8ToLocal("状态"),
        utf8ToLocal("价格"),   utf8ToLocal("检查时间"), utf8ToLocal("变化时间"),
    };
    // at() throws std::out_of_range for a column outside the six.
    return titles.at(static_cast<size_t>(column));
}

const Text& productColumnSample(ProductColumn column) {
    static const std::array<Text, kProductColumnCount> samples = {
        Text("100012043978"), Text(),           utf8ToLocal("风控"),
        Text("99999.00"),     Text("00:00:00"), Text("00:00:00"),
    };
    return samples.at(static_cast<size_t>(column));
}

const Text& productStateWord(ProductState state) {
    static const std::array<Text, 8> words = {
        Text(),
        utf8ToLocal("有货"),
        utf8ToLocal("无货"),
        utf8ToLocal("下架"),
        utf8ToLocal("风控"),
        utf8ToLocal("失败"),
        utf8ToLocal("无效"),
        utf8ToLocal("等待"),
    };
    const auto i = static_cast<size_t>(state);
    // The enum's numeric value indexes the table; a value past its end falls back to the empty
    // first word.
    return i < words.size() ? words[i] : words[0];
}

Text productCellText(const ProductRow& row, ProductColumn column) {
    switch (column) {
        case ProductColumn::Id:
            return row.productId;
        case ProductColumn::Name:
            return row.name;
        case ProductColumn::State:
            return productStateWord(row.state);
        case ProductColumn::Price:
            return row.price;
        case ProductColumn::CheckedAt:
            // An unchecked row's times were never set by a check, so its time cells stay blank.
            return row.state == ProductState::Unchecked ? Text() : clockText(row.checkedAt);
        case ProductColumn::ChangedAt:
            return row.state == ProductState::Unchecked ? Text() : clockText(row.changedAt);
    }
    return {};
}

bool productRowLess(const ProductRow& a, const ProductRow& b, ProductColumn column) {
    switch (column) {
        case ProductColumn::Id:
            // Digits only, mostly: a shorter number is a smaller one.
            return std::make_pair(a.productId.length(), a.productId.view()) <
                   std::make_pair(b.productId.length(), b.productId.view());
        case ProductColumn::Name:
            return a.name.view() < b.name.view();
        case ProductColumn::State:
            return stateRank(a.state) < stateRank(b.state);
        case ProductColumn::Price:
            return priceKey(a.price) < priceKey(b.price);
        case ProductColumn::CheckedAt:
            return timeKey(a.checkedAt) < timeKey(b.checkedAt);
        case ProductColumn::ChangedAt:
            return timeKey(a.changedAt) < timeKey(b.changedAt);
    }
    return false;
}

bool ProductBoard::changed() {
    const bool first = !dirty_;
    // True only on the step from clean to dirty, so callers tell the window once per snapshot, not
    // once per update.
    dirty_ = true;
    return first;
}

bool ProductBoard::update(int32_t lineNumber, const ProductOutcome& outcome, const LocalTime& now) {
    if (lineNumber < 1) return false;
    std::lock_guard lock(lock_);
    const auto i = static_cast<size_t>(lineNumber - 1);
    // Rows between the old end and this line are made default: Unchecked, with an empty ID.
    if (i >= rows_.size()) rows_.resize(i + 1);
    ProductRow& row = rows_[i];
    // A reset row is Unchecked, so the state test below always moves its change time.
    if (row.productId != outcome.productId) row = ProductRow{.productId = outcome.productId};
    if (row.state != outcome.state) {
        row.state = outcome.state;
        row.changedAt = now;
    }
    row.checkedAt = now;
    if (!outcome.name.empty()) row.name = outcome.name;
    if (!outcome.price.empty()) row.price = outcome.price;
    return changed();
}

bool ProductBoard::follow(const TextList& lines) {
    TextList ids;
    ids.reserve(lines.size());
    for (const Text& line : lines)
        ids.push_back(normalizeProductId(line));
    std::lock_guard lock(lock_);
    // A change in the number of lines counts even when every kept row matches.
    bool any = rows_.size() != ids.size();
    rows_.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        if (rows_[i].productId == ids[i]) continue;
        rows_[i] = ProductRow{.productId = std::move(ids[i])};
        any = true;
    }
    // Short-circuits, so an unchanged list leaves the board clean.
    return any && changed();
}

std::shared_ptr<const ProductRows> ProductBoard::snapshot() {
    std::lock_guard lock(lock_);
    if (dirty_) {
        // A new copy rather than a change in place: holders of an older snapshot keep a vector
        // that never changes under them.
        latest_ = std::make_shared<const ProductRows>(rows_);
        dirty_ = false;
        ++snapshots_;
    }
    return latest_;
}

int64_t ProductBoard::snapshotsMade() const {
    std::lock_guard lock(lock_);
    return snapshots_;
}

}  // namespace jdsm
