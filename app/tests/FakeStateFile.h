#pragma once
// A state file in memory: the file and the files beside it in its folder, by name. A test can hold a
// replacement half-way (after the temporary file is written, before the rename) until it lets it go,
// and make reads or renames fail.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/StateFile.h"
#include "app/tests/Waiting.h"

namespace jdsm::test {

class FakeStateFile final : public StateFile {
  public:
    Contents read() override {
        std::lock_guard lock(lock_);
        if (failReads_) return {Contents::Kind::failed, {}};
        const auto found = files_.find(std::string(kStateFileName));
        if (found == files_.end()) return {};
        return {Contents::Kind::read, found->second};
    }

    bool replace(std::string_view bytes) override {
        std::unique_lock lock(lock_);
        ++replacing_;
        changed_.notify_all();
        // Held between the two steps until the test lets this replacement go.
        changed_.wait(lock, [&] { return !hold_ || released_ >= replacing_; });
        files_[std::string(kStateFileName)] = std::string(bytes);
        replaced_.emplace_back(bytes);
        changed_.notify_all();
        return true;
    }

    bool moveAside(std::string_view name) override {
        std::lock_guard lock(lock_);
        const std::string target(name);
        const auto file = files_.find(std::string(kStateFileName));
        if (failRenames_ || file == files_.end() || files_.count(target)) return false;
        files_[target] = file->second;
        files_.erase(file);
        return true;
    }

    std::string fileName() const override { return std::string(kStateFileName); }
    std::string location() const override { return "/fake"; }

    // --- for the test ---------------------------------------------------------------------------

    void put(const std::string& name, const std::string& bytes) {
        std::lock_guard lock(lock_);
        files_[name] = bytes;
    }
    std::optional<std::string> file(const std::string& name = std::string(kStateFileName)) {
        std::lock_guard lock(lock_);
        const auto found = files_.find(name);
        if (found == files_.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, std::string> files() {
        std::lock_guard lock(lock_);
        return files_;
    }
    // Every replacement's bytes, in order.
    std::vector<std::string> replaced() {
        std::lock_guard lock(lock_);
        return replaced_;
    }
    void failReads() {
        std::lock_guard lock(lock_);
        failReads_ = true;
    }
    void failRenames() {
        std::lock_guard lock(lock_);
        failRenames_ = true;
    }
    // From now on each replacement waits between its steps until released.
    void holdReplacements() {
        std::lock_guard lock(lock_);
        hold_ = true;
    }
    void releaseOne() {
        std::lock_guard lock(lock_);
        ++released_;
        changed_.notify_all();
    }
    // Waits until `n` replacements have begun; false when they did not in time.
    bool awaitBegun(int n) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kPatience, [&] { return replacing_ >= n; });
    }
    // Waits until `n` replacements have been carried out.
    bool awaitReplaced(size_t n) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kPatience, [&] { return replaced_.size() >= n; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> replaced_;
    bool failReads_ = false;
    bool failRenames_ = false;
    bool hold_ = false;
    int replacing_ = 0;
    int released_ = 0;
};

}  // namespace jdsm::test
