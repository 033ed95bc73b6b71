#include "app/MonitorApp.h"

#include <cstdlib>
#include <string>

#include "app/Program.h"
#include "app/WideText.h"

namespace jdsm {

int runProgram(Monitor& monitor, int /*argc*/, char** /*argv*/, const MonitorOptions& options) {
    MonitorRun run = runMonitor(monitor, options);
    return endProgram(monitor, run.allStopped, run.exitCode);
}

void showStartFailure(std::string_view message, int /*argc*/, char** /*argv*/) {
    // A GUI program has no console: the box is the message.
    MessageBoxW(nullptr, toWide(message).c_str(), toWide(kStartFailureTitle).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace jdsm
