// The benchmark's process readings on Linux: /proc/self/stat, getrusage and the thread CPU clock.

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "app/bench/BenchProcess.h"

namespace jdsm::bench {

// One read of /proc/self/stat: far cheaper than parsing the status file.
ProcessReading readProcess() {
    ProcessReading r;
    char buffer[1024];
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return r;
    buffer[n] = '\0';
    // The fields after the command's closing parenthesis start with the third, the state.
    const char* fields = std::strrchr(buffer, ')');
    if (!fields) return r;
    std::istringstream in(fields + 1);
    std::string field;
    for (int number = 3; in >> field; ++number) {
        if (number == 20) r.threads = std::atoi(field.c_str());
        if (number == 24) {
            r.rssMb =
                std::atof(field.c_str()) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
            break;
        }
    }
    return r;
}

double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace jdsm::bench
