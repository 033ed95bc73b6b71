// Opening a link on Windows: the shell's "open" verb, which hands it to the user's default browser.
// The address goes over as UTF-16, converted from code page 936, and only web addresses go at all: the
// verb would as readily start a program or open a file.

#include <windows.h>
// shellapi.h needs the types windows.h declares first.
#include <shellapi.h>

#include <string>

#include "app/UrlOpener.h"
#include "text/CodePage.h"

namespace jdsm {

namespace {

class DesktopUrlOpener final : public UrlOpener {
  public:
    void openUrl(const Text& url) override {
        if (!isWebAddress(url)) return;
        const std::u16string wide = codepage::localToWide(url.view());
        const std::wstring address(wide.begin(), wide.end());
        // Not waited for, and nothing is reported back: a browser that does not start leaves the link
        // unopened, as on the other desktops.
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
};

}  // namespace

std::shared_ptr<UrlOpener> makeDesktopUrlOpener() {
    return std::make_shared<DesktopUrlOpener>();
}

}  // namespace jdsm
