// The whole monitor under load: the real loop, worker pool, product check, HTTP client and window
// against the simulated shop, run as a separate process on 127.0.0.1 so that only the monitor's own
// costs are measured here.
//
//   bench-monitor [--products N] [--seconds T] [--flips K] [--delay-ms D] [--delay-spread-ms S]
//                 [--shop-threads S] [--seed X] [--page-kb B] [--endless E] [--probe-ms P]
//                 [--floor-seconds F]
//
// It lists N products (all out of stock), starts monitoring, turns K of them in stock at random
// moments and measures how long each takes to reach the browser, how many of the due checks were
// done, whether passes kept their beat, and the process's threads, memory and CPU. With --delay-ms
// every shop reply comes that much later, and with --delay-spread-ms S each one late by a uniform
// D-S ... D+S instead, so that replies do not arrive in lockstep; with --page-kb the product pages are padded
// to that size, as the real shop's are (its pages run to 100 KB and more, the simulated one's to 2 KB); with
// --endless E the pages of the first E products never end (a misbehaving shop or proxy), which shows
// what the replies held at once cost in memory (the flips then go to the other products). The last
// line of output is the machine-readable SUMMARY.
//
// After the run, for F seconds (default 15; 0 leaves it out), the same checks go to the same shop
// straight through the platform's HTTP library with nothing of the monitor around it (BenchFloor.h):
// the CPU per exchange of the two, side by side, shows what the monitor costs over that floor.
//
// The measuring costs little but is not free: the CPU of the bench's own threads (the sampler and the
// flips) is left out of the monitor's figure, while the stall probe, a timer on the window thread
// every P ms (default 25), is not separable from it and costs about 0.005 cores; --probe-ms 0 turns
// it off (the longest single event of the window thread is still measured).
//
// This file is the portable part; the shop, the process readings and the window's event loop are the
// platform's (BenchShop.h, BenchProcess.h, BenchWindow.h). On Linux the shop is a child process and
// the window Qt's, offscreen; the Windows build runs under Wine against a native shop that
// scripts/bench-windows starts, in the Win32 window.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Monitor.h"
#include "app/UrlOpener.h"
#include "app/bench/BenchFloor.h"
#include "app/bench/BenchProcess.h"
#include "app/bench/BenchSettings.h"
#include "app/bench/BenchShop.h"
#include "app/bench/BenchWindow.h"
#include "http/HttpSettings.h"
#include "http/RequestEngine.h"
#include "http/WebRequest.h"

namespace jdsm::bench {

namespace {

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "bench-monitor: " << problem
              << "\nusage: bench-monitor [--products N] [--seconds T] [--flips K] [--delay-ms D] "
                 "[--delay-spread-ms S] [--shop-threads S] [--seed X] [--page-kb B] [--endless E] "
                 "[--probe-ms P] [--floor-seconds F]\n";
    std::exit(2);
}

constexpr long long kFirstId = 100000000001LL;

}  // namespace

Settings parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage("missing value for " + arg);
        int value = 0;
        try {
            value = std::stoi(argv[++i]);
        } catch (const std::exception&) {
            usage(arg + " takes a number");
        }
        if (value < 0) usage(arg + " takes a number of 0 or more");
        if (arg == "--products")
            s.products = value;
        else if (arg == "--seconds")
            s.seconds = value;
        else if (arg == "--flips")
            s.flips = value;
        else if (arg == "--delay-ms")
            s.delayMs = value;
        else if (arg == "--delay-spread-ms")
            s.delaySpreadMs = value;
        else if (arg == "--page-kb")
            s.pageKb = value;
        else if (arg == "--endless")
            s.endless = value;
        else if (arg == "--shop-threads")
            s.shopThreads = value;
        else if (arg == "--seed")
            s.seed = static_cast<unsigned>(value);
        else if (arg == "--probe-ms")
            s.probeMs = value;
        else if (arg == "--floor-seconds")
            s.floorSeconds = value;
        else
            usage("unknown option " + arg);
    }
    if (s.products < 1 || s.seconds < 5) usage("at least 1 product and 5 seconds");
    if (s.pageKb > 16384) usage("--page-kb takes at most 16384 (the client refuses bodies over 32 MiB)");
    if (s.endless > s.products) usage("--endless takes at most the number of products");
    if (s.flips < 0) s.flips = std::min(100, s.products / 10);
    s.flips = std::min(s.flips, s.products - s.endless);
    if (s.delaySpreadMs > s.delayMs) usage("--delay-spread-ms takes at most the delay");
    return s;
}

std::string productId(int index) {
    return std::to_string(kFirstId + index);
}

std::string scenarioJson(const Settings& settings) {
    std::vector<std::string> faults;
    if (settings.pageKb > 0) {
        faults.push_back(R"({"endpoint":"page","kind":"oversize","bytes":)" +
                         std::to_string(settings.pageKb * 1024) + "}");
    }
    if (settings.delayMs > 0) {
        for (const char* endpoint : {"page", "chat", "stock", "affiliate"}) {
            if (settings.pageKb == 0 || std::string_view(endpoint) != "page") {
                faults.push_back(std::string(R"({"endpoint":")") + endpoint + R"(","kind":"delay","ms":)" +
                                 std::to_string(settings.delayMs) + R"(,"spread_ms":)" +
                                 std::to_string(settings.delaySpreadMs) + "}");
            }
        }
    }
    // The products from `first` on, `count` of them, all alike; an endless page replaces the page's
    // other fault (one kind per endpoint).
    const auto products = [&](int first, int count, bool endless) {
        std::ostringstream out;
        out << R"({"id":")" << productId(first) << R"(","count":)" << count
            << R"(,"title":"压测商品 标准装 500克","category":"652,12345,12346","vendor":1000123,)"
            << R"("price":"12.90","stock":"无货")";
        std::vector<std::string> own;
        if (endless) own.push_back(R"({"endpoint":"page","kind":"endless"})");
        for (const std::string& fault : faults) {
            if (!endless || fault.find(R"("endpoint":"page")") == std::string::npos) own.push_back(fault);
        }
        if (!own.empty()) {
            out << R"(,"faults":[)";
            for (size_t i = 0; i < own.size(); ++i)
                out << (i ? "," : "") << own[i];
            out << "]";
        }
        out << "}";
        return out.str();
    };
    std::string json = R"({"products":[)";
    if (settings.endless > 0) json += products(0, settings.endless, true);
    if (settings.products > settings.endless) {
        if (settings.endless > 0) json += ",";
        json += products(settings.endless, settings.products - settings.endless, false);
    }
    return json + "]}\n";
}

}  // namespace jdsm::bench

using namespace jdsm::bench;
using namespace std::chrono_literals;

namespace {

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Records when each product's link reached the "browser".
class TimingOpener : public jdsm::UrlOpener {
  public:
    void openUrl(const jdsm::Text& url) override {
        const auto now = Clock::now();
        const std::string link = url.str();
        const std::string id = link.substr(link.find_last_of('/') + 1);
        std::lock_guard lock(lock_);
        opened_[id].push_back(now);
    }
    // The first opening at or after `since`.
    std::optional<Clock::time_point> firstOpen(const std::string& id, Clock::time_point since) {
        std::lock_guard lock(lock_);
        for (Clock::time_point t : opened_[id])
            if (t >= since) return t;
        return std::nullopt;
    }

  private:
    std::mutex lock_;
    std::map<std::string, std::vector<Clock::time_point>> opened_;
};

// The exchange times of each stage of the check, told by the request engine as each exchange ends.
class StageTimes {
  public:
    static constexpr const char* kNames[] = {"page", "chat", "stock", "affiliate"};

    void record(const jdsm::ExchangeRecord& r) {
        const int stage = stageOf(r.url);
        if (stage < 0) return;
        std::lock_guard lock(lock_);
        times_[stage].push_back(std::chrono::duration<double>(r.took).count());
    }
    std::vector<double> times(int stage) {
        std::lock_guard lock(lock_);
        return times_[stage];
    }

  private:
    static int stageOf(std::string_view url) {
        if (url.find("/api/checkChat?") != std::string_view::npos) return 1;
        if (url.find("/stock?") != std::string_view::npos) return 2;
        if (url.find("/cps/zl?") != std::string_view::npos) return 3;
        if (url.find(".html?dist=jd") != std::string_view::npos) return 0;
        return -1;
    }
    std::mutex lock_;
    std::vector<double> times_[4];
};

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);

    int status = 0;
    try {
        const std::unique_ptr<BenchShop> shop = openBenchShop(settings, scenarioJson(settings));
        const std::string host = shop->host();
        jdsm::setExtraCaFile(shop->caFile());

        auto opener = std::make_shared<TimingOpener>();
        StageTimes stageTimes;  // outlives the engine, which tells it about every exchange
        const std::shared_ptr<jdsm::RequestEngine> engine = jdsm::makePlatformRequestEngine();
        jdsm::Monitor monitor({engine, opener, jdsm::Endpoints::allAt(host), {}});
        engine->setExchangeObserver([&stageTimes](const jdsm::ExchangeRecord& r) { stageTimes.record(r); });
        shop->prepare(*engine);

        std::mutex passLock;
        std::vector<std::pair<Clock::time_point, Clock::time_point>> passes;  // due, begun
        monitor.passBegins = [&](Clock::time_point due) {
            const auto now = Clock::now();
            std::lock_guard lock(passLock);
            passes.emplace_back(due, now);
        };

        // Readings, every 100 ms while monitoring runs.
        std::atomic<bool> sampling{true};
        std::atomic<int> threadsPeak{0};
        std::atomic<double> rssAfterMinute{NAN};
        // The CPU time the bench's own threads have used so far: not the monitor's.
        std::atomic<double> samplerCpu{0}, flipperCpu{0};
        Clock::time_point monitoringBegan;
        double cpuAtStart = 0, rssAtStart = 0;
        jdsm::ConnectionCounts httpAtStart;
        std::thread sampler;

        // Flips: K products at uniform moments in the run, leaving a second at each end.
        std::mt19937 random(settings.seed);
        // Products whose page never ends are never announced: the flips go to the others.
        std::vector<int> order(static_cast<size_t>(settings.products - settings.endless));
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = settings.endless + static_cast<int>(i);
        std::shuffle(order.begin(), order.end(), random);
        std::uniform_real_distribution<double> when(1.0, settings.seconds - 2.0);
        std::vector<std::pair<double, std::string>> flips;
        for (int i = 0; i < settings.flips; ++i)
            flips.emplace_back(when(random), productId(order[static_cast<size_t>(i)]));
        std::sort(flips.begin(), flips.end());
        std::vector<std::pair<std::string, Clock::time_point>> flipped;
        std::mutex flipLock;
        std::condition_variable flipStop;
        bool stopFlipping = false;
        std::thread flipper;
        // The shop's own account of the run (connections, how late its event loops ran), read as the
        // run ends: the check that the shop was not what the figures measure.
        std::string shopStats;
        std::thread statsReader;

        // The end readings, taken when the window's part says the run has ended.
        Clock::time_point ended;
        double benchCpu = 0, cpuUsed = 0, rssAtEnd = 0, rssPeak = 0;
        jdsm::ConnectionCounts httpAtEnd;

        WindowScript script;
        script.probeMs = settings.probeMs;
        script.pauseAt = std::chrono::milliseconds(settings.seconds * 1000 + 950);
        script.shown = [&](jdsm::WindowOps& window) {
            std::string ids;
            for (int i = 0; i < settings.products; ++i)
                ids += (i ? "\r\n" : "") + productId(i);
            window.setControlText(jdsm::Control::IdBox, jdsm::Text(ids));

            monitoringBegan = Clock::now();
            cpuAtStart = cpuSeconds();
            rssAtStart = readProcess().rssMb;
            httpAtStart = engine->counts();
            monitor.onToggleClicked();

            sampler = std::thread([&] {
                while (sampling.load()) {
                    const ProcessReading r = readProcess();
                    threadsPeak.store(std::max(threadsPeak.load(), r.threads));
                    if (std::isnan(rssAfterMinute.load()) && Clock::now() - monitoringBegan >= 60s)
                        rssAfterMinute.store(r.rssMb);
                    samplerCpu.store(threadCpuSeconds());
                    std::this_thread::sleep_for(100ms);
                }
            });
            flipper = std::thread([&] {
                const std::string state = "%E7%8E%B0%E8%B4%A7";  // 现货, URL-encoded UTF-8
                for (const auto& [at, id] : flips) {
                    std::unique_lock lock(flipLock);
                    const auto moment = monitoringBegan + std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double>(at));
                    if (flipStop.wait_until(lock, moment, [&] { return stopFlipping; })) return;
                    const auto now = Clock::now();
                    lock.unlock();
                    jdsm::webRequest(
                        *engine,
                        jdsm::Text("https://" + host + "/__control/stock?sku=" + id + "&state=" + state),
                        {.method = jdsm::HttpMethod::post});
                    flipperCpu.store(threadCpuSeconds());
                    lock.lock();
                    flipped.emplace_back(id, now);
                }
            });
        };
        // At the end: pause once the last pass has handed out its checks (they are spread over the
        // first 900 ms of a pass), give them up to two seconds to finish, then close.
        Clock::time_point drainUntil;
        script.pause = [&] {
            statsReader = std::thread([&] {
                const jdsm::Bytes reply =
                    jdsm::webRequest(*engine, jdsm::Text("https://" + host + "/__control/stats"));
                shopStats.assign(reply.begin(), reply.end());
                while (!shopStats.empty() && (shopStats.back() == '\n' || shopStats.back() == '\r'))
                    shopStats.pop_back();
            });
            monitor.onToggleClicked();
            drainUntil = Clock::now() + 2s;
        };
        script.drained = [&] {
            return monitor.workers().waitIdle(Clock::now()) || Clock::now() >= drainUntil;
        };
        script.ended = [&] {
            ended = Clock::now();
            benchCpu = samplerCpu.load() + flipperCpu.load();
            cpuUsed = cpuSeconds() - cpuAtStart - benchCpu;
            httpAtEnd = engine->counts();
            rssAtEnd = readProcess().rssMb;
            rssPeak = peakRssMb();
        };

        const WindowFigures window = runWindow(monitor, script, argc, argv);
        sampling.store(false);
        {
            std::lock_guard lock(flipLock);
            stopFlipping = true;
        }
        flipStop.notify_all();
        sampler.join();
        flipper.join();
        if (statsReader.joinable()) statsReader.join();

        // Passes until the pause, against a beat of one second from the first.
        const double wall = seconds(ended - monitoringBegan);
        int64_t passCount = 0, onTime = 0;
        double worstLateMs = 0;
        {
            std::lock_guard lock(passLock);
            passCount = static_cast<int64_t>(passes.size());
            for (size_t k = 0; k < passes.size(); ++k) {
                const auto beat = passes.front().first + std::chrono::seconds(k);
                const double lateMs =
                    std::chrono::duration<double, std::milli>(passes[k].second - beat).count();
                worstLateMs = std::max(worstLateMs, std::abs(lateMs));
                if (std::abs(lateMs) <= 50.0) ++onTime;
            }
        }
        const jdsm::WorkerPool::Counts pool = monitor.workers().counts();
        const double due = static_cast<double>(passCount) * settings.products;

        std::vector<double> latencies;
        int missed = 0;
        {
            std::lock_guard lock(flipLock);
            for (const auto& [id, at] : flipped) {
                if (auto opened = opener->firstOpen(id, at))
                    latencies.push_back(seconds(*opened - at));
                else
                    ++missed;
            }
        }
        // The flips' own requests go through the same client; they are not the monitor's.
        const auto flipCount = static_cast<int64_t>(flipped.size());
        const int64_t exchanges = httpAtEnd.exchanges - httpAtStart.exchanges - flipCount;
        const int64_t connections = httpAtEnd.newConnections - httpAtStart.newConnections;

        // The floor, on the same shop, once the monitor has paused and its checks have ended.
        std::optional<FloorFigures> floor;
        if (settings.floorSeconds > 0)
            floor = runFloor({host, shop->caFile(), settings.products, settings.floorSeconds});
        const double monitorUsPerExchange =
            exchanges > 0 ? 1e6 * cpuUsed / static_cast<double>(exchanges) : NAN;
        const double floorUsPerExchange =
            floor && floor->exchanges > 0 ? 1e6 * floor->cpuSeconds / static_cast<double>(floor->exchanges)
                                          : NAN;

        const double completedRatio = due > 0 ? static_cast<double>(pool.completed) / due : 0;
        const double onTimeRatio = passCount > 0 ? static_cast<double>(onTime) / passCount : 0;
        const double p50 = quantile(latencies, 0.50), p99 = quantile(latencies, 0.99);
        const double latencyMax =
            latencies.empty() ? NAN : *std::max_element(latencies.begin(), latencies.end());
        const double handshakes = exchanges > 0 ? 1000.0 * connections / exchanges : 0;

        std::printf(
            "bench-monitor: %d products, %d s, shop delay %d +- %d ms, pages of %s (%d without end), %d "
            "flips to "
            "in stock\n",
            settings.products, settings.seconds, settings.delayMs, settings.delaySpreadMs,
            settings.pageKb > 0 ? (std::to_string(settings.pageKb) + " KB").c_str() : "2 KB",
            settings.endless, settings.flips);
        std::printf("  passes %lld (on their beat within 50 ms: %lld; worst %.1f ms off)\n",
                    static_cast<long long>(passCount), static_cast<long long>(onTime), worstLateMs);
        std::printf("  checks due %.0f, queued %lld, skipped while in flight %lld, completed %lld\n", due,
                    static_cast<long long>(pool.queued), static_cast<long long>(pool.skipped),
                    static_cast<long long>(pool.completed));
        std::printf(
            "  flip -> browser: %zu seen, %d not seen by the end; p50 %.3f s, p99 %.3f s, max %.3f s\n",
            latencies.size(), missed, p50, p99, latencyMax);
        std::printf(
            "  HTTP: %lld exchanges, %lld new connections; worker threads peak %d; checks in flight peak "
            "%d\n",
            static_cast<long long>(exchanges), static_cast<long long>(connections), pool.threadsPeak,
            pool.inFlightPeak);
        std::printf("  exchange time by stage (median / p99 / count):");
        for (int stage = 0; stage < 4; ++stage) {
            const std::vector<double> t = stageTimes.times(stage);
            std::printf("%s %s %.3f / %.3f s / %zu", stage ? ";" : "", StageTimes::kNames[stage],
                        quantile(t, 0.5), quantile(t, 0.99), t.size());
        }
        std::printf("\n");
        char afterMinute[32] = "n/a (a shorter run)";
        if (!std::isnan(rssAfterMinute.load()))
            std::snprintf(afterMinute, sizeof afterMinute, "%.1f MB", rssAfterMinute.load());
        std::printf(
            "  process: threads peak %d (the bench's 2 included), RSS %.1f MB at start, %s after a minute, "
            "%.1f MB at the end, %.1f MB at most\n",
            threadsPeak.load(), rssAtStart, afterMinute, rssAtEnd, rssPeak);
        std::printf("  CPU %.2f s over %.2f s wall (the bench's own %.2f s left out); exit %s\n", cpuUsed,
                    wall, benchCpu, window.allStopped ? "clean" : "gave up on a worker");
        std::printf("  CPU per exchange: monitor %.1f us", monitorUsPerExchange);
        if (floor) {
            std::printf(
                "; bare libcurl floor %.1f us (%lld exchanges, %lld new connections, %lld of %lld checks "
                "in %d s, %.3f cores); monitor/floor %.2f\n",
                floorUsPerExchange, static_cast<long long>(floor->exchanges),
                static_cast<long long>(floor->newConnections), static_cast<long long>(floor->checksCompleted),
                static_cast<long long>(floor->checksDue), settings.floorSeconds,
                floor->wallSeconds > 0 ? floor->cpuSeconds / floor->wallSeconds : 0.0,
                monitorUsPerExchange / floorUsPerExchange);
        } else {
            std::printf("; no floor measured%s\n",
                        settings.floorSeconds > 0 ? " (none on this platform)" : " (--floor-seconds 0)");
        }
        std::printf("  window thread: longest event %.1f ms", window.longestEventMs);
        if (settings.probeMs > 0) {
            std::printf("; longest stall %lld ms", window.stallMaxMs);
            if (window.stallGapMs > 0) {
                std::printf(" (running %.0f ms of the %lld ms between its ticks)", window.stallBusyMs,
                            window.stallGapMs);
            }
            std::printf(", probed every %d ms", settings.probeMs);
        } else {
            std::printf("; stalls not probed");
        }
        std::printf("\n");
        // The table of products beside the log: how often the window took a snapshot of the board.
        const auto snapshots = monitor.products->snapshotsMade();
        const auto tableRows = monitor.products->snapshot();
        const auto inStockRows =
            std::count_if(tableRows->begin(), tableRows->end(),
                          [](const jdsm::ProductRow& r) { return r.state == jdsm::ProductState::InStock; });
        std::printf(
            "  table: %lld snapshots of the board (%.1f a second), %zu rows, %lld in stock at the end\n",
            static_cast<long long>(snapshots), static_cast<double>(snapshots) / wall, tableRows->size(),
            static_cast<long long>(inStockRows));
        std::printf("  shop: %s\n", shopStats.empty() ? "no stats" : shopStats.c_str());
        std::printf(
            "SUMMARY products=%d seconds=%d completed_ratio=%.4f ontime_ratio=%.4f latency_p50_s=%.3f "
            "latency_p99_s=%.3f latency_max_s=%.3f threads_peak=%d rss_mb_start=%.1f rss_mb_end=%.1f "
            "rss_mb_peak=%.1f cpu_cores=%.3f handshakes_per_1000_requests=%.2f in_flight_peak=%d "
            "cpu_us_per_exchange=%.1f floor_cpu_us_per_exchange=%.1f\n",
            settings.products, settings.seconds, completedRatio, onTimeRatio, p50, p99, latencyMax,
            threadsPeak.load(), rssAtStart, rssAtEnd, rssPeak, cpuUsed / wall, handshakes, pool.inFlightPeak,
            monitorUsPerExchange, floorUsPerExchange);
        std::fflush(stdout);
        engine->closeIdleConnections();
        if (!window.allStopped) {
            // A check is still blocked: end without destroying anything it may reach.
            std::printf("  still running at exit: %d activities, %d pool threads\n",
                        monitor.activities().running(), monitor.workers().counts().threads);
            std::fflush(stdout);
            shop->stop();
            std::_Exit(3);
        }
    } catch (const std::exception& e) {
        std::cerr << "bench-monitor: " << e.what() << "\n";
        status = 1;
    }
    return status;
}
