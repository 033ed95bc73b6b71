/*
 * Keeps the extra CA file path in one lazily built, mutex-guarded object, seeded from JDSM_CA_FILE
 * or the build default, and tells the engine after each replacement.
 */
#include "http/HttpSettings.h"

#include <cstdlib>
#include <mutex>

#ifndef JDSM_CA_FILE_DEFAULT
#define JDSM_CA_FILE_DEFAULT ""
#endif

namespace jdsm {

namespace {

struct Settings {
    std::mutex mutex;
    std::string caFile;

    Settings() {
        const char* env = std::getenv("JDSM_CA_FILE");
        caFile = env ? env : JDSM_CA_FILE_DEFAULT;
    }
};

Settings& settings() {
    // Built on first use, so the environment is read once.
    static Settings s;
    return s;
}

}  // namespace

void setExtraCaFile(std::string path) {
    {
        Settings& s = settings();
        const std::lock_guard lock(s.mutex);
        s.caFile = std::move(path);
    }
    // Called after the lock is released: trustStore reads extraCaFile while holding its own mutex,
    // so taking the two locks in the other order could deadlock.
    detail::extraCaFileChanged();
}

std::string extraCaFile() {
    Settings& s = settings();
    const std::lock_guard lock(s.mutex);
    return s.caFile;
}

}  // namespace jdsm
