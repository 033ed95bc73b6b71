#pragma once
// What the user left in the window survives a restart of the real program: each run is a child
// process of the test (ChildProcess.h), with the program's settings folder in the build tree. The same
// cases on each platform; each test program instantiates the suite with its driver and hands its main
// to testMain:
//
//     INSTANTIATE_TYPED_TEST_SUITE_P(Qt, SavedStateProgram, QtStateDriver);
//     int main(int argc, char** argv) { return testMain<QtStateDriver>(argc, argv); }
//
// A driver is a class with
//     static constexpr char kFolderVariable[];
//                        the environment variable that names the folder the program keeps its own
//                        settings folder in
//     static std::function<void()> whenShown(MonitorOptions& options,
//                                            std::function<void(PlatformWindow&)> act);
//                        in the child: sets `shown` to have `act` play the user once the window shows;
//                        returns what to do after the run (join what it started)
//     static void use(PlatformWindow& window);
//                        types the IDs of kIds, picks the fifth province, unticks 通知, and moves and
//                        sizes the window
//     static void closeWhen(PlatformWindow& window, std::function<bool()> done,
//                           std::function<void(bool)> closing);
//                        closes the window once `done` holds or the patience is spent, calling
//                        `closing` with whether it held just before
//     static Shown read(PlatformWindow& window);
//                        what the window shows (see Shown)
//     static void close(PlatformWindow& window);
//     static std::string runUntilThenKill(std::string_view flag, const std::string& argument,
//                                         std::string_view cue);
//                        in the parent: runs this binary again with `flag` and `argument`, reads its
//                        standard output until it says `cue` (or ends), ends it the hard way the
//                        platform has and checks that it ended so; returns what it said

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/SavedState.h"
#include "app/StateFile.h"
#include "app/tests/ChildProcess.h"
#include "tools/testing/EnvironmentVariable.h"
#include "tools/testing/TempDir.h"

namespace jdsm::test::saved_state_program {

namespace fs = std::filesystem;

inline constexpr std::string_view kUseFlag = "--use-the-window";
inline constexpr std::string_view kReportFlag = "--report-the-window";
inline constexpr std::string_view kKillFlag = "--save-and-wait-to-be-killed";
inline constexpr std::string_view kSavedWhileRunning = "saved while running";
inline constexpr std::string_view kBetweenSteps = "between the steps";

// The IDs the user types in the first run, one a line, and how the saved state holds them.
inline constexpr std::string_view kIds[] = {"100012345678", "100087654321"};
inline constexpr char kSavedIds[] = "100012345678\r\n100087654321";

// Where the window opens without a place of its own: its client area on the screen.
inline constexpr char kDefaultPlace[] = "50,50 916x259";

// What the window shows, in UTF-8.
struct Shown {
    std::string ids;  // the ID box's lines, joined by "|"
    std::string province;
    bool notify = false;
    std::string place;  // the client area on the screen: "x,y widthxheight"
    std::string status;
};

inline std::string pathText(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of the line "name=value" of a child's output; "(none)" without one.
inline std::string valueOf(const std::string& output, const std::string& name) {
    const size_t at = output.find(name + "=");
    if (at == std::string::npos) return "(none)";
    const size_t from = at + name.size() + 1;
    return output.substr(from, output.find_first_of("\r\n", from) - from);
}

// --- the children ----------------------------------------------------------------------------------

// Runs the program with `act` playing the user once the window shows.
template <typename Driver, typename Act>
int runActing(int argc, char** argv, Act act) {
    return runPreparedProgram(argc, argv, [&](Monitor& monitor, MonitorOptions& options) {
        auto finish =
            Driver::whenShown(options, [&monitor, act](PlatformWindow& window) { act(monitor, window); });
        return [finish](int) { finish(); };
    });
}

// Uses the window, says where it put it, and closes it once the file holds the IDs (saved while the
// program runs, not only at exit).
template <typename Driver>
void useTheWindow(Monitor&, PlatformWindow& window) {
    Driver::use(window);
    std::printf("place=%s\n", Driver::read(window).place.c_str());
    std::fflush(stdout);
    const std::shared_ptr<StateFile> file = makeUserStateFile();
    Driver::closeWhen(
        window,
        [file] {
            const std::optional<SavedState> saved = readSavedState(file->read().bytes);
            return saved && saved->ids == kSavedIds;
        },
        [](bool saved) {
            if (saved) std::printf("%s\n", kSavedWhileRunning.data());
            std::fflush(stdout);
        });
}

// Prints what the window shows, one value a line, then closes it.
template <typename Driver>
void reportTheWindow(Monitor& monitor, PlatformWindow& window) {
    const Shown shown = Driver::read(window);
    std::printf("ids=%s\nprovince=%s\nareaCode=%s\nnotify=%d\nplace=%s\nstatus=%s\n", shown.ids.c_str(),
                shown.province.c_str(), monitor.gAreaCode.load().c_str(), shown.notify ? 1 : 0,
                shown.place.c_str(), shown.status.c_str());
    std::fflush(stdout);
    Driver::close(window);
}

// Saves a state in `folder` and waits, between writing the temporary file and putting it in the old
// one's place, to be killed by the test.
inline int saveAndWaitToBeKilled(const std::string& folder) {
    SavedState state;
    state.ids = "new";
    const auto file = makeStateFileIn(folder, [] {
        std::printf("%s\n", kBetweenSteps.data());
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
        return true;
    });
    file->replace(writeSavedState(state));
    return 1;
}

// --- the tests -------------------------------------------------------------------------------------

template <typename Driver>
class SavedStateProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = scratch.path() / "jd-stock-monitor";
        fs::create_directories(folder);
        config.emplace(Driver::kFolderVariable, pathText(scratch.path()));
        remember.emplace(kNoSavedStateVariable, std::nullopt);
    }
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }

    test::TempDir scratch{"jdsm-saved-state"};
    fs::path folder;
    std::optional<EnvironmentVariable> config;
    std::optional<EnvironmentVariable> remember;
};

TYPED_TEST_SUITE_P(SavedStateProgram);

TYPED_TEST_P(SavedStateProgram, TheWindowComesBackAsTheUserLeftIt) {
    const ChildRun first = runChild(kUseFlag);
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, ::testing::HasSubstr(std::string(kSavedWhileRunning)));
    const std::string placed = valueOf(first.output, "place");
    EXPECT_NE(placed, kDefaultPlace);

    const ChildRun second = runChild(kReportFlag);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(valueOf(second.output, "ids"), std::string(kIds[0]) + "|" + std::string(kIds[1]));
    EXPECT_EQ(valueOf(second.output, "province"), "河北");
    EXPECT_EQ(valueOf(second.output, "areaCode"), "5_142_143_5008");
    EXPECT_EQ(valueOf(second.output, "notify"), "0");
    EXPECT_EQ(valueOf(second.output, "place"), placed);
    EXPECT_EQ(valueOf(second.output, "status"), "");
}

TYPED_TEST_P(SavedStateProgram, AWindowLeftOffEveryScreenOpensAtItsDefaultPlace) {
    SavedState state;
    state.ids = "100012345678";
    state.window = WindowPlacement{50000, 50000, 500, 320};
    this->put("state.json", writeSavedState(state));
    const ChildRun run = runChild(kReportFlag);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(valueOf(run.output, "ids"), "100012345678");
    EXPECT_EQ(valueOf(run.output, "place"), kDefaultPlace);
}

TYPED_TEST_P(SavedStateProgram, ADamagedFileIsSetAsideNeverWrittenOverAndTheStatusLineSaysSo) {
    const std::string damaged = "{\"version\": 1, \"ids\": \"100012345678";
    this->put("state.json", damaged);
    this->put("state.json.bad", "older");
    const ChildRun run = runChild(kReportFlag);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(valueOf(run.output, "status"), "设置文件无法读取，已另存为 state.json.1.bad");
    EXPECT_EQ(valueOf(run.output, "ids"), "");
    EXPECT_EQ(valueOf(run.output, "province"), "北京");
    EXPECT_EQ(valueOf(run.output, "areaCode"), "");
    EXPECT_EQ(contents(this->folder / "state.json.bad"), "older");
    EXPECT_EQ(contents(this->folder / "state.json.1.bad"), damaged);
    // The run saved a fresh file of its own at exit.
    EXPECT_TRUE(readSavedState(contents(this->folder / "state.json")));
}

TYPED_TEST_P(SavedStateProgram, AKillBetweenWritingAndReplacingLeavesTheOldStateToLoad) {
    SavedState old;
    old.ids = "100012345678";
    const std::string where = pathText(this->folder);
    ASSERT_TRUE(makeStateFileIn(where)->replace(writeSavedState(old)));

    const std::string said = TypeParam::runUntilThenKill(kKillFlag, where, kBetweenSteps);
    EXPECT_THAT(said, ::testing::HasSubstr(std::string(kBetweenSteps)));

    EXPECT_EQ(readSavedState(makeStateFileIn(where)->read().bytes), old);
    const ChildRun run = runChild(kReportFlag);
    EXPECT_EQ(valueOf(run.output, "ids"), "100012345678");
    EXPECT_EQ(valueOf(run.output, "status"), "");
}

REGISTER_TYPED_TEST_SUITE_P(SavedStateProgram, TheWindowComesBackAsTheUserLeftIt,
                            AWindowLeftOffEveryScreenOpensAtItsDefaultPlace,
                            ADamagedFileIsSetAsideNeverWrittenOverAndTheStatusLineSaysSo,
                            AKillBetweenWritingAndReplacingLeavesTheOldStateToLoad);

// The test binary's main: a run of the program, or the saver to kill, when started as a child; the
// tests otherwise.
template <typename Driver>
int testMain(int argc, char** argv) {
    if (argc > 1 && argv[1] == kUseFlag) return runActing<Driver>(argc, argv, useTheWindow<Driver>);
    if (argc > 1 && argv[1] == kReportFlag) return runActing<Driver>(argc, argv, reportTheWindow<Driver>);
    if (argc > 2 && argv[1] == kKillFlag) return saveAndWaitToBeKilled(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace jdsm::test::saved_state_program
