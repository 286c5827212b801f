// The bytes a save writes, pinned: the job may get faster, but for the same
// document and audio it must write the very same file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/save_job.hpp"
#include "app/save_pipeline.hpp"
#include "app/save_model.hpp"
#include "editor/logic/compose_fixture.hpp"
#include "format/checksum.hpp"

namespace vt6::maker {
namespace {

namespace fs = std::filesystem;
using ui::zemedit::logic::test::kitModel;
using ui::zemedit::logic::test::Opened;

// Mono short hits, or long stereo takes (over five seconds, payloads over
// 1 MiB) for every odd uid.
fmt::SampleAudio audioFor(uint64_t uid, bool longStereo) {
    fmt::SampleAudio a;
    a.sampleRate = 48000;
    const bool stereo = longStereo && uid % 2 == 1;
    a.channels = stereo ? 2 : 1;
    // A long stereo take is 260000 frames, about 5.4 s at 48000 Hz, and 260000 × 2 channels × 4
    // bytes per float comes to 2080000 bytes, past 1 MiB; a short hit is 2000 frames.
    const size_t frames = stereo ? 260000 : 2000;
    a.samples.reserve(frames * static_cast<size_t>(a.channels));
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < a.channels; ++c) {
            const double t = static_cast<double>(f) / 48000.0;
            // A decaying sine whose later channels decay faster (rate 3 + c). Its pitch is 200 +
            // 37·uid Hz, so uid 1 gives 237 Hz, with 6.2832 standing in for 2π.
            a.samples.push_back(static_cast<float>(0.7 * std::exp(-t * (3.0 + c)) *
                                                   std::sin(t * (200.0 + 37.0 * static_cast<double>(uid)) * 6.2832)));
        }
    }
    return a;
}

// One scenario, and the digest its saved file must hash to.
struct Fixture {
    const char* name;
    bool longStereo;
    const char* digest;  // BLAKE2b-256 of the saved file
};

std::string hexOf(const fmt::Digest256& d) {
    std::string out;
    char buf[3];
    for (const uint8_t b : d) {
        // Two lowercase hex digits per byte; buf holds those two plus the terminating NUL.
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

std::string fileDigest(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return hexOf(fmt::blake2b256(bytes));
}

fmt::Zem6Model fixtureModel(bool longStereo) {
    fmt::Zem6Model m = kitModel();
    if (longStereo) {
        // The region 1200..250000 lies inside the 260000 frames audioFor gives a long take.
        m.samples[0].playback_start = 1200;
        m.samples[0].playback_end = 250000;
    }
    return m;
}

class SavedBytes : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name make the folder unique, so concurrent runs do not share it.
        dir = fs::temp_directory_path() / ("save_bytes_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that died before TearDown.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

const Fixture kFixtures[] = {
    {"short mono hits", false, "e0177548a029e3513125013e05e583a5b6bc0cb1e0e9903fc4ca76438fb65c44"},
    {"long stereo takes with a playback region", true,
     "14bd105db073c6f6d16f17f58e34e0fdedea6d9f4e3e96e9c481144ace2d6af5"},
};

TEST_F(SavedBytes, TheSavedFileIsTheSameAsBefore) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const Opened o(fixtureModel(f.longStereo));
        const bool longStereo = f.longStereo;
        const SaveAudioLoader loader = [longStereo](uint64_t uid) -> fmt::Result<fmt::SampleAudio> {
            return audioFor(uid, longStereo);
        };
        const fs::path target = dir / "kit.zem";
        int code = -1;
        // The direct export path comes first; its file must already match before the job is tried.
        auto e = buildExport(o.doc, o.source, "kit", loader, code);
        ASSERT_TRUE(e.ok()) << e.error().message;
        ASSERT_EQ(writeExportOver(target.string(), e.value()), 0);
        EXPECT_EQ(fileDigest(target), f.digest);

        // The shell's job, whatever its pool, and whether the bytes behind
        // its read-back stay in the cache or leave it as it goes.
        for (const uint64_t window : {uint64_t{0}, uint64_t{4096}})
        for (const unsigned threads : {1u, 2u, 4u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, window " << window);
            // Removed first, so a file left by the previous run cannot pass for this one.
            fs::remove(target);
            // The plan is recomposed on each run because runSaveJob consumes it by move.
            auto plan = composeSaveModel(o.doc, o.source, "kit", code);
            ASSERT_TRUE(plan.ok());
            setSaveCacheWindowForTesting(window);
            const int saved = runSaveJob(target.string(), std::move(plan).value(), loader, {}, {}, threads);
            // The window is reset before the assertion, so a failed ASSERT's early return cannot
            // leave it set for later tests.
            setSaveCacheWindowForTesting(0);
            ASSERT_EQ(saved, 0);
            EXPECT_EQ(fileDigest(target), f.digest);
        }
    }
}

}  // namespace
}  // namespace vt6::maker
