// The state file on Linux: state.json in the XDG configuration folder of the program
// ($XDG_CONFIG_HOME/jd-stock-monitor/, ~/.config/jd-stock-monitor/ by default), replaced through
// QSaveFile, which writes a temporary file in the same folder, flushes it to the disk and renames it
// over the old one.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <utility>

#include "app/StateFile.h"

namespace jdsm {

namespace {

QString qPath(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

class StateFileLinux final : public StateFile {
  public:
    StateFileLinux(std::string folder, std::function<bool()> betweenSteps)
        : folder_(std::move(folder)), betweenSteps_(std::move(betweenSteps)) {}

    Contents read() override {
        QFile file(path());
        if (!file.exists()) return {};
        if (!file.open(QIODevice::ReadOnly)) return {Contents::Kind::failed, {}};
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) return {Contents::Kind::failed, {}};
        return {Contents::Kind::read, bytes.toStdString()};
    }

    bool replace(std::string_view bytes) override {
        if (!QDir().mkpath(qPath(folder_))) return false;
        QSaveFile file(path());
        // Never write into the file itself: a kill half-way would leave half a file.
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly)) return false;
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size()) ||
            !file.flush()) {
            file.cancelWriting();
            return false;
        }
        if (betweenSteps_ && !betweenSteps_()) {
            file.cancelWriting();
            return false;
        }
        return file.commit();  // flushes to the disk, then renames over the old file
    }

    bool moveAside(std::string_view name) override {
        const QString target = QDir(qPath(folder_)).filePath(qPath(std::string(name)));
        // QFile::rename refuses an existing target, and renames without replacing where the system can.
        if (QFileInfo::exists(target)) return false;
        return QFile::rename(path(), target);
    }

    std::string fileName() const override { return std::string(kStateFileName); }
    std::string location() const override { return folder_; }

  private:
    QString path() const { return QDir(qPath(folder_)).filePath(qPath(std::string(kStateFileName))); }

    const std::string folder_;
    const std::function<bool()> betweenSteps_;
};

}  // namespace

std::shared_ptr<StateFile> makeStateFileIn(std::string folder, std::function<bool()> betweenSteps) {
    return std::make_shared<StateFileLinux>(std::move(folder), std::move(betweenSteps));
}

std::shared_ptr<StateFile> makeUserStateFile() {
    // The folder is named by the program, whatever the executable is called.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) return nullptr;
    return makeStateFileIn(QDir(config).filePath(QStringLiteral("jd-stock-monitor")).toStdString());
}

}  // namespace jdsm
