// The program: the monitor built from this platform's adapters (the request engine, the browser
// hand-off, the window system) and the deployment's endpoints.
#include "app/MonitorApp.h"

int main(int argc, char** argv) {
    return jdsm::runMonitorProgram(jdsm::platformProgramParts(), argc, argv);
}
