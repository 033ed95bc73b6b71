#include "app/MonitorApp.h"

#include <cstdlib>
#include <string>

#include "app/Program.h"

namespace jdsm {

int runProgram(Monitor& monitor, int /*argc*/, char** /*argv*/, const MonitorOptions& options) {
    MonitorRun run = runMonitor(monitor, options);
    return endProgram(monitor, run.allStopped, run.exitCode);
}

void showStartFailure(std::string_view message, int /*argc*/, char** /*argv*/) {
    const auto wide = [](std::string_view utf8) {
        std::wstring out;
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        if (n <= 0) return out;
        out.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
        return out;
    };
    // A GUI program has no console: the box is the message.
    MessageBoxW(nullptr, wide(message).c_str(), wide(kStartFailureTitle).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace jdsm
