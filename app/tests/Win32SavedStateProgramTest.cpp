// What the user left in the window survives a restart of the real program, on the Win32 window under
// Wine: the cases of SavedStateProgram.h.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/tests/SavedStateProgram.h"
#include "app/tests/Waiting.h"
#include "app/tests/Win32Driving.h"

namespace jdsm::test::saved_state_program {
namespace {

// Plays the user from a thread of its own (Win32Driving.h).
struct Win32StateDriver {
    // Environment variable handed to the shared cases; under Windows and Wine it names the
    // per-user roaming application-data folder.
    static constexpr char kFolderVariable[] = "APPDATA";

    // Starts `act` on a thread of its own once the window is shown, so the window thread stays
    // free to handle the messages that act's clicks and typing send. The returned function joins
    // that thread and must run before the last copy of `driver` goes, because destroying a
    // joinable std::thread terminates the program.
    static std::function<void()> whenShown(MonitorOptions& options,
                                           std::function<void(Win32MainWindow&)> act) {
        auto driver = std::make_shared<std::thread>();
        options.shown = [driver, act](Win32MainWindow& window) {
            *driver = std::thread([act, &window] { act(window); });
        };
        return [driver] {
            // Not joinable when the window was never shown, so the join is skipped.
            if (driver->joinable()) driver->join();
        };
    }

    // The window is set to a 560x420 frame, but `read` reports the client area, so the remembered
    // size it sees is smaller than these numbers.
    static void use(Win32MainWindow& window) {
        type(window.handle(Control::IdBox), wide(std::string(kIds[0]) + "\r" + std::string(kIds[1])));
        pick(window.handle(Control::ProvinceBox), 4);
        click(window.handle(Control::NotifyBox));
        SetWindowPos(window.handle(Control::MainWindow), nullptr, 140, 110, 560, 420,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }

    static void closeWhen(Win32MainWindow& window, std::function<bool()> done,
                          std::function<void(bool)> closing) {
        // Tells `closing` whether `done` held before patience ran out, then closes either way.
        closing(eventually(done));
        close(window);
    }

    // Flattens what the window shows into strings. For example, ids "A\r\nB" become "A|B", and a
    // client origin at screen point (10,20) with a 300x200 client area gives place "10,20
    // 300x200".
    static Shown read(Win32MainWindow& window) {
        std::string ids = toUtf8(textOf(window.handle(Control::IdBox)));
        for (size_t at; (at = ids.find("\r\n")) != std::string::npos;)
            ids.replace(at, 2, "|");
        HWND main = window.handle(Control::MainWindow);
        RECT client{};
        GetClientRect(main, &client);
        POINT origin{0, 0};
        ClientToScreen(main, &origin);
        return Shown{
            .ids = ids,
            .province = toUtf8(textOf(window.handle(Control::ProvinceBox))),
            .notify = SendMessageW(window.handle(Control::NotifyBox), BM_GETCHECK, 0, 0) == BST_CHECKED,
            .place = std::to_string(origin.x) + "," + std::to_string(origin.y) + " " +
                     std::to_string(client.right) + "x" + std::to_string(client.bottom),
            .status = toUtf8(textOf(window.handle(Control::StatusLine))),
        };
    }

    static void close(Win32MainWindow& window) { test::close(window.handle(Control::MainWindow)); }

    // Reruns this binary with `flag` and the quoted `argument`, then gathers its stdout and stderr
    // from one pipe until `cue` appears. It then kills the child and returns what the child
    // printed, or "(no pipe)" or "(no child)" when a step failed.
    static std::string runUntilThenKill(std::string_view flag, const std::string& argument,
                                        std::string_view cue) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "(no pipe)";
        // Only the write end goes to the child.
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command =
            L"\"" + std::wstring(self) + L"\" " + wide(flag) + L" \"" + wide(argument) + L"\"";
        PROCESS_INFORMATION child{};
        const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &child);
        // Drops the parent's copy of the write end, so ReadFile fails once the child exits instead
        // of blocking forever.
        CloseHandle(writeEnd);
        std::string said;
        char buffer[256];
        DWORD n = 0;
        // Searching the whole of `said` finds a cue split across two reads.
        while (started && said.find(cue) == std::string::npos &&
               ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
            said.append(buffer, n);
        CloseHandle(readEnd);
        if (!started) return "(no child)";
        // Exit code 9 is checked below to tell this kill from the child ending on its own.
        TerminateProcess(child.hProcess, 9);
        EXPECT_EQ(WaitForSingleObject(child.hProcess, kWaitMs), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code) && code == 9);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
        return said;
    }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, SavedStateProgram, Win32StateDriver);

}  // namespace jdsm::test::saved_state_program

int main(int argc, char** argv) {
    namespace ssp = jdsm::test::saved_state_program;
    return ssp::testMain<ssp::Win32StateDriver>(argc, argv);
}
