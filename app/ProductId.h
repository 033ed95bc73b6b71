#pragma once
// The product IDs of the ID box as the user pasted them: lines copied from a spreadsheet or a web page
// often carry spaces or tabs around the number, and an input method may type full-width digits. A line
// is made into the ID it means before anything asks the shop about it, and a line that then means no
// ID is never sent.

#include <cstdint>
#include <string_view>

#include "text/Text.h"

namespace jdsm {

// The line without the white space around it (ASCII blanks, tabs, line-break bytes and the full-width
// space), with full-width digits made ASCII digits. Everything else stays as it was.
Text normalizeProductId(std::string_view line);

// Whether a normalized line may be asked about: all ASCII digits, or empty (an empty line asks for the
// shop's bare page, as it always has).
bool isUsableProductId(std::string_view id);

// The lines of a list that are not usable IDs: how many, and the 1-based number of the last one (0
// when there is none).
struct UnusableLines {
    int64_t count = 0;
    int32_t lastLine = 0;
};
UnusableLines findUnusableLines(const TextList& lines);

}  // namespace jdsm
