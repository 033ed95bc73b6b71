// The benchmark's window on Windows: the Win32 window (under Wine, on Xvfb). The longest event is
// timed around each message the window's loop dispatches; the stall probe and the benchmark's own
// moments are thread timers of the window thread, whose WM_TIMER the same loop dispatches. WM_TIMER
// comes only when nothing else waits in the thread's queue, so a stall here is how long the thread
// did not get to the bottom of its queue: a run of short messages counts as one stall, as a user's
// click behind them would wait for them all.
//
// The end readings are taken as the window is asked to close, and the window thread's figures stop
// there too: without a window manager, Wine takes about 2 s to destroy a shown window (it waits for a
// manager to answer), which is neither the monitor's time nor its work.

#include <windows.h>

#include <algorithm>

#include "app/MonitorAppWin32.h"
#include "app/bench/BenchProcess.h"
#include "app/bench/BenchWindow.h"

namespace jdsm::bench {

namespace {

using Clock = std::chrono::steady_clock;

// What the timer procedures reach: thread timers carry no context of their own. Window thread only.
struct Run {
    const WindowScript* script = nullptr;
    Win32MainWindow* window = nullptr;
    UINT_PTR probeTimer = 0, pauseTimer = 0, drainTimer = 0;
    bool closing = false;  // the end readings are taken; the figures stay as they are

    Clock::duration longestEvent{};
    Clock::time_point lastTick;
    double threadCpuAtTick = 0;
    long long stallMaxMs = 0;
    long long stallGapMs = 0;  // the time between the two ticks around the longest stall
    double stallBusyMs = 0;    // how much of that time the window thread spent running
};
Run* gRun = nullptr;

// The window thread's largest stall: the longest gap between ticks of the probe, less its period.
void CALLBACK onProbe(HWND, UINT, UINT_PTR, DWORD) {
    Run& r = *gRun;
    const auto now = Clock::now();
    const long long gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - r.lastTick).count();
    r.lastTick = now;
    const double cpu = threadCpuSeconds();
    if (gap - r.script->probeMs > r.stallMaxMs) {
        r.stallMaxMs = gap - r.script->probeMs;
        r.stallGapMs = gap;
        r.stallBusyMs = (cpu - r.threadCpuAtTick) * 1000.0;
    }
    r.threadCpuAtTick = cpu;
}

void CALLBACK onDrain(HWND, UINT, UINT_PTR, DWORD) {
    Run& r = *gRun;
    if (r.closing || !r.script->drained()) return;
    KillTimer(nullptr, r.drainTimer);
    if (r.probeTimer) KillTimer(nullptr, r.probeTimer);
    r.script->ended();
    r.closing = true;
    PostMessageW(r.window->handle(Control::MainWindow), WM_CLOSE, 0, 0);
}

void CALLBACK onPause(HWND, UINT, UINT_PTR, DWORD) {
    Run& r = *gRun;
    KillTimer(nullptr, r.pauseTimer);
    r.script->pause();
    r.drainTimer = SetTimer(nullptr, 0, 10, onDrain);
}

}  // namespace

WindowFigures runWindow(Monitor& monitor, const WindowScript& script, int, char**) {
    Run r;
    r.script = &script;
    gRun = &r;

    MonitorOptions options;
    options.shown = [&r, &script](Win32MainWindow& window) {
        r.window = &window;
        script.shown(window);

        window.setDispatchObserver([&r](Clock::duration took) {
            if (!r.closing) r.longestEvent = std::max(r.longestEvent, took);
        });
        r.threadCpuAtTick = threadCpuSeconds();
        r.lastTick = Clock::now();
        if (script.probeMs > 0)
            r.probeTimer = SetTimer(nullptr, 0, static_cast<UINT>(script.probeMs), onProbe);
        r.longestEvent = {};
        r.pauseTimer = SetTimer(nullptr, 0, static_cast<UINT>(script.pauseAt.count()), onPause);
    };

    MonitorRun run = runMonitor(monitor, options);
    if (!r.closing) script.ended();  // the window ended some other way (or never showed)

    WindowFigures figures;
    figures.longestEventMs = std::chrono::duration<double, std::milli>(r.longestEvent).count();
    figures.stallMaxMs = r.stallMaxMs;
    figures.stallGapMs = r.stallGapMs;
    figures.stallBusyMs = r.stallBusyMs;
    figures.allStopped = run.allStopped;
    // A worker that outlived exit may still reach the window: it stays.
    if (!run.allStopped) (void)run.window.release();
    gRun = nullptr;
    return figures;
}

}  // namespace jdsm::bench
