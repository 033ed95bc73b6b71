#include "app/MonitorRun.h"

#include <cstdlib>

namespace jdsm {

int endProgram(Monitor& monitor, bool allStopped, int exitCode) {
    monitor.releaseGlobals();
    // _Exit rather than quick_exit, which the Windows C runtime lacks; no at_quick_exit handler is
    // registered, so the two end the process alike.
    if (!allStopped) std::_Exit(exitCode);
    return exitCode;
}

}  // namespace jdsm
