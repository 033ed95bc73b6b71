#include "app/Program.h"

#include <utility>

namespace jdsm {

int runMonitorProgram(const ProgramParts& parts, int argc, char** argv) {
    std::shared_ptr<RequestEngine> requests = parts.makeRequests();
    if (!requests) {
        // Every check goes through the engine: without one the program could only ever fail quietly.
        parts.reportStartFailure(kNoRequestEngineMessage, argc, argv);
        return kStartFailureExitCode;
    }
    Monitor monitor({
        .requests = std::move(requests),
        .opener = parts.makeOpener(),
        .endpoints = parts.endpoints(),
        .clock = {},
    });
    return parts.run(monitor, argc, argv);
}

}  // namespace jdsm
