#pragma once
// Readings of this process for the benchmark, one adapter per platform: BenchProcessLinux.cpp (/proc
// and getrusage), BenchProcessWindows.cpp (the process and thread APIs of KERNEL32).

namespace jdsm::bench {

struct ProcessReading {
    int threads = 0;
    double rssMb = 0;  // resident set (Linux), working set (Windows)
};

// Cheap enough to take ten times a second.
ProcessReading readProcess();
// The most the resident set (Linux) or working set (Windows) has been since the process started, in MB.
double peakRssMb();
// The CPU time (user and system) of the whole process so far.
double cpuSeconds();
// The calling thread's CPU time so far.
double threadCpuSeconds();

}  // namespace jdsm::bench
