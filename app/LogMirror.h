#pragma once
// The reader copy of the log box, for the windows that keep one: its code page 936 text, appended to in
// place and cut at the front to the newest lines. Not locked: the window guards it.

#include <cstddef>
#include <string>
#include <string_view>

namespace jdsm {

class LogMirror {
  public:
    void assign(std::string_view s);
    // Appends `s`, then drops the oldest lines while more than `cap` CR LF remain (a CR LF split
    // between two appends counts). Returns the text dropped from the front, so that a window can cut
    // the same from its box.
    std::string append(std::string_view s, size_t cap);
    std::string_view view() const { return std::string_view(text_).substr(head_); }
    size_t breaks() const { return breaks_; }

  private:
    // The newest lines start at `head_`; the older ones before it are dropped in one go once they make
    // up half of the string, so a trim per append does not copy the whole log each time.
    std::string text_;
    size_t head_ = 0;
    size_t breaks_ = 0;  // CR LF pairs from `head_` on
};

}  // namespace jdsm
