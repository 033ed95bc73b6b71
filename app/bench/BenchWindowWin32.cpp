// The benchmark's window on Windows: the Win32 window (under Wine, on Xvfb). The longest event is
// timed around each message the window's loop dispatches. The stall probe is a thread timer of the
// window thread; WM_TIMER comes only when nothing else waits in the thread's queue, so a stall here
// is how long the thread did not get to the bottom of its queue: a run of short messages counts as one
// stall, as a click behind them would wait for them all. The bench's own moments (the pause, the
// drain checks) must not wait that long, or a busy window would stretch the run and let another pass
// start before the pause: a clock thread sends them to the main window (SendNotifyMessage, without
// waiting), which the bench subclasses to take them. The window thread takes a sent message before
// anything posted, as soon as the message it is handling is done, as Qt runs a due timer between
// events.
//
// The end readings are taken as the window is asked to close, and the window thread's figures stop
// there too: without a window manager, Wine takes about 2 s to destroy a shown window (it waits for a
// manager to answer), which is neither the monitor's time nor its work.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/MonitorApp.h"
#include "app/bench/BenchProcess.h"
#include "app/bench/BenchWindow.h"

namespace jdsm::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr UINT kPauseMessage = WM_APP + 0x20;
constexpr UINT kDrainMessage = WM_APP + 0x21;

// What the window procedure and the probe reach: neither carries a context of its own. Window thread
// only, but for the clock's fields.
struct Run {
    const WindowScript* script = nullptr;
    HWND main = nullptr;
    WNDPROC windowProc = nullptr;  // the window's own procedure, under the bench's
    UINT_PTR probeTimer = 0;
    bool closing = false;  // the end readings are taken; the figures stay as they are

    Clock::duration longestEvent{};
    Clock::time_point lastTick;
    double threadCpuAtTick = 0;
    long long stallMaxMs = 0;
    long long stallGapMs = 0;  // the time between the two ticks around the longest stall
    double stallBusyMs = 0;    // how much of that time the window thread spent running

    // The clock thread: sends the pause at its moment, then a drain check every 10 ms (one at a time).
    std::thread clock;
    std::mutex clockLock;
    std::condition_variable clockWake;
    bool clockStop = false;              // under clockLock
    std::atomic<bool> drainSent{false};  // a drain check waits to be taken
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

void stopClock(Run& r) {
    {
        std::lock_guard lock(r.clockLock);
        r.clockStop = true;
    }
    r.clockWake.notify_all();
}

void onDrainCheck(Run& r) {
    r.drainSent.store(false);
    if (r.closing || !r.script->drained()) return;
    stopClock(r);
    if (r.probeTimer) KillTimer(nullptr, r.probeTimer);
    r.script->ended();
    r.closing = true;
    PostMessageW(r.main, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK benchWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Run& r = *gRun;
    if (message == kPauseMessage) {
        r.script->pause();
        return 0;
    }
    if (message == kDrainMessage) {
        onDrainCheck(r);
        return 0;
    }
    return CallWindowProcW(r.windowProc, hwnd, message, wParam, lParam);
}

void runClock(Run& r, Clock::time_point pauseAt) {
    std::unique_lock lock(r.clockLock);
    if (r.clockWake.wait_until(lock, pauseAt, [&r] { return r.clockStop; })) return;
    SendNotifyMessageW(r.main, kPauseMessage, 0, 0);
    while (!r.clockWake.wait_for(lock, 10ms, [&r] { return r.clockStop; })) {
        if (!r.drainSent.exchange(true)) SendNotifyMessageW(r.main, kDrainMessage, 0, 0);
    }
}

}  // namespace

WindowFigures runWindow(Monitor& monitor, const WindowScript& script, int, char**) {
    Run r;
    r.script = &script;
    gRun = &r;

    MonitorOptions options;
    options.shown = [&r, &script](Win32MainWindow& window) {
        r.main = window.handle(Control::MainWindow);
        script.shown(window);

        window.setDispatchObserver([&r](Clock::duration took) {
            if (!r.closing) r.longestEvent = std::max(r.longestEvent, took);
        });
        r.threadCpuAtTick = threadCpuSeconds();
        r.lastTick = Clock::now();
        if (script.probeMs > 0)
            r.probeTimer = SetTimer(nullptr, 0, static_cast<UINT>(script.probeMs), onProbe);
        r.longestEvent = {};
        if (r.main) {
            r.windowProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(r.main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(benchWindowProc)));
            r.clock = std::thread(runClock, std::ref(r), Clock::now() + script.pauseAt);
        }
    };

    MonitorRun run = runMonitor(monitor, options);
    stopClock(r);
    if (r.clock.joinable()) r.clock.join();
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
