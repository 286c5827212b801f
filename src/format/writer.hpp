#pragma once
// The zem 6 writer: lays a file out from a model and the sizes of the audio
// payloads of its samples, then streams it to disk, each payload hashed and
// written from where it already is. It never signs, keeps no state and never
// changes the model it is given.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "format/bytes.hpp"
#include "format/checksum.hpp"
#include "format/framing.hpp"
#include "format/mtad.hpp"
#include "format/read_policy.hpp"
#include "format/result.hpp"

namespace vt6::platform {
class UnnamedFile;
}

namespace vt6::fmt {

// One audio chunk to write: the complete payload (64-byte PCMA head and body).
struct StagedPayload {
    uint64_t uid = 0;   // payload uid, also the chunk's uid
    uint32_t tag = 0;   // AUDI or AUDT
    Bytes bytes;

    bool operator==(const StagedPayload&) const = default;
};

struct WriteOptions {
    // Sets LEGACY_ORIGIN in the superblock even without a LGCY record.
    bool legacyOrigin = false;
};

// The payload laws: tags AUDI or AUDT, uids from 1 to next_uid - 1, (tag, uid)
// unique, every sample's payloads staged, every payload named by exactly one
// sample.
Result<Unit> stagePayloads(const Zem6Model& model, std::span<const StagedPayload> payloads);

// The complete file image (index = file offset), or the first failed check.
Result<FileImage> layoutZem6File(const Zem6Model& model, std::span<const StagedPayload> payloads,
                                 const WriteOptions& options = {});

// Lays out the file and writes it to `path` (UTF-8): into a new unnamed file
// beside the target, synced, then put in the target's place (a link there is
// kept and the file it names replaced; see platform::UnnamedFile). A failed
// layout touches nothing; a failed write leaves nothing behind and the
// target byte for byte as it was. A model the reader's default policy would
// refuse is refused with the reader's code and text.
Result<Unit> writeZem6File(const std::string& path, const Zem6Model& model,
                           std::span<const StagedPayload> payloads, const WriteOptions& options = {});

// The same, written into `file` (new, open and empty) and synced; naming it
// is the caller's. `path` names it in messages.
Result<Unit> writeZem6Into(platform::UnnamedFile& file, const std::string& path, const Zem6Model& model,
                           std::span<const StagedPayload> payloads, const WriteOptions& options = {});

// The checks of one chunk as its directory entry records them.
struct ChunkDigests {
    uint32_t crc32c = 0;
    Digest128 hash{};
};

// The checks of a chunk whose payload is `head` followed by `body`.
ChunkDigests chunkDigests(uint32_t tag, uint32_t flags, uint64_t uid, ByteView head, ByteView body) noexcept;

// One audio payload handed to the writer when it reaches it: `head` then
// `body`, laid end to end, and the chunk's checks (tag, the critical flag,
// uid) when whoever made the payload computed them already, on its own
// thread. The bytes are used only until the next payload is asked for.
struct PayloadPieces {
    ByteView head;
    ByteView body;
    std::optional<ChunkDigests> checks;
};
using ProducePayload = std::function<Result<PayloadPieces>(size_t index)>;

// Told that payload `index`'s whole chunk (header to padding) is in the file
// from byte `offset` on: its bytes are no longer used, and a reader of the
// file sees them.
using PayloadWritten = std::function<void(size_t index, uint64_t offset)>;

// A chunk whose bytes are made while the rest of the file is written: it
// goes last, after every other chunk, and `make` is called once, when the
// writer reaches it. Its tag, flags and uid follow the laws of a carried
// chunk (ExtraChunk) and are checked before anything is written; its bytes
// count towards the metadata budget as any carried chunk's.
struct LateChunk {
    uint32_t tag = 0;
    uint32_t flags = 0;
    uint64_t uid = 0;
    std::function<Result<Bytes>()> make;
};

// Lays out the file from the tags, uids and `lengths` of the payloads and
// writes it into `file` (a new file, open and empty) and syncs it; payload i
// is asked for once, as the writer reaches it: the AUDI payloads in the
// order of `laws`, then the AUDT ones; `written` (when set) is told as each
// one's chunk is in the file. Naming the file is the caller's. Refuses what
// writeZem6File refuses, with the same codes. `contentDigest` (when set)
// takes the file's content digest (platform::ContentDigest) of the bytes as
// they were written, once the file is synced; nothing where it could not be
// kept. `late` (when set) is written after every other chunk.
Result<Unit> writeZem6Streamed(platform::UnnamedFile& file, const std::string& path, const Zem6Model& model,
                               std::span<const StagedPayload> laws, std::span<const uint64_t> lengths,
                               const ProducePayload& produce, const WriteOptions& options = {},
                               const PayloadWritten& written = {}, std::optional<uint64_t>* contentDigest = nullptr,
                               const LateChunk* late = nullptr);

// Writes `model` to `destPath` with the audio chunks of the file at
// `sourcePath`, read one at a time and copied unchanged after every integrity
// check of a read. The model must reference exactly the audio chunks the
// source holds. The destination may be the source itself.
Result<Unit> writeZem6WithSourcePayloads(const std::string& sourcePath, const std::string& destPath,
                                         const Zem6Model& model, const ReadPolicy& policy);

// The same, written into `file` (new, open and empty) and synced; naming it
// is the caller's. `path` names it in messages.
Result<Unit> writeZem6WithSourcePayloadsInto(const std::string& sourcePath, platform::UnnamedFile& file,
                                             const std::string& path, const Zem6Model& model,
                                             const ReadPolicy& policy);

} // namespace vt6::fmt
