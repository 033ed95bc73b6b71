/*
 * Runs this test binary again through the shell with the given flag, collects its standard output
 * and error together, and reports how the child ended.
 */
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "app/tests/ChildProcess.h"

namespace jdsm::test {

ChildRun runChild(std::string_view flag) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ChildRun run;
    FILE* child = ::popen(("'" + self + "' " + std::string(flag) + " 2>&1").c_str(), "r");
    if (!child) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        run.output.append(buffer, n);
    const int status = ::pclose(child);
    // A child killed by a signal reports 128 plus that signal, e.g. 137 for signal 9.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace jdsm::test
