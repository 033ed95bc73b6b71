#include "app/MonitorAppQt.h"

#include <QApplication>
#include <cstdlib>

namespace jdsm {

MonitorRun runMonitor(Monitor& monitor, const MonitorOptions& options) {
    MonitorRun run;
    run.window =
        std::make_unique<QtMainWindow>(QtMainWindow::Events{[&monitor] { monitor.onWindowCreated(); },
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

int runProgram(Monitor& monitor, int argc, char** argv) {
    QApplication application(argc, argv);
    MonitorRun run = runMonitor(monitor);
    monitor.releaseGlobals();
    if (!run.allStopped) {
        // A check is still blocked (in a request, say). Ending without running destructors keeps
        // everything it may reach alive until the process is gone, and the program still ends at once.
        std::quick_exit(run.exitCode);
    }
    return run.exitCode;
}

}  // namespace jdsm
