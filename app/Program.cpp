#include "app/Program.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace jdsm {

int runMonitorProgram(const ProgramParts& parts, int argc, char** argv) {
    std::shared_ptr<RequestEngine> requests = parts.makeRequests();
    if (!requests) {
        // Every check goes through the engine: without one the program could only ever fail quietly.
        parts.reportStartFailure(kNoRequestEngineMessage, argc, argv);
        return kStartFailureExitCode;
    }
    const char* noSavedState = std::getenv(kNoSavedStateVariable);
    const bool remember = parts.makeStateFile && !(noSavedState && std::string_view(noSavedState) == "1");
    Monitor monitor({
        .requests = std::move(requests),
        .opener = parts.makeOpener(),
        .endpoints = parts.endpoints(),
        .clock = {},
        .stateFile = remember ? parts.makeStateFile() : nullptr,
    });
    return parts.run(monitor, argc, argv);
}

}  // namespace jdsm
