// The exit-under-load cases (ExitUnderLoad.h) on the Qt window. Its driver plays the user on the window
// thread, from timers that fire once the message loop runs.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>

#include "app/Monitor.h"
#include "app/MonitorApp.h"
#include "app/tests/ExitUnderLoad.h"
#include "app/tests/QtApplication.h"

namespace jdsm::test::exit_under_load {
namespace {

using namespace std::chrono_literals;

class QtLoadDriver {
  public:
    void setUp() { application(); }

    // The two-second bound on exit holds for the program as built; ThreadSanitizer runs TLS handshakes
    // many times slower, and a handshake under way finishes before its transfer notices the stop, so
    // there the program's own wait for its workers is stretched to match.
#if defined(__SANITIZE_THREAD__)
    std::chrono::milliseconds exitGrace = 4s;
    std::chrono::milliseconds exitBound = 5s;
#else
    std::chrono::milliseconds exitGrace = MonitorOptions{}.exitGrace;
    std::chrono::milliseconds exitBound = 2s;
#endif

    std::function<void(QtMainWindow&)> startThenCloseWhen(Monitor&, std::function<bool()> stuck) {
        stuck_ = std::move(stuck);
        return [this](QtMainWindow& window) {
            QTimer::singleShot(0, window.widget(), [&window] {
                QTest::mouseClick(window.widget()->findChild<QPushButton*>(QStringLiteral("按钮1")),
                                  Qt::LeftButton);
            });
            auto* poll = new QTimer(window.widget());
            QObject::connect(poll, &QTimer::timeout, [this, &window, poll] {
                if (!stuck_()) return;
                poll->stop();
                closing_.store(true);
                closedAt_ = Clock::now();
                window.widget()->close();
            });
            poll->start(10);
        };
    }
    // The window thread closes the window itself: it has taken the close as the call is made.
    bool closing(const Monitor&) const {
        return closing_.load();
    }
    void finish() {}
    Clock::time_point closedAt() const {
        return closedAt_;
    }
    // From the close to the run's return: the window is gone and every check has ended by then.
    Clock::duration exitTook(Clock::time_point returned) const {
        return returned - closedAt_;
    }

  private:
    std::function<bool()> stuck_;
    std::atomic<bool> closing_{false};
    Clock::time_point closedAt_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ExitUnderLoad, QtLoadDriver);

}  // namespace jdsm::test::exit_under_load
