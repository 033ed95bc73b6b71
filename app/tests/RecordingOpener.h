#pragma once
// A browser that records the links it is handed instead of opening them.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/UrlOpener.h"

namespace jdsm::test {

class RecordingOpener : public UrlOpener {
  public:
    void openUrl(const Text& url) override {
        std::lock_guard lock(lock_);
        opened_.push_back(url.str());
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(lock_);
        return opened_;
    }

    // The thread each link was handed over on.
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(lock_);
        return threads_;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> opened_;
    std::vector<std::thread::id> threads_;
};

}  // namespace jdsm::test
