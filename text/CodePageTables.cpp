// Code page 936 conversion by table, for every platform.
//
// Calling the platform's converter for every text would cost a converter per call or per thread and a
// slow path for short texts. So the two code page 936 directions are read out of it once, code by
// code, into lookup tables (about 200 KiB, built on first use in a few milliseconds), and the
// conversions themselves are table look-ups that any thread may run at once. Building the tables here
// is also where the one rule that makes the platforms agree is applied (see CodePage.h): the private
// use area is no part of the code page.

#include <array>
#include <cstdint>
#include <memory>

#include "text/CodePage.h"
#include "text/CodePageSource.h"

namespace jdsm::codepage {

namespace {

constexpr char16_t kQuestion = u'?';
constexpr uint16_t kUnmappable = 0xFFFF;  // no code page 936 code ends in 0xFF, so this cannot be one

struct Tables {
    std::array<char16_t, 256> single{};                 // one-byte characters; 0 = none (except byte 0)
    std::array<std::array<char16_t, 256>, 128> pair{};  // [lead - 0x80][trail]; 0 = not a character
    std::array<uint16_t, 65536> toLocal{};              // < 0x100: one byte; else lead << 8 | trail
};

// Windows maps the user-defined codes (A140, AAA1, FE50, ...) to U+E000-U+E864; glibc and the
// published table map them to nothing. Both give "?" here.
bool privateUse(char16_t u) {
    return u >= 0xE000 && u <= 0xF8FF;
}

char16_t characterOf(detail::Cp936Source& source, const char* bytes, int length) {
    const char16_t u = source.decode(bytes, length);
    return privateUse(u) ? 0 : u;
}

std::unique_ptr<Tables> buildTables() {
    auto t = std::make_unique<Tables>();
    const std::unique_ptr<detail::Cp936Source> source = detail::openCp936Source();

    for (int b = 0; b < 0x80; ++b)
        t->single[b] = static_cast<char16_t>(b);
    for (int b = 0x80; b < 0x100; ++b) {
        const char in = static_cast<char>(b);
        t->single[b] = characterOf(*source, &in, 1);
    }
    for (int lead = 0x81; lead < 0xFF; ++lead) {
        for (int trail = 0x40; trail < 0xFF; ++trail) {
            const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            t->pair[lead - 0x80][trail] = characterOf(*source, in, 2);
        }
    }

    t->toLocal.fill(kUnmappable);
    t->toLocal[0] = 0;
    for (uint32_t u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;  // a lone surrogate is never a character
        if (privateUse(static_cast<char16_t>(u))) continue;
        if (u < 0x80) {
            t->toLocal[u] = static_cast<uint16_t>(u);
            continue;
        }
        const int code = source->encode(static_cast<char16_t>(u));
        if (code >= 0) t->toLocal[u] = static_cast<uint16_t>(code);
    }
    return t;
}

const Tables& tables() {
    static const std::unique_ptr<Tables> t = buildTables();  // thread-safe one-time build
    return *t;
}

}  // namespace

void appendLocalToWide(std::string_view in, std::u16string& out) {
    const size_t n = in.size();
    size_t i = 0;
    // ASCII needs no table; long ASCII runs (most JSON) are copied in a tight loop.
    out.reserve(out.size() + n);
    const Tables* t = nullptr;
    while (i < n) {
        const auto b = static_cast<uint8_t>(in[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char16_t>(b));
            ++i;
            continue;
        }
        if (!t) t = &tables();
        if (i + 1 < n && b != 0x80 && b != 0xFF) {
            const char16_t u = t->pair[b - 0x80][static_cast<uint8_t>(in[i + 1])];
            if (u != 0) {
                out.push_back(u);
                i += 2;
                continue;
            }
        }
        out.push_back(t->single[b] != 0 ? t->single[b] : kQuestion);
        ++i;
    }
}

void appendWideToLocal(std::u16string_view in, std::string& out) {
    out.reserve(out.size() + in.size());
    const Tables* t = nullptr;
    for (const char16_t u : in) {
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        if (!t) t = &tables();
        const uint16_t code = t->toLocal[u];
        if (code == kUnmappable) {
            out.push_back('?');
        } else if (code < 0x100) {
            out.push_back(static_cast<char>(code));
        } else {
            out.push_back(static_cast<char>(code >> 8));
            out.push_back(static_cast<char>(code & 0xFF));
        }
    }
}

std::u16string localToWide(std::string_view cp936) {
    std::u16string out;
    appendLocalToWide(cp936, out);
    return out;
}

std::string wideToLocal(std::u16string_view utf16) {
    std::string out;
    appendWideToLocal(utf16, out);
    return out;
}

void appendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string wideToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        const bool high = c >= 0xD800 && c < 0xDC00;
        if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        appendUtf8(c, out);
    }
    return out;
}

std::string utf8ToLocalString(std::string_view utf8) {
    return wideToLocal(utf8ToWide(utf8));
}

}  // namespace jdsm::codepage
