#pragma once
// One request the simulated shop saw, as MockShop::requests() returns it in-process and as
// GET /__control/requests sends it, one JSON line each.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jdsm::mockshop {

struct RecordedRequest {
    std::int64_t seq = 0;        // 1 for the first request the shop saw
    std::int64_t elapsedMs = 0;  // scenario time when it came
    std::string method;
    std::string target;  // path and query exactly as sent
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name (ASCII case-insensitive), empty when absent.
    std::string header(std::string_view name) const;
    // One JSON object: {"seq","t_ms","method","url","headers":{name: value}}, repeated names joined by
    // ", ". Written by the shop (MockShop.cpp); clients read it back.
    std::string toJsonLine() const;
};

}  // namespace jdsm::mockshop
