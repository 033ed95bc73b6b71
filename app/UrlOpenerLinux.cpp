// Opening a link on a Linux desktop: the first command of $BROWSER that can be started (a
// colon-separated list; "%s" in a command stands for the address, else the address is its last
// argument), else xdg-open. The command is started directly, never through a shell, and is not
// waited for. The monitor calls it on the window thread.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/UrlOpener.h"

namespace jdsm {

namespace {

std::vector<std::string> splitOn(std::string_view s, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= s.size()) {
        const size_t to = std::min(s.find(sep, from), s.size());
        if (to > from) parts.emplace_back(s.substr(from, to - from));
        from = to + 1;
    }
    return parts;
}

// Starts args[0], found on PATH, with the other arguments, without a shell and without waiting for it.
// Qt's detached start goes through an intermediate child that it reaps at once, so the browser is
// nobody's child here: no zombie is left and no thread waits for it. False when the program cannot be
// started.
bool spawnDetached(const std::vector<std::string>& args) {
    QStringList arguments;
    for (size_t i = 1; i < args.size(); ++i)
        arguments.push_back(QString::fromLocal8Bit(args[i].data(), static_cast<qsizetype>(args[i].size())));
    const std::string& program = args.front();
    return QProcess::startDetached(
        QString::fromLocal8Bit(program.data(), static_cast<qsizetype>(program.size())), arguments);
}

class DesktopUrlOpener final : public UrlOpener {
  public:
    void openUrl(const Text& url) override {
        if (!isWebAddress(url)) return;
        if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
            for (const std::string& command : splitOn(browser, ':')) {
                std::vector<std::string> args = splitOn(command, ' ');
                if (args.empty()) continue;
                bool placed = false;
                for (auto& a : args) {
                    if (const size_t at = a.find("%s"); at != std::string::npos) {
                        a.replace(at, 2, url.str());
                        placed = true;
                    }
                }
                if (!placed) args.push_back(url.str());
                if (spawnDetached(args)) return;
            }
        }
        spawnDetached({"xdg-open", url.str()});
    }
};

}  // namespace

std::shared_ptr<UrlOpener> makeDesktopUrlOpener() {
    return std::make_shared<DesktopUrlOpener>();
}

}  // namespace jdsm
