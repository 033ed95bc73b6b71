// The composition root: a program whose request engine cannot be made says so before any window, and
// one with an engine runs the monitor on it.

#include "app/Program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/TestMonitor.h"

namespace jdsm {
namespace {

class Program : public ::testing::Test {
  protected:
    ProgramParts parts(std::shared_ptr<RequestEngine> engine) {
        return {
            .makeRequests = [engine] { return engine; },
            .makeOpener = [] { return std::make_shared<test::RecordingOpener>(); },
            .endpoints = [] { return Endpoints::allAt("shop.invalid"); },
            .reportStartFailure =
                [this](std::string_view message, int argc, char**) {
                    reported.push_back({std::string(message), argc});
                },
            .run =
                [this](Monitor& monitor, int, char**) {
                    ranOn = &monitor.requests();
                    return 7;
                },
        };
    }

    struct Report {
        std::string message;
        int argc;
    };
    std::vector<Report> reported;
    const RequestEngine* ranOn = nullptr;
    char program_[17] = "jd-stock-monitor";
    char* argv_[2] = {program_, nullptr};
};

TEST_F(Program, WithoutARequestEngineTellsTheUserAndEndsBeforeAnyWindow) {
    const int code = runMonitorProgram(parts(nullptr), 1, argv_);

    EXPECT_NE(code, 0);
    EXPECT_EQ(code, kStartFailureExitCode);
    EXPECT_EQ(ranOn, nullptr) << "the monitor ran without an engine";
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].message, kNoRequestEngineMessage);
    EXPECT_EQ(reported[0].argc, 1);  // the platform's message box gets the program's arguments
    // Told in the user's language.
    EXPECT_NE(reported[0].message.find("无法启动"), std::string::npos);
    EXPECT_EQ(kStartFailureTitle, "启动失败");
}

TEST_F(Program, WithAnEngineRunsTheMonitorOnItAndLetsGoOfItAfterwards) {
    const auto engine = std::make_shared<test::OfflineEngine>();
    const int code = runMonitorProgram(parts(engine), 1, argv_);

    EXPECT_EQ(code, 7);  // the window's exit code
    EXPECT_EQ(ranOn, engine.get());
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(engine.use_count(), 1) << "the monitor outlived the program";
}

}  // namespace
}  // namespace jdsm
