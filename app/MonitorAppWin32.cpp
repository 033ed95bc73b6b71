#include "app/MonitorAppWin32.h"

#include <objbase.h>

#include <cstdlib>
#include <string>

#include "app/Program.h"

namespace jdsm {

MonitorRun runMonitor(Monitor& monitor, const MonitorOptions& options) {
    // Links go to the shell from this thread (Monitor::openInBrowser), and the shell's handlers expect
    // COM in a single-threaded apartment there, without the OLE1 DDE that would otherwise be set up.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    MonitorRun run;
    run.window = std::make_unique<Win32MainWindow>(
        Win32MainWindow::Events{[&monitor] { monitor.onWindowCreated(); },
                                [&monitor] { monitor.onToggleClicked(); },
                                [&monitor] { monitor.onProvinceSelected(); }},
        options.logLineCap);
    monitor.attachWindow(run.window.get());
    run.window->createAndShow();
    if (options.shown) options.shown(*run.window);
    run.exitCode = run.window->runMessageLoop();

    // Closing the window ends the loop, the timer and the workers before anything they use goes.
    run.window->detach();
    run.allStopped = monitor.stop(std::chrono::steady_clock::now() + options.exitGrace);
    if (run.allStopped) monitor.attachWindow(nullptr);
    // The window is detached: nothing posted from now on runs.
    if (SUCCEEDED(com)) CoUninitialize();
    return run;
}

int runProgram(Monitor& monitor, int argc, char** argv) {
    return runProgram(monitor, argc, argv, MonitorOptions{});
}

int runProgram(Monitor& monitor, int /*argc*/, char** /*argv*/, const MonitorOptions& options) {
    MonitorRun run = runMonitor(monitor, options);
    monitor.releaseGlobals();
    if (!run.allStopped) {
        // A check is still blocked (in a request, say). Ending without running destructors keeps
        // everything it may reach alive until the process is gone, and the program still ends at once.
        // (_Exit rather than quick_exit, which the C runtime the program links against lacks; no
        // at_quick_exit handler is registered, so the two end the process alike.)
        std::_Exit(run.exitCode);
    }
    return run.exitCode;
}

void showStartFailure(std::string_view message, int /*argc*/, char** /*argv*/) {
    const auto wide = [](std::string_view utf8) {
        std::wstring out;
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        if (n <= 0) return out;
        out.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
        return out;
    };
    // A GUI program has no console: the box is the message.
    MessageBoxW(nullptr, wide(message).c_str(), wide(kStartFailureTitle).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace jdsm
