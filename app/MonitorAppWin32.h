#pragma once
// The program around the Win32 window: creates the main window on the current thread, wires its events
// to the monitor's handlers, runs the message loop and stops monitoring before returning.

#include "app/Monitor.h"
#include "app/MonitorApp.h"
#include "app/MonitorRun.h"
#include "app/Win32MainWindow.h"

namespace jdsm {

using MonitorOptions = MonitorOptionsFor<Win32MainWindow>;
using MonitorRun = MonitorRunOf<Win32MainWindow>;

// The calling thread becomes the window thread.
inline MonitorRun runMonitor(Monitor& monitor, const MonitorOptions& options = {}) {
    return runMonitorIn(monitor, options);
}

// runProgram with options (tests drive the program through `shown`).
int runProgram(Monitor& monitor, int argc, char** argv, const MonitorOptions& options);

}  // namespace jdsm
