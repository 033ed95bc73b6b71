// What the user left in the window survives a restart of the real program (the Qt window, offscreen):
// each run is a child process of this test, with its settings folder in the build tree.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/MonitorApp.h"
#include "app/SavedState.h"
#include "app/StateFile.h"
#include "app/tests/TextHelpers.h"
#include "app/tests/Waiting.h"
#include "tools/testing/EnvironmentVariable.h"

namespace jdsm {
namespace {

namespace fs = std::filesystem;
using test::local;

constexpr std::string_view kUseFlag = "--use-the-window";
constexpr std::string_view kReportFlag = "--report-the-window";
constexpr std::string_view kKillFlag = "--save-and-wait-to-be-killed";
constexpr std::string_view kSavedWhileRunning = "saved while running";
constexpr std::string_view kBetweenSteps = "between the steps";

// The IDs the user types in the first run.
constexpr char kIds[] = "100012345678\n100087654321";

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
T* control(QtMainWindow& window, Control which) {
    return window.widget()->findChild<T*>(QString::fromUtf8(controlObjectName(which)));
}

// --- the children ----------------------------------------------------------------------------------

// Runs the program; `drive` runs once the window shows, with the monitor and the window.
template <typename Drive>
int runProgramWith(int argc, char** argv, Drive drive) {
    ProgramParts parts = platformProgramParts();
    parts.run = [&](Monitor& monitor, int count, char** arguments) {
        MonitorOptions options;
        options.shown = [&](QtMainWindow& window) {
            QTimer::singleShot(0, window.widget(), [&] { drive(monitor, window); });
        };
        return runProgram(monitor, count, arguments, options);
    };
    return runMonitorProgram(parts, argc, argv);
}

// Types the IDs, picks 河北, unticks 通知, moves and sizes the window; closes it once the file holds the
// IDs (saved while the program runs, not only at exit).
void useTheWindow(Monitor&, QtMainWindow& window) {
    control<QPlainTextEdit>(window, Control::IdBox)->setPlainText(QString::fromUtf8(kIds));
    auto* provinces = control<QComboBox>(window, Control::ProvinceBox);
    provinces->setCurrentIndex(4);
    emit provinces->activated(4);
    control<QCheckBox>(window, Control::NotifyBox)->click();
    window.widget()->setGeometry(120, 90, 500, 320);

    const fs::path file = fs::path(std::getenv("XDG_CONFIG_HOME")) / "jd-stock-monitor" / "state.json";
    auto* watch = new QTimer(window.widget());
    const auto giveUp = std::chrono::steady_clock::now() + test::kPatience;
    QObject::connect(watch, &QTimer::timeout, window.widget(), [&window, file, watch, giveUp] {
        const std::optional<SavedState> saved = readSavedState(contents(file));
        const bool done = saved && saved->ids == "100012345678\r\n100087654321";
        if (!done && std::chrono::steady_clock::now() < giveUp) return;
        if (done) std::printf("%s\n", kSavedWhileRunning.data());
        watch->stop();
        window.widget()->close();
    });
    watch->start(20);
}

// Prints what the window shows, one value a line, then closes it.
void reportTheWindow(Monitor& monitor, QtMainWindow& window) {
    QString ids = control<QPlainTextEdit>(window, Control::IdBox)->toPlainText();
    ids.replace(QLatin1Char('\n'), QStringLiteral("|"));
    const QRect place = window.widget()->geometry();
    std::printf("ids=%s\nprovince=%s\nareaCode=%s\nnotify=%d\nplace=%d,%d %dx%d\nstatus=%s\n",
                ids.toUtf8().constData(),
                control<QComboBox>(window, Control::ProvinceBox)->currentText().toUtf8().constData(),
                monitor.gAreaCode.load().c_str(), control<QCheckBox>(window, Control::NotifyBox)->isChecked(),
                place.x(), place.y(), place.width(), place.height(),
                control<QLabel>(window, Control::StatusLine)->text().toUtf8().constData());
    std::fflush(stdout);
    window.widget()->close();
}

// Saves a state in `folder` and is killed by the test between writing the temporary file and renaming
// it over the old one.
int saveAndWaitToBeKilled(const std::string& folder) {
    SavedState state;
    state.ids = "new";
    const auto file = makeStateFileIn(folder, [] {
        std::printf("%s\n", kBetweenSteps.data());
        std::fflush(stdout);
        for (;;)
            pause();
        return true;
    });
    file->replace(writeSavedState(state));
    return 1;
}

// --- the tests -------------------------------------------------------------------------------------

struct ChildRun {
    int status = -1;
    std::string output;
};

ChildRun runChild(std::string_view flag) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    ChildRun run;
    FILE* child = ::popen(("'" + self + "' " + std::string(flag) + " 2>&1").c_str(), "r");
    if (!child) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        run.output.append(buffer, n);
    const int status = ::pclose(child);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

class Restart : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::current_path() / "saved-state-program-tests" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        folder = root / "jd-stock-monitor";
        fs::create_directories(folder);
    }
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }

    fs::path root;
    fs::path folder;
    std::optional<test::EnvironmentVariable> config;
    std::optional<test::EnvironmentVariable> remember;

    void pointTheProgramHere() {
        config.emplace("XDG_CONFIG_HOME", root.string());
        remember.emplace(kNoSavedStateVariable, std::nullopt);
    }
};

TEST_F(Restart, TheWindowComesBackAsTheUserLeftIt) {
    pointTheProgramHere();
    const ChildRun first = runChild(kUseFlag);
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, ::testing::HasSubstr(std::string(kSavedWhileRunning)));

    const ChildRun second = runChild(kReportFlag);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_THAT(second.output, ::testing::HasSubstr("ids=100012345678|100087654321\n"));
    EXPECT_THAT(second.output, ::testing::HasSubstr("province=河北\n"));
    EXPECT_THAT(second.output, ::testing::HasSubstr("areaCode=5_142_143_5008\n"));
    EXPECT_THAT(second.output, ::testing::HasSubstr("notify=0\n"));
    EXPECT_THAT(second.output, ::testing::HasSubstr("place=120,90 500x320\n"));
    EXPECT_THAT(second.output, ::testing::HasSubstr("status=\n"));
}

TEST_F(Restart, AWindowLeftOffEveryScreenOpensAtItsDefaultPlace) {
    SavedState state;
    state.ids = "100012345678";
    state.window = WindowPlacement{5000, 5000, 500, 320};
    put("state.json", writeSavedState(state));
    pointTheProgramHere();
    const ChildRun run = runChild(kReportFlag);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, ::testing::HasSubstr("ids=100012345678\n"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("place=50,50 916x259\n"));
}

TEST_F(Restart, ADamagedFileIsSetAsideNeverWrittenOverAndTheStatusLineSaysSo) {
    const std::string damaged = "{\"version\": 1, \"ids\": \"100012345678";
    put("state.json", damaged);
    put("state.json.bad", "older");
    pointTheProgramHere();
    const ChildRun run = runChild(kReportFlag);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, ::testing::HasSubstr("status=设置文件无法读取，已另存为 state.json.1.bad\n"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("ids=\n"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("province=北京\n"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("areaCode=\n"));
    EXPECT_EQ(contents(folder / "state.json.bad"), "older");
    EXPECT_EQ(contents(folder / "state.json.1.bad"), damaged);
    // The run saved a fresh file of its own at exit.
    EXPECT_TRUE(readSavedState(contents(folder / "state.json")));
}

TEST_F(Restart, WithSavedStateSwitchedOffNothingIsReadOrWritten) {
    SavedState state;
    state.ids = "100012345678";
    const std::string bytes = writeSavedState(state);
    put("state.json", bytes);
    pointTheProgramHere();
    test::EnvironmentVariable off(kNoSavedStateVariable, "1");
    const ChildRun run = runChild(kReportFlag);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, ::testing::HasSubstr("ids=\n"));
    EXPECT_EQ(contents(folder / "state.json"), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(Restart, AKillBetweenWritingAndRenamingLeavesTheOldStateToLoad) {
    SavedState old;
    old.ids = "100012345678";
    ASSERT_TRUE(makeStateFileIn(folder.string())->replace(writeSavedState(old)));

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(self.c_str(), self.c_str(), kKillFlag.data(), folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n;
         said.find(kBetweenSteps) == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    EXPECT_THAT(said, ::testing::HasSubstr(std::string(kBetweenSteps)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(readSavedState(makeStateFileIn(folder.string())->read().bytes), old);
    pointTheProgramHere();
    const ChildRun run = runChild(kReportFlag);
    EXPECT_THAT(run.output, ::testing::HasSubstr("ids=100012345678\n"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("status=\n"));
}

}  // namespace
}  // namespace jdsm

int main(int argc, char** argv) {
    if (argc > 1 && argv[1] == jdsm::kUseFlag) return jdsm::runProgramWith(argc, argv, jdsm::useTheWindow);
    if (argc > 1 && argv[1] == jdsm::kReportFlag)
        return jdsm::runProgramWith(argc, argv, jdsm::reportTheWindow);
    if (argc > 2 && argv[1] == jdsm::kKillFlag) return jdsm::saveAndWaitToBeKilled(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
