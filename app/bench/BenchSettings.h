#pragma once
// What a run of bench-monitor measures, as its command line gives it, and the products and scenario
// the shop serves for it. The portable core (BenchMonitor.cpp) and every platform part share these.

#include <chrono>
#include <string>

namespace jdsm::bench {

using Clock = std::chrono::steady_clock;

struct Settings {
    int products = 1000;
    int seconds = 60;
    int flips = -1;  // -1: a tenth of the products, at most 100
    int delayMs = 0;
    int delaySpreadMs = 0;
    int pageKb = 0;         // 0: the shop's own small page; else pages padded to this size, as real ones are
    int endless = 0;        // products (the first listed) whose pages never end
    int shopThreads = 2;    // the shop's event-loop threads
    int probeMs = 25;       // the stall probe's period; 0: no probe
    int floorSeconds = 15;  // passes of the bare-library floor after the run; 0: none
    unsigned seed = 20261211;
};

// Exits with a usage message on a bad command line.
Settings parse(int argc, char** argv);

// The ID of the index-th listed product.
std::string productId(int index);

// The shop's scenario for these settings: every product out of stock, with the delay and page-size
// faults the settings ask for, and the first `endless` products' pages sent without end.
std::string scenarioJson(const Settings& settings);

}  // namespace jdsm::bench
