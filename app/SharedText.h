#pragma once
// A text shared between threads.

#include <mutex>

#include "text/Text.h"

namespace jdsm {

// A text that one thread replaces while others read it. Readers take their own copy under the lock,
// so a replacement never frees text that another thread is still reading.
class SharedText {
  public:
    Text load() const;
    void store(Text text);
    // Changes the text in place under the lock: a read-modify-write that no other change can split.
    template <typename Change>
    void update(Change change) {
        std::lock_guard lock(lock_);
        change(text_);
    }

  private:
    mutable std::mutex lock_;
    Text text_;
};

}  // namespace jdsm
