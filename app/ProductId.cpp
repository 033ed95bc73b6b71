#include "app/ProductId.h"

namespace jdsm {

namespace {

// Code page 936: the full-width space and the lead byte of the full-width digits (０ is A3 B0).
constexpr unsigned char kWideLead = 0xA1;
constexpr unsigned char kWideSpaceTrail = 0xA1;
constexpr unsigned char kWideDigitLead = 0xA3;
constexpr unsigned char kWideDigitZero = 0xB0;

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

Text normalizeProductId(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    size_t kept = 0;  // the length of `out` up to its last character that is not white space
    for (size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        bool blank = false;
        // A byte from 0x81 on starts a double-byte character; its second byte is never read as one of
        // its own, so a trail byte that happens to equal a blank or a digit changes nothing.
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < line.size()) {
            const auto trail = static_cast<unsigned char>(line[i + 1]);
            i += 2;
            if (lead == kWideLead && trail == kWideSpaceTrail) {
                blank = true;
                if (out.empty()) continue;
                out.append("\xA1\xA1");
            } else if (lead == kWideDigitLead && trail >= kWideDigitZero && trail <= kWideDigitZero + 9) {
                out += static_cast<char>('0' + (trail - kWideDigitZero));
            } else {
                out += static_cast<char>(lead);
                out += static_cast<char>(trail);
            }
        } else {
            ++i;
            blank = isBlank(lead);
            if (blank && out.empty()) continue;
            out += static_cast<char>(lead);
        }
        if (!blank) kept = out.size();
    }
    out.resize(kept);
    return Text(std::move(out));
}

bool isUsableProductId(std::string_view id) {
    for (const char c : id) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

UnusableLines findUnusableLines(const TextList& lines) {
    UnusableLines found;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (isUsableProductId(normalizeProductId(lines[i]))) continue;
        ++found.count;
        found.lastLine = static_cast<int32_t>(i + 1);
    }
    return found;
}

}  // namespace jdsm
