// The board of products: rows follow the checks and the list, the change time moves only on a change,
// snapshots are made only when something changed; and the monitor's side of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/Monitor.h"
#include "app/ProductBoard.h"
#include "app/tests/FakeWindow.h"
#include "app/tests/TestMonitor.h"

namespace jdsm {
namespace {

using test::local;

LocalTime at(int minute, int second) {
    return LocalTime{2020, 2, 9, 14, minute, second, 0};
}

TextList cells(const ProductRow& row) {
    TextList line;
    for (int32_t c = 0; c < kProductColumnCount; ++c)
        line.push_back(productCellText(row, static_cast<ProductColumn>(c)));
    return line;
}

TEST(ProductBoard, TheChangeTimeMovesOnlyWhenTheStateChanges) {
    struct Step {
        ProductOutcome outcome;
        LocalTime now;
        TextList shown;  // the row's cells afterwards
    };
    const Text name = local("测试商品 一号");
    const Step steps[] = {
        {{ProductState::OutOfStock, "1001", name, "12.90"},
         at(5, 1),
         {"1001", name, local("无货"), "12.90", "14:05:01", "14:05:01"}},
        // The same state again: checked later, changed as before.
        {{ProductState::OutOfStock, "1001", name, "12.80"},
         at(5, 2),
         {"1001", name, local("无货"), "12.80", "14:05:02", "14:05:01"}},
        {{ProductState::InStock, "1001", name, "12.80"},
         at(5, 3),
         {"1001", name, local("有货"), "12.80", "14:05:03", "14:05:03"}},
        // A failed check knows neither name nor price: the row keeps those it had.
        {{ProductState::Failed, "1001", {}, {}},
         at(6, 0),
         {"1001", name, local("失败"), "12.80", "14:06:00", "14:06:00"}},
        {{ProductState::Failed, "1001", {}, {}},
         at(6, 1),
         {"1001", name, local("失败"), "12.80", "14:06:01", "14:06:00"}},
        // The line now names another product: nothing of the old one stays.
        {{ProductState::Failed, "1002", {}, {}},
         at(6, 2),
         {"1002", "", local("失败"), "", "14:06:02", "14:06:02"}},
        {{ProductState::RiskControl, "1002", {}, {}},
         at(6, 3),
         {"1002", "", local("风控"), "", "14:06:03", "14:06:03"}},
    };
    ProductBoard board;
    for (const Step& step : steps) {
        board.update(1, step.outcome, step.now);
        const auto rows = board.snapshot();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(cells(rows->front()), step.shown) << productStateWord(step.outcome.state);
    }
}

TEST(ProductBoard, RowsFollowTheLinesOfTheList) {
    ProductBoard board;
    board.update(3, {ProductState::InStock, "1003", "c", "3.00"}, at(5, 3));
    // Rows up to a checked line exist, unchecked, with nothing to show yet.
    auto rows = board.snapshot();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ(cells((*rows)[0]), (TextList{"", "", "", "", "", ""}));
    EXPECT_EQ((*rows)[2].state, ProductState::InStock);

    board.update(1, {ProductState::OutOfStock, "1001", "a", "1.00"}, at(5, 1));
    board.update(2, {ProductState::Invalid, "x1", {}, {}}, at(5, 2));
    // A pass reads the list: line 2 now names another product (full-width digits and blanks around),
    // and the list ends there. The board had nothing new since its snapshot, so the change says so.
    board.snapshot();
    EXPECT_TRUE(board.follow({" 1001\t", "\xA3\xB1\xA3\xB0\xA3\xB0\xA3\xB2"}));
    rows = board.snapshot();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(cells((*rows)[0]), (TextList{"1001", "a", local("无货"), "1.00", "14:05:01", "14:05:01"}));
    EXPECT_EQ(cells((*rows)[1]), (TextList{"1002", "", "", "", "", ""}));

    // The same list again changes nothing, and makes no new snapshot.
    EXPECT_FALSE(board.follow({"1001", "1002"}));
    EXPECT_EQ(board.snapshot(), rows);
    // A longer list gives the new lines rows of their own.
    EXPECT_TRUE(board.follow({"1001", "1002", "", "1004"}));
    EXPECT_EQ(board.snapshot()->size(), 4u);
    EXPECT_FALSE(board.follow({"1001", "1002", "", "1004"}));
}

TEST(ProductBoard, ASnapshotIsMadeOnlyAfterAChangeAndTheFirstChangeSaysSo) {
    ProductBoard board;
    const auto empty = board.snapshot();
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(board.snapshotsMade(), 0);

    // Only the first update after a snapshot asks for one: the rest ride along.
    EXPECT_TRUE(board.update(1, {ProductState::OutOfStock, "1001", {}, {}}, at(5, 1)));
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(board.update(1 + i % 7, {ProductState::OutOfStock, "1001", {}, {}}, at(5, 2)));
    const auto first = board.snapshot();
    EXPECT_EQ(board.snapshotsMade(), 1);
    EXPECT_EQ(first->size(), 7u);
    EXPECT_EQ(board.snapshot(), first);  // nothing new: the same rows
    EXPECT_EQ(board.snapshotsMade(), 1);

    EXPECT_TRUE(board.update(2, {ProductState::InStock, "1001", {}, {}}, at(5, 3)));
    const auto second = board.snapshot();
    EXPECT_NE(second, first);
    // The snapshot handed out before stays as it was.
    EXPECT_EQ((*first)[1].state, ProductState::OutOfStock);
    EXPECT_EQ((*second)[1].state, ProductState::InStock);
    EXPECT_FALSE(board.update(0, {ProductState::InStock, "1001", {}, {}}, at(5, 3)));
}

TEST(ProductBoard, ColumnsSortByWhatTheyMean) {
    const auto row = [](ProductState state, const char* id, const char* price, int second) {
        return ProductRow{id, "", state, price, at(5, second), at(4, second)};
    };
    const ProductRows rows = {
        row(ProductState::OutOfStock, "100012043978", "9.90", 3),
        row(ProductState::Unchecked, "99", "", 0),
        row(ProductState::InStock, "1002", "120.00", 1),
        row(ProductState::Failed, "1003", "abc", 2),
        row(ProductState::InStock, "5", "20", 4),
    };
    const auto order = [&](ProductColumn column) {
        std::vector<Text> ids;
        std::vector<ProductRow> sorted(rows);
        std::stable_sort(sorted.begin(), sorted.end(), [column](const ProductRow& a, const ProductRow& b) {
            return productRowLess(a, b, column);
        });
        for (const ProductRow& r : sorted)
            ids.push_back(r.productId);
        return ids;
    };
    // In stock first, unchecked last.
    EXPECT_EQ(order(ProductColumn::State), (std::vector<Text>{"1002", "5", "100012043978", "1003", "99"}));
    // Prices by their numbers, those that are none after them.
    EXPECT_EQ(order(ProductColumn::Price), (std::vector<Text>{"100012043978", "5", "1002", "99", "1003"}));
    EXPECT_EQ(order(ProductColumn::Id), (std::vector<Text>{"5", "99", "1002", "1003", "100012043978"}));
    EXPECT_EQ(order(ProductColumn::CheckedAt),
              (std::vector<Text>{"99", "1002", "1003", "100012043978", "5"}));
}

TEST(ProductBoard, WordsAndTitlesAreTheWindowsOwn) {
    const std::pair<ProductState, const char*> words[] = {
        {ProductState::Unchecked, ""},       {ProductState::InStock, "有货"},
        {ProductState::OutOfStock, "无货"},  {ProductState::Delisted, "下架"},
        {ProductState::RiskControl, "风控"}, {ProductState::Failed, "失败"},
        {ProductState::Invalid, "无效"},     {ProductState::Waiting, "等待"},
    };
    for (const auto& [state, word] : words)
        EXPECT_EQ(productStateWord(state), local(word));
    TextList titles;
    for (int32_t c = 0; c < kProductColumnCount; ++c)
        titles.push_back(productColumnTitle(static_cast<ProductColumn>(c)));
    EXPECT_EQ(titles, (TextList{local("商品ID"), local("名称"), local("状态"), local("价格"),
                                local("检查时间"), local("变化时间")}));
}

// The monitor keeps the board, stamps each check with the log's clock and hands the window snapshots.
TEST(MonitorBoard, ChecksReachTheWindowsTableAndADoubleClickOpensThePage) {
    auto opener = std::make_shared<test::RecordingOpener>();
    Monitor monitor(test::offlineSeams(opener));
    test::FakeWindow window;
    monitor.attachWindow(&window);
    monitor.productChecked(2, {ProductState::InStock, "1002", local("测试商品 二号"), "99.00"});
    monitor.productChecked(1, {ProductState::OutOfStock, "1001", {}, "12.90"});
    const auto shown = window.shownProducts();
    ASSERT_EQ(shown->size(), 2u);
    EXPECT_EQ(cells((*shown)[0]), (TextList{"1001", "", local("无货"), "12.90", "14:05:07", "14:05:07"}));
    EXPECT_EQ(cells((*shown)[1]),
              (TextList{"1002", local("测试商品 二号"), local("有货"), "99.00", "14:05:07", "14:05:07"}));

    monitor.onProductActivated("1002");
    monitor.onProductActivated("x1");  // an invalid line has no page
    monitor.onProductActivated("");
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{"https://shop.invalid/1002.html"}));
    monitor.attachWindow(nullptr);
}

}  // namespace
}  // namespace jdsm
