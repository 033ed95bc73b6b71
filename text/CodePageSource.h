#pragma once
// Inside the code page layer: what a platform adapter supplies. The conversions themselves
// (CodePageTables.cpp) are table look-ups shared by every platform; each adapter answers, once per
// code while the tables are built, what its own converter makes of one code page 936 code or one
// UTF-16 unit, and converts UTF-8.

#include <memory>

namespace jdsm::codepage::detail {

class Cp936Source {
  public:
    virtual ~Cp936Source() = default;
    // The unit of a one- or two-byte code; 0 when the platform maps the code to no single unit.
    virtual char16_t decode(const char* bytes, int length) = 0;
    // The code of a unit (< 0x100: one byte, else lead << 8 | trail); -1 when the platform has none.
    virtual int encode(char16_t unit) = 0;
};

// Defined by the platform's adapter (CodePageIconv.cpp, CodePageWin.cpp).
std::unique_ptr<Cp936Source> openCp936Source();

}  // namespace jdsm::codepage::detail
