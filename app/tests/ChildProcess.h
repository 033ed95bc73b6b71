#pragma once
// A test that runs its own binary again as a child process: the child is the program (or a part of
// it) when started with a flag, the parent runs it and reads what it printed. Running the child is
// the platform's (ChildProcessLinux.cpp, ChildProcessWindows.cpp); running the program in it is the
// same everywhere.

#include <string>
#include <string_view>

#include "app/MonitorApp.h"
#include "app/Program.h"

namespace jdsm::test {

// What a child process printed, and how it ended.
struct ChildRun {
    int status = -1;
    std::string output;
};

// Runs this binary again with the one argument `flag`, its standard error going where its standard
// output goes, and waits for it to end. A child ended by a signal has the status 128 + the signal.
ChildRun runChild(std::string_view flag);

// The program as its main runs it, with the platform's parts: `prepare(monitor, options)` fills in the
// run's options and returns what to do once the run has returned, given its exit code.
template <typename Prepare>
int runPreparedProgram(int argc, char** argv, Prepare prepare) {
    ProgramParts parts = platformProgramParts();
    parts.run = [&](Monitor& monitor, int count, char** arguments) {
        MonitorOptions options;
        auto after = prepare(monitor, options);
        const int code = runProgram(monitor, count, arguments, options);
        after(code);
        return code;
    };
    return runMonitorProgram(parts, argc, argv);
}

}  // namespace jdsm::test
