// What deciding about a save's target costs before a Ctrl+S, on a 64 MiB
// file in the temporary folder (cached):
//   nothing moved: the look that decides (a descriptor opened for it,
//     nothing read), against the record by name and its comparison alone
//     (what deciding cost before the content digest);
//   something moved (a chmod): one read of the file, against reading its
//     bytes once with nothing else;
//   the digest a save takes of the bytes it wrote, before naming them,
//     against reading them once with nothing else;
//   an open's working copy with the digest of its bytes, by the kernel's
//     copy and by blocks, against the same copy with no digest.
// Printed after the runs as ratios against the floor of the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/logic/save_target.hpp"
#include "platform/copy_file.hpp"
#include "platform/file.hpp"
#include "platform/file_content.hpp"
#include "platform/file_info.hpp"

namespace {

namespace platform = vt6::platform;

constexpr size_t kFileBytes = size_t{64} << 20;

const std::string& library() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zem_bench_target_" +
                        std::to_string(::getpid()) + ".zem";
        std::ofstream out(p, std::ios::binary);
        std::vector<char> block(1 << 20);
        uint32_t x = 0x2545F491u;
        for (size_t done = 0; done < kFileBytes; done += block.size()) {
            for (char& c : block) {
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        std::atexit([] { ::unlink(library().c_str()); });
        return p;
    }();
    return path;
}

void BM_LookByNameAlone(benchmark::State& state) {
    const platform::FileStamp seen = platform::recordWithContent(library());
    for (auto _ : state) {
        const platform::FileStamp now = platform::queryFileStamp(library());
        benchmark::DoNotOptimize(platform::sameUnchanged(seen, now));
    }
}

void BM_DecideNothingMoved(benchmark::State& state) {
    const platform::FileStamp seen = platform::recordWithContent(library());
    for (auto _ : state) benchmark::DoNotOptimize(vt6::ui::zemedit::logic::sinceSeen(seen, library()).ask);
}

void BM_ReadOnce(benchmark::State& state) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[1 << 20]);
    for (auto _ : state) {
        const platform::FileGuard fd(::open(library().c_str(), O_RDONLY | O_CLOEXEC));
        uint64_t sum = 0;
        for (uint64_t at = 0;;) {
            const platform::ReadOutcome got = platform::readAt(fd.fd(), block.get(), 1 << 20, at);
            sum += block[0];
            at += got.bytesRead;
            if (got.status != platform::ReadStatus::Filled) break;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}

void BM_DecideSomethingMoved(benchmark::State& state) {
    platform::FileStamp seen = platform::recordWithContent(library());
    // Recorded at another mode: every look finds the mode moved.
    seen.mode ^= 0040;
    for (auto _ : state) benchmark::DoNotOptimize(vt6::ui::zemedit::logic::sinceSeen(seen, library()).ask);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}

void BM_DigestWritten(benchmark::State& state) {
    const platform::FileGuard fd(::open(library().c_str(), O_RDONLY | O_CLOEXEC));
    for (auto _ : state) benchmark::DoNotOptimize(platform::digestOfOpenFile(fd.fd()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}

std::string copyFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// copyToUnnamedFile, digest included.
void BM_CopyWithDigest(benchmark::State& state) {
    platform::setKernelCopyDisabledForTesting(state.range(0) == 0);
    for (auto _ : state) {
        platform::UnnamedFile copy;
        const platform::CopyStatus copied = platform::copyToUnnamedFile(library(), copyFolder(), "zem_bench_copy.zem", copy);
        if (!copied.ok() || !copied.source.contentKnown) state.SkipWithError(copied.message.c_str());
    }
    platform::setKernelCopyDisabledForTesting(false);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}

// The same copy with nothing else: into an unnamed file, 64 MiB kernel
// requests or 8 MiB blocks, each handed to the disk at once, then synced.
void BM_CopyAlone(benchmark::State& state) {
    const bool kernel = state.range(0) != 0;
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t{8} << 20]);
    for (auto _ : state) {
        const platform::FileGuard in(::open(library().c_str(), O_RDONLY | O_CLOEXEC));
        const platform::FileGuard out(::open(copyFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (in.fd() < 0 || out.fd() < 0) state.SkipWithError("cannot open");
        for (uint64_t done = 0; done < kFileBytes;) {
            ssize_t n = 0;
            if (kernel) {
                loff_t from = static_cast<loff_t>(done), to = static_cast<loff_t>(done);
                n = ::copy_file_range(in.fd(), &from, out.fd(), &to, std::min<uint64_t>(kFileBytes - done, 64u << 20), 0);
            } else {
                const platform::ReadOutcome got = platform::readAt(in.fd(), block.get(), std::min<uint64_t>(kFileBytes - done, 8u << 20), done);
                n = ::pwrite(out.fd(), block.get(), got.bytesRead, static_cast<off_t>(done));
            }
            if (n <= 0) {
                state.SkipWithError("copy failed");
                break;
            }
            ::sync_file_range(out.fd(), static_cast<off64_t>(done), n, SYNC_FILE_RANGE_WRITE);
            done += static_cast<uint64_t>(n);
        }
        ::fsync(out.fd());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}

BENCHMARK(BM_LookByNameAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecideNothingMoved)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecideSomethingMoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestWritten)->Unit(benchmark::kMillisecond);
// 1: the kernel's copy; 0: blocks through the program.
BENCHMARK(BM_CopyAlone)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyWithDigest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration, for the ratios.
class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / multiplier(run);
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ratio = [&](const char* what, const char* a, const char* b) {
            if (seconds_.count(a) == 0 || seconds_.count(b) == 0 || seconds_[b] <= 0) return;
            std::printf("%s: %.2f\n", what, seconds_[a] / seconds_[b]);
        };
        ratio("nothing moved: decide / look by name alone", "BM_DecideNothingMoved", "BM_LookByNameAlone");
        ratio("something moved: decide / one read", "BM_DecideSomethingMoved", "BM_ReadOnce");
        ratio("a save's digest of what it wrote / one read", "BM_DigestWritten", "BM_ReadOnce");
        ratio("an open's copy with its digest / the copy alone, kernel", "BM_CopyWithDigest/1", "BM_CopyAlone/1");
        ratio("an open's copy with its digest / the copy alone, blocks", "BM_CopyWithDigest/0", "BM_CopyAlone/0");
    }

private:
    static double multiplier(const Run& run) {
        switch (run.time_unit) {
            case benchmark::kNanosecond: return 1e9;
            case benchmark::kMicrosecond: return 1e6;
            case benchmark::kMillisecond: return 1e3;
            default: return 1;
        }
    }
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
