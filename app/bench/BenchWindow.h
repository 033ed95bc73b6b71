#pragma once
// The monitor's window and its event loop under the benchmark, one adapter per platform:
// BenchWindowQt.cpp (the Qt window, offscreen) and BenchWindowWin32.cpp (the Win32 window). Both
// measure the window thread's longest event and, with a probe timer on that thread, its longest stall.

#include <chrono>
#include <functional>

#include "app/Monitor.h"
#include "app/WindowOps.h"

namespace jdsm::bench {

// What the core asks of the run; every call comes on the window thread.
struct WindowScript {
    int probeMs = 25;                   // the stall probe's period; 0: no probe
    std::chrono::milliseconds pauseAt;  // after shown(): when to pause monitoring
    // The window is shown: lists the products, starts monitoring and the bench's threads.
    std::function<void(WindowOps&)> shown;
    // Pauses monitoring, once, at pauseAt.
    std::function<void()> pause;
    // Asked every 10 ms after the pause: true once the checks have drained (or waited long enough);
    // the window then closes.
    std::function<bool()> drained;
    // Takes the end readings: on Linux once the run has returned, on Windows as the window is about
    // to close (destroying a shown window takes Wine about 2 s without a window manager, which is no
    // part of the monitor's run).
    std::function<void()> ended;
};

struct WindowFigures {
    double longestEventMs = 0;  // the longest single event (message) the window thread handled
    long long stallMaxMs = 0;   // how late the probe's tick came at worst
    long long stallGapMs = 0;   // the time between the two ticks around that stall
    double stallBusyMs = 0;     // how much of that time the window thread spent running
    // False when some worker was still running when exit gave up: everything it may reach must then
    // stay alive, and the process ends without destroying anything.
    bool allStopped = true;
};

// Runs the monitor in the platform's window until the script closes it.
WindowFigures runWindow(Monitor& monitor, const WindowScript& script, int argc, char** argv);

}  // namespace jdsm::bench
