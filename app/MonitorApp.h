#pragma once
// The program on this platform's window system, chosen by the build: MonitorAppQt.cpp with the Qt
// window on Linux, MonitorAppWin32.cpp with the Win32 window on Windows (app/PlatformWindow.h names the
// window).

#include <string_view>

#include "app/Monitor.h"
#include "app/MonitorRun.h"
#include "app/PlatformWindow.h"
#include "app/Program.h"

namespace jdsm {

using MonitorOptions = MonitorOptionsFor<PlatformWindow>;
using MonitorRun = MonitorRunOf<PlatformWindow>;

// The monitor in the platform's main window. The calling thread becomes the window thread; with the Qt
// window it must hold the QApplication.
inline MonitorRun runMonitor(Monitor& monitor, const MonitorOptions& options = {}) {
    return runMonitorIn(monitor, options);
}

// The whole program: makes the application, runs the monitor in its window, and returns the exit
// code once every loop and worker thread has been joined (the engine's and the timer's go with the
// monitor and its globals). When a check outlived exit's grace, the process ends at once without
// destroying anything such a check may still reach, and without the C runtime's teardown. Tests drive
// the program through `options.shown`.
int runProgram(Monitor& monitor, int argc, char** argv, const MonitorOptions& options = {});

// Tells the user that the program cannot start, and why (`message` in UTF-8): on standard error and in
// a message box (Linux), in a message box (Windows). Returns once the user has closed the box.
void showStartFailure(std::string_view message, int argc, char** argv);

// The program's parts on this platform: its request engine, the desktop's browser, the endpoints the
// environment names, and its window. Tests that run the program take these and change one.
inline ProgramParts platformProgramParts() {
    return {
        .makeRequests = [] { return makePlatformRequestEngine(); },
        .makeOpener = makeDesktopUrlOpener,
        .endpoints = Endpoints::fromEnvironment,
        .makeStateFile = makeUserStateFile,
        .reportStartFailure = showStartFailure,
        .run = [](Monitor& monitor, int argc, char** argv) { return runProgram(monitor, argc, argv); },
    };
}

}  // namespace jdsm
