// The benchmark's shop on Linux: mock-shop (built beside this program) as a child process on a free
// port of 127.0.0.1, started with the bench's scenario, in a scratch folder of its own that goes with it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "app/bench/BenchShop.h"

extern char** environ;

namespace jdsm::bench {

namespace {

using namespace std::chrono_literals;

class ShopProcess final : public BenchShop {
  public:
    ShopProcess(const Settings& settings, const std::string& scenarioJson) {
        std::string dirName = (std::filesystem::temp_directory_path() / "bench-monitor.XXXXXX").string();
        if (!mkdtemp(dirName.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + dirName);
        dir_ = dirName;
        try {
            start(settings, scenarioJson);
        } catch (...) {
            stop();
            throw;
        }
    }
    ~ShopProcess() override { stop(); }

    const std::string& host() const override { return host_; }
    const std::string& caFile() const override { return ca_; }
    void prepare(RequestEngine&) override {}  // the shop started with the scenario

    void stop() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
    }

  private:
    void start(const Settings& settings, const std::string& scenarioJson) {
        const auto scenario = dir_ / "scenario.json";
        std::ofstream(scenario) << scenarioJson;
        const std::string binary =
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "mock-shop");
        const std::string ready = (dir_ / "ready").string();
        std::vector<std::string> args = {binary,  "--scenario",  scenario.string(),
                                         "--dir", dir_.string(), "--ready-file",
                                         ready,   "--threads",   std::to_string(settings.shopThreads)};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + binary);
        }

        // The ready file is written whole once the shop accepts connections.
        const auto deadline = Clock::now() + 30s;
        std::string line;
        while (line.rfind("READY ", 0) != 0) {
            if (Clock::now() > deadline) throw std::runtime_error("mock-shop did not get ready");
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("mock-shop ended at start");
            }
            std::this_thread::sleep_for(20ms);
            std::ifstream in(ready);
            std::getline(in, line);
        }
        std::istringstream fields(line.substr(6));
        std::string field;
        int port = 0;
        while (fields >> field) {
            if (field.rfind("port=", 0) == 0) port = std::stoi(field.substr(5));
            if (field.rfind("ca=", 0) == 0) ca_ = field.substr(3);
        }
        host_ = "127.0.0.1:" + std::to_string(port);
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string host_;
    std::string ca_;
};

}  // namespace

std::unique_ptr<BenchShop> openBenchShop(const Settings& settings, const std::string& scenarioJson) {
    return std::make_unique<ShopProcess>(settings, scenarioJson);
}

}  // namespace jdsm::bench
