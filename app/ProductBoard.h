#pragma once
// Each product's state at a glance: one row per line of the ID box with what the latest check of that
// line found, for the window's table of products (表格商品). Checks end on many threads, up to a few
// thousand a second; each one updates its row under one short lock. The window takes snapshots, an
// immutable vector of rows it shares with its widgets, a few times a second at most.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/CheckContext.h"
#include "text/Text.h"
#include "text/TimeRandom.h"

namespace jdsm {

struct ProductRow {
    Text productId;  // the line, normalized
    Text name;       // the name on the product's page, the latest one a check found
    ProductState state = ProductState::Unchecked;
    Text price;           // the latest price the stock service gave
    LocalTime checkedAt;  // when a check of the line last ended (state Unchecked: never)
    LocalTime changedAt;  // when the state last became what it is
};

// The columns of the table, in their order.
enum class ProductColumn : int32_t { Id, Name, State, Price, CheckedAt, ChangedAt };
inline constexpr int32_t kProductColumnCount = 6;

// The column's title, code page 936: 商品ID, 名称, 状态, 价格, 检查时间, 变化时间.
const Text& productColumnTitle(ProductColumn column);
// The state's word, code page 936: 有货, 无货, 下架, 风控, 失败, 无效, 等待; empty while unchecked.
const Text& productStateWord(ProductState state);
// The widest text a cell of the column usually shows, for its width (empty for the name, which takes
// the room that is left).
const Text& productColumnSample(ProductColumn column);
// What a cell shows, code page 936; times as hh:mm:ss.
Text productCellText(const ProductRow& row, ProductColumn column);
// The order of a column sorted upwards: in-stock rows before all others in the state column, prices
// and IDs by their numbers, times by time, names by their bytes.
bool productRowLess(const ProductRow& a, const ProductRow& b, ProductColumn column);

class ProductBoard {
  public:
    // What the check of a 1-based line found, at `now`. The row's check time moves to `now`; its change
    // time moves only when the state is not the one it had (or the line now names another product). A
    // name or a price the check did not get to keeps the one found before. Rows up to the line are made
    // as needed. True when the board had nothing new since the last snapshot: the caller then tells the
    // window, which takes a snapshot soon; later updates ride along with it.
    bool update(int32_t lineNumber, const ProductOutcome& outcome, const LocalTime& now);
    // The lines of the ID box at the start of a pass: one row per line, rows past the list dropped, and a
    // row whose line now names another product starts over, unchecked. True as for update.
    bool follow(const TextList& lines);
    // The rows as they are now; the same vector again while nothing changed.
    std::shared_ptr<const ProductRows> snapshot();
    // How many snapshots were made (a changed board's snapshot is a new copy of its rows).
    int64_t snapshotsMade() const;

  private:
    // Under lock_. True when this was the first change since the last snapshot.
    bool changed();

    mutable std::mutex lock_;
    ProductRows rows_;
    bool dirty_ = false;
    std::shared_ptr<const ProductRows> latest_ = std::make_shared<const ProductRows>();
    int64_t snapshots_ = 0;
};

}  // namespace jdsm
