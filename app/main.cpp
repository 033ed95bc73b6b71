// The composition root: the monitor built from this platform's adapters (the request engine, the
// browser hand-off, the window system) and the deployment's endpoints.
#include "app/Monitor.h"
#include "app/MonitorApp.h"

int main(int argc, char** argv) {
    jdsm::Monitor monitor({
        .requests = jdsm::makePlatformRequestEngine(),
        .opener = jdsm::makeDesktopUrlOpener(),
        .endpoints = jdsm::Endpoints::fromEnvironment(),
        .clock = {},
    });
    return jdsm::runProgram(monitor, argc, argv);
}
