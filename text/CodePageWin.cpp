// Code page conversion on the Windows code-page API: the code page 936 tables (CodePageTables.cpp) are
// read out of MultiByteToWideChar and WideCharToMultiByte, and UTF-8 is decoded here by the same rule
// as the Linux adapter's iconv loop (one U+FFFD per byte that starts no well-formed sequence).

#include <windows.h>

#include <cstdint>
#include <memory>

#include "text/CodePage.h"
#include "text/CodePageSource.h"

namespace jdsm::codepage {

namespace {

constexpr UINT kCp936 = 936;

class WindowsCp936 final : public detail::Cp936Source {
  public:
    char16_t decode(const char* bytes, int length) override {
        // MB_ERR_INVALID_CHARS: without it a lead byte with a bad trail (81 7F) becomes one default
        // character that swallows both bytes, and a lone lead byte becomes "?" as if it were one.
        wchar_t out[2];
        if (MultiByteToWideChar(kCp936, MB_ERR_INVALID_CHARS, bytes, length, out, 2) != 1) return 0;
        // Every code that starts with a byte of 0x80 or above stands for a unit of 0x80 or above; an
        // ASCII answer could only be the default character.
        return out[0] >= 0x80 ? static_cast<char16_t>(out[0]) : 0;
    }

    int encode(char16_t unit) override {
        // WC_NO_BEST_FIT_CHARS: without it 412 units the code page lacks get a look-alike ("¢" as
        // A1E9, "²" as "2") that would not convert back; with it they become the default character
        // and are reported as such.
        const wchar_t in = static_cast<wchar_t>(unit);
        char out[2];
        BOOL usedDefault = FALSE;
        const int n =
            WideCharToMultiByte(kCp936, WC_NO_BEST_FIT_CHARS, &in, 1, out, 2, nullptr, &usedDefault);
        if (n <= 0 || usedDefault) return -1;
        if (n == 1) return static_cast<uint8_t>(out[0]);
        return static_cast<uint8_t>(out[0]) << 8 | static_cast<uint8_t>(out[1]);
    }
};

// The length of the well-formed UTF-8 sequence at the start of [p, end), or 0 (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF).
int sequenceLength(const uint8_t* p, const uint8_t* end, uint32_t& cp) {
    const uint8_t b = p[0];
    int length;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    cp = cp << 6 | (p[1] & 0x3F);
    for (int k = 2; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[k] & 0x3F);
    }
    return length;
}

}  // namespace

std::unique_ptr<detail::Cp936Source> detail::openCp936Source() {
    return std::make_unique<WindowsCp936>();
}

std::u16string utf8ToWide(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        if (*p < 0x80) {
            out.push_back(static_cast<char16_t>(*p++));
            continue;
        }
        uint32_t cp = 0;
        const int length = sequenceLength(p, end, cp);
        if (length == 0) {
            out.push_back(u'\uFFFD');
            ++p;
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
            p += length;
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            p += length;
        }
    }
    return out;
}

}  // namespace jdsm::codepage
