// Writes the seed corpus of the decode target into DIR: short files of every
// format the import reads (written by libsndfile) and the hostile files of
// the import tests. Kept small, so the fuzzer starts from many headers
// rather than much audio.

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/hostile_audio.hpp"

namespace {

// Opens the file for writing with the given libsndfile format, writes `frames` frames of test
// audio, and returns true only when every frame was written; on open failure sf_strerror(nullptr)
// reports the error left by sf_open.
bool writeWithSndfile(const std::filesystem::path& path, int format, int channels, int rate, int frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // Interleaved buffer: sample c of frame i sits at i * channels + c, the layout sf_writef_float
    // expects.
    std::vector<float> audio(static_cast<size_t>(frames * channels));
    // A sine decaying to 1/e of 0.8 every 200 frames, each channel shifted by c radians so that
    // stereo channels differ; at i = 200 the envelope is about 0.29.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            audio[static_cast<size_t>(i * channels + c)] =
                static_cast<float>(0.8 * std::exp(-i / 200.0) * std::sin(i * 0.3 + c));
    // sf_writef_float counts frames, not samples, so a short write shows as a count below
    // `frames`.
    const bool ok = sf_writef_float(f, audio.data(), frames) == frames;
    // Closed even after a short write, so that the header is finished and the handle released.
    sf_close(f);
    return ok;
}

}  // namespace

// Exits 2 on bad usage, 1 when any seed could not be written or patched, 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    // Throws std::filesystem::filesystem_error when the directory cannot be made.
    std::filesystem::create_directories(dir);
    struct Seed {
        const char* name;
        int format;
        int channels;
        int rate;
        int frames;
    };
    // The format field alone sets the container and coding; the file name's extension plays no
    // part in it.
    const Seed seeds[] = {
        {"pcm16_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 300},
        {"pcm24_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 200},
        {"float_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 96000, 200},
        {"u8_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 300},
        {"ima_adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 22050, 1100},
        {"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, 44100, 200},
        {"pcm16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100, 200},
        {"pcm24.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 1, 44100, 200},
        {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 44100, 300},
        {"double.aifc", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 2, 44100, 100},
        {"mono16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, 1200},
        {"stereo24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 88200, 1200},
        {"stereo.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 1200},
        {"mpeg1.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 2400},
        {"mpeg2.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 22050, 1200},
        {"mpeg25.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 8000, 1200},
    };
    // Counts failures instead of stopping, so one unwritable format still leaves every other seed
    // in DIR.
    int failed = 0;
    for (const Seed& s : seeds)
        if (!writeWithSndfile(dir / s.name, s.format, s.channels, s.rate, s.frames)) ++failed;
    // FLACs of 1200 frames with STREAMINFO patched: one declaring 2^26, coded
    // audio that must cost only what really decodes, and one giving no length,
    // as an encoder writing to a pipe leaves it.
    const auto patchedFlac = [&](const char* name, const std::function<bool(vt6::test::ByteVec&)>& patch) {
        // Each patched file starts as a plain 16-bit mono FLAC of 1200 frames, then is read back
        // whole, patched in memory and rewritten.
        const auto path = dir / name;
        if (!writeWithSndfile(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, 1200)) {
            ++failed;
            return;
        }
        std::ifstream in(path, std::ios::binary);
        vt6::test::ByteVec bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The read must be finished and closed before the trunc open below empties the file.
        in.close();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!patch(bytes)) ++failed;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) ++failed;
    };
    patchedFlac("claims_2p26.flac",
                [](vt6::test::ByteVec& b) { return vt6::test::setFlacTotalFrames(b, uint64_t{1} << 26); });
    patchedFlac("no_length.flac", [](vt6::test::ByteVec& b) { return vt6::test::leaveFlacHeaderAsStreamed(b); });
    // The hostile files of the import tests, plus two built here from the same helpers.
    std::vector<vt6::test::HostileFile> files = vt6::test::hostileAudioFiles();
    files.push_back({"wav12.wav", vt6::test::riffWave({vt6::test::wavFmt(1, 44100, 12, 2),
                                                       {"data", vt6::test::pcm16(200, 1), -1}})});
    files.push_back({"aiff20.aiff", vt6::test::aiff(200, 20)});
    // Written byte for byte; a failed open or write shows in the stream state and is counted.
    for (const auto& h : files) {
        std::ofstream out(dir / h.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(h.bytes.data()), static_cast<std::streamsize>(h.bytes.size()));
        if (!out) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
