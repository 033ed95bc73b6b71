#pragma once
// What the program remembers of the user's window between runs, and the file it is kept in.
//
// The file is UTF-8 JSON, one object with a version member and every value below; the texts inside
// the program are code page 936, and the file holds them as the Unicode characters they stand for:
//
//     {"version":1,"ids":"100012345678\r\n100087654321","province":"上海","areaCode":"2_2815_51975_0",
//      "notify":true,"window":{"x":50,"y":50,"width":396,"height":259},"intervalSeconds":1}
//
// The reader is strict: a file is either exactly such an object or unreadable. Bytes that are not
// UTF-8, a cut-off text, a member missing, twice or unknown, a value of the wrong type or out of range,
// anything after the object: all unreadable, so that a damaged file is never half taken.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/WindowOps.h"
#include "text/Text.h"

namespace jdsm {

struct SavedState {
    static constexpr int32_t kVersion = 1;
    static constexpr int32_t kDefaultIntervalSeconds = 1;

    Text ids;            // the ID box's text, lines separated by CR LF
    Text province;       // the province picked last, as the list names it; empty: none picked
    Text areaCode;       // its area code; empty: none picked
    bool notify = true;  // the 通知 box
    std::optional<WindowPlacement> window;              // none: the window opens at its default place
    int32_t intervalSeconds = kDefaultIntervalSeconds;  // the wait between two passes
    bool operator==(const SavedState&) const = default;
};

// The file's text for a state (UTF-8).
std::string writeSavedState(const SavedState& state);
// The state a file's bytes hold; nothing when they are not exactly what writeSavedState writes (see
// above).
std::optional<SavedState> readSavedState(std::string_view bytes);

// Whether a window placed so can be reached on one of these work areas (screen rectangles without the
// task bars): its top edge, where the user takes hold of it, lies on one of them far enough to be
// grabbed. A placement that is not gets the default place instead (a screen that has gone away).
bool placementReachable(const WindowPlacement& placement, const std::vector<WindowPlacement>& workAreas);

// The names an unreadable file is set aside under, in order of trial: "state.json.bad", then
// "state.json.1.bad", "state.json.2.bad", ... (`attempt` 0, 1, 2, ...).
std::string asideName(std::string_view fileName, int32_t attempt);

}  // namespace jdsm
