#pragma once
// Hands a web address to the user's browser. The product check opens its links through this
// interface; the desktop's opener is the platform's (one adapter file per platform), and tests record
// instead of starting a browser.

#include <memory>
#include <string_view>

#include "text/Text.h"

namespace jdsm {

class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // Opens `url` in the browser; nothing is reported back. Anything but a web address is ignored.
    virtual void openUrl(const Text& url) = 0;
};

// The desktop's way of opening a link in the user's default browser.
std::shared_ptr<UrlOpener> makeDesktopUrlOpener();

// True for the addresses the browser may receive: http:// and https:// ones (any letter case). Anything
// else a reply could carry (file:, javascript:, a text starting with "-" that a launcher would read as
// an option) must never reach the desktop.
bool isWebAddress(std::string_view url);

}  // namespace jdsm
