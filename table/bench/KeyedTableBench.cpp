// Figures for the keyed table: insertion with growth, look-ups, the clear-and-refill cycle of the
// announcement memory, and the serialised form both ways. Keys look like product IDs.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "table/KeyedTable.h"

namespace {

using jdsm::KeyedTable;
using jdsm::Text;
using jdsm::ValueKind;

// Builds n distinct numeric text keys spaced 7919 apart, so the benchmark argument alone sets how
// many keys a run uses.
std::vector<Text> productIds(int64_t n) {
    std::vector<Text> ids;
    ids.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        ids.emplace_back(std::to_string(100012043978 + i * 7919));
    return ids;
}

// Each iteration creates a fresh default table, so the time includes every growth step from the
// starting bucket count up to range(0) entries.
void setNewKeys(benchmark::State& state) {
    const auto ids = productIds(state.range(0));
    for (auto _ : state) {
        KeyedTable t;
        t.create(ValueKind::Text, ValueKind::Integer);
        for (const Text& id : ids)
            t.set(id, 1);
        benchmark::DoNotOptimize(t.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(setNewKeys)->Arg(100)->Arg(10000)->Arg(1000000);

void getPresentAndAbsent(benchmark::State& state) {
    const auto ids = productIds(state.range(0));
    KeyedTable t;
    t.create(ValueKind::Text, ValueKind::Integer);
    // Only even-indexed ids are stored, so walking the ids in order alternates a hit with a miss.
    for (size_t i = 0; i < ids.size(); i += 2)
        t.set(ids[i], 1);
    size_t i = 0;
    for (auto _ : state) {
        // Every stored value is 1, so isZero separates a miss from a hit.
        benchmark::DoNotOptimize(t.get(ids[i]).isZero());
        // Wraps to 0 at the end so the loop can run for any number of iterations.
        i = i + 1 == ids.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(getPresentAndAbsent)->Arg(100)->Arg(1000000);

// One minute of the monitor: a clear, then every product is looked up and marked.
void clearAndRemark(benchmark::State& state) {
    const auto ids = productIds(state.range(0));
    KeyedTable t;
    t.create(ValueKind::Text, ValueKind::Integer);
    for (auto _ : state) {
        // clear keeps the bucket count, so only the first refill pays for growth; later rounds
        // reuse the grown chains.
        t.clear();
        for (const Text& id : ids) {
            if (t.get(id).isZero()) t.set(id, 1);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(clearAndRemark)->Arg(50)->Arg(10000);

void toBytes(benchmark::State& state) {
    const auto ids = productIds(state.range(0));
    KeyedTable t;
    t.create(ValueKind::Text, ValueKind::Text);
    for (const Text& id : ids)
        t.set(id, id);
    for (auto _ : state)
        benchmark::DoNotOptimize(t.toBytes());
    // toBytes runs once more outside the timed loop, only to learn the size for the
    // bytes-per-second figure.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.toBytes().size()));
}
BENCHMARK(toBytes)->Arg(10000);

void loadFromBytes(benchmark::State& state) {
    const auto ids = productIds(state.range(0));
    KeyedTable t;
    t.create(ValueKind::Text, ValueKind::Text);
    for (const Text& id : ids)
        t.set(id, id);
    // Serialised once, so the loop times loading into a fresh handle and dropping that handle's
    // store.
    const jdsm::Bytes bytes = t.toBytes();
    for (auto _ : state) {
        KeyedTable loaded;
        benchmark::DoNotOptimize(loaded.loadFromBytes(bytes));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(loadFromBytes)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
