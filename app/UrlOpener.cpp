#include "app/UrlOpener.h"

namespace jdsm {

bool isWebAddress(std::string_view url) {
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
            if (lower != prefix[i]) return false;
        }
        return true;
    };
    return (startsWithNoCase("http://") && url.size() > 7) ||
           (startsWithNoCase("https://") && url.size() > 8);
}

}  // namespace jdsm
