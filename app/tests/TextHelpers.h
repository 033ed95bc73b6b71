#pragma once
// Small text helpers of the monitor's tests: Chinese literals in code page 936, the log lines of a fixed
// moment, and a pattern match for URLs with random digits in them.

#include <string>
#include <string_view>

#include "text/CodePage.h"
#include "text/Text.h"
#include "text/TimeRandom.h"

namespace jdsm::test {

// A UTF-8 literal as the program's code page 936 text.
inline Text local(std::string_view utf8) {
    return Text(codepage::utf8ToLocalString(utf8));
}

// 14:05:07 on 9 February 2020, and the time text of a log line written then.
inline const LocalTime kNow{2020, 2, 9, 14, 5, 7, 250};
inline constexpr char kNowText[] = "2020年2月9日14时5分7秒";

inline Text outOfStockLine(std::string_view id) {
    return local(kNowText + std::string(id) + ":无货\r\n");
}
inline Text inStockLine(std::string_view id) {
    return local(kNowText + std::string(id) + ":有货\r\n");
}

// `text` against `pattern`, where "#" is one digit and "*" any run of characters.
inline bool matches(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == '*') {
        for (size_t skip = 0; skip <= text.size(); ++skip) {
            if (matches(text.substr(skip), pattern.substr(1))) return true;
        }
        return false;
    }
    if (text.empty()) return false;
    const bool ok = pattern[0] == '#' ? (text[0] >= '0' && text[0] <= '9') : text[0] == pattern[0];
    return ok && matches(text.substr(1), pattern.substr(1));
}

}  // namespace jdsm::test
