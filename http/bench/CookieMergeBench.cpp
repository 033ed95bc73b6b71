// The cookie merge as a reply's Set-Cookie lines grow: n new pairs of distinct names merged into a full
// client cookie, and the duplicate removal over n pieces. Both should grow with n, not with n squared
// (the "BigO" line of each family).
//
//     bench-cookie-merge [benchmark flags]

#include <benchmark/benchmark.h>

#include <string>

#include "http/HeaderRules.h"

namespace {

// n pairs "<prefix><i>=value<i>" joined by "; ".
jdsm::Text pairs(const std::string& prefix, int64_t n) {
    std::string out;
    for (int64_t i = 0; i < n; ++i)
        out += (i ? "; " : "") + prefix + std::to_string(i) + "=value" + std::to_string(i);
    return jdsm::Text(std::move(out));
}

void BM_MergeCookieText(benchmark::State& state) {
    const jdsm::Text old = pairs("old", 50);
    const jdsm::Text set = pairs("new", state.range(0));
    for (auto _ : state) {
        jdsm::Text cookie = old;
        jdsm::Text newCookies = set;
        benchmark::DoNotOptimize(jdsm::mergeCookieText(cookie, newCookies));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeCookieText)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

void BM_RemoveDuplicateItems(benchmark::State& state) {
    // Every piece twice, so half of them are found again.
    const jdsm::Text text = pairs("p", state.range(0)) + "; " + pairs("p", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(jdsm::removeDuplicateItems(text, "; "));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RemoveDuplicateItems)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
