#include "app/MonitorApp.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/Program.h"

namespace jdsm {

int runProgram(Monitor& monitor, int argc, char** argv, const MonitorOptions& options) {
    QApplication application(argc, argv);
    MonitorRun run = runMonitor(monitor, options);
    return endProgram(monitor, run.allStopped, run.exitCode);
}

void showStartFailure(std::string_view message, int argc, char** argv) {
    // Standard error first: it reaches a user who started the program from a terminal even when no
    // window can be shown.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // Without a display (started from a bare terminal) the toolkit could not show the box and would
    // abort the program: the line above has said it all.
    const auto given = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!QApplication::instance() && !given("QT_QPA_PLATFORM") && !given("DISPLAY") &&
        !given("WAYLAND_DISPLAY"))
        return;
    std::unique_ptr<QApplication> own;
    if (!QApplication::instance()) own = std::make_unique<QApplication>(argc, argv);
    QMessageBox box(
        QMessageBox::Critical, QString::fromUtf8(kStartFailureTitle.data(), kStartFailureTitle.size()),
        QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("启动失败"));
    box.exec();
}

}  // namespace jdsm
