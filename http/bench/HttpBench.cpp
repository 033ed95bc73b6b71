// Keep-alive GETs against a loopback HTTPS server: requests per second, sequential and from 8 threads,
// the TLS handshakes that 1000 requests cost from a cold start, and many asynchronous exchanges at once
// against a route that answers late (a shop across the internet): wall time, CPU and connections.
//
//     bench-http [--concurrent N] [--delay-ms D] [--rounds R] [benchmark flags]
//     bench-http --url URL --ca-file FILE [--concurrent N] [--rounds R]
//
// With --url the concurrent rounds go to that server instead (a mock-shop with a delay fault, say),
// and nothing else runs.
//
//     bench-http --passes P --ca-file FILE --url URL [--url URL ...] [--products N]
//
// runs the monitor's traffic without the monitor: once a second, every product whose previous check
// has ended starts a check, the given URLs one after the other ("{id}" becomes a product ID), for P
// passes; then prints the checks completed and skipped, CPU cores and peak RSS of this process.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpSettings.h"
#include "http/RequestEngine.h"
#include "http/WebRequest.h"
#include "http/tests/TestServer.h"

namespace {

using jdsm::testing::TestServer;

void routes(httplib::Server& server) {
    server.Get("/stock", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"stock":{"StockStateName":"现货","jdPrice":{"p":"99.00"}}})", "application/json");
    });
    server.Get("/delayed", [](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.get_param_value("ms"))));
        res.set_content(R"({"stock":{"StockStateName":"现货","jdPrice":{"p":"99.00"}}})", "application/json");
    });
    server.Get("/stock-close", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Connection", "close");
        res.set_content(R"({"stock":{"StockStateName":"现货","jdPrice":{"p":"99.00"}}})", "application/json");
    });
}

TestServer* gServer = nullptr;
std::shared_ptr<jdsm::RequestEngine> gEngine;

void BM_KeepAliveGet(benchmark::State& state) {
    const jdsm::Text url = gServer->url("/stock");
    int64_t failures = 0;
    for (auto _ : state) {
        int32_t status = 0;
        const jdsm::Bytes body = jdsm::webRequest(*gEngine, url, {.status = &status});
        if (status != 200 || body.empty()) ++failures;
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_KeepAliveGet)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_KeepAliveGet)->UseRealTime()->MinTime(2.0)->Threads(8);

// The cost that connection reuse avoids: the server closes every connection, so each request opens a
// new one (resuming the TLS session).
void BM_NewConnectionGet(benchmark::State& state) {
    const jdsm::Text url = gServer->url("/stock-close");
    for (auto _ : state)
        benchmark::DoNotOptimize(jdsm::webRequest(*gEngine, url).data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewConnectionGet)->UseRealTime()->MinTime(2.0);

// 1000 requests over `threads` threads against a server no client has talked to yet.
void countHandshakes(int threads) {
    TestServer server(routes);
    jdsm::setExtraCaFile(server.certificates().caFile);
    const jdsm::Text url = server.url("/stock");
    std::atomic<int> ok{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 1000 / threads; ++i) {
                int32_t status = 0;
                jdsm::webRequest(*gEngine, url, {.status = &status});
                if (status == 200) ++ok;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    gEngine->closeIdleConnections();
    std::printf("1000 requests, %d thread(s): %d answered 200, %ld full TLS handshakes, %ld resumed\n",
                threads, ok.load(), server.fullHandshakes(), server.resumedHandshakes());
}

double seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `rounds` batches of `concurrent` asynchronous GETs of `url`, all handed over at once. The first batch
// opens its connections, later ones find them kept alive. The engine thread's CPU time is read inside
// the completions, which run on it; the process's CPU includes an in-process server's TLS and threads.
void concurrentRounds(const jdsm::Text& url, const std::string& label, int concurrent, int rounds) {
    const auto engine = jdsm::makePlatformRequestEngine();

    std::mutex mutex;
    std::condition_variable finished;
    std::vector<double> took;
    engine->setExchangeObserver([&](const jdsm::ExchangeRecord& record) {
        const std::lock_guard lock(mutex);
        took.push_back(std::chrono::duration<double, std::milli>(record.took).count());
    });
    double engineCpu = 0;
    for (int round = 0; round < rounds; ++round) {
        int done = 0;
        int ok = 0;
        double engineCpuAtEnd = 0;
        took.clear();
        const jdsm::ConnectionCounts before = engine->counts();
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < concurrent; ++i) {
            jdsm::webRequestAsync(*engine, url, {}, [&](jdsm::Bytes body) {
                timespec now{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
                const std::lock_guard lock(mutex);
                ++done;
                if (!body.empty()) ++ok;
                engineCpuAtEnd = seconds(now);
                finished.notify_all();
            });
        }
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return done == concurrent; });
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = processCpuSeconds() - cpuBefore;
        const jdsm::ConnectionCounts after = engine->counts();
        std::sort(took.begin(), took.end());
        const auto at = [&](double q) {
            return took.empty() ? 0.0 : took[std::min(took.size() - 1, static_cast<size_t>(q * took.size()))];
        };
        std::printf(
            "%d concurrent GETs, %s, round %d: %d answered, wall %.0f ms, engine thread CPU "
            "%.0f ms, process CPU (server included) %.0f ms, new connections %lld, per exchange "
            "p50 %.0f ms p99 %.0f ms max %.0f ms\n",
            concurrent, label.c_str(), round + 1, ok, wall * 1000, (engineCpuAtEnd - engineCpu) * 1000,
            cpu * 1000, static_cast<long long>(after.newConnections - before.newConnections), at(0.5),
            at(0.99), took.empty() ? 0.0 : took.back());
        engineCpu = engineCpuAtEnd;
    }
    engine->setExchangeObserver({});
    engine->closeIdleConnections();
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A product check as the monitor makes it: its steps in a row, each started when the previous ended.
struct Check {
    std::string id;
    std::atomic<bool> running{false};
};

void startStep(jdsm::RequestEngine& engine, const std::vector<std::string>& urls, Check& check, size_t step,
               std::atomic<int64_t>& completed, std::atomic<int64_t>& failedSteps) {
    std::string url = urls[step];
    for (size_t at = url.find("{id}"); at != std::string::npos; at = url.find("{id}", at))
        url.replace(at, 4, check.id);
    jdsm::webRequestAsync(engine, jdsm::Text(url), {}, [&, step](jdsm::Bytes body) {
        if (body.empty()) ++failedSteps;
        if (step + 1 < urls.size()) {
            startStep(engine, urls, check, step + 1, completed, failedSteps);
        } else {
            ++completed;
            check.running = false;
        }
    });
}

void passes(const std::vector<std::string>& urls, int products, int passCount) {
    const auto engine = jdsm::makePlatformRequestEngine();
    std::vector<Check> checks(static_cast<size_t>(products));
    for (size_t i = 0; i < checks.size(); ++i)
        checks[i].id = std::to_string(100000000001 + i);
    std::atomic<int64_t> completed{0};
    std::atomic<int64_t> failedSteps{0};
    std::mutex tookLock;
    std::vector<double> took;
    took.reserve(static_cast<size_t>(products) * static_cast<size_t>(passCount) * urls.size());
    engine->setExchangeObserver([&](const jdsm::ExchangeRecord& record) {
        const std::lock_guard lock(tookLock);
        took.push_back(std::chrono::duration<double, std::milli>(record.took).count());
    });
    int64_t started = 0;
    int64_t skipped = 0;
    const double cpuBefore = processCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passCount; ++pass) {
        std::this_thread::sleep_until(begin + std::chrono::seconds(pass));
        for (Check& check : checks) {
            if (check.running.exchange(true)) {
                ++skipped;
                continue;
            }
            ++started;
            startStep(*engine, urls, check, 0, completed, failedSteps);
        }
    }
    std::this_thread::sleep_until(begin + std::chrono::seconds(passCount));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    const jdsm::ConnectionCounts counts = engine->counts();
    std::vector<double> sorted;
    {
        const std::lock_guard lock(tookLock);
        sorted = took;
    }
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
        return sorted.empty() ? 0.0
                              : sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * sorted.size()))];
    };
    std::printf("per exchange: p50 %.0f ms, p90 %.0f ms, p99 %.0f ms, max %.0f ms\n", at(0.5), at(0.9),
                at(0.99), sorted.empty() ? 0.0 : sorted.back());
    std::printf(
        "%d products x %d passes of %zu steps: checks due %lld, started %lld, completed %lld, skipped "
        "while in flight %lld, failed steps %lld; cpu_cores %.3f, peak RSS %.1f MB, exchanges %lld, "
        "new connections %lld\n",
        products, passCount, urls.size(), static_cast<long long>(products) * passCount,
        static_cast<long long>(started), static_cast<long long>(completed.load()),
        static_cast<long long>(skipped), static_cast<long long>(failedSteps.load()), cpu / wall,
        static_cast<double>(peakRssKb()) / 1024.0, static_cast<long long>(counts.exchanges),
        static_cast<long long>(counts.newConnections));
    // The checks still under way end before the objects they point into.
    engine->stop();
    engine->setExchangeObserver({});
    for (const Check& check : checks) {
        while (check.running.load())
            std::this_thread::yield();
    }
}

// The same against the in-process server's route that answers `delayMs` late.
void concurrentDelayed(int concurrent, int delayMs, int rounds) {
    TestServer server(routes, static_cast<size_t>(concurrent) + 16);
    jdsm::setExtraCaFile(server.certificates().caFile);
    concurrentRounds(server.url("/delayed?ms=" + std::to_string(delayMs)),
                     std::to_string(delayMs) + " ms late (in-process server)", concurrent, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    int concurrent = 1000;
    int delayMs = 150;
    int rounds = 3;
    std::string url;
    std::vector<std::string> urls;
    int products = 1000;
    int passCount = 0;
    std::string caFile;
    // Our own flags go before the benchmark library sees the rest.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const auto value = [&](int& into) {
            if (i + 1 < argc) into = std::atoi(argv[++i]);
        };
        if (std::strcmp(argv[i], "--concurrent") == 0) {
            value(concurrent);
        } else if (std::strcmp(argv[i], "--delay-ms") == 0) {
            value(delayMs);
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            value(rounds);
        } else if (std::strcmp(argv[i], "--url") == 0 && i + 1 < argc) {
            url = argv[++i];
            urls.push_back(url);
        } else if (std::strcmp(argv[i], "--products") == 0) {
            value(products);
        } else if (std::strcmp(argv[i], "--passes") == 0) {
            value(passCount);
        } else if (std::strcmp(argv[i], "--ca-file") == 0 && i + 1 < argc) {
            caFile = argv[++i];
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (passCount > 0 && !urls.empty()) {
        jdsm::setExtraCaFile(caFile);
        passes(urls, products, passCount);
        return 0;
    }
    if (!url.empty()) {
        jdsm::setExtraCaFile(caFile);
        concurrentRounds(url, url, concurrent, rounds);
        return 0;
    }
    gEngine = jdsm::makePlatformRequestEngine();
    concurrentDelayed(concurrent, delayMs, rounds);
    countHandshakes(1);
    countHandshakes(8);

    TestServer server(routes);
    gServer = &server;
    jdsm::setExtraCaFile(server.certificates().caFile);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gEngine->closeIdleConnections();
    std::printf("over the run: %ld full TLS handshakes, %ld resumed\n", server.fullHandshakes(),
                server.resumedHandshakes());
    gEngine.reset();
    return 0;
}
