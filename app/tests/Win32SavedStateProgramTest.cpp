// What the user left in the window survives a restart of the real program (the Win32 window under
// Wine): each run is a child process of this test, with %APPDATA% in the build tree.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/MonitorApp.h"
#include "app/SavedState.h"
#include "app/StateFile.h"
#include "app/tests/Waiting.h"
#include "app/tests/Win32Driving.h"
#include "tools/testing/EnvironmentVariable.h"

namespace jdsm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUseFlag = "--use-the-window";
constexpr std::string_view kReportFlag = "--report-the-window";
constexpr std::string_view kKillFlag = "--save-and-wait-to-be-killed";
constexpr std::string_view kSavedWhileRunning = "saved while running";
constexpr std::string_view kBetweenSteps = "between the steps";

std::string utf8(std::wstring_view wide) {
    std::string out;
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string pathText(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The client area's place on the screen, as the window has it.
std::string placeOf(HWND main) {
    RECT client{};
    GetClientRect(main, &client);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    return std::to_string(origin.x) + "," + std::to_string(origin.y) + " " + std::to_string(client.right) +
           "x" + std::to_string(client.bottom);
}

// --- the children ----------------------------------------------------------------------------------

// Runs the program; `drive` runs on a thread of its own once the window shows, as the user.
template <typename Drive>
int runProgramWith(int argc, char** argv, Drive drive) {
    std::thread driver;
    ProgramParts parts = platformProgramParts();
    parts.run = [&](Monitor& monitor, int count, char** arguments) {
        MonitorOptions options;
        options.shown = [&](Win32MainWindow& window) {
            driver = std::thread([&monitor, &window, &drive] { drive(monitor, window); });
        };
        const int code = runProgram(monitor, count, arguments, options);
        if (driver.joinable()) driver.join();
        return code;
    };
    return runMonitorProgram(parts, argc, argv);
}

// Types two IDs, picks 河北, unticks 通知, moves and sizes the window; closes it once the file holds the
// IDs (saved while the program runs, not only at exit).
void useTheWindow(Monitor&, Win32MainWindow& window) {
    test::type(window.handle(Control::IdBox), L"100012345678\r100087654321");
    test::pick(window.handle(Control::ProvinceBox), 4);
    test::click(window.handle(Control::NotifyBox));
    HWND main = window.handle(Control::MainWindow);
    SetWindowPos(main, nullptr, 140, 110, 560, 420, SWP_NOZORDER | SWP_NOACTIVATE);
    std::printf("place=%s\n", placeOf(main).c_str());
    const auto file = makeUserStateFile();
    if (test::eventually([&] {
            const std::optional<SavedState> saved = readSavedState(file->read().bytes);
            return saved && saved->ids == "100012345678\r\n100087654321";
        }))
        std::printf("%s\n", kSavedWhileRunning.data());
    std::fflush(stdout);
    test::close(main);
}

// Prints what the window shows, one value a line, then closes it.
void reportTheWindow(Monitor& monitor, Win32MainWindow& window) {
    std::string ids = utf8(test::textOf(window.handle(Control::IdBox)));
    for (size_t at; (at = ids.find("\r\n")) != std::string::npos;)
        ids.replace(at, 2, "|");
    const bool notify = SendMessageW(window.handle(Control::NotifyBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
    std::printf("ids=%s\nprovince=%s\nareaCode=%s\nnotify=%d\nplace=%s\nstatus=%s\n", ids.c_str(),
                utf8(test::textOf(window.handle(Control::ProvinceBox))).c_str(),
                monitor.gAreaCode.load().c_str(), notify ? 1 : 0,
                placeOf(window.handle(Control::MainWindow)).c_str(),
                utf8(test::textOf(window.handle(Control::StatusLine))).c_str());
    std::fflush(stdout);
    test::close(window.handle(Control::MainWindow));
}

// Saves a state in `folder` and is ended by the test between writing the temporary file and moving it
// over the old one.
int saveAndWaitToBeKilled(const std::string& folder) {
    SavedState state;
    state.ids = "new";
    const auto file = makeStateFileIn(folder, [] {
        std::printf("%s\n", kBetweenSteps.data());
        std::fflush(stdout);
        Sleep(INFINITE);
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

std::wstring self() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

ChildRun runChild(std::string_view flag) {
    const std::wstring command = L"\"\"" + self() + L"\" " + test::wide(flag) + L" 2>&1\"";
    ChildRun run;
    FILE* child = _wpopen(command.c_str(), L"rb");
    if (!child) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        run.output.append(buffer, n);
    run.status = _pclose(child);
    return run;
}

std::string valueOf(const std::string& output, const std::string& name) {
    const size_t at = output.find(name + "=");
    if (at == std::string::npos) return "(none)";
    const size_t from = at + name.size() + 1;
    return output.substr(from, output.find_first_of("\r\n", from) - from);
}

class Win32Restart : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::current_path() / "saved-state-program-tests" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        folder = root / "jd-stock-monitor";
        fs::create_directories(folder);
        appData.emplace("APPDATA", pathText(root));
        remember.emplace(kNoSavedStateVariable, std::nullopt);
    }
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }

    fs::path root;
    fs::path folder;
    std::optional<test::EnvironmentVariable> appData;
    std::optional<test::EnvironmentVariable> remember;
};

TEST_F(Win32Restart, TheWindowComesBackAsTheUserLeftIt) {
    const ChildRun first = runChild(kUseFlag);
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, ::testing::HasSubstr(std::string(kSavedWhileRunning)));
    const std::string placed = valueOf(first.output, "place");
    EXPECT_NE(placed, "50,50 916x259");

    const ChildRun second = runChild(kReportFlag);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(valueOf(second.output, "ids"), "100012345678|100087654321");
    EXPECT_EQ(valueOf(second.output, "province"), "河北");
    EXPECT_EQ(valueOf(second.output, "areaCode"), "5_142_143_5008");
    EXPECT_EQ(valueOf(second.output, "notify"), "0");
    EXPECT_EQ(valueOf(second.output, "place"), placed);
    EXPECT_EQ(valueOf(second.output, "status"), "");
}

TEST_F(Win32Restart, AWindowLeftOffEveryScreenOpensAtItsDefaultPlace) {
    SavedState state;
    state.ids = "100012345678";
    state.window = WindowPlacement{50000, 50000, 500, 320};
    put("state.json", writeSavedState(state));
    const ChildRun run = runChild(kReportFlag);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(valueOf(run.output, "ids"), "100012345678");
    EXPECT_EQ(valueOf(run.output, "place"), "50,50 916x259");
}

TEST_F(Win32Restart, ADamagedFileIsSetAsideNeverWrittenOverAndTheStatusLineSaysSo) {
    const std::string damaged = "{\"version\": 1, \"ids\": \"100012345678";
    put("state.json", damaged);
    put("state.json.bad", "older");
    const ChildRun run = runChild(kReportFlag);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(valueOf(run.output, "status"), "设置文件无法读取，已另存为 state.json.1.bad");
    EXPECT_EQ(valueOf(run.output, "ids"), "");
    EXPECT_EQ(valueOf(run.output, "areaCode"), "");
    EXPECT_EQ(contents(folder / "state.json.bad"), "older");
    EXPECT_EQ(contents(folder / "state.json.1.bad"), damaged);
    EXPECT_TRUE(readSavedState(contents(folder / "state.json")));
}

TEST_F(Win32Restart, AKillBetweenWritingAndMovingLeavesTheOldStateToLoad) {
    SavedState old;
    old.ids = "100012345678";
    ASSERT_TRUE(makeStateFileIn(pathText(folder))->replace(writeSavedState(old)));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring command =
        L"\"" + self() + L"\" " + test::wide(kKillFlag) + L" \"" + folder.wstring() + L"\"";
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &child));
    CloseHandle(writeEnd);
    std::string said;
    char buffer[256];
    DWORD n = 0;
    while (said.find(kBetweenSteps) == std::string::npos &&
           ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        said.append(buffer, n);
    EXPECT_THAT(said, ::testing::HasSubstr(std::string(kBetweenSteps)));
    TerminateProcess(child.hProcess, 9);
    EXPECT_EQ(WaitForSingleObject(child.hProcess, test::kWaitMs), WAIT_OBJECT_0);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(readEnd);

    EXPECT_EQ(readSavedState(makeStateFileIn(pathText(folder))->read().bytes), old);
    const ChildRun run = runChild(kReportFlag);
    EXPECT_EQ(valueOf(run.output, "ids"), "100012345678");
    EXPECT_EQ(valueOf(run.output, "status"), "");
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
