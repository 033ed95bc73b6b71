#pragma once
// The program around the Qt window: creates the main window on the current QApplication, wires its
// events to the monitor's handlers, runs the message loop and stops monitoring before returning.

#include "app/Monitor.h"
#include "app/MonitorApp.h"
#include "app/MonitorRun.h"
#include "app/QtMainWindow.h"

namespace jdsm {

using MonitorOptions = MonitorOptionsFor<QtMainWindow>;
using MonitorRun = MonitorRunOf<QtMainWindow>;

// Expects a QApplication to exist on this thread.
inline MonitorRun runMonitor(Monitor& monitor, const MonitorOptions& options = {}) {
    return runMonitorIn(monitor, options);
}

// runProgram with options (tests drive the program through `shown`).
int runProgram(Monitor& monitor, int argc, char** argv, const MonitorOptions& options);

}  // namespace jdsm
