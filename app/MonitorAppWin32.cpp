#include "app/MonitorAppWin32.h"

#include <cstdlib>

namespace jdsm {

MonitorRun runMonitor(Monitor& monitor, const MonitorOptions& options) {
    MonitorRun run;
    run.window = std::make_unique<Win32MainWindow>(
        Win32MainWindow::Events{[&monitor] { monitor.onWindowCreated(); },
                                [&monitor] { monitor.onToggleClicked(); },
                                [&monitor] { monitor.onProvinceSelected(); }},
        options.logLineCap);
    monitor.attachWindow(run.window.get());
    run.window->createAndShow();
    if (options.shown) options.shown(*run.window);
    run.exitCode = run.window->runMessageLoop();

    // Closing the window ends the loop, the timer and the workers before anything they use goes.
    run.window->detach();
    run.allStopped = monitor.stop(std::chrono::steady_clock::now() + options.exitGrace);
    if (run.allStopped) monitor.attachWindow(nullptr);
    return run;
}

int runProgram(Monitor& monitor, int /*argc*/, char** /*argv*/) {
    MonitorRun run = runMonitor(monitor);
    monitor.releaseGlobals();
    if (!run.allStopped) {
        // A check is still blocked (in a request, say). Ending without running destructors keeps
        // everything it may reach alive until the process is gone, and the program still ends at once.
        // (_Exit rather than quick_exit, which the C runtime the program links against lacks; no
        // at_quick_exit handler is registered, so the two end the process alike.)
        std::_Exit(run.exitCode);
    }
    return run.exitCode;
}

}  // namespace jdsm
