#pragma once
// Conversions between code page 936 (the program's texts), UTF-16 (the JSON document) and UTF-8 (some
// web replies). Both platforms convert by the same lookup tables (CodePageTables.cpp), read once out of
// the system's converter: glibc iconv on Linux (CodePageIconv.cpp), MultiByteToWideChar and
// WideCharToMultiByte on Windows (CodePageWin.cpp). They give the same results everywhere:
//
// - Code page 936 is the published mapping table (testdata/cp936/CP936.TXT): 129 single bytes and
//   21 791 byte pairs. The 2 149 byte pairs it leaves out (the user-defined areas AAA1-AFFE, F8A1-FEFE
//   and A140-A7A0, FE50-FEA0, and gaps between symbols) are no characters: Windows would map them to
//   the private use area U+E000-U+E864 and glibc to nothing, and here they become "?" like any other
//   unknown pair, and no private use unit (U+E000-U+F8FF) converts to a code. A private use unit
//   means nothing agreed between the shop and the program, and turning it into a user-defined code
//   would give texts that only Windows reads back.
// - No "best fit": a unit the code page lacks becomes "?", never a look-alike (Windows would write
//   "2" for "²" without WC_NO_BEST_FIT_CHARS).
//
// - code page 936 -> UTF-16: every character becomes its UTF-16 unit; a byte sequence that is no
//   character of the code page becomes U+003F "?".
// - UTF-16 -> code page 936: every unit the code page can hold becomes its one or two bytes; any other
//   unit (lone surrogates and both halves of a pair included) becomes "?".
// - UTF-8 -> UTF-16: malformed sequences become U+FFFD, one per offending byte.
// - UTF-16 -> UTF-8: a surrogate pair becomes its one character; a lone surrogate becomes U+FFFD, as
//   WideCharToMultiByte writes it.
// None of them adds or expects a terminating zero; callers that need one append it.

#include <string>
#include <string_view>

namespace jdsm::codepage {

std::u16string localToWide(std::string_view cp936);
std::string wideToLocal(std::u16string_view utf16);
std::u16string utf8ToWide(std::string_view utf8);
std::string wideToUtf8(std::u16string_view utf16);

// Appends the UTF-8 bytes of one character (at most U+10FFFF; a surrogate is written as it is).
void appendUtf8(char32_t c, std::string& out);

// Appending forms for hot paths that reuse one buffer.
void appendLocalToWide(std::string_view cp936, std::u16string& out);
void appendWideToLocal(std::u16string_view utf16, std::string& out);

// The program keeps its own Chinese captions and words as UTF-8 in the source; this turns such a
// literal into a code page 936 text (the unit conversion above, through UTF-16).
std::string utf8ToLocalString(std::string_view utf8);

}  // namespace jdsm::codepage
