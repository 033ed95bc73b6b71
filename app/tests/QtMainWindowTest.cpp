// The Qt window under the offscreen platform: its controls, what the user does with them, and the
// window operations called from other threads.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <thread>

#include "app/Monitor.h"
#include "app/QtMainWindow.h"
#include "app/tests/QtApplication.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"
#include "text/CodePage.h"

namespace jdsm {
namespace {

using test::kPatience;
constexpr int kWaitMs = 10000;

using test::local;

template <typename Widget>
Widget* findControl(QtMainWindow& window, Control control) {
    return window.widget()->findChild<Widget*>(QString::fromUtf8(controlObjectName(control)));
}

std::unique_ptr<QtMainWindow> makeWindow(Monitor& monitor,
                                         int32_t logLineCap = QtMainWindow::kDefaultLogLineCap) {
    return std::make_unique<QtMainWindow>(QtMainWindow::Events{[&monitor] { monitor.onWindowCreated(); },
                                                               [&monitor] { monitor.onToggleClicked(); },
                                                               [&monitor] { monitor.onProvinceSelected(); }},
                                          logLineCap);
}

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        test::application();
        monitor.passWait = gate.asPassWait(monitor);
        monitor.worker = calls.asWorker();
        window = makeWindow(monitor);
        monitor.attachWindow(window.get());
        window->createAndShow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->widget()));
    }
    void TearDown() override {
        gate.open();
        EXPECT_TRUE(monitor.stop(std::chrono::steady_clock::now() + kPatience));
        monitor.attachWindow(nullptr);
        window.reset();
        monitor.releaseGlobals();
    }

    QString widgetText(Control control) {
        if (control == Control::LogBox || control == Control::IdBox) {
            return findControl<QPlainTextEdit>(*window, control)->toPlainText();
        }
        return {};
    }

    test::PassGate gate;
    test::WorkerCalls calls;
    Monitor monitor{test::offlineSeams()};
    std::unique_ptr<QtMainWindow> window;
};

TEST_F(Window, ControlsSitAtTheirPlacesWithTheirCaptions) {
    QWidget* root = window->widget();
    EXPECT_EQ(root->geometry(), QRect(50, 50, 396, 259));
    EXPECT_EQ(root->windowTitle(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_EQ(window->controlText(Control::MainWindow), "app_window_tests");

    struct Place {
        Control control;
        QRect geometry;
    };
    const Place places[] = {
        {Control::ToggleButton, {179, 4, 64, 24}}, {Control::LogBox, {155, 36, 232, 192}},
        {Control::IdBox, {3, 36, 144, 192}},       {Control::ProvinceBox, {40, 4, 112, 20}},
        {Control::ProvinceLabel, {3, 0, 32, 24}},
    };
    for (const Place& place : places) {
        QWidget* control = findControl<QWidget>(*window, place.control);
        ASSERT_NE(control, nullptr) << controlObjectName(place.control);
        EXPECT_EQ(control->geometry(), place.geometry) << controlObjectName(place.control);
        EXPECT_TRUE(control->isVisible());
    }

    EXPECT_EQ(findControl<QPushButton>(*window, Control::ToggleButton)->text(), QStringLiteral("开始监控"));
    EXPECT_EQ(findControl<QLabel>(*window, Control::ProvinceLabel)->text(), QStringLiteral("省份"));
    EXPECT_EQ(window->controlText(Control::ToggleButton), captionStart());
    EXPECT_EQ(window->controlText(Control::ProvinceLabel), local("省份"));

    auto* provinces = findControl<QComboBox>(*window, Control::ProvinceBox);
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

    QTest::mouseClick(notifyBox, Qt::LeftButton, {}, QPoint(4, notifyBox->height() / 2));
    EXPECT_FALSE(notifyBox->isChecked());
    EXPECT_FALSE(window->isChecked(Control::NotifyBox));

    // The status line takes its text from any thread, like the other controls.
    std::thread([&] { window->setControlText(Control::StatusLine, local("失败 0  风控 0")); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("失败 0  风控 0"); }, kWaitMs));

    // The window can grow, not shrink below its first size; the two boxes take the room.
    EXPECT_EQ(root->minimumSize(), QSize(396, 259));
    root->resize(800, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->size() == QSize(800, 600); }, kWaitMs));
    const QRect ids = findControl<QWidget>(*window, Control::IdBox)->geometry();
    const QRect log = findControl<QWidget>(*window, Control::LogBox)->geometry();
    EXPECT_EQ(ids.width(), 144);
    EXPECT_EQ(ids.height(), 192 + (600 - 259));
    EXPECT_EQ(log.width(), 232 + (800 - 396));
    EXPECT_EQ(log.height(), ids.height());
    EXPECT_EQ(log.left() + log.width(), 800 - 9);  // the margin on the right as at the smallest size
    EXPECT_GE(status->geometry().top(), log.bottom());
    EXPECT_LE(status->geometry().bottom(), 600);
    EXPECT_EQ(status->width(), log.left() + log.width() - 3);
    // Captions and places of the top row stay.
    EXPECT_EQ(findControl<QWidget>(*window, Control::ToggleButton)->geometry(), button);
}

TEST_F(Window, UserTypesIdsPicksAProvinceAndTogglesMonitoring) {
    auto* ids = findControl<QPlainTextEdit>(*window, Control::IdBox);
    QTest::keyClicks(ids, "100012043978");
    QTest::keyClick(ids, Qt::Key_Return);
    QTest::keyClicks(ids, "100008348542");
    EXPECT_EQ(window->controlText(Control::IdBox), "100012043978\r\n100008348542");

    // Pick 上海 from the open list.
    auto* provinces = findControl<QComboBox>(*window, Control::ProvinceBox);
    provinces->showPopup();
    QAbstractItemView* list = provinces->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, kWaitMs));
    const QRect item = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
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

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), QStringLiteral("开始监控"));
    EXPECT_EQ(monitor.gMonitoring.load(), 0);
}

TEST_F(Window, LogLinesFromManyWorkersArriveWholeAndInOrder) {
    constexpr int kWorkers = 4, kLines = 300;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([this, w] {
            for (int i = 0; i < kLines; ++i) {
                window->appendToEdit(Control::LogBox,
                                     "w" + numberToText(w) + local(":无货") + numberToText(i) + "\r\n");
            }
        });
    }
    for (auto& t : workers)
        t.join();
    auto* log = findControl<QPlainTextEdit>(*window, Control::LogBox);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->blockCount() == kWorkers * kLines + 1; }, kWaitMs));

    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
    std::vector<int> next(kWorkers, 0);
    for (int k = 0; k < kWorkers * kLines; ++k) {
        const QString& line = lines[k];
        const int w = line.mid(1, 1).toInt();
        EXPECT_EQ(line, QStringLiteral("w%1:无货%2").arg(w).arg(next[static_cast<size_t>(w)]++));
    }
    EXPECT_EQ(lines.back(), QString());
    // Readers get the same text, with CR LF line breaks.
    EXPECT_EQ(window->controlText(Control::LogBox),
              local(log->toPlainText().replace("\n", "\r\n").toStdString()));
}

TEST_F(Window, LogKeepsOnlyItsNewestLines) {
    auto small = makeWindow(monitor, 50);
    std::thread worker([&] {
        for (int i = 0; i < 120; i += 3) {
            small->appendToEdit(Control::LogBox, "line " + numberToText(i) + "\r\nline " +
                                                     numberToText(i + 1) + "\r\nline " + numberToText(i + 2) +
                                                     "\r\n");
        }
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(small->controlText(Control::LogBox), "line 119\r\n"); },
                                kWaitMs));

    Text expected;
    for (int i = 70; i < 120; ++i)
        expected += "line " + numberToText(i) + "\r\n";
    EXPECT_EQ(small->controlText(Control::LogBox), expected);
    auto* log = findControl<QPlainTextEdit>(*small, Control::LogBox);
    EXPECT_EQ(log->blockCount(), 51);
    EXPECT_EQ(log->document()->firstBlock().text(), QStringLiteral("line 70"));

    // A lone CR breaks the line in the box as a CR LF does (so a break split between two appends counts
    // twice), and the reader copy keeps matching the box across the trims.
    small->appendToEdit(Control::LogBox, "half\r");
    small->appendToEdit(Control::LogBox, "\nwhole\r\n");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return contains(small->controlText(Control::LogBox), "whole"); }, kWaitMs));
    EXPECT_EQ(log->document()->firstBlock().text(), QStringLiteral("line 73"));
    EXPECT_EQ(small->controlText(Control::LogBox),
              local(log->toPlainText().replace("\n", "\r\n").toStdString()));
    EXPECT_EQ(small->controlLines(Control::LogBox)->front(), "line 73");
}

TEST_F(Window, LinesOfTheIdBoxFollowItsText) {
    window->setControlText(Control::IdBox, "A\r\n\r\nB\r\n");
    EXPECT_EQ(*window->controlLines(Control::IdBox), (TextList{"A", "", "B"}));
    auto* ids = findControl<QPlainTextEdit>(*window, Control::IdBox);
    ids->moveCursor(QTextCursor::End);
    QTest::keyClicks(ids, "C");
    EXPECT_EQ(*window->controlLines(Control::IdBox), (TextList{"A", "", "B", "C"}));
}

TEST_F(Window, TextsFromOtherThreadsCrossInCodePage936) {
    const Text ids = local("北京\r\n上海");
    std::thread([&] {
        window->setControlText(Control::IdBox, ids);
        window->appendToEdit(Control::LogBox, local("2020年2月9日14时5分7秒100012043978:有货\r\n"));
    }).join();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return widgetText(Control::IdBox) == QStringLiteral("北京\n上海"); }, kWaitMs));
    EXPECT_EQ(window->controlText(Control::IdBox), ids);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return widgetText(Control::LogBox) == QStringLiteral("2020年2月9日14时5分7秒100012043978:有货\n");
        },
        kWaitMs));
}

// A link goes to the desktop's shell from the window thread, and ahead of the log line asked for after
// it: the worker that asks does not wait for either.
TEST_F(Window, PostedTasksRunOnTheWindowThreadBetweenTheChangesAroundThem) {
    std::thread::id ranOn;
    QString logWhenRun;
    bool ran = false;
    std::thread([&] {
        window->appendToEdit(Control::LogBox, "before\r\n");
        window->post([&] {
            ranOn = std::this_thread::get_id();
            logWhenRun = widgetText(Control::LogBox);
            ran = true;
        });
        window->appendToEdit(Control::LogBox, "after\r\n");
    }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, kWaitMs));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(logWhenRun, QStringLiteral("before\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return widgetText(Control::LogBox) == QStringLiteral("before\nafter\n"); }, kWaitMs));

    // Once the window is gone, a late task is dropped.
    window->detach();
    bool late = false;
    std::thread([&] { window->post([&] { late = true; }); }).join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
}

}  // namespace
}  // namespace jdsm
