// The state file on Windows: state.json in %APPDATA%\jd-stock-monitor\ (the roaming application data
// folder). A replacement writes state.json.tmp in the same folder, flushes it to the disk, and moves it
// over the old file in one step that also reaches the disk before it returns.
// windows.h first; initguid.h makes the known folder's identifier defined here, not imported.
#include <windows.h>

#include <initguid.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <utility>

#include "app/StateFile.h"
#include "app/WideText.h"

namespace jdsm {

namespace {

// Closes a file handle when it goes.
struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

class StateFileWindows final : public StateFile {
  public:
    StateFileWindows(std::string folder, std::function<bool()> betweenSteps)
        : folder_(std::move(folder)), betweenSteps_(std::move(betweenSteps)) {}

    Contents read() override {
        Handle file{CreateFileW(path(kStateFileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
            return {Contents::Kind::failed, {}};
        }
        LARGE_INTEGER size{};
        // A settings file is small; a huge one is no file of ours.
        if (!GetFileSizeEx(file.h, &size) || size.QuadPart > (1 << 26)) return {Contents::Kind::failed, {}};
        std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        if (!bytes.empty() &&
            (!ReadFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
             got != bytes.size()))
            return {Contents::Kind::failed, {}};
        return {Contents::Kind::read, std::move(bytes)};
    }

    bool replace(std::string_view bytes) override {
        const std::wstring folder = toWide(folder_);
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        const std::wstring temporary = path(std::string(kStateFileName) + ".tmp");
        {
            // A temporary file left by a save that was cut short is simply written over.
            Handle file{CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)};
            if (file.h == INVALID_HANDLE_VALUE) return false;
            DWORD written = 0;
            const bool ok =
                (bytes.empty() ||
                 (WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size())) &&
                FlushFileBuffers(file.h);
            if (!ok) {
                CloseHandle(file.h);
                file.h = INVALID_HANDLE_VALUE;
                DeleteFileW(temporary.c_str());
                return false;
            }
        }
        if (betweenSteps_ && !betweenSteps_()) return false;
        return MoveFileExW(temporary.c_str(), path(kStateFileName).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    }

    bool moveAside(std::string_view name) override {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
        return MoveFileExW(path(kStateFileName).c_str(), path(name).c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
    }

    std::string fileName() const override { return std::string(kStateFileName); }
    std::string location() const override { return folder_; }

  private:
    std::wstring path(std::string_view name) const { return toWide(folder_ + "\\" + std::string(name)); }

    const std::string folder_;
    const std::function<bool()> betweenSteps_;
};

// %APPDATA% when it is set (so that it can be pointed elsewhere), else the known folder itself.
std::wstring roamingAppData() {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(L"APPDATA", value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) break;
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
    PWSTR known = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known))) folder = known;
    CoTaskMemFree(known);
    return folder;
}

}  // namespace

std::shared_ptr<StateFile> makeStateFileIn(std::string folder, std::function<bool()> betweenSteps) {
    return std::make_shared<StateFileWindows>(std::move(folder), std::move(betweenSteps));
}

std::shared_ptr<StateFile> makeUserStateFile() {
    const std::wstring appData = roamingAppData();
    if (appData.empty()) return nullptr;
    return makeStateFileIn(toUtf8(appData) + "\\jd-stock-monitor");
}

}  // namespace jdsm
