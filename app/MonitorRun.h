#pragma once
// The monitor run in a platform's main window, the same on every platform: the window is made on the
// calling thread (which becomes the window thread), wired to the monitor's handlers and shown; its
// message loop runs until the user closes it; then monitoring stops before anything the checks use
// goes. The program (MonitorApp.h) names the platform's window here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/Monitor.h"
#include "app/WindowCore.h"

namespace jdsm {

template <typename Window>
struct MonitorOptionsFor {
    int32_t logLineCap = WindowCore::kDefaultLogLineCap;
    // How long exit waits for loops, workers and the timer callback before giving up on them.
    std::chrono::milliseconds exitGrace{1500};
    // Called once the window is shown, before the message loop (tests drive the window from here).
    std::function<void(Window&)> shown;
};

template <typename Window>
struct MonitorRunOf {
    int exitCode = 0;
    // False when some worker was still running at the deadline. Everything it may reach (the monitor,
    // `window`) must then stay alive: the program ends without destroying anything.
    bool allStopped = true;
    std::unique_ptr<Window> window;  // detached: its widgets are gone
};

template <typename Window>
MonitorRunOf<Window> runMonitorIn(Monitor& monitor, const MonitorOptionsFor<Window>& options) {
    MonitorRunOf<Window> run;
    run.window = std::make_unique<Window>(
        typename Window::Events{
            [&monitor] { monitor.onWindowCreated(); }, [&monitor] { monitor.onToggleClicked(); },
            [&monitor] { monitor.onProvinceSelected(); }, [&monitor] { monitor.onIntervalSelected(); },
            [&monitor](const Text& productId) { monitor.onProductActivated(productId); }},
        options.logLineCap);
    run.window->onSavedValueChanged([&monitor] { monitor.onSavedValueChanged(); });
    monitor.attachWindow(run.window.get());
    run.window->createAndShow();
    if (options.shown) options.shown(*run.window);
    run.exitCode = run.window->runMessageLoop();

    // Closing the window ends the loop, the timer and the workers before anything they use goes.
    run.window->detach();
    run.allStopped = monitor.stop(std::chrono::steady_clock::now() + options.exitGrace);
    if (run.allStopped) monitor.attachWindow(nullptr);
    return run;
}

// The end of the program after a run: the globals are released and the exit code returned. When a check
// outlived exit's grace (blocked in a request, say), the process ends here at once, without destroying
// anything such a check may still reach and without the C runtime's teardown under it.
int endProgram(Monitor& monitor, bool allStopped, int exitCode);

}  // namespace jdsm
