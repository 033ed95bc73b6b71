// Handing links to the browser on Windows, watched under Wine: the shell's open verb passes the link to
// Wine's browser hand-off, which starts the programs its registry setting names. The test names a
// recorder there (a script the build writes, JDSM_LINK_RECORDER) that files each call's arguments.
// On a real Windows the same call would start the user's browser, so there the test is skipped.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/UrlOpener.h"
#include "app/tests/RecordedCalls.h"
#include "app/tests/TextHelpers.h"

namespace jdsm {
namespace {

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Points Wine's browser hand-off at the recorder for the life of the object, then puts back what was
// there before.
class RecorderAsBrowser {
  public:
    explicit RecorderAsBrowser(const std::string& unixPath) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                        KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key_, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            std::wstring old(size / sizeof(wchar_t), L'\0');
            RegQueryValueExW(key_, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(old.data()), &size);
            old_ = old.c_str();
        }
        set(std::wstring(unixPath.begin(), unixPath.end()));
    }
    ~RecorderAsBrowser() {
        if (old_) {
            set(*old_);
        } else {
            RegDeleteValueW(key_, kValue);
        }
        RegCloseKey(key_);
    }
    RecorderAsBrowser(const RecorderAsBrowser&) = delete;
    RecorderAsBrowser& operator=(const RecorderAsBrowser&) = delete;

  private:
    static constexpr wchar_t kValue[] = L"Browsers";
    void set(const std::wstring& value) {
        RegSetValueExW(key_, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    HKEY key_ = nullptr;
    std::optional<std::wstring> old_;
};

// The folder where the recorder files each call (RecordedCalls.h).
std::filesystem::path recordsDir() {
    // Wine's drive Z: is the Unix root.
    return std::filesystem::path(L"Z:" + std::filesystem::path(JDSM_LINK_RECORDER).parent_path().wstring()) /
           "links";
}

TEST(WineDesktopUrlOpener, HandsOnlyWebAddressesToTheShellEachAsOneArgument) {
    if (!underWine()) GTEST_SKIP() << "on Windows itself the link would open in the user's browser";
    std::filesystem::remove_all(recordsDir());
    std::filesystem::create_directories(recordsDir());
    RecorderAsBrowser browser(JDSM_LINK_RECORDER);
    const auto opener = makeDesktopUrlOpener();
    const test::RecordedCalls recorded(recordsDir());

    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "calc.exe", "-a", ""})
        opener->openUrl(url);
    // A web address after them is the first and only start: the refused ones are turned down before
    // the shell is called, so none can arrive later. Its query has a space and Chinese in code page
    // 936, which must reach the shell as the characters they are.
    opener->openUrl(test::local("https://item.example/3.html?q=有 货"));
    const auto args = recorded.awaitCall(0);
    ASSERT_TRUE(args);
    ASSERT_EQ(args->size(), 1u);
    EXPECT_TRUE(args->front().starts_with("https://item.example/3.html?q=")) << args->front();
    // Wine escapes the space and hands the Chinese over in UTF-8: the characters arrive as themselves,
    // not as their code page 936 bytes.
    EXPECT_EQ(args->front().substr(args->front().find('=') + 1), "有%20货");
    EXPECT_EQ(recorded.calls(), 1);
    std::filesystem::remove_all(recordsDir());
}

}  // namespace
}  // namespace jdsm
