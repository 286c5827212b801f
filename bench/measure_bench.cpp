// What a save measures of each sample's audio (peak, RMS, waveform points),
// on a 430 kB stereo float sample with the default number of points, against
// floors measured in the same run: copying the same bytes once, and the
// plain in-order sum of squares that the stored RMS is made of.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "app/save_model.hpp"
#include "fastest_runs.hpp"
#include "format/summ_peak.hpp"

namespace {

using namespace vt6;

constexpr size_t kValues = 107376;  // 53688 stereo frames
constexpr uint16_t kPoints = fmt::kDefaultPointsPerSample;

// Decaying noise, as a drum hit is, with a different seed per list (up to 8).
const std::vector<float>& values(int which) {
    static std::vector<std::vector<float>> lists(8);
    std::vector<float>& v = lists.at(static_cast<size_t>(which));
    if (v.empty()) {
        std::mt19937 random(static_cast<unsigned>(11 + which));
        std::normal_distribution<float> normal(0.0f, 0.3f);
        v.resize(kValues);
        for (size_t k = 0; k < kValues; ++k) {
            v[k] = normal(random) * std::exp(-static_cast<float>(k) / static_cast<float>(kValues / 3));
        }
    }
    return v;
}

fmt::SampleAudio audio() { return fmt::SampleAudio{values(0), 2, 48000}; }

void BM_CopyFloor(benchmark::State& state) {
    const std::vector<float>& from = values(0);
    std::vector<float> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kValues * sizeof(float)));
}
BENCHMARK(BM_CopyFloor)->Repetitions(5);

// Peak and waveform points, the sum of squares given (as the save gives it).
void BM_PeakAndPoints(benchmark::State& state) {
    const fmt::SampleAudio a = audio();
    for (auto _ : state) benchmark::DoNotOptimize(maker::measureAudio(a, kPoints, 1.0).peak);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kValues * sizeof(float)));
}
BENCHMARK(BM_PeakAndPoints)->Repetitions(5);

// Everything, the sum of squares made here.
void BM_MeasureAudio(benchmark::State& state) {
    const fmt::SampleAudio a = audio();
    for (auto _ : state) benchmark::DoNotOptimize(maker::measureAudio(a, kPoints).rms);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kValues * sizeof(float)));
}
BENCHMARK(BM_MeasureAudio)->Repetitions(5);

// The plain loop each stored RMS is made by, one list after another.
void BM_PlainSumsFloor(benchmark::State& state) {
    const int lists = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < lists; ++i) {
            double s = 0.0;
            for (const float f : values(i)) s += static_cast<double>(f) * static_cast<double>(f);
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lists * kValues * sizeof(float)));
}
BENCHMARK(BM_PlainSumsFloor)->Arg(4)->Arg(8)->Repetitions(5);

// The lists side by side, as the save sums a batch of samples.
void BM_SumSquaresInOrder(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::span<const float>> lists;
    for (int i = 0; i < count; ++i) lists.emplace_back(values(i));
    std::vector<double> sums(lists.size());
    for (auto _ : state) {
        maker::sumSquaresInOrder(lists, sums);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(count * kValues * sizeof(float)));
}
BENCHMARK(BM_SumSquaresInOrder)->Arg(4)->Arg(8)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& t = reporter.perIteration;
    const auto ratio = [&](const char* name, const char* floor) {
        const auto a = t.find(name);
        const auto b = t.find(floor);
        if (a == t.end() || b == t.end()) return;
        std::printf("  %-22s %9.2f us against %-18s %9.2f us  ratio %.2f\n", name, a->second * 1e6, floor,
                    b->second * 1e6, a->second / b->second);
    };
    std::printf("\nFastest repetitions, same run (%zu values, %u points):\n", kValues, unsigned{kPoints});
    ratio("BM_PeakAndPoints", "BM_CopyFloor");
    ratio("BM_MeasureAudio", "BM_CopyFloor");
    ratio("BM_SumSquaresInOrder/4", "BM_PlainSumsFloor/4");
    ratio("BM_SumSquaresInOrder/8", "BM_PlainSumsFloor/8");
    return 0;
}
