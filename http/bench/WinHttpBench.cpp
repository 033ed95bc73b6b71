// bench-winhttp: loopback figures of the WinHTTP engine, against the simulated shop.
//
//   bench-winhttp <shop ready file> [sequential N] [concurrent C] [rounds R] [window W]
//
// The ready file is the one mock-shop writes ("READY port=N ca=PATH"); its CA becomes the extra CA
// file. Prints the rate of N sequential exchanges over one engine, then of R rounds of C exchanges
// handed over at once with sendAsync, with the time the handing over took the calling thread, and the
// new connections each part opened; then how long stop() takes to end C exchanges that wait on a reply
// delayed by a minute (the last product of the scenario). W > 0 fixes the engine's admission window at
// W exchanges (first and limit); 0, the default, leaves it to follow the load.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "http/HttpSettings.h"
#include "http/WebRequest.h"
#include "http/WinHttpEngine.h"

namespace {

std::string windowsPath(const std::string& path) {
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: bench-winhttp <shop ready file> [sequential N] [concurrent C] [rounds R] [window W]\n");
        return 2;
    }
    const int sequential = argc > 2 ? std::stoi(argv[2]) : 1000;
    const int concurrent = argc > 3 ? std::stoi(argv[3]) : 200;
    const int rounds = argc > 4 ? std::stoi(argv[4]) : 5;
    const int window = argc > 5 ? std::stoi(argv[5]) : 0;
    jdsm::AdmissionRules admission;
    if (window > 0) admission.first = admission.limit = static_cast<size_t>(window);

    std::ifstream ready(windowsPath(argv[1]));
    std::string line;
    std::getline(ready, line);
    const size_t port = line.find("port="), ca = line.find(" ca=");
    if (port == std::string::npos || ca == std::string::npos) {
        std::fprintf(stderr, "bench-winhttp: no READY line in %s\n", argv[1]);
        return 1;
    }
    jdsm::setExtraCaFile(windowsPath(line.substr(ca + 4)));
    const std::string url =
        "https://localhost:" + std::to_string(std::stoi(line.substr(port + 5))) + "/300000000001.html";

    auto engine = jdsm::makeWinHttpEngine(jdsm::kWinHttpMaxBodyBytes, admission);
    if (!engine) return 1;

    auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < sequential; ++i) {
        int32_t status = 0;
        jdsm::webRequest(*engine, url, {.status = &status});
        failed += status != 200;
    }
    double took = secondsSince(start);
    auto counts = engine->counts();
    std::printf("sequential: %d exchanges in %.2f s = %.0f/s, %d failed, %lld new connections\n", sequential,
                took, sequential / took, failed, static_cast<long long>(counts.newConnections));

    const auto before = engine->counts();
    start = std::chrono::steady_clock::now();
    failed = 0;
    std::chrono::steady_clock::duration handingOver{}, slowestHandOver{};
    for (int r = 0; r < rounds; ++r) {
        std::mutex mutex;
        std::condition_variable changed;
        int pending = concurrent;
        std::vector<std::unique_ptr<jdsm::RequestObject>> requests;
        for (int i = 0; i < concurrent; ++i) {
            auto request = engine->makeRequest();
            request->open("GET", url);
            const auto handOver = std::chrono::steady_clock::now();
            request->sendAsync({}, [&](bool ok) {
                const std::lock_guard lock(mutex);
                failed += !ok;
                if (--pending == 0) changed.notify_one();
            });
            const auto handOverTook = std::chrono::steady_clock::now() - handOver;
            handingOver += handOverTook;
            slowestHandOver = std::max(slowestHandOver, handOverTook);
            requests.push_back(std::move(request));
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return pending == 0; });
    }
    took = secondsSince(start);
    counts = engine->counts();
    std::printf("concurrent: %d rounds of %d exchanges in %.2f s = %.0f/s, %d failed, %lld new connections\n",
                rounds, concurrent, took, rounds * concurrent / took, failed,
                static_cast<long long>(counts.newConnections - before.newConnections));
    std::printf("hand-over: sendAsync took the caller %.3f ms on average, %.1f ms at most\n",
                std::chrono::duration<double, std::milli>(handingOver).count() / (rounds * concurrent),
                std::chrono::duration<double, std::milli>(slowestHandOver).count());

    // Stop: C exchanges held by the shop, all arrived, then the time from stop() to the last callback.
    const std::string base = url.substr(0, url.rfind('/'));
    const std::string held = "300000000060";
    jdsm::webRequest(*engine, base + "/__control/fault?sku=" + held + "&endpoint=page&kind=delay&ms=60000",
                     {.method = jdsm::HttpMethod::post});
    jdsm::webRequest(*engine, base + "/__control/requests", {.method = jdsm::HttpMethod::del});
    std::mutex mutex;
    std::condition_variable changed;
    int pending = concurrent;
    failed = 0;
    std::vector<std::unique_ptr<jdsm::RequestObject>> requests;
    for (int i = 0; i < concurrent; ++i) {
        auto request = engine->makeRequest();
        request->open("GET", base + "/" + held + ".html");
        request->sendAsync({}, [&](bool ok) {
            const std::lock_guard lock(mutex);
            failed += !ok;
            if (--pending == 0) changed.notify_one();
        });
        requests.push_back(std::move(request));
    }
    auto control = jdsm::makeWinHttpEngine();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {  // until the shop has seen them all
        const jdsm::Bytes log = jdsm::webRequest(*control, base + "/__control/requests");
        if (std::count(log.begin(), log.end(), '\n') >= concurrent) break;
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "bench-winhttp: the shop did not see the %d held requests\n", concurrent);
            return 1;
        }
        Sleep(50);
    }
    start = std::chrono::steady_clock::now();
    engine->stop();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return pending == 0; });
    }
    std::printf("stop: %d waiting exchanges ended in %.1f ms, %d of them failed\n", concurrent,
                secondsSince(start) * 1000, failed);
    jdsm::webRequest(*control, base + "/__control/fault?sku=" + held + "&endpoint=page&kind=none",
                     {.method = jdsm::HttpMethod::post});
    return 0;
}
