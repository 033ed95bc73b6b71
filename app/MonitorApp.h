#pragma once
// The program on this platform's window system, chosen by the build: MonitorAppQt.cpp on Linux,
// MonitorAppWin32.cpp on Windows. Each adapter's header (MonitorAppQt.h, MonitorAppWin32.h) adds the
// pieces its tests drive.

#include "app/Monitor.h"

namespace jdsm {

// The whole program: makes the application, runs the monitor in its window, and returns the exit
// code. When a check outlived exit's grace, the process ends at once without destroying anything such
// a check may still reach.
int runProgram(Monitor& monitor, int argc, char** argv);

}  // namespace jdsm
