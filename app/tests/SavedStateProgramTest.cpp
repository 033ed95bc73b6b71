// What the user left in the window survives a restart of the real program, on the Qt window
// (offscreen): the cases of SavedStateProgram.h, and one that only this platform has.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

#include "app/tests/SavedStateProgram.h"
#include "app/tests/Waiting.h"

namespace jdsm::test::saved_state_program {
namespace {

// Finds a widget inside the window by the object name the program gives each Control. It returns
// null when no child has that name.
template <typename T>
T* control(QtMainWindow& window, Control which) {
    return window.widget()->findChild<T*>(QString::fromUtf8(controlObjectName(which)));
}

// Plays the user on the window thread, from timers that fire once the message loop runs.
struct QtStateDriver {
    // SetUp points this variable at the scratch folder, so the program keeps its settings in
    // scratch/jd-stock-monitor.
    static constexpr char kFolderVariable[] = "XDG_CONFIG_HOME";

    // singleShot with zero delay queues act until the message loop runs, so the user is played
    // only after the shown callback has returned. Nothing here starts a thread, so the returned
    // finisher does nothing.
    static std::function<void()> whenShown(MonitorOptions& options, std::function<void(QtMainWindow&)> act) {
        options.shown = [act](QtMainWindow& window) {
            // The timer is owned by the widget, so it cannot fire after the window is gone. That
            // is what makes capturing the window by reference hold.
            QTimer::singleShot(0, window.widget(), [act, &window] { act(window); });
        };
        return [] {};
    }

    static void use(QtMainWindow& window) {
        control<QPlainTextEdit>(window, Control::IdBox)
            ->setPlainText(QString::fromUtf8(std::string(kIds[0]) + "\n" + std::string(kIds[1])));
        auto* provinces = control<QComboBox>(window, Control::ProvinceBox);
        // Index 4 is the fifth province. Qt emits activated only for a user's pick, not for
        // setCurrentIndex, so it is emitted by hand to reach the program's handler as a real pick
        // would.
        provinces->setCurrentIndex(4);
        emit provinces->activated(4);
        // The box starts ticked, so one click leaves it unticked. The report then prints notify=0.
        control<QCheckBox>(window, Control::NotifyBox)->click();
        // geometry is the client area without the frame. 120,90 500x320 is chosen to differ from
        // kDefaultPlace, so a restored place cannot be mistaken for the default.
        window.widget()->setGeometry(120, 90, 500, 320);
    }

    static void closeWhen(QtMainWindow& window, std::function<bool()> done,
                          std::function<void(bool)> closing) {
        // The watch timer is parented to the widget and so is deleted with it. It polls every 20
        // ms.
        auto* watch = new QTimer(window.widget());
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        QObject::connect(watch, &QTimer::timeout, window.widget(), [&window, done, closing, watch, giveUp] {
            const bool held = done();
            // The timer keeps polling while the state is not yet saved and patience remains. Once
            // either ends, the window closes, and closing learns which of the two it was.
            if (!held && std::chrono::steady_clock::now() < giveUp) return;
            closing(held);
            watch->stop();
            window.widget()->close();
        });
        watch->start(20);
    }

    static Shown read(QtMainWindow& window) {
        QString ids = control<QPlainTextEdit>(window, Control::IdBox)->toPlainText();
        // Lines are joined with "|" so that the whole ID box fits on one line of the report.
        ids.replace(QLatin1Char('\n'), QStringLiteral("|"));
        const QRect place = window.widget()->geometry();
        return Shown{
            .ids = ids.toStdString(),
            .province = control<QComboBox>(window, Control::ProvinceBox)->currentText().toStdString(),
            .notify = control<QCheckBox>(window, Control::NotifyBox)->isChecked(),
            .place = QStringLiteral("%1,%2 %3x%4")
                         .arg(place.x())
                         .arg(place.y())
                         .arg(place.width())
                         .arg(place.height())
                         .toStdString(),
            .status = control<QLabel>(window, Control::StatusLine)->text().toStdString(),
        };
    }

    static void close(QtMainWindow& window) { window.widget()->close(); }

    static std::string runUntilThenKill(std::string_view flag, const std::string& argument,
                                        std::string_view cue) {
        // The child's standard output goes into this pipe. The parent reads it to see the cue.
        int out[2];
        if (pipe(out) != 0) return "(no pipe)";
        // Re-runs this same test binary through the Linux /proc link, so the child reaches
        // testMain's kill flag.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string flagText(flag);
        const pid_t child = fork();
        // In the child, standard output is moved onto the pipe and both pipe ends are closed
        // before exec. If exec fails, the child exits with 127.
        if (child == 0) {
            dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            execl(self.c_str(), self.c_str(), flagText.c_str(), argument.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        std::string said;
        char buffer[256];
        // Reading stops once the cue has appeared, or at end of file or an error. The child > 0
        // test skips reading entirely when fork failed.
        for (ssize_t n; child > 0 && said.find(cue) == std::string::npos &&
                        (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<size_t>(n));
        ::close(out[0]);
        if (child < 0) return "(no child)";
        // SIGKILL cannot be caught or handled. The child therefore dies between its two steps
        // without any cleanup, which is the case the calling test checks.
        kill(child, SIGKILL);
        int status = 0;
        // The child must have ended by exactly this signal, not by exiting on its own before the
        // kill.
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        return said;
    }
};

using QtSavedStateProgram = SavedStateProgram<QtStateDriver>;

// With the switch set, the report must show no IDs even though a valid state.json exists. The
// folder must still hold only that one unchanged file, with no aside copy or new save.
TEST_F(QtSavedStateProgram, WithSavedStateSwitchedOffNothingIsReadOrWritten) {
    SavedState state;
    state.ids = "100012345678";
    const std::string bytes = writeSavedState(state);
    put("state.json", bytes);
    EnvironmentVariable off(kNoSavedStateVariable, "1");
    const ChildRun run = runChild(kReportFlag);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(valueOf(run.output, "ids"), "");
    EXPECT_EQ(contents(folder / "state.json"), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, SavedStateProgram, QtStateDriver);

}  // namespace jdsm::test::saved_state_program

int main(int argc, char** argv) {
    namespace ssp = jdsm::test::saved_state_program;
    return ssp::testMain<ssp::QtStateDriver>(argc, argv);
}
