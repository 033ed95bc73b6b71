#pragma once
// The program's UTF-8 texts (file paths, messages) as the wide strings the Windows API takes, and
// back: a wchar_t is one UTF-16 unit there, and text/CodePage.h converts.

#include <string>
#include <string_view>

#include "text/CodePage.h"

namespace jdsm {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "for the Windows API only");

inline std::wstring toWide(std::string_view utf8) {
    const std::u16string wide = codepage::utf8ToWide(utf8);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string toUtf8(std::wstring_view wide) {
    return codepage::wideToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace jdsm
