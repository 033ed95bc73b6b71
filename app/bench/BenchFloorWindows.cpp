// No floor on Windows yet: the report says so rather than print a figure.
#include "app/bench/BenchFloor.h"

namespace jdsm::bench {

std::optional<FloorFigures> runFloor(const FloorRun&) {
    return std::nullopt;
}

}  // namespace jdsm::bench
