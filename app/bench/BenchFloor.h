#pragma once
// The floor the monitor's CPU per exchange is read against: the same product checks played straight
// on the platform's HTTP library, with no monitor around it. One adapter per platform:
//   BenchFloorCurl.cpp     one libcurl multi handle driven from epoll on the calling thread
//   BenchFloorWindows.cpp  none yet (the report says so)

#include <cstdint>
#include <optional>
#include <string>

#include "app/bench/BenchSettings.h"

namespace jdsm::bench {

struct FloorRun {
    std::string host;    // "host:port" of the shop
    std::string caFile;  // the CA that signed the shop's certificate
    int products = 0;
    int seconds = 0;  // passes, one a second, as the monitor's
};

struct FloorFigures {
    int64_t checksDue = 0, checksCompleted = 0;
    int64_t exchanges = 0, newConnections = 0;
    double cpuSeconds = 0;   // of the thread that ran the exchanges (user and system)
    double wallSeconds = 0;  // from the first pass to the last exchange's end
};

// Plays, once a second for `seconds` passes, an out-of-stock check of every product whose previous
// check has ended (its page, chat and stock requests one after the other, as the monitor sends them),
// the starts spread over the first 900 ms of each pass as the monitor spreads its own; then waits up
// to two seconds for the last checks. Empty when the platform has no floor or it could not run.
std::optional<FloorFigures> runFloor(const FloorRun& run);

}  // namespace jdsm::bench
