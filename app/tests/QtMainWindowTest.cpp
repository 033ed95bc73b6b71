// The Qt window under the offscreen platform: its controls, what the user does with them, and the
// window operations called from other threads.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <thread>

#include "app/Monitor.h"
#include "app/QtMainWindow.h"
#include "app/QtProductTable.h"
#include "app/Version.h"
#include "app/tests/QtApplication.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"
#include "app/tests/WindowContract.h"
#include "text/CodePage.h"

namespace jdsm {
namespace {

using test::kPatience;
// The longest each wait on the window may take, in milliseconds; it bounds every qWaitFor here and
// the about-box watcher, which closes a leftover box once this much time has gone by.
constexpr int kWaitMs = 10000;

using test::local;

// Looks a control up by the object name that controlObjectName gives it, among the widgets of the
// requested class; it yields a null pointer when no such child exists, which the tests check
// before they use it.
template <typename Widget>
Widget* findControl(QtMainWindow& window, Control control) {
    return window.widget()->findChild<Widget*>(QString::fromUtf8(controlObjectName(control)));
}

// Each window event goes straight to the monitor's handler through a lambda that holds the monitor
// by reference, so the monitor must outlive the window it is given to.
std::unique_ptr<QtMainWindow> makeWindow(Monitor& monitor,
                                         int32_t logLineCap = QtMainWindow::kDefaultLogLineCap) {
    return std::make_unique<QtMainWindow>(
        QtMainWindow::Events{
            [&monitor] { monitor.onWindowCreated(); }, [&monitor] { monitor.onToggleClicked(); },
            [&monitor] { monitor.onProvinceSelected(); }, [&monitor] { monitor.onIntervalSelected(); },
            [&monitor](const Text& productId) { monitor.onProductActivated(productId); }},
        logLineCap);
}

// The fixture puts one monitor and one Qt window together, with the worker and the pass wait
// replaced so that each test controls when passes run and can count the calls made.
class Window : public ::testing::Test {
  protected:
    // The application object must exist before any widget. The monitor's seams are set and the
    // window is attached before createAndShow, so whatever runs once the window is created already
    // finds them in place.
    void SetUp() override {
        test::application();
        monitor.passWait = gate.asPassWait(monitor);
        monitor.worker = calls.asWorker();
        window = makeWindow(monitor);
        monitor.attachWindow(window.get());
        window->createAndShow();
        // Geometry and simulated clicks are only meaningful once the window is mapped, so the test
        // stops here if it never becomes exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->widget()));
    }
    // The gate is opened first, so that a pass held at it can finish; otherwise stop would wait
    // until its deadline and fail. The window is detached before it is destroyed, so the monitor
    // no longer calls into it.
    void TearDown() override {
        gate.open();
        EXPECT_TRUE(monitor.stop(std::chrono::steady_clock::now() + kPatience));
        monitor.attachWindow(nullptr);
        window.reset();
        monitor.releaseGlobals();
    }

    // Only the two plain-text boxes have text to read here; any other control yields an empty
    // string.
    QString widgetText(Control control) {
        if (control == Control::LogBox || control == Control::IdBox) {
            return findControl<QPlainTextEdit>(*window, control)->toPlainText();
        }
        return {};
    }

    // The monitor is declared before the window, so it is destroyed after it; this keeps the
    // references held by the window's event lambdas valid until the window is gone.
    test::PassGate gate;
    test::WorkerCalls calls;
    Monitor monitor{test::offlineSeams()};
    std::unique_ptr<QtMainWindow> window;
};

TEST_F(Window, ControlsSitAtTheirPlacesWithTheirCaptions) {
    QWidget* root = window->widget();
    // Wider than the smallest window by the table of products; the controls at their places.
    EXPECT_EQ(root->geometry(), QRect(50, 50, 396 + 520, 259));
    // The window title is the file name of the running executable, which is why controlText on the
    // main window returns the test binary's name.
    EXPECT_EQ(root->windowTitle(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_EQ(window->controlText(Control::MainWindow), "app_window_tests");

    struct Place {
        Control control;
        QRect geometry;
    };
    // Each rectangle is given as x, y, width and height relative to the window, at the window's
    // initial size.
    const Place places[] = {
        {Control::ToggleButton, {179, 4, 64, 24}},  {Control::LogBox, {155, 36, 232, 192}},
        {Control::IdBox, {3, 36, 144, 192}},        {Control::ProvinceBox, {40, 4, 112, 20}},
        {Control::ProvinceLabel, {3, 0, 32, 24}},   {Control::NotifyBox, {250, 4, 52, 24}},
        {Control::IntervalLabel, {304, 0, 28, 24}}, {Control::IntervalBox, {334, 4, 58, 20}},
    };
    for (const Place& place : places) {
        QWidget* control = findControl<QWidget>(*window, place.control);
        ASSERT_NE(control, nullptr) << controlObjectName(place.control);
        EXPECT_EQ(control->geometry(), place.geometry) << controlObjectName(place.control);
        EXPECT_TRUE(control->isVisible());
    }

    EXPECT_EQ(findControl<QPushButton>(*window, Control::ToggleButton)->text(), QStringLiteral("开始监控"));
    EXPECT_EQ(findControl<QLabel>(*window, Control::ProvinceLabel)->text(), QStringLiteral("省份"));
    // controlText returns the same Text form that local builds, so each caption is checked both as
    // the widget shows it and as the window reports it.
    EXPECT_EQ(window->controlText(Control::ToggleButton), captionStart());
    EXPECT_EQ(window->controlText(Control::ProvinceLabel), local("省份"));
    EXPECT_EQ(findControl<QLabel>(*window, Control::IntervalLabel)->text(), QStringLiteral("间隔"));
    EXPECT_EQ(window->controlText(Control::IntervalLabel), local("间隔"));
    auto* intervals = findControl<QComboBox>(*window, Control::IntervalBox);
    // The interval list has six entries, in the same order as kIntervalTable.
    ASSERT_EQ(intervals->count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(intervals->itemText(i), QString::fromUtf8(kIntervalTable[static_cast<size_t>(i)].name));

    auto* provinces = findControl<QComboBox>(*window, Control::ProvinceBox);
    // The province list has 31 entries, in the same order as kProvinceTable; the first one is
    // shown as selected without counting as picked.
    ASSERT_EQ(provinces->count(), 31);
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(provinces->itemText(i), QString::fromUtf8(kProvinceTable[static_cast<size_t>(i)].name));
    }
    EXPECT_EQ(provinces->currentIndex(), 0);
    EXPECT_EQ(window->controlText(Control::ProvinceBox), local("北京"));
    EXPECT_EQ(monitor.gAreaCode.load(), "");  // shown, not picked

    EXPECT_TRUE(widgetText(Control::LogBox).isEmpty());
    EXPECT_TRUE(widgetText(Control::IdBox).isEmpty());
    EXPECT_TRUE(findControl<QPlainTextEdit>(*window, Control::LogBox)->isReadOnly());
}

TEST_F(Window, AboutFromTheWindowsContextMenuShowsTheVersion) {
    QWidget* root = window->widget();
    auto* about = root->findChild<QAction*>(QStringLiteral("动作关于"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("关于(&A)..."));
    // On the window's own context menu, so that no control moves for it.
    EXPECT_EQ(root->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(root->actions().contains(about));

    // The box is modal: the test reads and closes it from the box's own event loop.
    QString title;
    QString text;
    QElapsedTimer waited;
    waited.start();
    QTimer look;
    // The timer fires every 10 ms inside the modal loop that trigger runs. It reads the box once
    // the box is the active modal widget, then accepts it. If no box appears within kWaitMs, it
    // closes any message box so that trigger returns instead of hanging.
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        } else if (waited.elapsed() > kWaitMs) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(w)) w->close();
        }
    });
    look.start(10);
    about->trigger();  // returns once the box is closed
    look.stop();
    // JDSM_VERSION is joined to the literal at compile time, so the text shown must carry exactly
    // the built version.
    EXPECT_EQ(text, QString::fromUtf8("京东库存监控 版本 " JDSM_VERSION));
    EXPECT_EQ(title, QStringLiteral("关于京东库存监控"));
    // The window's own texts stay as they are.
    EXPECT_EQ(root->windowTitle(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_TRUE(root->toolTip().isEmpty());
}

TEST_F(Window, StatusLineAndNotificationBoxAndAWindowThatGrows) {
    QWidget* root = window->widget();
    auto* notifyBox = findControl<QCheckBox>(*window, Control::NotifyBox);
    auto* status = findControl<QLabel>(*window, Control::StatusLine);
    ASSERT_TRUE(notifyBox && status);
    EXPECT_EQ(notifyBox->text(), QStringLiteral("通知"));
    EXPECT_TRUE(notifyBox->isChecked());
    EXPECT_TRUE(window->isChecked(Control::NotifyBox));
    // Beside the button, and below the two boxes, inside the smallest window.
    const QRect button = findControl<QWidget>(*window, Control::ToggleButton)->geometry();
    EXPECT_GE(notifyBox->geometry().left(), button.right());
    EXPECT_LE(notifyBox->geometry().right(), 396);
    EXPECT_GE(status->geometry().top(), findControl<QWidget>(*window, Control::LogBox)->geometry().bottom());
    EXPECT_LE(status->geometry().bottom(), 259);

    // The click lands 4 pixels in from the left, at half the box's height, which puts it on the
    // check mark rather than on the caption.
    QTest::mouseClick(notifyBox, Qt::LeftButton, {}, QPoint(4, notifyBox->height() / 2));
    EXPECT_FALSE(notifyBox->isChecked());
    EXPECT_FALSE(window->isChecked(Control::NotifyBox));

    // The status line takes its text from any thread, like the other controls.
    std::thread([&] { window->setControlText(Control::StatusLine, local("失败 0  风控 0")); }).join();
    // The text is set from another thread and reaches the label only once the event loop handles
    // the change, so qWaitFor runs that loop until the new text appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("失败 0  风控 0"); }, kWaitMs));

    // The window can grow, not shrink below its smallest size; the boxes and the table take the room.
    EXPECT_EQ(root->minimumSize(), QSize(396, 259));
    root->resize(800, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->size() == QSize(800, 600); }, kWaitMs));
    const QRect ids = findControl<QWidget>(*window, Control::IdBox)->geometry();
    const QRect log = findControl<QWidget>(*window, Control::LogBox)->geometry();
    EXPECT_EQ(ids.width(), 144);
    // All of the extra height goes to the boxes: 192 + (600 − 259) = 533.
    EXPECT_EQ(ids.height(), 192 + (600 - 259));
    // The table takes the room beyond the smallest window first, up to its own width; then the log.
    const QRect table = findControl<QWidget>(*window, Control::ProductTable)->geometry();
    EXPECT_EQ(log.width(), 232);
    // At a width of 800, the log keeps 232 and the table starts at 155 + 232 + 8 = 395. It is 800
    // − 396 − 8 = 396 wide, so it ends at 791, which is 9 from the right edge.
    EXPECT_EQ(table.width(), 800 - 396 - 8);
    EXPECT_EQ(table.left(), log.left() + log.width() + 8);
    EXPECT_EQ(log.height(), ids.height());
    EXPECT_EQ(table.height(), ids.height());
    EXPECT_EQ(table.left() + table.width(), 800 - 9);  // the margin on the right as at the smallest size
    EXPECT_GE(status->geometry().top(), log.bottom());
    EXPECT_LE(status->geometry().bottom(), 600);
    // The status line's width is the table's right edge less 3, so its right end lines up with the
    // table's.
    EXPECT_EQ(status->width(), table.left() + table.width() - 3);
    root->resize(1400, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->size() == QSize(1400, 600); }, kWaitMs));
    // Once the table has reached its full 512, the rest goes to the log. At 1400 that is 232 +
    // (1400 − 396 − 520) = 716, and 155 + 716 + 8 + 512 = 1391, again 9 from the right edge.
    EXPECT_EQ(findControl<QWidget>(*window, Control::LogBox)->width(), 232 + (1400 - 396 - 520));
    EXPECT_EQ(findControl<QWidget>(*window, Control::ProductTable)->width(), 520 - 8);
    // Captions and places of the top row stay.
    EXPECT_EQ(findControl<QWidget>(*window, Control::ToggleButton)->geometry(), button);
}

// Converts UTF-8 literals, so that Chinese expected texts compare as the QStrings the model
// returns.
QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST(ProductTableModel, ShowsTheSnapshotsRowsAndMarksThoseInStock) {
    test::application();
    ProductTableModel model;
    // Both time columns show this value as 14:05:07.
    const LocalTime t{2020, 2, 9, 14, 5, 7, 0};
    auto rows = std::make_shared<ProductRows>(ProductRows{
        {"1001", local("测试商品 一号"), ProductState::OutOfStock, "12.90", t, t},
        {"1002", local("测试商品 二号"), ProductState::InStock, "99.00", t, t},
        {"x1", "", ProductState::Invalid, "", t, t},
    });
    // The spies count change batches rather than rows: three rows set at once must raise a single
    // rowsInserted.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.setRows(rows);
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 6);
    EXPECT_EQ(inserted.count(), 1);
    const QStringList titles = {qs("商品ID"), qs("名称"),     qs("状态"),
                                qs("价格"),   qs("检查时间"), qs("变化时间")};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), titles[c]);
    const QStringList second = {"1002", qs("测试商品 二号"), qs("有货"), "99.00", "14:05:07", "14:05:07"};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(model.index(1, c).data().toString(), second[c]);
    // A row whose state is Invalid shows the invalid caption in its state column, even though its
    // name and price are empty.
    EXPECT_EQ(model.index(2, 2).data().toString(), qs("无效"));
    // The in-stock row stands out; the others keep the view's look.
    for (int c = 0; c < 6; ++c) {
        EXPECT_TRUE(model.index(1, c).data(Qt::FontRole).value<QFont>().bold());
        EXPECT_TRUE(model.index(1, c).data(Qt::BackgroundRole).isValid());
        EXPECT_FALSE(model.index(0, c).data(Qt::FontRole).isValid());
        EXPECT_FALSE(model.index(0, c).data(Qt::BackgroundRole).isValid());
    }

    // Sorted upwards by state, the in-stock row comes first.
    ProductSortProxy sorted;
    sorted.setSourceModel(&model);
    // Sorting by state in ascending order puts the InStock row first and the Invalid row last,
    // regardless of the list's own order.
    sorted.sort(static_cast<int>(ProductColumn::State), Qt::AscendingOrder);
    EXPECT_EQ(sorted.index(0, 0).data().toString(), "1002");
    EXPECT_EQ(sorted.index(2, 0).data().toString(), "x1");

    // A shorter snapshot removes the rows past it; the view keeps the others.
    model.setRows(std::make_shared<ProductRows>(ProductRows{(*rows)[1]}));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(sorted.rowCount(), 1);
    EXPECT_EQ(model.index(0, 0).data().toString(), "1002");
}

TEST_F(Window, TheTableSitsBesideTheLogSortsAndOpensAProductOnADoubleClick) {
    auto* table = findControl<QTableView>(*window, Control::ProductTable);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isVisible());
    const QRect log = findControl<QWidget>(*window, Control::LogBox)->geometry();
    EXPECT_GE(table->geometry().left(), log.right());
    EXPECT_EQ(table->geometry().top(), log.top());
    EXPECT_EQ(table->geometry().height(), log.height());
    EXPECT_LE(table->geometry().right(), window->widget()->width());

    // The checks come from a worker thread and reach the table only through queued changes, so the
    // test waits for three rows instead of reading them at once.
    std::thread([&] {
        monitor.productChecked(1, {ProductState::OutOfStock, "1001", local("测试商品 一号"), "12.90"});
        monitor.productChecked(2, {ProductState::Failed, "1003", {}, {}});
        monitor.productChecked(3, {ProductState::InStock, "1002", local("测试商品 二号"), "99.00"});
    }).join();
    QAbstractItemModel* shown = table->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->rowCount() == 3; }, kWaitMs));
    EXPECT_EQ(shown->index(0, 0).data().toString(), "1001");  // the list's order until a column is picked

    // A click on the state column's header brings the in-stock row to the top.
    QHeaderView* header = table->horizontalHeader();
    const int state = static_cast<int>(ProductColumn::State);
    // The click goes to the middle of the state column's section in the header viewport, which
    // sets the sort on that column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(state) + header->sectionSize(state) / 2,
                             header->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->index(0, 0).data().toString() == "1002"; }, kWaitMs));
    EXPECT_EQ(header->sortIndicatorSection(), state);

    // A double-click on it opens the product's page, from the window thread.
    const QRect first = table->visualRect(shown->index(0, 1));
    // A double-click as the window system delivers it: a click, then the second press.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, first.center());
    // The offline seams must supply a RecordingOpener; if they do not, dynamic_cast to a reference
    // throws std::bad_cast.
    auto& opener = dynamic_cast<test::RecordingOpener&>(monitor.opener());
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener.opened().size() == 1; }, kWaitMs));
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://shop.invalid/1002.html"}));
    // The one recorded thread is this test's own thread, which is the window thread, so the link
    // was opened there rather than on a worker.
    EXPECT_EQ(opener.threads(), (std::vector<std::thread::id>{std::this_thread::get_id()}));
}

// However many changes come, the table takes a snapshot a few times a second at most, and the last
// one it takes is the latest.
TEST_F(Window, TheTableTakesAFewSnapshotsASecondHoweverManyChangesCome) {
    // made counts the builders that the window actually ran, which is the number of snapshots it
    // took. latest is the number of the last change that was sent.
    std::atomic<int> made{0};
    std::atomic<int> latest{0};
    std::atomic<bool> over{false};
    const auto began = std::chrono::steady_clock::now();
    // Changes come without a pause until the table has taken a few snapshots.
    std::thread changes([&] {
        const auto deadline = began + test::kPatience;
        // The sender stops once the table has shown four snapshots, or when kPatience runs out, so
        // the loop cannot run forever if the window stalls.
        for (int i = 1; window->productSnapshotsShown() < 4 && std::chrono::steady_clock::now() < deadline;
             ++i) {
            latest = i;
            // productsChanged is handed a builder rather than rows. Only the builders the window
            // chooses to run increment made, and each one builds a single row whose id is the
            // number of its change.
            window->productsChanged([&made, i] {
                ++made;
                const LocalTime t{};
                return std::make_shared<const ProductRows>(
                    ProductRows{{numberToText(i), "", ProductState::OutOfStock, "", t, t}});
            });
        }
        over = true;
    });
    auto* table = findControl<QTableView>(*window, Control::ProductTable);
    // Catching up means the sender has stopped and the table shows the id of the very last change;
    // this proves that the final change is never dropped.
    const bool caughtUp = QTest::qWaitFor(
        [&] {
            return over && table->model()->rowCount() == 1 &&
                   table->model()->index(0, 0).data().toString() == QString::number(latest.load());
        },
        kWaitMs);
    const auto elapsed = std::chrono::steady_clock::now() - began;
    changes.join();
    ASSERT_TRUE(caughtUp);
    // Each snapshot stands for more than a hundred changes: with four snapshots taken, more than
    // 400 changes must have been sent.
    EXPECT_GT(latest.load(), 100 * made.load());
    EXPECT_EQ(made.load(), window->productSnapshotsShown());
    // There is at most one snapshot per kProductsGap, plus the first one: if the elapsed time
    // covers three gaps, at most four builders may have run.
    EXPECT_LE(made.load(), 1 + elapsed / WindowCore::kProductsGap) << made.load();
}

TEST_F(Window, UserTypesIdsPicksAProvinceAndTogglesMonitoring) {
    auto* ids = findControl<QPlainTextEdit>(*window, Control::IdBox);
    QTest::keyClicks(ids, "100012043978");
    QTest::keyClick(ids, Qt::Key_Return);
    QTest::keyClicks(ids, "100008348542");
    // A line break typed with Return reads back as "\r\n" in the window's own Text form.
    EXPECT_EQ(window->controlText(Control::IdBox), "100012043978\r\n100008348542");

    // Pick 上海 from the open list.
    auto* provinces = findControl<QComboBox>(*window, Control::ProvinceBox);
    provinces->showPopup();
    QAbstractItemView* list = provinces->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, kWaitMs));
    // Index 1 is the second item in the open list; clicking its centre selects it the way a user
    // would.
    const QRect item = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    // Unlike the first selection shown at start, a real pick sets the area code, so the test waits
    // for the code of the picked entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.gAreaCode.load() == "2_2815_51975_0"; }, kWaitMs));
    EXPECT_EQ(window->controlText(Control::ProvinceBox), local("上海"));

    auto* button = findControl<QPushButton>(*window, Control::ToggleButton);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), QStringLiteral("暂停监控"));
    EXPECT_EQ(window->controlText(Control::ToggleButton), captionPause());
    ASSERT_TRUE(gate.awaitPasses(1));
    ASSERT_TRUE(calls.awaitTotal(2));
    EXPECT_EQ(calls.perLine(), (std::map<int32_t, int64_t>{{1, 1}, {2, 1}}));
    EXPECT_EQ(monitor.gMonitoring.load(), 1);

    // A second click pauses monitoring: the caption returns to the start caption and gMonitoring
    // drops back to 0.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), QStringLiteral("开始监控"));
    EXPECT_EQ(monitor.gMonitoring.load(), 0);
}

// The window contract on the Qt window. The test's thread is the window thread: the user's actions
// run on it directly, and waiting for the queued changes lets it handle its events meanwhile.
class QtWindowDriver {
  public:
    // The thread that opens the window is recorded as the window thread, which isWindowThread
    // later compares against.
    void open(int32_t logLineCap, WindowEvents events = {}) {
        test::application();
        windowThread_ = std::this_thread::get_id();
        window_ = std::make_unique<QtMainWindow>(std::move(events), logLineCap);
        window_->createAndShow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->widget()));
    }
    WindowOps& window() { return *window_; }
    void drive(const std::function<void()>& user) {
        user();
        window_->detach();
    }
    // Runs the event loop until every queued window change has been applied; it returns false if
    // that does not happen within kWaitMs.
    bool settle() {
        return QTest::qWaitFor([this] { return window_->changesCarriedOut(); }, kWaitMs);
    }
    // Combo boxes are read by their current text and plain-text boxes by their content, both in
    // the window's Text form; any other control reads as empty.
    Text shown(Control control) {
        if (control == Control::ProvinceBox || control == Control::IntervalBox) {
            return toLocal(findControl<QComboBox>(*window_, control)->currentText());
        }
        if (control == Control::LogBox || control == Control::IdBox) {
            return toLocal(findControl<QPlainTextEdit>(*window_, control)->toPlainText());
        }
        return {};
    }
    // The cursor is moved to the end first, so the typed keys are appended after any existing
    // text. A '\n' is sent as the Return key, and every other byte as the Latin-1 character of
    // that value.
    void typeAtEnd(Control control, std::string_view keys) {
        auto* box = findControl<QPlainTextEdit>(*window_, control);
        box->moveCursor(QTextCursor::End);
        for (const char key : keys) {
            if (key == '\n') {
                QTest::keyClick(box, Qt::Key_Return);
            } else {
                QTest::keyClicks(box, QString(QLatin1Char(key)));
            }
        }
    }
    void clickNotifyBox() { findControl<QCheckBox>(*window_, Control::NotifyBox)->click(); }
    // With the keyboard on the closed list, as a user may: to the first item, then down.
    void pick(Control list, int32_t index) {
        auto* box = findControl<QComboBox>(*window_, list);
        // Home first, so the index always counts from item 0 whatever is selected: index 3 means
        // Home followed by three Down presses.
        QTest::keyClick(box, Qt::Key_Home);
        for (int32_t i = 0; i < index; ++i)
            QTest::keyClick(box, Qt::Key_Down);
    }
    bool isWindowThread(std::thread::id id) { return id == windowThread_; }
    // Reads through the view's own model, so rows come in the order the table shows them, sort
    // included, and every cell is converted to Text.
    std::vector<TextList> tableCells() {
        const QAbstractItemModel* model = findControl<QTableView>(*window_, Control::ProductTable)->model();
        std::vector<TextList> cells;
        for (int r = 0; r < model->rowCount(); ++r) {
            TextList& line = cells.emplace_back();
            for (int c = 0; c < model->columnCount(); ++c)
                line.push_back(toLocal(model->index(r, c).data().toString()));
        }
        return cells;
    }
    bool waitUntil(const std::function<bool()>& holds) { return QTest::qWaitFor(holds, kWaitMs); }

  private:
    // Qt's "\n" line breaks are turned into "\r\n", as controlText reports them, before the UTF-16
    // units are converted to the local code page; size() counts UTF-16 units, which is the length
    // the view is given.
    static Text toLocal(QString s) {
        s.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        return Text(codepage::wideToLocal(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                                              static_cast<size_t>(s.size()))));
    }
    std::unique_ptr<QtMainWindow> window_;
    std::thread::id windowThread_;
};

}  // namespace

namespace test {
// Runs every test of the window contract with QtWindowDriver as its driver, under the prefix Qt.
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, WindowContract, QtWindowDriver);
}  // namespace test

}  // namespace jdsm
