#pragma once
// The program around the Win32 window: creates the main window on the current thread, wires its events
// to the monitor's handlers, runs the message loop and stops monitoring before returning.

#include <chrono>
#include <functional>
#include <memory>

#include "app/Monitor.h"
#include "app/MonitorApp.h"
#include "app/Win32MainWindow.h"

namespace jdsm {

struct MonitorOptions {
    int32_t logLineCap = Win32MainWindow::kDefaultLogLineCap;
    // How long exit waits for loops, workers and the timer callback before giving up on them.
    std::chrono::milliseconds exitGrace{1500};
    // Called once the window is shown, before the message loop (tests start their driving thread here).
    std::function<void(Win32MainWindow&)> shown;
};

struct MonitorRun {
    int exitCode = 0;
    // False when some worker was still running at the deadline. Everything it may reach (the monitor,
    // `window`) must then stay alive: the program ends without destroying anything.
    bool allStopped = true;
    std::unique_ptr<Win32MainWindow> window;  // detached: its controls are gone
};

// The calling thread becomes the window thread.
MonitorRun runMonitor(Monitor& monitor, const MonitorOptions& options = {});

// runProgram with options (tests drive the program through `shown`).
int runProgram(Monitor& monitor, int argc, char** argv, const MonitorOptions& options);

}  // namespace jdsm
