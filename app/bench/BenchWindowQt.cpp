// The benchmark's window on Linux: the Qt window, offscreen. The longest event is timed around each
// outermost dispatch of the application; the stall probe is a precise QTimer on the window thread.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/MonitorApp.h"
#include "app/bench/BenchProcess.h"
#include "app/bench/BenchWindow.h"

namespace jdsm::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The longest an event kept the window thread from the next one: a click that arrived meanwhile waited
// that long. Measured around each outermost dispatch, on the window thread only.
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const auto began = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        longestEvent_ = std::max(longestEvent_, Clock::now() - began);
        return handled;
    }
    double longestEventMs() const { return std::chrono::duration<double, std::milli>(longestEvent_).count(); }
    void resetLongestEvent() { longestEvent_ = {}; }

  private:
    int depth_ = 0;
    Clock::duration longestEvent_{};
};

}  // namespace

WindowFigures runWindow(Monitor& monitor, const WindowScript& script, int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Left to the end of the process when a worker outlived exit, as everything it may reach is.
    auto* application = new TimedApplication(argc, argv);
    WindowFigures figures;

    // The window thread's largest stall: the longest gap between ticks of the probe, less its period.
    const int probeMs = script.probeMs;
    QElapsedTimer sinceTick;
    qint64 stallMaxMs = 0;
    qint64 stallGapMs = 0;   // the time between the two ticks around the longest stall
    double stallBusyMs = 0;  // how much of that time the window thread spent running
    double threadCpuAtTick = 0;
    auto ticker = std::make_unique<QTimer>();

    MonitorOptions options;
    options.shown = [&](QtMainWindow& window) {
        script.shown(window);

        ticker->setTimerType(Qt::PreciseTimer);
        ticker->setInterval(probeMs);
        QObject::connect(ticker.get(), &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            const double cpu = threadCpuSeconds();
            if (gap - probeMs > stallMaxMs) {
                stallMaxMs = gap - probeMs;
                stallGapMs = gap;
                stallBusyMs = (cpu - threadCpuAtTick) * 1000.0;
            }
            threadCpuAtTick = cpu;
        });
        threadCpuAtTick = threadCpuSeconds();
        sinceTick.start();
        if (probeMs > 0) ticker->start();
        application->resetLongestEvent();
        QTimer::singleShot(script.pauseAt, [&window, &script] {
            script.pause();
            auto* drain = new QTimer(window.widget());
            QObject::connect(drain, &QTimer::timeout, [&window, &script, drain] {
                if (!script.drained()) return;
                drain->stop();
                window.widget()->close();
            });
            drain->start(10);
        });
    };

    MonitorRun run = runMonitor(monitor, options);
    script.ended();
    figures.longestEventMs = application->longestEventMs();
    figures.stallMaxMs = stallMaxMs;
    figures.stallGapMs = stallGapMs;
    figures.stallBusyMs = stallBusyMs;
    figures.allStopped = run.allStopped;
    if (run.allStopped) {
        ticker.reset();
        run.window.reset();
        delete application;
    } else {
        (void)run.window.release();
    }
    return figures;
}

}  // namespace jdsm::bench
