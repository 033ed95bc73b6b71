#include "app/MonitorApp.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/Program.h"
#include "app/Version.h"

namespace jdsm {

int runProgram(Monitor& monitor, int argc, char** argv, const MonitorOptions& options) {
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(JDSM_VERSION));
    // The desktop matches the window with the installed menu entry by this name, and the window takes
    // the installed icon, or the one built into the program when it runs from the build.
    QGuiApplication::setDesktopFileName(QStringLiteral(JDSM_APP_ID));
    QIcon builtIn;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        builtIn.addFile(QStringLiteral(":/icons/jd-stock-monitor-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(JDSM_APP_ID), builtIn));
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
