// The program's exit end to end on the Qt window, in a child process (ProgramExit.h): this binary's
// main returns normally, as the program's does, and only the child runs the program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/MonitorApp.h"
#include "app/tests/ProgramExit.h"
#include "app/tests/Waiting.h"

namespace jdsm {
namespace {

namespace pe = test::program_exit;

// Starts monitoring the way a user does once the window shows, and closes it once the quick products
// have been logged; the stuck ones then still wait on the shop.
auto driveQtWindow(MonitorOptions& options, std::chrono::steady_clock::time_point& closedAt) {
    options.shown = [&closedAt](QtMainWindow& window) {
        window.setControlText(Control::IdBox, Text(pe::productIds()));
        QTimer::singleShot(0, window.widget(), [&window, &closedAt] {
            QWidget* root = window.widget();
            root->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
            auto* watch = new QTimer(root);
            const auto giveUp = std::chrono::steady_clock::now() + test::kPatience;
            QObject::connect(watch, &QTimer::timeout, root, [&window, &closedAt, root, watch, giveUp] {
                const bool logged = pe::lineCount(window.controlText(Control::LogBox)) >= pe::kQuick;
                if (!logged && std::chrono::steady_clock::now() < giveUp) return;
                if (!logged) std::printf("the quick products were not logged in time\n");
                watch->stop();
                closedAt = std::chrono::steady_clock::now();
                root->close();
            });
            watch->start(10);
        });
    };
    return [] {};
}

// The child that finds no request engine.
constexpr std::string_view kNoEngineFlag = "--run-program-without-engine";

pe::ChildRun runChild(std::string_view flag = pe::kChildFlag) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    pe::ChildRun run;
    FILE* child = ::popen(("'" + self + "' " + std::string(flag) + " 2>&1").c_str(), "r");
    if (!child) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        run.output.append(buffer, n);
    const int status = ::pclose(child);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(ProgramExit, ClosingWithChecksWaitingOnTheShopEndsThroughTheNormalPath) {
    test::ShopFixture shop(pe::kScenario);
    pe::ChildEnvironment environment(shop);
    pe::expectAnOrderlyEnd(runChild(), shop.shop());
}

// Started from a terminal without a display, a program whose request engine cannot be made says why on
// standard error and ends with status 1: no crash, and no toolkit abort for want of a display.
TEST(ProgramExit, WithoutARequestEngineOrADisplayItSaysWhyOnStandardErrorAndEnds) {
    test::EnvironmentVariable platform("QT_QPA_PLATFORM", std::nullopt);
    test::EnvironmentVariable display("DISPLAY", std::nullopt);
    test::EnvironmentVariable wayland("WAYLAND_DISPLAY", std::nullopt);
    const pe::ChildRun run = runChild(kNoEngineFlag);
    EXPECT_EQ(run.status, kStartFailureExitCode);
    EXPECT_EQ(run.output, std::string(kNoRequestEngineMessage) + "\n");
}

}  // namespace
}  // namespace jdsm

int main(int argc, char** argv) {
    if (argc > 1 && argv[1] == jdsm::kNoEngineFlag) {
        // The program with a platform that yields no request engine.
        jdsm::ProgramParts parts = jdsm::platformProgramParts();
        parts.makeRequests = [] { return std::shared_ptr<jdsm::RequestEngine>(); };
        return jdsm::runMonitorProgram(parts, argc, argv);
    }
    if (argc > 1 && argv[1] == jdsm::test::program_exit::kChildFlag) {
        return jdsm::test::program_exit::runProgramAsChild<jdsm::MonitorOptions>(argc, argv,
                                                                                 jdsm::driveQtWindow);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
