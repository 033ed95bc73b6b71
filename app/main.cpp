// The program: the monitor built from this platform's adapters (the request engine, the browser
// hand-off, the window system) and the deployment's endpoints.
#include "app/MonitorApp.h"
#include "app/Program.h"

int main(int argc, char** argv) {
    return jdsm::runMonitorProgram(
        {
            .makeRequests = [] { return jdsm::makePlatformRequestEngine(); },
            .makeOpener = jdsm::makeDesktopUrlOpener,
            .endpoints = jdsm::Endpoints::fromEnvironment,
            .reportStartFailure = jdsm::showStartFailure,
            .run = [](jdsm::Monitor& monitor, int count,
                      char** arguments) { return jdsm::runProgram(monitor, count, arguments); },
        },
        argc, argv);
}
