// Placing the samples of an import among a large document's (5,000 samples
// over 8 room channels, bench_document.hpp): the placement judges the whole
// document with the new samples by the same automatic placement as the
// document's suggestion ring, so its floor, in the same run, is that ring:
// the index rebuild the document makes after every edit, from nothing kept. Imports of 20 and
// 200 new hits spread over the page's levels; x_floor is the placing's time
// over the floor's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "app/import_placing.hpp"
#include "bench_document.hpp"

namespace {

using bench_document::buildDocument;
using bench_document::level;
using Clock = std::chrono::steady_clock;

double gFloorSeconds = 0.0;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_RingFloor(benchmark::State& state) {
    auto doc = buildDocument();
    double total = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        // Nothing kept from the last rebuild: the placing judges afresh too.
        doc->indexScratch.placement = vt6::fmt::PlacementWorkspace{};
        ++doc->structureRevision;
        const auto t0 = Clock::now();
        doc->rebuildIndexes();
        const double t = seconds(t0, Clock::now());
        state.SetIterationTime(t);
        total += t;
        ++n;
    }
    gFloorSeconds = n > 0 ? total / static_cast<double>(n) : 0.0;
}
BENCHMARK(BM_RingFloor)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PlaceImport(benchmark::State& state) {
    const auto doc = buildDocument();
    std::vector<vt6::fmt::HitLevel> levels;
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) levels.push_back(level(-61.0 + (i * 37 % 100) * 0.5));
    double total = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto placed = vt6::maker::placeImportedSamples(*doc, levels, 0, 0, -1);
        const double t = seconds(t0, Clock::now());
        benchmark::DoNotOptimize(placed.groups.data());
        state.SetIterationTime(t);
        total += t;
        ++n;
    }
    if (gFloorSeconds > 0.0 && n > 0) state.counters["x_floor"] = total / static_cast<double>(n) / gFloorSeconds;
}
BENCHMARK(BM_PlaceImport)->Arg(20)->Arg(200)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
