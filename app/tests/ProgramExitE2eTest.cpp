// The program's exit end to end on the Qt window, in a child process (ProgramExit.h): this binary's
// main returns normally, as the program's does, and only the child runs the program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "app/MonitorApp.h"
#include "app/tests/ProgramExit.h"
#include "app/tests/Waiting.h"

namespace jdsm::test::program_exit {
namespace {

// Plays the user on the window thread, from timers that fire once the message loop runs.
struct QtProgramDriver {
    static std::function<void()> drive(MonitorOptions& options, Clock::time_point& closedAt) {
        options.shown = [&closedAt](QtMainWindow& window) {
            window.setControlText(Control::IdBox, Text(productIds()));
            QTimer::singleShot(0, window.widget(), [&window, &closedAt] {
                QWidget* root = window.widget();
                root->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
                auto* watch = new QTimer(root);
                const auto giveUp = Clock::now() + kPatience;
                QObject::connect(watch, &QTimer::timeout, root, [&window, &closedAt, root, watch, giveUp] {
                    const bool logged = quickProductsLogged(window);
                    if (!logged && Clock::now() < giveUp) return;
                    if (!logged) sayNotLoggedInTime();
                    watch->stop();
                    closedAt = Clock::now();
                    root->close();
                });
                watch->start(10);
            });
        };
        return [] {};
    }
};

// The child that finds no request engine.
constexpr std::string_view kNoEngineFlag = "--run-program-without-engine";

// Started from a terminal without a display, a program whose request engine cannot be made says why on
// standard error and ends with status 1: no crash, and no toolkit abort for want of a display.
TEST(ProgramExit, WithoutARequestEngineOrADisplayItSaysWhyOnStandardErrorAndEnds) {
    EnvironmentVariable platform("QT_QPA_PLATFORM", std::nullopt);
    EnvironmentVariable display("DISPLAY", std::nullopt);
    EnvironmentVariable wayland("WAYLAND_DISPLAY", std::nullopt);
    const ChildRun run = runChild(kNoEngineFlag);
    EXPECT_EQ(run.status, kStartFailureExitCode);
    EXPECT_EQ(run.output, std::string(kNoRequestEngineMessage) + "\n");
}

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ProgramExit, QtProgramDriver);

}  // namespace jdsm::test::program_exit

int main(int argc, char** argv) {
    namespace pe = jdsm::test::program_exit;
    if (argc > 1 && argv[1] == pe::kNoEngineFlag) {
        // The program with a platform that yields no request engine.
        jdsm::ProgramParts parts = jdsm::platformProgramParts();
        parts.makeRequests = [] { return std::shared_ptr<jdsm::RequestEngine>(); };
        return jdsm::runMonitorProgram(parts, argc, argv);
    }
    return pe::testMain<pe::QtProgramDriver>(argc, argv);
}
