#include "app/SharedText.h"

#include <utility>

namespace jdsm {

Text SharedText::load() const {
    std::lock_guard lock(lock_);
    return text_;
}

void SharedText::store(Text text) {
    {
        std::lock_guard lock(lock_);
        std::swap(text_, text);
    }
    // `text` now holds the old value and is released here, outside the lock.
}

}  // namespace jdsm
