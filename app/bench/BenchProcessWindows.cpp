// The benchmark's process readings on Windows, from KERNEL32 alone: GetProcessTimes and
// GetThreadTimes, K32GetProcessMemoryInfo (the working set) and a Toolhelp snapshot for the threads.

#include <windows.h>

// The K32 names, which KERNEL32 exports itself, rather than PSAPI.DLL's.
#define PSAPI_VERSION 2
#include <psapi.h>
#include <tlhelp32.h>

#include "app/bench/BenchProcess.h"

namespace jdsm::bench {

namespace {

// A FILETIME of a duration, in 100 ns units, as seconds.
double filetimeSeconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 1e7;
}

// This process's threads: the snapshot lists every thread of the system, each with its process.
int threadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD self = GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace

ProcessReading readProcess() {
    ProcessReading r;
    r.threads = threadCount();
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
        r.rssMb = static_cast<double>(memory.WorkingSetSize) / (1024.0 * 1024.0);
    return r;
}

double peakRssMb() {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) return 0;
    return static_cast<double>(memory.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

double cpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return filetimeSeconds(kernel) + filetimeSeconds(user);
}

double threadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    return filetimeSeconds(kernel) + filetimeSeconds(user);
}

}  // namespace jdsm::bench
