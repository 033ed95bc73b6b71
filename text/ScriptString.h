#pragma once
// The two steps escape decoding takes: reading the body of a single-quoted string literal by the rules
// listed in ScriptString.cpp, and `unescape` of percent escapes. Both work on UTF-16 units, not
// characters: \uXXXX and %uXXXX each name one unit, so a character beyond U+FFFF arrives as a pair of
// escapes.

#include <optional>
#include <string>
#include <string_view>

namespace jdsm::script {

// The string value of a literal written as ' body '. Empty optional when the body cannot form such a
// literal: a raw apostrophe, line feed or carriage return, or a final backslash that would escape the
// closing quote. The rules are listed in ScriptString.cpp.
std::optional<std::u16string> decodeLiteral(std::u16string_view body);

// %uXXXX becomes the unit XXXX and %XX the unit 00XX (hex digits of either case); a '%' that starts
// neither stays as it is.
std::u16string unescape(std::u16string_view text);

}  // namespace jdsm::script
