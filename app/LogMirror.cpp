/*
 * Keeps a copy of a CR LF-delimited log: assign replaces it, and append adds text, then trims the
 * oldest lines beyond a cap and returns them.
 */
#include "app/LogMirror.h"

namespace jdsm {

namespace {

// Counts non-overlapping CR LF pairs; "a\r\nb\r\n" gives 2.
size_t countBreaks(std::string_view s) {
    size_t breaks = 0;
    for (size_t at = s.find("\r\n"); at != std::string_view::npos; at = s.find("\r\n", at + 2))
        ++breaks;
    return breaks;
}

}  // namespace

void LogMirror::assign(std::string_view s) {
    text_.assign(s);
    head_ = 0;
    breaks_ = countBreaks(s);
}

std::string LogMirror::append(std::string_view s, size_t cap) {
    if (s.empty()) return {};
    // A CR LF may straddle two appends.
    if (text_.size() > head_ && text_.back() == '\r' && s.front() == '\n') ++breaks_;
    breaks_ += countBreaks(s);
    text_.append(s);
    if (breaks_ <= cap) return {};
    const size_t from = head_;
    // With 5 breaks and cap 3, head_ moves past two CR LF, dropping the two oldest lines.
    for (size_t drop = breaks_ - cap; drop > 0; --drop)
        head_ = text_.find("\r\n", head_) + 2;
    breaks_ = cap;
    std::string dropped = text_.substr(from, head_ - from);
    // Compacts only once the dead prefix passes half the string.
    if (head_ > text_.size() / 2) {
        text_.erase(0, head_);
        head_ = 0;
    }
    return dropped;
}

}  // namespace jdsm
