// The shell's save job against the disk's own pace: per kit, in paired,
// alternating rounds, the save of a kit of raw 16-bit stereo samples (as the
// program's timing driver makes them; the save writes them as 32-bit floats,
// twice the bytes) against the floor of the file that save wrote, in the
// same round: on a disk, `cp` + `sync` of it and a cold read of the copy
// (its pages let go of first), as a save writes every byte durably and reads
// it back; on a memory file system (tmpfs), where nothing is cold, `cp`
// alone (one write and one read of every byte). Reported per kit as medians:
// the whole save and each of its
// phases (compose; measure, analyse, write, verify, replace as the job's
// progress reports them) in time and in the processor time the process
// spent in it, the floor, the paired ratio save/floor, the save's
// peak resident memory over what the opened document holds, the message
// thread's longest wait while the job runs on its worker (a probe posts to it
// every 2 ms; two frames are 33 ms), and what the next reader of the saved
// file meets: a new process reading all of it right after the save, before
// anything else reads it (the plug-in loading the library, or a reopen),
// against the same read once the file was read through, with their paired
// ratio; and the BLAKE2b-256 of the file the last round saved, which must
// not change when the save gets faster (set against the digest recorded for
// the 1 GiB kit's re-save, ZEM_SAVE_FLOOR_RESAVE=1).
// To see the save on a laptop's cores, run it under `taskset -c 0,1`.
//
// Environment:
//   ZEM_SAVE_FLOOR_FRAMES  stereo frames per sample, one kit each, comma
//                          separated (default 5369,53688,107376: 100 MB,
//                          1.07 GB and 2.15 GB kits of 5,000 samples)
//   ZEM_SAVE_FLOOR_ROUNDS  counted rounds per kit (default 5)
//   ZEM_SAVE_FLOOR_DIR     folder for the kits (default the temporary folder);
//                          the largest kit takes its own size plus twice the
//                          saved size while it runs; all is removed at the end
//   ZEM_SAVE_FLOOR_BUSY    1: every core kept busy by spinning threads while
//                          the rounds run
//   ZEM_SAVE_FLOOR_WARM    0: no touch of fresh memory before each timed
//                          step (see touchFreshMemory)
//   ZEM_SAVE_FLOOR_RESAVE  1: the counted rounds save the file the first save
//                          wrote (32-bit floats, every chunk as stored) over
//                          itself with a band renamed, as every later Ctrl+S
//                          does
// Run under xvfb-run: the probe needs the framework's message loop.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/save_job.hpp"
#include "app/save_model.hpp"
#include "audio/pcma_head.hpp"
#include "editor/ui/kit_fixture.hpp"
#include "editor/logic/view_model.hpp"
#include "format/checksum.hpp"
#include "format/writer.hpp"
#include "platform/unnamed_file.hpp"
#include "resident_memory.hpp"
#include "stall_probe.hpp"

namespace {

namespace fmt = vt6::fmt;
using Clock = std::chrono::steady_clock;
using vt6::bench::StallProbe;

constexpr int kSamples = 5000;
constexpr int kChannels = 2;
constexpr int kGroups = 8;

std::filesystem::path gFolder;
int gRounds = 5;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One sample's 16-bit stereo PCM: a decaying tone with a little noise, its
// own per seed.
fmt::Bytes samplePcm(uint32_t seed, uint64_t frames) {
    fmt::Bytes out(static_cast<size_t>(frames * kChannels * 2));
    uint32_t state = seed * 747796405u + 2891336453u;
    for (uint64_t f = 0; f < frames; ++f) {
        const double env = std::exp(-static_cast<double>(f) / 9000.0);
        for (int c = 0; c < kChannels; ++c) {
            state = state * 1664525u + 1013904223u;
            const double noise = static_cast<double>(static_cast<int32_t>(state)) / 2147483648.0;
            const double v = env * (0.7 * std::sin(0.013 * static_cast<double>(f) * (1 + seed % 5)) + 0.1 * noise);
            const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32000.0));
            std::memcpy(&out[static_cast<size_t>((f * kChannels + c) * 2)], &s, 2);
        }
    }
    return out;
}

// The kit, written as the writer streams it: one payload in memory at a time.
bool writeKit(const std::string& path, uint64_t frames) {
    // The shell tests' kit layout (Direct, CENTER, the groups), its rows
    // added here: the builder would hold every sample's audio at once.
    vt6::test::SampleFileBuilder none;
    fmt::Zem6Model m = vt6::test::kitModel(none, 0, kGroups, "Floor");
    m.metadata.drum_type = std::string("snare");
    std::vector<fmt::StagedPayload> laws;
    std::vector<uint64_t> lengths;
    for (int i = 0; i < kSamples; ++i) {
        fmt::SmplEntry row;
        row.uid = 2 * static_cast<uint64_t>(i) + 1;
        row.audi_uid = row.uid + 1;
        row.name = "Hit " + std::to_string(i + 1);
        row.layer = 1;
        row.articulation = 1;
        row.band = static_cast<uint64_t>(i % kGroups + 1);
        row.frames = frames;
        row.sample_rate = 44100;
        row.bits = 16;
        row.channels = kChannels;
        row.codec = fmt::kCodecRawPcm;
        laws.push_back({row.audi_uid, fmt::kTagAUDI, {}});
        lengths.push_back(fmt::kPcmaHeadBytes + frames * kChannels * 2);
        m.samples.push_back(std::move(row));
    }
    m.metadata.next_uid = 2 * static_cast<uint64_t>(kSamples) + 1;
    fmt::Bytes current;
    const fmt::ProducePayload produce = [&](size_t i) -> fmt::Result<fmt::PayloadPieces> {
        const fmt::Bytes pcm = samplePcm(static_cast<uint32_t>(i + 1), frames);
        fmt::PcmaHead head;
        head.codec = fmt::kCodecRawPcm;
        head.bits = 16;
        head.sample_rate = 44100;
        head.channels = kChannels;
        head.role = fmt::PayloadRole::whole;
        head.frames = frames;
        head.plain_bytes = pcm.size();
        head.plain_hash = fmt::blake2b128(pcm);
        current.assign(fmt::kPcmaHeadBytes, 0);
        fmt::encodePcmaHead(head, std::span<uint8_t, fmt::kPcmaHeadBytes>(current.data(), fmt::kPcmaHeadBytes));
        current.insert(current.end(), pcm.begin(), pcm.end());
        return fmt::PayloadPieces{fmt::ByteView(current), {}, std::nullopt};
    };
    vt6::platform::UnnamedFile file;
    if (!file.createFor(path, "kit-being-written.zem").ok()) return false;
    if (!fmt::writeZem6Streamed(file, path, m, laws, lengths, produce).ok()) return false;
    return file.nameAtTarget().ok();
}

// A new process reading every byte of `path`, as the next reader of a saved
// library does: seconds from its start to its end, or -1.
double readInNewProcess(const std::string& path) {
    std::vector<char> buffer(size_t{1} << 20);  // made before the fork: the child only reads
    const auto t0 = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) ::_exit(1);
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
        }
        ::_exit(n == 0 ? 0 : 1);
    }
    if (child < 0) return -1.0;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1.0;
    const double t = seconds(t0, Clock::now());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1.0;
}

// The copy's pages let go of (synced, so all are clean), then read in a new
// process: the disk's pace for reading the bytes back. -1 on failure.
double coldRead(const std::string& path) {
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1.0;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return readInNewProcess(path);
}

bool onMemoryFileSystem(const std::filesystem::path& folder) {
    struct statfs fs {};
    return ::statfs(folder.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC;
}

// Whether each timed step starts on memory the machine holds
// (ZEM_SAVE_FLOOR_WARM, on unless 0).
bool warming() {
    const char* warm = std::getenv("ZEM_SAVE_FLOOR_WARM");
    return warm == nullptr || std::string(warm) != "0";
}

// Touches `bytes` of new memory and lets go of it, so that the next step's
// new pages are pages the machine holds. A virtual machine's host may take
// back guest memory left untouched, and the first touch of such a page then
// costs several times a held one (here, 2.15 GB written to a new tmpfs file:
// 3.1 to 3.9 s on such pages against 0.39 to 0.47 s). Which step meets them
// follows only the order free pages are handed out in, so the save and the
// cp each start after the same touch.
void touchFreshMemory(uint64_t bytes) {
    if (!warming() || bytes == 0) return;
    const size_t size = static_cast<size_t>(bytes);
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
    auto* bytesAt = static_cast<volatile char*>(block);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    for (size_t at = 0; at < size; at += page) bytesAt[at] = 1;
    ::munmap(block, size);
}

// As much as a step writes anew: the saved file, and a margin for the
// save's own buffers.
uint64_t freshBytesFor(const std::string& saved) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(saved, error);
    return error ? 0 : size + (uint64_t{128} << 20);
}

// The floor of one round: cp + sync, and on a disk the cold read of the copy.
struct Floor {
    double copy = -1.0;
    double cold = 0.0;
    double total() const { return copy + cold; }
};

Floor floorOf(const std::string& from, const std::string& to, bool memory) {
    Floor f;
    // The copy is kept until it was read cold.
    {
        std::ifstream in(from, std::ios::binary);
        std::vector<char> buffer(size_t{1} << 20);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }
    const std::string command = "cp --reflink=never '" + from + "' '" + to + "' && sync '" + to + "'";
    touchFreshMemory(freshBytesFor(from));
    const auto t0 = Clock::now();
    const int status = std::system(command.c_str());
    f.copy = status == 0 ? seconds(t0, Clock::now()) : -1.0;
    if (f.copy > 0.0 && !memory) {
        f.cold = coldRead(to);
        if (f.cold <= 0.0) f.copy = -1.0;
    }
    std::filesystem::remove(to);
    return f;
}

std::string fileDigestHex(const std::string& path) {
    crypto_generichash_state state;
    unsigned char out[32];
    crypto_generichash_init(&state, nullptr, 0, sizeof out);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(size_t{1} << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    crypto_generichash_final(&state, out, sizeof out);
    std::string hex;
    char b[3];
    for (const unsigned char c : out) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return hex;
}

// The file the re-save of the 1 GiB kit (53688 frames) writes, as the save
// wrote it before it kept stored measures and digests.
constexpr int64_t kDigestKitFrames = 53688;
constexpr const char* kDigestKitResaved = "6eae5ed78fae3f50c93f50350508ee419f6dbc707b82bebc6db2a1fbd8f80436";

constexpr int kPhases = 5;  // measuring, analysing, writing, verifying, replacing
const char* const kPhaseNames[kPhases] = {"measure", "analyse", "write", "verify", "replace"};

struct SaveRun {
    int code = -1;
    double compose = 0.0;
    double phase[kPhases] = {};
    double phaseCpu[kPhases] = {};  // the process's processor time (user + system) in each phase
    double whole = 0.0;
    double peakMiB = 0.0;
    double stallMs = 0.0;
};

// The processor time the process spent so far, all its threads, user and
// system: what the save's work costs, apart from whatever else the machine
// runs meanwhile.
double processorSeconds() {
    struct rusage r {};
    ::getrusage(RUSAGE_SELF, &r);
    const auto s = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return s(r.ru_utime) + s(r.ru_stime);
}

// One save of the opened kit over `target`, on a worker, the message loop
// pumped here under the probe.
SaveRun saveOnce(const vt6::ui::zemedit::logic::ZemEditViewModel& viewModel, const std::string& target) {
    using namespace vt6::maker;
    SaveRun run;
    vt6::bench::resetPeakResident();
    const uint64_t base = vt6::bench::residentBytes();
    std::atomic<bool> done{false};
    StallProbe probe;
    // The probe's first post waits in the queue while the save starts.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    const auto start = Clock::now();
    std::thread worker([&] {
        int code = 0;
        const auto t0 = Clock::now();
        auto plan = composeSaveModel(viewModel.document, viewModel.activeSource()->model(), "Floor", code);
        const auto t1 = Clock::now();
        run.compose = seconds(t0, t1);
        if (!plan.ok()) {
            done = true;
            return;
        }
        std::mutex lock;
        int current = -1;
        Clock::time_point since = t1;
        double cpuSince = processorSeconds();
        run.code = runSaveJob(target, std::move(plan).value(), makeDetachedAudioSource(viewModel),
                              [&](const SaveProgress& p) {
                                  const std::lock_guard<std::mutex> hold(lock);
                                  const int now = static_cast<int>(p.phase);
                                  if (now == current) return;
                                  const auto at = Clock::now();
                                  const double cpu = processorSeconds();
                                  if (current >= 0) {
                                      run.phase[current] += seconds(since, at);
                                      run.phaseCpu[current] += cpu - cpuSince;
                                  }
                                  current = now;
                                  since = at;
                                  cpuSince = cpu;
                              });
        const auto t2 = Clock::now();
        if (current >= 0) {
            run.phase[current] += seconds(since, t2);
            run.phaseCpu[current] += processorSeconds() - cpuSince;
        }
        // Creating the new file comes before the first report.
        double reported = 0.0;
        for (const double p : run.phase) reported += p;
        run.phase[0] += seconds(t1, t2) - reported;
        run.whole = seconds(t0, t2);
        done = true;
    });
    while (!done) juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    worker.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    run.stallMs = probe.longestMsSince(start);
    const uint64_t peak = vt6::bench::peakResidentBytes();
    run.peakMiB = static_cast<double>(peak - std::min(base, peak)) / (1024.0 * 1024.0);
    return run;
}

// Spinning threads on every core while it lives, when asked for.
class BusyCores {
public:
    BusyCores() {
        const char* busy = std::getenv("ZEM_SAVE_FLOOR_BUSY");
        if (busy == nullptr || std::string(busy) != "1") return;
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct KitFigures {
    double kitMB = 0.0, savedMB = 0.0;
    std::vector<double> save, floor, ratio, compose, peak, stall, copy, cold;
    std::vector<bool> copyFirst;  // per round: the floor was taken before the save
    bool memory = false;
    std::string digest;
    std::vector<double> reopen, reopenCached, reopenRatio;
    std::vector<double> phase[kPhases];
    std::vector<double> phaseCpu[kPhases];
};
std::map<int64_t, KitFigures> gFigures;

bool resaving() {
    const char* resave = std::getenv("ZEM_SAVE_FLOOR_RESAVE");
    return resave != nullptr && std::string(resave) == "1";
}

void BM_SaveAgainstCopy(benchmark::State& state) {
    const auto frames = static_cast<uint64_t>(state.range(0));
    const std::string kit = (gFolder / ("kit-" + std::to_string(frames) + ".zem")).string();
    const std::string target = (gFolder / "saved.zem").string();
    const std::string copy = (gFolder / "copied.zem").string();
    if (!writeKit(kit, frames)) {
        state.SkipWithError("cannot write the kit");
        return;
    }
    vt6::ui::zemedit::logic::ZemEditViewModel viewModel;
    if (!viewModel.openFile(kit, fmt::ReadPolicy{})) {
        state.SkipWithError("cannot open the kit");
        return;
    }
    KitFigures& f = gFigures[state.range(0)];
    f.kitMB = static_cast<double>(std::filesystem::file_size(kit)) / 1e6;
    BusyCores busy;
    // One round before the counted ones: caches, the first file at the target.
    if (saveOnce(viewModel, target).code != 0) {
        state.SkipWithError("the save failed");
        return;
    }
    if (resaving()) {
        // The program opens a working copy; the copy here is the same.
        viewModel.closeSource();
        std::filesystem::remove(kit);
        std::filesystem::copy_file(target, kit);
        if (!viewModel.openFile(kit, fmt::ReadPolicy{})) {
            state.SkipWithError("cannot open the saved kit");
            return;
        }
        f.kitMB = static_cast<double>(std::filesystem::file_size(kit)) / 1e6;
        // An edit, as before a user's Ctrl+S: the metadata changes, the audio not.
        viewModel.document.renameBand(0, "Renamed Group");
    }
    f.memory = onMemoryFileSystem(gFolder);
    int round = 0;
    for (auto _ : state) {
        Floor floor;
        SaveRun run;
        // The order alternates, so that neither always runs on a warmer disk.
        if (round % 2 == 1) floor = floorOf(target, copy, f.memory);
        touchFreshMemory(freshBytesFor(target));
        run = saveOnce(viewModel, target);
        // Before anything else reads the saved file: as its next reader
        // meets it, then once more now that it was read through.
        const double reopen = run.code == 0 ? readInNewProcess(target) : -1.0;
        const double reopenCached = run.code == 0 ? readInNewProcess(target) : -1.0;
        if (round % 2 == 0) floor = floorOf(target, copy, f.memory);
        ++round;
        if (run.code != 0 || floor.copy <= 0.0 || reopen <= 0.0 || reopenCached <= 0.0) {
            state.SkipWithError(run.code != 0 ? "the save failed"
                                : floor.copy <= 0.0 ? "cp + sync or the cold read failed"
                                                    : "the saved file could not be read");
            break;
        }
        state.SetIterationTime(run.whole);
        f.save.push_back(run.whole);
        f.floor.push_back(floor.total());
        f.copy.push_back(floor.copy);
        f.cold.push_back(floor.cold);
        f.ratio.push_back(run.whole / floor.total());
        f.copyFirst.push_back(round % 2 == 0);
        f.compose.push_back(run.compose);
        for (int i = 0; i < kPhases; ++i) {
            f.phase[i].push_back(run.phase[i]);
            f.phaseCpu[i].push_back(run.phaseCpu[i]);
        }
        f.peak.push_back(run.peakMiB);
        f.stall.push_back(run.stallMs);
        f.reopen.push_back(reopen);
        f.reopenCached.push_back(reopenCached);
        f.reopenRatio.push_back(reopen / reopenCached);
    }
    if (std::filesystem::exists(target)) {
        f.savedMB = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
        f.digest = fileDigestHex(target);
    }
    viewModel.closeSource();
    std::filesystem::remove(target);
    std::filesystem::remove(kit);
    state.counters["kit_MB"] = f.kitMB;
    state.counters["saved_MB"] = f.savedMB;
    state.counters["floor_ms"] = 1e3 * median(f.floor);
    state.counters["save_over_floor"] = median(f.ratio);
    state.counters["peak_MiB"] = median(f.peak);
    state.counters["stall_ms"] = *std::max_element(f.stall.begin(), f.stall.end());
    state.counters["reopen_over_cached"] = median(f.reopenRatio);
}

void registerKits() {
    std::string list = "5369,53688,107376";
    if (const char* env = std::getenv("ZEM_SAVE_FLOOR_FRAMES"); env != nullptr && *env != '\0') list = env;
    std::stringstream in(list);
    std::string item;
    auto* bench = benchmark::RegisterBenchmark("BM_SaveAgainstCopy", BM_SaveAgainstCopy);
    while (std::getline(in, item, ','))
        if (const long long frames = std::atoll(item.c_str()); frames > 0) bench->Arg(frames);
    bench->UseManualTime()->Iterations(gRounds)->Repetitions(1)->Unit(benchmark::kMillisecond);
}

void printTable() {
    std::printf("\nmedians of %d paired rounds after one untimed (seconds; ratios against the floor of the saved file,"
                " same round: cp + sync + cold read on a disk, cp + sync on tmpfs)\n",
                gRounds);
    std::printf("%u save workers\n", vt6::maker::saveWorkerThreads());
    std::printf("%-22s", "kit -> saved (MB)");
    for (const auto& [frames, f] : gFigures) {
        char head[64];
        std::snprintf(head, sizeof head, "%.0f -> %.0f", f.kitMB, f.savedMB);
        std::printf("%18s", head);
    }
    std::printf("\n");
    auto row = [](const char* name, auto value) {
        std::printf("%-22s", name);
        for (const auto& [frames, f] : gFigures) std::printf("%18s", value(f).c_str());
        std::printf("\n");
    };
    auto sec = [](double s) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3f", s);
        return std::string(b);
    };
    auto withRatio = [&](const std::vector<double>& v, const KitFigures& f) {
        char b[48];
        std::snprintf(b, sizeof b, "%.3f (%.2fx)", median(v), median(v) / std::max(median(f.floor), 1e-9));
        return std::string(b);
    };
    row("file system", [&](const KitFigures& f) { return std::string(f.memory ? "tmpfs" : "disk"); });
    row("cp + sync", [&](const KitFigures& f) { return sec(median(f.copy)); });
    row("cold read", [&](const KitFigures& f) { return sec(median(f.cold)); });
    row("floor", [&](const KitFigures& f) { return sec(median(f.floor)); });
    row("compose", [&](const KitFigures& f) { return withRatio(f.compose, f); });
    for (int i = 0; i < kPhases; ++i)
        row(kPhaseNames[i], [&](const KitFigures& f) { return withRatio(f.phase[i], f); });
    row("whole save", [&](const KitFigures& f) { return withRatio(f.save, f); });
    for (int i = 0; i < kPhases; ++i) {
        const std::string name = std::string(kPhaseNames[i]) + ", CPU s";
        row(name.c_str(), [&](const KitFigures& f) { return sec(median(f.phaseCpu[i])); });
    }
    row("paired save/floor", [&](const KitFigures& f) { return sec(median(f.ratio)); });
    row("goal", [&](const KitFigures& f) { return std::string(f.memory ? "2.00" : "1.50"); });
    row("reopen after the save", [&](const KitFigures& f) { return sec(median(f.reopen)); });
    row("reopen from the cache", [&](const KitFigures& f) { return sec(median(f.reopenCached)); });
    row("paired reopen/cached", [&](const KitFigures& f) { return sec(median(f.reopenRatio)); });
    row("peak over base (MiB)", [&](const KitFigures& f) { return sec(median(f.peak)); });
    row("longest stall (ms)", [&](const KitFigures& f) {
        return sec(f.stall.empty() ? 0.0 : *std::max_element(f.stall.begin(), f.stall.end()));
    });
    std::printf("each timed step after a touch of fresh memory (ZEM_SAVE_FLOOR_WARM): %s\n", warming() ? "yes" : "no");
    for (const auto& [frames, f] : gFigures) {
        std::printf("rounds of the %.0f MB kit: first, cp + sync, cold read, whole save, write, paired save/floor\n",
                    f.kitMB);
        for (size_t r = 0; r < f.save.size(); ++r)
            std::printf("  %zu  %-4s  %.3f  %.3f  %.3f  %.3f  %.3f\n", r + 1, f.copyFirst[r] ? "cp" : "save", f.copy[r],
                        f.cold[r], f.save[r], f.phase[2][r], f.ratio[r]);
    }
    for (const auto& [frames, f] : gFigures) {
        std::printf("saved file of %lld frames: blake2b-256 %s", static_cast<long long>(frames), f.digest.c_str());
        if (frames == kDigestKitFrames && resaving())
            std::printf(" (%s)", f.digest == kDigestKitResaved ? "the same bytes as before" : "DIFFERS FROM BEFORE");
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI gui;
    if (const char* rounds = std::getenv("ZEM_SAVE_FLOOR_ROUNDS"); rounds != nullptr && std::atoi(rounds) > 0)
        gRounds = std::atoi(rounds);
    const char* dir = std::getenv("ZEM_SAVE_FLOOR_DIR");
    const std::filesystem::path parent = dir != nullptr && *dir != '\0' ? std::filesystem::path(dir)
                                                                        : std::filesystem::temp_directory_path();
    gFolder = parent / ("zem_save_floor_" + std::to_string(::getpid()));
    std::filesystem::create_directories(gFolder);
    // Any working copy the open makes stays in the benchmark's folder.
    setenv("TMPDIR", gFolder.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    registerKits();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(gFolder);
    printTable();
    return 0;
}
