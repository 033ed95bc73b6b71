#pragma once
// The program on this platform's window system, chosen by the build: MonitorAppQt.cpp on Linux,
// MonitorAppWin32.cpp on Windows. Each adapter's header (MonitorAppQt.h, MonitorAppWin32.h) adds the
// pieces its tests drive.

#include <string_view>

#include "app/Monitor.h"
#include "app/Program.h"

namespace jdsm {

// The whole program: makes the application, runs the monitor in its window, and returns the exit
// code once every loop and worker thread has been joined (the engine's and the timer's go with the
// monitor and its globals). When a check outlived exit's grace, the process ends at once without
// destroying anything such a check may still reach, and without the C runtime's teardown.
int runProgram(Monitor& monitor, int argc, char** argv);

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
