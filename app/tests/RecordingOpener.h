#pragma once
// A browser that records the links it is handed instead of opening them.

#include <mutex>
#include <string>
#include <vector>

#include "app/UrlOpener.h"

namespace jdsm::test {

class RecordingOpener : public UrlOpener {
  public:
    void openUrl(const Text& url) override {
        std::lock_guard lock(lock_);
        opened_.push_back(url.str());
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(lock_);
        return opened_;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> opened_;
};

}  // namespace jdsm::test
