// Closing the real window while workers run: the program's exit path end to end.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "app/Monitor.h"
#include "app/MonitorAppQt.h"
#include "app/Program.h"
#include "app/tests/QtApplication.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"

namespace jdsm {
namespace {

using namespace std::chrono_literals;
using test::kPatience;

// Starts monitoring the way a user does, waits until workers have run, then closes the window.
std::function<void(QtMainWindow&)> startThenCloseAfter(test::WorkerCalls& calls, int64_t workerCalls) {
    return [&calls, workerCalls](QtMainWindow& window) {
        QTimer::singleShot(0, window.widget(), [&calls, workerCalls, &window] {
            QWidget* root = window.widget();
            auto* ids = root->findChild<QPlainTextEdit*>(QStringLiteral("编辑框ID"));
            QTest::keyClicks(ids, "1");
            QTest::keyClick(ids, Qt::Key_Return);
            QTest::keyClicks(ids, "2");
            QTest::mouseClick(root->findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([&] { return calls.total() >= workerCalls; }, 10000));
            root->close();
        });
    };
}

class Exit : public ::testing::Test {
  protected:
    void SetUp() override { test::application(); }
    void TearDown() override { monitor.releaseGlobals(); }

    Monitor monitor{test::offlineSeams()};
};

TEST_F(Exit, ClosingTheWindowStopsLoopWorkersAndTimer) {
    test::WorkerCalls calls;
    MonitorOptions options;
    monitor.passWait = [](std::chrono::milliseconds) { std::this_thread::sleep_for(2ms); };
    monitor.worker = [this, &calls](int32_t line) {
        WindowOps* window = monitor.window();
        window->appendToEdit(Control::LogBox, "checked " + numberToText(line) + "\r\n");
        calls.record(line);
    };
    options.shown = startThenCloseAfter(calls, 20);

    MonitorRun run = runMonitor(monitor, options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.allStopped);
    EXPECT_EQ(monitor.window(), nullptr);
    EXPECT_EQ(monitor.gMonitoring.load(), 0);
    EXPECT_EQ(monitor.activities().running(), 0);
    EXPECT_EQ(monitor.activities().unjoined(), 0);  // every loop and worker thread joined
    EXPECT_EQ(monitor.announcements.timerPeriod(), 0);
    // Nothing can start any more: a late timer call or loop is refused.
    EXPECT_FALSE(monitor.activities().spawn([] {}));
}

TEST_F(Exit, ClosingWithAWorkerBlockedInARequestEndsAtTheDeadline) {
    test::WorkerCalls calls;
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    MonitorOptions options;
    options.exitGrace = 200ms;
    monitor.passWait = [](std::chrono::milliseconds) { std::this_thread::sleep_for(2ms); };
    monitor.worker = [&](int32_t line) {
        WindowOps* window = monitor.window();
        calls.record(line);
        if (line == 1) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return answered; });
        }
        // After exit gave up on it, a worker still writes and reads: the detached window swallows it.
        for (int i = 0; i < 50; ++i) {
            window->appendToEdit(Control::LogBox, "late line\r\n");
            (void)window->controlText(Control::IdBox);
        }
    };
    options.shown = startThenCloseAfter(calls, 10);

    const auto begin = std::chrono::steady_clock::now();
    MonitorRun run = runMonitor(monitor, options);
    const auto closedAfter = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(run.allStopped);
    EXPECT_LT(closedAfter, kPatience);
    ASSERT_NE(run.window, nullptr);
    EXPECT_EQ(run.window->widget(), nullptr);  // the widgets are gone, the object stays for the workers
    EXPECT_EQ(run.window->controlText(Control::IdBox), "1\r\n2");

    {
        std::lock_guard lock(m);
        answered = true;
    }
    cv.notify_all();
    EXPECT_TRUE(monitor.activities().waitIdle(std::chrono::steady_clock::now() + kPatience));
    run.window.reset();
}

// A program that cannot start says why, in Chinese: on standard error for a terminal and in a message
// box for the desktop, and ends once the user closed the box.
TEST(StartFailure, SaysWhyOnStandardErrorAndInAMessageBox) {
    test::application();
    QString caption;
    QString text;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        look.stop();
        caption = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    look.start(5);
    char program[] = "jd-stock-monitor";
    char* argv[] = {program, nullptr};
    testing::internal::CaptureStderr();
    showStartFailure(kNoRequestEngineMessage, 1, argv);
    const std::string printed = testing::internal::GetCapturedStderr();

    // The first line; the toolkit may add notes of its own after it.
    EXPECT_EQ(printed.substr(0, printed.find('\n') + 1), std::string(kNoRequestEngineMessage) + "\n");
    EXPECT_EQ(caption, QStringLiteral("启动失败"));
    EXPECT_EQ(text.toStdString(), kNoRequestEngineMessage);
}

}  // namespace
}  // namespace jdsm
