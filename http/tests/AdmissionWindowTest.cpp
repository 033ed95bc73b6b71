#include "http/AdmissionWindow.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace jdsm {
namespace {

using std::chrono::milliseconds;

// One look at the window: at `atMs` (from the start of the case), with the oldest waiting exchange
// handed over at `oldestMs` (none: nothing waits) and `running` exchanges running, it allows `expect`;
// then `runningAfter` run (what the engine started meanwhile).
struct Step {
    int atMs;
    std::optional<int> oldestMs;
    size_t running;
    size_t expect;
    size_t runningAfter;
};

struct Case {
    const char* name;
    AdmissionRules rules;
    std::vector<Step> steps;
};

// The defaults widen 16 -> 20 -> 25 -> 31 -> 38 and narrow 38 -> 29 -> 22 -> 17 -> 16.
const AdmissionRules kDefaults{};

TEST(AdmissionWindow, FollowsTheLoadWithinItsFloorAndLimit) {
    const std::vector<Case> cases = {
        {"the first window, waits not yet too long",
         kDefaults,
         {{0, std::nullopt, 0, 16, 0},
          {5, 0, 0, 16, 16},
          {20, 0, 16, 16, 16}}},  // exactly the limit of the wait is not over it
        {"widens by a quarter while the oldest waits too long",
         kDefaults,
         {{0, 0, 0, 16, 16},
          {21, 0, 16, 20, 20},
          {42, 10, 20, 25, 25},
          {63, 30, 25, 31, 31},
          {84, 50, 31, 38, 38}}},
        {"widens by one at least", {.first = 2}, {{21, 0, 2, 3, 3}, {42, 0, 3, 4, 4}, {63, 0, 4, 5, 5}}},
        {"not again until the last change is old enough",
         kDefaults,
         {{100, 0, 16, 20, 20},
          {110, 0, 20, 20, 20},
          {120, 0, 20, 20, 20},  // 20 ms after the change: not over it
          {121, 0, 20, 25, 25},
          {150, 140, 25, 25, 25}}},  // the oldest waited 10 ms only
        {"narrows by a quarter when under half used for the time, nothing waiting",
         kDefaults,
         {{21, 0, 16, 20, 20},
          {42, 0, 20, 25, 25},
          {63, 0, 25, 31, 31},
          {84, 0, 31, 38, 18},
          {10084, std::nullopt, 0, 38, 0},  // 10 s exactly: not yet
          {10085, std::nullopt, 0, 29, 0},
          {20086, std::nullopt, 0, 22, 0},
          {30087, std::nullopt, 10, 17, 10}}},
        {"stays while half used, or while anything waits",
         kDefaults,
         {{21, 0, 16, 20, 20},
          {42, 0, 20, 25, 25},
          {63, 0, 25, 31, 31},
          {84, 0, 31, 38, 19},
          {10085, std::nullopt, 0, 38, 0},   // 19 of 38 ran since the change
          {20086, 20086, 0, 38, 0},          // something waits (not long)
          {20087, std::nullopt, 19, 38, 0},  // 19 run right now
          {30088, std::nullopt, 0, 29, 0}}},
        {"never below the first window",
         kDefaults,
         {{21, 0, 16, 20, 0}, {10022, std::nullopt, 0, 16, 0}, {20023, std::nullopt, 0, 16, 0}}},
        {"never above the hard limit",
         {.limit = 18},
         {{21, 0, 16, 18, 18}, {42, 0, 18, 18, 18}, {1000, 0, 18, 18, 18}}},
        {"a limit below the first window, and one of nothing",
         {.first = 16, .limit = 0},
         {{0, 0, 0, 1, 1}, {21, 0, 1, 1, 1}}},
    };
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (const Case& c : cases) {
        AdmissionWindow window(c.rules);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const auto oldest =
                step.oldestMs ? std::optional(start + milliseconds(*step.oldestMs)) : std::nullopt;
            EXPECT_EQ(window.allowed(oldest, step.running, start + milliseconds(step.atMs)), step.expect)
                << c.name << ", step " << i;
            EXPECT_EQ(window.size(), step.expect) << c.name << ", step " << i;
            window.nowRunning(step.runningAfter);
        }
    }
}

}  // namespace
}  // namespace jdsm
