// Code page conversion on glibc iconv: the code page 936 tables (CodePageTables.cpp) are read out of
// iconv, and UTF-8 goes through iconv directly, with one converter per thread.

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "text/CodePage.h"
#include "text/CodePageSource.h"

namespace jdsm::codepage {

namespace {

iconv_t openOrThrow(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert code page 936");
    return cd;
}

// Converts one small input; returns the output bytes written, or -1 when iconv refuses all of it.
ptrdiff_t convertOne(iconv_t cd, const char* in, size_t inLen, char* out, size_t outCap) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = const_cast<char*>(in);
    char* outPtr = out;
    size_t inLeft = inLen;
    size_t outLeft = outCap;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return -1;
    // Flush any shift state; code page 936 has none, but a stateful converter would need it.
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return -1;
    return outPtr - out;
}

class IconvCp936 final : public detail::Cp936Source {
  public:
    ~IconvCp936() override {
        iconv_close(toWide_);
        iconv_close(fromWide_);
    }
    char16_t decode(const char* bytes, int length) override {
        char out[16];
        if (convertOne(toWide_, bytes, static_cast<size_t>(length), out, sizeof out) != 2) return 0;
        return static_cast<char16_t>(static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8);
    }
    int encode(char16_t unit) override {
        const char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        char out[16];
        const ptrdiff_t n = convertOne(fromWide_, in, 2, out, sizeof out);
        if (n == 1) return static_cast<uint8_t>(out[0]);
        if (n == 2) return static_cast<uint8_t>(out[0]) << 8 | static_cast<uint8_t>(out[1]);
        return -1;
    }

  private:
    iconv_t toWide_ = openOrThrow("UTF-16LE", "CP936");
    iconv_t fromWide_ = openOrThrow("CP936", "UTF-16LE");
};

struct Utf8Converter {
    iconv_t cd = openOrThrow("UTF-16LE", "UTF-8");
    ~Utf8Converter() { iconv_close(cd); }
};

}  // namespace

std::unique_ptr<detail::Cp936Source> detail::openCp936Source() {
    return std::make_unique<IconvCp936>();
}

std::u16string utf8ToWide(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size() && static_cast<uint8_t>(utf8[i]) < 0x80)
        out.push_back(static_cast<char16_t>(utf8[i++]));
    if (i == utf8.size()) return out;

    thread_local Utf8Converter conv;
    iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
    const size_t base = out.size();
    out.resize(base + (utf8.size() - i) + 1);  // UTF-16 never needs more units than UTF-8 has bytes
    char* inPtr = const_cast<char*>(utf8.data() + i);
    size_t inLeft = utf8.size() - i;
    char* outPtr = reinterpret_cast<char*>(out.data() + base);
    size_t outLeft = (out.size() - base) * sizeof(char16_t);
    while (inLeft > 0) {
        if (iconv(conv.cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;  // cannot happen with the bound above; stop rather than loop
        // A malformed or truncated sequence: one replacement character per offending byte.
        if (outLeft < sizeof(char16_t)) break;
        const char16_t repl = 0xFFFD;
        std::memcpy(outPtr, &repl, sizeof repl);
        outPtr += sizeof repl;
        outLeft -= sizeof repl;
        ++inPtr;
        --inLeft;
        iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<size_t>(reinterpret_cast<char16_t*>(outPtr) - out.data()));
    return out;
}

}  // namespace jdsm::codepage
