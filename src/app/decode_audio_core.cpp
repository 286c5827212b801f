#include "app/decode_audio_core.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "analysis/hit_level_measure.hpp"
#include "editor/ui/user_messages.hpp"
#include "platform/file.hpp"

namespace vt6::maker {

namespace {

using fmt::ErrorCode;

void setKind(int* kind, int value) {
    if (kind != nullptr) *kind = value;
}

fmt::ErrorInfo refuse(int* kind, int value, ErrorCode code, const char* message) {
    setKind(kind, value);
    return fmt::fail(code, message);
}

constexpr const char* kUnsupportedLayout = "Use a nonempty mono or stereo audio sample at 8\xE2\x80\x93" "384 kHz.";
constexpr const char* kUnreadable = "Unsupported or unreadable audio format";
constexpr const char* kCutShort = "The file holds less audio than its header declares.";
constexpr const char* kNoRoom = "No room left in this import for the file's audio";
constexpr const char* kTooLong = "Sample exceeds the 256 MB decoded-audio limit";
constexpr const char* kDecodeFailed = "Audio decoding failed";
constexpr const char* kNoAudio = "The file holds no audio.";

// Random access to the bytes of one file, whichever way they are held.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int64_t size() const = 0;
    // Reads up to `count` bytes at `offset`; fewer at the end, -1 on error.
    virtual int64_t readAt(void* dst, int64_t count, int64_t offset) = 0;
};

class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
    int64_t size() const override { return size_; }
    int64_t readAt(void* dst, int64_t count, int64_t offset) override {
        if (offset < 0 || count < 0) return -1;
        if (offset >= size_) return 0;
        const int64_t n = std::min(count, size_ - offset);
        std::memcpy(dst, data_ + offset, static_cast<size_t>(n));
        return n;
    }

private:
    const uint8_t* data_;
    int64_t size_;
};

class FileBytes final : public ByteSource {
public:
    FileBytes(int fd, int64_t size) : fd_(fd), size_(size) {}
    int64_t size() const override { return size_; }
    int64_t readAt(void* dst, int64_t count, int64_t offset) override {
        if (offset < 0 || count < 0) return -1;
        const auto r = platform::readAt(fd_, dst, static_cast<size_t>(count), static_cast<uint64_t>(offset));
        if (r.status == platform::ReadStatus::Error) return -1;
        return static_cast<int64_t>(r.bytesRead);
    }

private:
    int fd_;
    int64_t size_;
};

// The stream position libsndfile's virtual I/O works with.
struct VirtualFile {
    ByteSource* bytes = nullptr;
    int64_t position = 0;
    bool failed = false;  // the system refused a read: not the file's fault
};

sf_count_t vioLength(void* user) { return static_cast<VirtualFile*>(user)->bytes->size(); }

sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<VirtualFile*>(user);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = f->position;
    else if (whence == SEEK_END) base = f->bytes->size();
    else if (whence != SEEK_SET) return -1;
    // A header may ask for any offset: the sum is checked, not trusted.
    int64_t target = 0;
    if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0) return -1;
    f->position = target;
    return target;
}

sf_count_t vioRead(void* dst, sf_count_t count, void* user) {
    auto* f = static_cast<VirtualFile*>(user);
    const int64_t n = f->bytes->readAt(dst, static_cast<int64_t>(count), f->position);
    if (n < 0) f->failed = true;
    if (n <= 0) return 0;
    f->position += n;
    return n;
}

sf_count_t vioWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t vioTell(void* user) { return static_cast<VirtualFile*>(user)->position; }

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

// Chunk heads a walk looks at before it gives up and leaves the length to
// the reader's own bound.
constexpr int kMaxChunkSteps = 1 << 16;

// The containers an import reads, told apart by their first bytes alone.
enum class Container { Unknown, Riff, Rf64, Wave64, Aiff, Flac, Ogg, Mpeg };

Container sniff(ByteSource& bytes) {
    uint8_t head[16] = {};
    const int64_t n = bytes.readAt(head, sizeof head, 0);
    if (n < 4) return Container::Unknown;
    const auto is = [&](const char* magic, int at = 0) {
        const auto len = static_cast<int64_t>(std::strlen(magic));
        return at + len <= n && std::memcmp(head + at, magic, static_cast<size_t>(len)) == 0;
    };
    if ((is("RIFF") || is("RIFX")) && is("WAVE", 8)) return Container::Riff;
    if (is("RF64") && is("WAVE", 8)) return Container::Rf64;
    if (is("riff") && n >= 16) return Container::Wave64;
    if (is("FORM") && (is("AIFF", 8) || is("AIFC", 8))) return Container::Aiff;
    if (is("fLaC")) return Container::Flac;
    if (is("OggS")) return Container::Ogg;
    if (is("ID3")) return Container::Mpeg;
    // An MPEG audio frame: eleven sync bits, a valid layer and bit-rate index.
    if (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && (head[1] & 0x06) != 0 && (head[2] & 0xF0) != 0xF0)
        return Container::Mpeg;
    return Container::Unknown;
}

// Whether libsndfile's reading of the file is one this import accepts.
bool acceptedFormat(Container container, int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int minor = format & SF_FORMAT_SUBMASK;
    switch (container) {
        case Container::Riff: return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
        case Container::Rf64: return major == SF_FORMAT_RF64;
        case Container::Wave64: return major == SF_FORMAT_W64;
        case Container::Aiff: return major == SF_FORMAT_AIFF;
        case Container::Flac: return major == SF_FORMAT_FLAC;
        case Container::Ogg: return major == SF_FORMAT_OGG && minor == SF_FORMAT_VORBIS;
        case Container::Mpeg: return major == SF_FORMAT_MPEG;
        case Container::Unknown: return false;
    }
    return false;
}

// Bytes per sample of the plain encodings, whose length follows from the
// size of the data chunk; 0 for the coded ones. Only the chunk containers
// store plain samples: libsndfile names FLAC's output PCM_16 or PCM_24 too,
// but a FLAC's bytes do not bound its length.
int plainSampleBytes(Container container, int format) {
    switch (container) {
        case Container::Riff:
        case Container::Rf64:
        case Container::Wave64:
        case Container::Aiff: break;
        default: return 0;
    }
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

// The size field of a chunk libsndfile recorded while parsing, as the file
// gives it; -1 when there is none.
int64_t recordedChunkField(SNDFILE* file, const char* id) {
    SF_CHUNK_INFO wanted{};
    std::strncpy(wanted.id, id, sizeof wanted.id - 1);
    wanted.id_size = static_cast<unsigned>(std::strlen(id));
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &wanted);
    if (it == nullptr) return -1;
    SF_CHUNK_INFO found{};
    if (sf_get_chunk_size(it, &found) != SF_ERR_NO_ERROR) return -1;
    return static_cast<int64_t>(found.datalen);
}

// The declared size of a chunk; -1 when there is none or the value means
// "unknown" (0 or all ones, as streaming writers leave it).
int64_t recordedChunkSize(SNDFILE* file, const char* id) {
    const int64_t size = recordedChunkField(file, id);
    return size == 0 || size == 0xFFFFFFFF ? -1 : size;
}

// RF64 keeps the real data size in its ds64 chunk, which must come first.
int64_t rf64DataSize(ByteSource& bytes) {
    uint8_t ds64[24] = {};
    if (bytes.readAt(ds64, sizeof ds64, 12) != static_cast<int64_t>(sizeof ds64)) return -1;
    if (std::memcmp(ds64, "ds64", 4) != 0) return -1;
    const uint64_t size = le64(ds64 + 16);
    if (size == 0 || size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
    return static_cast<int64_t>(size);
}

// Wave64 chunks: a 16-byte id (the data chunk's starts with "data") and a
// 64-bit size that counts the 24-byte chunk head, 8-byte aligned. The walk
// moves forward at every step and stops at the end of the bytes.
int64_t wave64DataSize(ByteSource& bytes) {
    int64_t at = 40;
    for (int steps = 0; steps < kMaxChunkSteps && at + 24 <= bytes.size(); ++steps) {
        uint8_t head[24] = {};
        if (bytes.readAt(head, sizeof head, at) != static_cast<int64_t>(sizeof head)) return -1;
        const uint64_t size = le64(head + 16);
        if (size < 24 || size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2)) return -1;
        if (std::memcmp(head, "data", 4) == 0) return static_cast<int64_t>(size - 24);
        const int64_t next = at + static_cast<int64_t>((size + 7) & ~uint64_t{7});
        if (next <= at) return -1;
        at = next;
    }
    return -1;
}

// AIFF chunks: a 4-byte id and a big-endian size, padded to even. The sound
// chunk's audio follows its 8 bytes of offset and block size, after `offset`
// bytes more.
int64_t aiffSoundSize(ByteSource& bytes) {
    int64_t at = 12;
    for (int steps = 0; steps < kMaxChunkSteps && at + 8 <= bytes.size(); ++steps) {
        uint8_t head[16] = {};
        const int64_t n = bytes.readAt(head, sizeof head, at);
        if (n < 8) return -1;
        const int64_t size = be32(head + 4);
        if (std::memcmp(head, "SSND", 4) == 0) {
            if (n < 16 || size == 0 || size == 0xFFFFFFFF) return -1;
            const int64_t offset = be32(head + 8);
            return size >= 8 + offset ? size - 8 - offset : -1;
        }
        at += 8 + size + (size & 1);
    }
    return -1;
}

// Whether a FLAC's STREAMINFO records its length. The format reserves 0 for
// "unknown": an encoder writing to a pipe cannot go back to fill it in.
// STREAMINFO is always the first block; its 36-bit total follows the 4-byte
// magic, the block head and 13 bytes of block sizes, rate and layout.
bool flacDeclaresLength(ByteSource& bytes) {
    uint8_t head[26] = {};
    if (bytes.readAt(head, sizeof head, 0) != static_cast<int64_t>(sizeof head) || (head[4] & 0x7F) != 0)
        return true;
    return (head[21] & 0x0F) != 0 || be32(head + 22) != 0;
}

// Data bytes the container's header declares; -1 when not known.
int64_t declaredDataBytes(Container container, SNDFILE* file, ByteSource& bytes) {
    switch (container) {
        case Container::Riff: return recordedChunkSize(file, "data");
        case Container::Rf64: return rf64DataSize(bytes);
        case Container::Wave64: return wave64DataSize(bytes);
        case Container::Aiff: return aiffSoundSize(bytes);
        default: return -1;
    }
}

// Where a chunk container keeps its audio: the data chunk of a WAV, the
// sound chunk of an AIFF.
struct AudioChunk {
    const char* id = "";
    int64_t sizeAt = 0;    // offset of the chunk's size field
    uint32_t size = 0;     // what that field says
    uint32_t lead = 0;     // bytes the size counts before the audio
    int64_t audioAt = 0;   // first byte of audio
    bool bigEndian = false;
};

std::optional<AudioChunk> findAudioChunk(Container container, ByteSource& bytes) {
    AudioChunk chunk;
    if (container == Container::Riff) {
        uint8_t magic[4] = {};
        if (bytes.readAt(magic, sizeof magic, 0) != static_cast<int64_t>(sizeof magic)) return std::nullopt;
        chunk.id = "data";
        chunk.bigEndian = std::memcmp(magic, "RIFX", 4) == 0;
    } else if (container == Container::Aiff) {
        chunk.id = "SSND";
        chunk.bigEndian = true;
    } else {
        return std::nullopt;
    }
    int64_t at = 12;
    for (int steps = 0; steps < kMaxChunkSteps && at + 8 <= bytes.size(); ++steps) {
        uint8_t head[16] = {};
        const int64_t n = bytes.readAt(head, sizeof head, at);
        if (n < 8) return std::nullopt;
        const uint32_t size = chunk.bigEndian ? be32(head + 4) : le32(head + 4);
        if (std::memcmp(head, chunk.id, 4) == 0) {
            chunk.sizeAt = at + 4;
            chunk.size = size;
            if (container == Container::Aiff) {
                // The sound chunk's offset and block size, then `offset`
                // bytes before the first frame.
                if (n < 16) return std::nullopt;
                const uint32_t offset = be32(head + 8);
                if (offset > 0xFFFFFFFFu - 8) return std::nullopt;
                chunk.lead = 8 + offset;
            }
            chunk.audioAt = at + 8 + chunk.lead;
            return chunk;
        }
        at += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return std::nullopt;
}

// A size that gives no length: 0 or all ones, or no room for audio at all,
// as a writer leaves it until it goes back to fill it in at the close.
bool sizeUnknown(const AudioChunk& chunk) { return chunk.size == 0xFFFFFFFFu || chunk.size <= chunk.lead; }

// Chunk ids are four letters, digits, spaces, underscores or brackets
// ("LIST", "id3 ", "(c) ", "_PMX"), the first not a space.
bool looksLikeChunkId(const uint8_t* p) {
    if (p[0] == ' ') return false;
    return std::all_of(p, p + 4, [](uint8_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
               c == '(' || c == ')';
    });
}

// Bytes of a chunk head: a 4-byte id and a 4-byte size.
constexpr int64_t kChunkHeadBytes = 8;

// Whether whole chunks, one after another, run from `at` to exactly `end`
// (the last one's pad byte may be missing), or, after at least one of them,
// to fewer bytes before it than a chunk head: a writer stopped mid-way
// leaves the start of one more. Each chunk head looked at costs one of
// `steps`, which the whole search shares, so a file made of chunk heads that
// almost chain cannot make it slow.
bool chunksRunToEnd(ByteSource& bytes, int64_t at, int64_t end, bool bigEndian, int& steps) {
    bool whole = false;
    while (steps > 0 && at + kChunkHeadBytes <= end) {
        --steps;
        uint8_t head[kChunkHeadBytes] = {};
        if (bytes.readAt(head, sizeof head, at) != static_cast<int64_t>(sizeof head) || !looksLikeChunkId(head))
            return false;
        const uint32_t size = bigEndian ? be32(head + 4) : le32(head + 4);
        const int64_t next = at + kChunkHeadBytes + static_cast<int64_t>(size);
        if (next == end) return true;
        at = next + (size & 1);
        if (at == end) return true;
        whole = true;
    }
    // A chunk running past the end was not whole; a walk out of steps
    // proves nothing.
    return whole && at <= end && end - at < kChunkHeadBytes;
}

// Whether an audio chunk whose size says "unknown" holds no audio at all:
// the file ends where its audio would begin, or whole chunks run from there
// to the end (bytes too few for one more chunk head aside, as a writer
// stopped mid-way leaves them). Audio that merely starts with bytes that
// read as a chunk head is sound: the chunk it seems to begin is not followed
// by whole chunks to the end. A sound chunk is looked at both where its
// audio would begin and right after its head, for a writer that left out
// its offset and block size.
bool holdsNoAudio(ByteSource& bytes, const AudioChunk& chunk) {
    const int64_t end = bytes.size();
    int steps = kMaxChunkSteps;
    for (const int64_t start : {chunk.audioAt, chunk.sizeAt + 4}) {
        if (start == end) return true;
        if (start < end && chunksRunToEnd(bytes, start, end, chunk.bigEndian, steps)) return true;
        if (chunk.lead == 0) break;  // the audio follows the head: one place to look
    }
    return false;
}

// How far back from the end of the file chunks that follow the audio are
// looked for: metadata a writer appends is far smaller, and a file whose
// audio runs past it is read on without the search costing a pass over all
// of it.
constexpr int64_t kTrailingChunkSearch = int64_t{16} << 20;

// Where audio that starts at `start` and gives no length ends: at the first
// even offset from which whole chunks run to the end of the file, or to
// fewer bytes before it than a chunk head (metadata written after the audio;
// `start` itself when the chunk truly holds nothing), else at the end of the
// file. The same short tail that leaves a file without audio ends the audio
// of one that has some: else the chunks would be read as its last frames.
int64_t unsizedAudioEnd(ByteSource& bytes, int64_t start, bool bigEndian) {
    const int64_t end = bytes.size();
    if (start >= end) return end;
    int steps = kMaxChunkSteps;
    if (chunksRunToEnd(bytes, start, end, bigEndian, steps)) return start;
    std::vector<uint8_t> window(size_t{1} << 16);
    constexpr int64_t kOverlap = 7;  // a chunk head may straddle two reads
    int64_t at = std::max(start + 1, end - kTrailingChunkSearch);
    while (at + 8 <= end && steps > 0) {
        const int64_t n = bytes.readAt(window.data(), static_cast<int64_t>(window.size()), at);
        if (n < 8) break;
        for (int64_t i = at & 1; i + 8 <= n; i += 2) {
            const uint8_t* head = window.data() + i;
            if (!looksLikeChunkId(head)) continue;
            // Audio that happens to spell an id almost never gives a size
            // that stays inside the file: those cost no further reads.
            const uint32_t size = bigEndian ? be32(head + 4) : le32(head + 4);
            if (at + i + 8 + static_cast<int64_t>(size) > end) continue;
            if (chunksRunToEnd(bytes, at + i, end, bigEndian, steps)) return at + i;
        }
        at += std::max<int64_t>(n - kOverlap, 1);
    }
    return end;
}

// The bytes of a file with one 4-byte size field reading as `value`.
class PatchedBytes final : public ByteSource {
public:
    PatchedBytes(ByteSource& base, int64_t at, uint32_t value, bool bigEndian) : base_(base), at_(at), value_(value) {
        for (int i = 0; i < 4; ++i) field_[i] = static_cast<uint8_t>(value >> (bigEndian ? 24 - 8 * i : 8 * i));
    }
    uint32_t value() const { return value_; }
    int64_t size() const override { return base_.size(); }
    int64_t readAt(void* dst, int64_t count, int64_t offset) override {
        const int64_t n = base_.readAt(dst, count, offset);
        for (int64_t i = 0; i < 4; ++i)
            if (at_ + i >= offset && at_ + i < offset + n) static_cast<uint8_t*>(dst)[at_ + i - offset] = field_[i];
        return n;
    }

private:
    ByteSource& base_;
    int64_t at_;
    uint32_t value_;
    uint8_t field_[4] = {};
};

class SndfileSource final : public AudioFrameSource {
public:
    SndfileSource(SNDFILE* file, const VirtualFile& io, const SF_INFO& info, int64_t declared, bool fixedSize,
                  bool exact)
        : file_(file), io_(io), info_(info), declared_(declared), fixedSize_(fixedSize), exact_(exact) {}
    ~SndfileSource() override { sf_close(file_); }
    SndfileSource(const SndfileSource&) = delete;
    SndfileSource& operator=(const SndfileSource&) = delete;

    int channels() const override { return info_.channels; }
    double sampleRate() const override { return static_cast<double>(info_.samplerate); }
    int64_t declaredFrames() const override { return std::max<int64_t>(declared_, info_.frames); }
    // libsndfile bounds the length of plain data by the bytes present; a
    // coded stream's bytes bound nothing before it is decoded.
    int64_t presentFrames() const override { return fixedSize_ ? info_.frames : declaredFrames(); }
    bool fixedFrameSize() const override { return fixedSize_; }
    bool exactLength() const override { return exact_; }
    bool rewind() override { return !io_.failed && sf_seek(file_, 0, SEEK_SET) == 0; }
    int64_t read(float* out, int64_t frames) override {
        const sf_count_t n = sf_readf_float(file_, out, frames);
        if (io_.failed) return -1;
        return n < 0 ? 0 : static_cast<int64_t>(n);
    }

private:
    SNDFILE* file_;
    const VirtualFile& io_;
    SF_INFO info_;
    int64_t declared_;
    bool fixedSize_;
    bool exact_;
};

fmt::Result<ImportedSample> decodeBytes(ByteSource& bytes, std::string name, std::string path,
                                        const std::function<bool()>& cancelled, int* kind,
                                        const DecodeAdmission& admit) {
    const Container container = sniff(bytes);
    if (container == Container::Unknown)
        return refuse(kind, kImportUndecodable, ErrorCode::ModelInvalid, kUnreadable);

    // A recorder or encoder stopped before it closed the file leaves the
    // audio chunk's size as it was when the audio began: 0, or all ones for
    // "unknown". libsndfile then finds no audio at all, or takes whatever
    // follows for audio, trailing metadata included. Such a file is read by
    // the audio it holds: libsndfile is shown the size the writer would have
    // written, up to the chunks that end the file or to its end (whole
    // frames: libsndfile rounds down).
    std::optional<PatchedBytes> patched;
    const auto chunk = findAudioChunk(container, bytes);
    // Read as it stands, such a file would give its metadata for audio: it
    // holds none, and is judged as any file that holds none.
    const bool noAudio = chunk && sizeUnknown(*chunk) && holdsNoAudio(bytes, *chunk);
    if (chunk && sizeUnknown(*chunk) && !noAudio) {
        const int64_t audio = unsizedAudioEnd(bytes, chunk->audioAt, chunk->bigEndian) - chunk->audioAt;
        // All ones means "unknown": more audio than the field holds is
        // stated as the most it can say, far past what one sample may hold.
        const int64_t most = int64_t{0xFFFFFFFE} - chunk->lead;
        if (audio > 0 && most > 0)
            patched.emplace(bytes, chunk->sizeAt, static_cast<uint32_t>(chunk->lead + std::min(audio, most)),
                            chunk->bigEndian);
    }

    VirtualFile vf{patched ? static_cast<ByteSource*>(&*patched) : &bytes, 0};
    SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &vf);
    // Only where libsndfile took the audio's size from that very field does
    // the rewritten view stand; otherwise the file is read as it is.
    if (patched && (file == nullptr || recordedChunkField(file, chunk->id) != patched->value())) {
        if (file != nullptr) sf_close(file);
        vf = VirtualFile{&bytes, 0};
        info = SF_INFO{};
        file = sf_open_virtual(&io, SFM_READ, &info, &vf);
    }
    ByteSource& opened = *vf.bytes;
    if (file == nullptr) return refuse(kind, kImportUndecodable, ErrorCode::ModelInvalid, kUnreadable);
    if (!acceptedFormat(container, info.format)) {
        sf_close(file);
        return refuse(kind, kImportUndecodable, ErrorCode::ModelInvalid, kUnreadable);
    }

    if (noAudio) info.frames = 0;
    const int sampleBytes = plainSampleBytes(container, info.format);
    int64_t declared = -1;
    if (sampleBytes > 0 && info.channels > 0) {
        const int64_t dataBytes = declaredDataBytes(container, file, opened);
        if (dataBytes >= 0) declared = dataBytes / (static_cast<int64_t>(sampleBytes) * info.channels);
    }
    if (noAudio) declared = 0;
    // An MP3's length is an estimate unless a header says it exactly. A FLAC
    // that gives no length stands for as much as it holds, counted like a
    // stream declaring more than may be kept: ending is not damage.
    bool exact = container != Container::Mpeg;
    if (container == Container::Flac && !flacDeclaresLength(bytes)) {
        declared = std::numeric_limits<int64_t>::max();
        exact = false;
    }
    SndfileSource source(file, vf, info, declared, sampleBytes > 0, exact);
    return decodeAudioFrames(source, std::move(name), std::move(path), cancelled, kind, admit);
}

}  // namespace

fmt::Result<ImportedSample> decodeAudioFrames(AudioFrameSource& source, std::string name, std::string path,
                                              const std::function<bool()>& cancelled, int* kind,
                                              const DecodeAdmission& admit) {
    const int64_t channels = source.channels();
    const int64_t frames = source.declaredFrames();
    if (channels < 1 || channels > 2)
        return refuse(kind, kImportUnsupported, ErrorCode::ModelInvalid, "Use mono or stereo samples");
    // Checked as a double: converting first would wrap a huge rate into range
    // and make a not-a-number rate undefined.
    const double rate = source.sampleRate();
    if (!std::isfinite(rate) || rate < kMinImportRate || rate > kMaxImportRate)
        return refuse(kind, kImportUnsupported, ErrorCode::ModelInvalid, kUnsupportedLayout);
    // A supported layout holding no sound at all: that is what the user is
    // told, not that the layout or rate is wrong.
    if (frames < 1) return refuse(kind, kImportSilent, ErrorCode::ModelInvalid, kNoAudio);
    // A header that promises more than the bytes hold: refused before any
    // memory is spent on audio that is not there, and before its claim is
    // taken for a length.
    if (source.presentFrames() < frames) return refuse(kind, kImportDamaged, ErrorCode::ModelInvalid, kCutShort);
    // Plain data holds what it declares, so its length is known unread. A
    // coded stream's header may claim any length: only what it yields counts.
    if (source.fixedFrameSize() && frames > kMaxImportValues / channels)
        return refuse(kind, kImportTooLong, ErrorCode::ModelInvalid, kTooLong);
    const auto c = static_cast<size_t>(channels);
    // At most 2^63 frames of one or two channels: fits the unsigned size.
    const size_t declaredValues = static_cast<size_t>(frames) * c;
    // The most values this decode may keep: what the header declares, never
    // more than one sample may hold, and less when the import has less room.
    size_t limit = std::min(declaredValues, static_cast<size_t>(kMaxImportValues));
    if (admit) {
        const int64_t room = admit(static_cast<int64_t>(limit));
        if (room < 0 || (source.fixedFrameSize() && static_cast<size_t>(room) < declaredValues))
            return refuse(kind, kImportNoRoom, ErrorCode::ModelInvalid, kNoRoom);
        limit = std::min(limit, static_cast<size_t>(room));
    }

    ImportedSample sample;
    try {
        std::vector<float> block(static_cast<size_t>(kDecodeBlockFrames) * c);
        // Reads up to `count` frames block by block, handing each to `take`
        // (which may stop the read); the frames read, or a refusal.
        const auto readFrames = [&](int64_t count, const auto& take) -> fmt::Result<int64_t> {
            int64_t done = 0;
            while (done < count) {
                if (cancelled && cancelled()) return fmt::fail(ErrorCode::ModelInvalid, "Import canceled.");
                const int64_t want = std::min(kDecodeBlockFrames, count - done);
                const int64_t read = source.read(block.data(), want);
                if (read < 0) return refuse(kind, kImportUndecodable, ErrorCode::ReadIo, kDecodeFailed);
                const int64_t got = std::min(read, want);
                done += got;
                if (!take(static_cast<size_t>(got) * c, done) || got < want) break;
            }
            return done;
        };
        // Appends a block to the sample, growing it with what really decodes
        // (doubling, never past `most`).
        const auto keep = [&](size_t most) {
            return [&sample, &block, most](size_t values, int64_t) {
                const size_t needed = sample.samples.size() + values;
                if (needed > sample.samples.capacity())
                    sample.samples.reserve(std::min(std::max(needed, 2 * sample.samples.capacity()), most));
                sample.samples.insert(sample.samples.end(), block.begin(),
                                      block.begin() + static_cast<std::ptrdiff_t>(values));
                return true;
            };
        };

        int64_t done = 0;
        if (declaredValues <= limit) {
            // Everything declared may be kept. Plain data is known to be
            // present and is reserved once; coded data grows with what
            // decodes, so a small file that declares a long stream costs
            // only what it yields.
            if (source.fixedFrameSize()) sample.samples.reserve(declaredValues);
            auto read = readFrames(frames, keep(declaredValues));
            if (!read.ok()) return read.error();
            done = *read;
        } else {
            // A coded stream declaring more than may be kept. Such a file is
            // judged by what it really holds, and finding that out may take
            // decoding it to its end: the frames are counted and dropped, so
            // a file that is not kept costs no memory. Counting stops past
            // the most one sample may hold, since that settles it as too long.
            constexpr auto most = static_cast<uint64_t>(kMaxImportValues);
            auto counted = readFrames(frames, [c](size_t, int64_t total) {
                return static_cast<uint64_t>(total) * c <= most;
            });
            if (!counted.ok()) return counted.error();
            const auto values = static_cast<size_t>(*counted) * c;
            if (values > most) return refuse(kind, kImportTooLong, ErrorCode::ModelInvalid, kTooLong);
            if (*counted < frames && source.exactLength())
                return refuse(kind, kImportDamaged, ErrorCode::ModelInvalid, kCutShort);
            if (values > limit) return refuse(kind, kImportNoRoom, ErrorCode::ModelInvalid, kNoRoom);
            if (*counted < 1) return refuse(kind, kImportUndecodable, ErrorCode::ReadIo, kDecodeFailed);
            // Only a stream whose length was an estimate or not given gets
            // here: it fits, so it is read again, now kept, into exactly the
            // room it needs.
            if (!source.rewind()) return refuse(kind, kImportUndecodable, ErrorCode::ReadIo, kDecodeFailed);
            sample.samples.reserve(values);
            auto read = readFrames(*counted, keep(values));
            if (!read.ok()) return read.error();
            if (*read != *counted) return refuse(kind, kImportUndecodable, ErrorCode::ReadIo, kDecodeFailed);
            done = *read;
        }
        if (done < frames && source.exactLength())
            return refuse(kind, kImportDamaged, ErrorCode::ModelInvalid, kCutShort);
        if (done < 1) return refuse(kind, kImportUndecodable, ErrorCode::ReadIo, kDecodeFailed);
    } catch (const std::bad_alloc&) {
        return refuse(kind, kImportUndecodable, ErrorCode::ReadIo, kDecodeFailed);
    }

    sample.samples.shrink_to_fit();
    sample.name = std::move(name);
    sample.path = std::move(path);
    sample.channels = static_cast<int>(channels);
    sample.sampleRate = static_cast<int>(std::lround(rate));  // halves away from zero
    return sample;
}

fmt::Result<ImportedSample> decodeAudioPath(const std::string& path, std::string name,
                                            const std::function<bool()>& cancelled, int* kind,
                                            const DecodeAdmission& admit) {
    platform::FileGuard fd(platform::openFileUtf8(path));
    if (fd.fd() < 0) return refuse(kind, kImportUndecodable, ErrorCode::ReadIo, "Audio file cannot be opened");
    const auto size = platform::fileSize(fd.fd());
    if (!size || *size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return refuse(kind, kImportUndecodable, ErrorCode::ReadIo, "Audio file cannot be opened");
    FileBytes bytes(fd.fd(), static_cast<int64_t>(*size));
    return decodeBytes(bytes, std::move(name), path, cancelled, kind, admit);
}

fmt::Result<ImportedSample> decodeAudioBytes(const uint8_t* data, size_t size,
                                             const std::function<bool()>& cancelled, int* kind) {
    MemoryBytes bytes(data, data == nullptr ? 0 : size);
    return decodeBytes(bytes, "", "", cancelled, kind, {});
}

fmt::Result<ImportedSample> importAudioFile(ImportedSample sample, const ImportTrimSettings& trim,
                                            const std::function<bool()>& cancelled, int* kind) {
    const size_t values = sample.samples.size();
    if (sample.channels < 1 || sample.channels > 2 || sample.sampleRate < 8000 || sample.sampleRate > 384000 ||
        values == 0 || values % static_cast<size_t>(sample.channels) != 0)
        return refuse(kind, kImportUnsupported, ErrorCode::ModelInvalid, kUnsupportedLayout);

    double peak = 0.0;
    double sumSquares = 0.0;
    for (const float v : sample.samples) {
        if (!std::isfinite(v))
            return refuse(kind, kImportDamaged, ErrorCode::ModelInvalid, "The sample contains invalid audio values.");
        const double d = v;
        peak = std::max(peak, std::abs(d));
        sumSquares += d * d;
    }
    if (peak < 1e-9) return refuse(kind, kImportSilent, ErrorCode::ModelInvalid, "The file is silent.");

    const int64_t frames = static_cast<int64_t>(values / static_cast<size_t>(sample.channels));
    sample.trimStart = 0;
    sample.trimEnd = frames;
    if (trim.trimSilence) {
        const fmt::InterleavedAudioView view{sample.samples.data(), frames, sample.channels, sample.sampleRate};
        const auto region = findImportTrimRegion(view, static_cast<double>(trim.startThresholdDb),
                                                 static_cast<double>(trim.endThresholdDb), 10.0);
        sample.trimStart = region.first;
        sample.trimEnd = region.second;
    }
    sample.rms = std::sqrt(sumSquares / static_cast<double>(values));
    sample.peak = peak;
    sample.hitLevel = fmt::measureHitLevel(sample.samples, static_cast<uint32_t>(sample.channels),
                                           static_cast<double>(sample.sampleRate),
                                           static_cast<uint64_t>(sample.trimStart),
                                           static_cast<uint64_t>(sample.trimEnd), cancelled);
    if (sample.hitLevel.cancelled) return fmt::fail(ErrorCode::ModelInvalid, "Import canceled.");
    return sample;
}

std::pair<int64_t, int64_t> findImportTrimRegion(fmt::InterleavedAudioView audio, double startDb, double endDb,
                                                 double tailMs) {
    const int64_t frames = std::max<int64_t>(audio.frames, 0);
    if (audio.samples == nullptr || audio.channels < 1 || frames == 0) return {0, frames};
    const auto channels = static_cast<int64_t>(audio.channels);
    const float startThreshold = static_cast<float>(std::pow(10.0, startDb / 20.0));
    const float endThreshold = static_cast<float>(std::pow(10.0, endDb / 20.0));
    const auto reaches = [&](int64_t frame, float threshold) {
        const float* f = audio.samples + frame * channels;
        for (int64_t k = 0; k < channels; ++k)
            if (std::abs(f[k]) >= threshold) return true;
        return false;
    };

    int64_t start = 0;
    while (start < frames && !reaches(start, startThreshold)) ++start;
    if (start == frames) return {0, frames};

    int64_t d = frames;
    while (d > start + 1 && !reaches(d - 1, endThreshold)) --d;
    const auto tail = static_cast<int64_t>(std::llround(static_cast<double>(audio.sampleRate) * (tailMs * 0.001)));
    int64_t end = std::min(d + tail, frames);
    if (end <= start) end = std::min(start + 1, frames);
    return {start, end};
}

int importReferenceNumber(int kind) {
    switch (kind) {
        case kImportUndecodable: return kRefImportUndecodable;
        case kImportUnsupported: return kRefImportUnsupportedFormat;
        case kImportTooLong: return kRefImportTooLong;
        case kImportDamaged: return kRefImportDamaged;
        case kImportSilent: return kRefImportSilent;
        default: return 0;
    }
}

}  // namespace vt6::maker
