// Closing the real window while workers run: the program's exit path end to end.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "app/Monitor.h"
#include "app/MonitorApp.h"
#include "app/Program.h"
#include "app/tests/ExitContract.h"
#include "app/tests/QtApplication.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"

namespace jdsm {
namespace {

using namespace std::chrono_literals;
using test::kPatience;

// The exit cases on the Qt window. Its driver plays the user on the window thread from a timer that
// fires once the message loop runs.
class QtExitDriver {
  public:
    using Window = QtMainWindow;
    void setUp() { test::application(); }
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
    void finish() {}
    static bool widgetsGone(QtMainWindow& window) { return window.widget() == nullptr; }
};

}  // namespace

namespace test {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ExitContract, QtExitDriver);
}  // namespace test

namespace {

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
