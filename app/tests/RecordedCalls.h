#pragma once
// Reading what a stand-in browser recorded: it files each start as `call-<n>` (0-based) in one folder,
// its argument count on the first line and then one argument a line, renamed into place whole.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace jdsm::test {

class RecordedCalls {
  public:
    explicit RecordedCalls(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // The arguments of the n-th start, once it has happened; nothing if it does not come within the
    // deadline.
    std::optional<std::vector<std::string>> awaitCall(int n) const {
        const auto path = dir_ / ("call-" + std::to_string(n));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a file, deadline above
        }
        std::ifstream in(path);
        int count = 0;
        in >> count;
        in.ignore(1);
        std::vector<std::string> args;
        for (std::string line; std::getline(in, line);)
            args.push_back(line);
        EXPECT_EQ(static_cast<int>(args.size()), count) << "an argument held a line break";
        return args;
    }

    // How many starts have been filed so far.
    int calls() const {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            n += entry.path().filename().string().rfind("call-", 0) == 0;
        return n;
    }

  private:
    std::filesystem::path dir_;
};

}  // namespace jdsm::test
