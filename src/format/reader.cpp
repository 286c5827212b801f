/*
 * Opens a ZEM file and keeps it open for later chunk reads. openZem6File checks the superblock
 * against the file size. It then looks for the directory at the superblock pointer, then the
 * footer pointer, then by a linear scan of the whole file, and keeps the most telling soft failure
 * if all three fail. From the directory it builds chunk records and an index sorted by (tag, uid),
 * which findEntry searches. Only then does readModel decode every non-audio chunk and check the
 * cross-chunk laws. A signed file then has its signature chain verified. Later reads check each
 * chunk against its directory record.
 */
#include "format/reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "format/directory.hpp"
#include "format/lgcy.hpp"
#include "format/model_laws.hpp"
#include "format/scan.hpp"
#include "format/smpl.hpp"
#include "format/summ_peak.hpp"
#include "platform/file.hpp"

namespace vt6::fmt {

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
// Superblock and MTAD must fit in one ranged read of this size.
constexpr uint64_t kHeadRangeBytes = 65536;
// With the 65536-byte head range, this leaves at most 65444 bytes for the MTAD payload, the limit
// readModel enforces.
constexpr uint64_t kMtadFramingInHead = kSuperblockBytes + kChunkFramingBytes;  // 92

// Fuzz builds note checksum and hash mismatches and go on, so the fuzzer gets
// past the trailers to the parsing behind them.
#if defined(ZEM_FUZZING)
constexpr bool kChecksumsFatal = false;
#else
constexpr bool kChecksumsFatal = true;
#endif

std::string num(uint64_t v) { return std::to_string(v); }

// Exact decimal text of a + b, also when the sum passes 2^64 (messages about
// hostile pointers print it).
std::string sumText(uint64_t a, uint64_t b) {
    // Two 64-bit values sum to less than 2^65, so the 128-bit sum is exact. Digits come least
    // significant first and are then reversed: for a = 2^64 - 1 and b = 1 the text is
    // 18446744073709551616.
    unsigned __int128 s = static_cast<unsigned __int128>(a) + b;
    // The loop below produces no digit for zero, so zero needs its own case.
    if (s == 0) return "0";
    std::string out;
    while (s != 0) {
        out.push_back(static_cast<char>('0' + static_cast<int>(s % 10)));
        s /= 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::string chunkName(uint32_t tag, uint64_t uid) { return "'" + tagText(tag) + "' uid " + num(uid); }

// Rounds up to the next multiple of kChunkAlignment. The mask form needs that alignment to be a
// power of two, and a value that is already aligned comes back unchanged.
uint64_t align16(uint64_t v) { return (v + (kChunkAlignment - 1)) & ~(kChunkAlignment - 1); }

// readModel requires these tags to carry uid 0, and it reads each of them once through findEntry.
bool isSingletonTag(uint32_t tag) noexcept {
    return tag == kTagMTAD || tag == kTagSUMM || tag == kTagSMPL || tag == kTagPEAK || tag == kTagLGCY;
}

bool isAudioTag(uint32_t tag) noexcept { return tag == kTagAUDI || tag == kTagAUDT; }

// Fills dst from the file at `offset`: true when filled, false when the file
// ended first.
Result<bool> readAt(int fd, std::span<uint8_t> dst, uint64_t offset) {
    // A full read gives true, an early end of file gives false, and an OS error gives a ReadIo
    // failure.
    const platform::ReadOutcome r = platform::readAt(fd, dst.data(), dst.size(), offset);
    switch (r.status) {
    case platform::ReadStatus::Filled:
        return true;
    case platform::ReadStatus::EndOfFile:
        return false;
    case platform::ReadStatus::Error:
        break;
    }
    return fail(ErrorCode::ReadIo, "OS read failure");
}

// For callers that only need to know whether the bytes are there, an OS error and a short file
// count the same.
bool readFully(int fd, std::span<uint8_t> dst, uint64_t offset) {
    auto r = readAt(fd, dst, offset);
    return r.ok() && *r;
}

// directory is set on success; otherwise error holds the failure, and hard tells the open to stop
// instead of trying the next candidate.
struct LocateOutcome {
    std::optional<Directory> directory;
    ErrorInfo error;
    bool hard = false;
};

LocateOutcome softFailure(ErrorInfo error) { return LocateOutcome{std::nullopt, std::move(error), false}; }

// Checks one (offset, length) directory candidate. Every failure is soft but
// the decode of a chunk that hashes to dir_hash: such a directory is the
// file's own and is never recovered around.
LocateOutcome locateDirectory(int fd, uint64_t fileSize, const Superblock& sb, uint64_t offset, uint64_t length,
                              const ReadPolicy& policy) {
    // The policy limit is checked before anything is allocated, so a declared length never sizes a
    // buffer beyond the policy.
    if (length > policy.maxDirBytes) {
        return softFailure(fail(ErrorCode::DirPolicyBytes, "this file declares a " + num(length) +
                                                               "-byte directory; the current limit is " +
                                                               num(policy.maxDirBytes) + " bytes"));
    }
    // A directory chunk needs its full framing plus at least one payload byte.
    if (length < kChunkFramingBytes + 1) {
        return softFailure(
            fail(ErrorCode::DirectoryUnrecoverable, "directory pointer declares only " + num(length) + " bytes"));
    }
    // The tests are ordered so that no subtraction wraps. The file must first hold the footer,
    // then the length must fit before the footer, and only then is the offset compared with what
    // room is left. A directory ending exactly at the footer passes.
    if (offset < kSuperblockBytes || fileSize < kFooterBytes || length > fileSize - kFooterBytes ||
        offset > fileSize - length - kFooterBytes) {
        return softFailure(fail(ErrorCode::DirEntryOutOfBounds, "directory pointer [" + num(offset) + "," +
                                                                    sumText(offset, length) +
                                                                    ") lies outside the chunk region"));
    }
    // Bounded by both the policy and the file size.
    Bytes buf(static_cast<size_t>(length));
    if (!readFully(fd, buf, offset)) return softFailure(fail(ErrorCode::ReadIo, "directory read failed"));

    auto header = parseChunkHeader(buf);
    if (!header.ok()) return softFailure(header.takeError());
    // The pointer's length spans the whole chunk, so the header's payload length must equal that
    // length minus the framing.
    if (header->tag != kTagDIRC || header->length != length - kChunkFramingBytes) {
        return softFailure(fail(ErrorCode::DirectoryUnrecoverable, "directory pointer does not frame a DIRC chunk"));
    }
    // Covers header and payload, everything but the trailer that follows them; the CRC and the
    // hash both cover this range.
    const ByteView covered(buf.data(), static_cast<size_t>(length - kChunkTrailerBytes));
    if (crc32cOf(covered) != loadLe32(buf.data() + covered.size()) && kChecksumsFatal) {
        return softFailure(fail(ErrorCode::ChunkCrcMismatch, "DIRC chunk fails its crc32c"));
    }
    // Matching dir_hash is what makes a candidate the file's own directory, so a decode failure
    // after this point is hard.
    if (blake2b128(covered) != sb.dir_hash && kChecksumsFatal) {
        return softFailure(fail(ErrorCode::DirHashMismatch, "located DIRC does not hash to the superblock dir_hash"));
    }
    auto dir = decodeDirectory(covered.subspan(kChunkHeaderBytes), fileSize, policy);
    if (!dir.ok()) return LocateOutcome{std::nullopt, dir.takeError(), true};
    return LocateOutcome{std::move(*dir), ErrorInfo{}, false};
}

// Keeps the most telling soft failure among the directory candidates: limit
// violations over arithmetic overflow over a hash mismatch over the rest;
// among equals, the earliest candidate's.
class CandidateErrors {
public:
    // The first merge always replaces the placeholder. After that only a strictly higher rank
    // replaces the kept error, so among equals the earliest candidate's error stays.
    void merge(ErrorInfo error) {
        if (untouched_ || rank(error.code) > rank(best_.code)) {
            best_ = std::move(error);
            untouched_ = false;
        }
    }
    ErrorInfo take() {
        ErrorInfo e = std::move(best_);
        // Only the generic code gets the prefix that names the three attempts; policy, overflow
        // and hash errors keep their own message.
        if (e.code == ErrorCode::DirectoryUnrecoverable) {
            e.message = "directory unrecoverable (superblock pointer, footer pointer and linear scan all failed): " +
                        e.message;
        }
        return e;
    }

private:
    static int rank(ErrorCode code) noexcept {
        switch (code) {
        case ErrorCode::DirPolicyEntries:
        case ErrorCode::DirPolicyBytes:
            return 4;
        case ErrorCode::LengthOverflow:
            return 3;
        case ErrorCode::DirHashMismatch:
            return 2;
        default:
            return 1;
        }
    }

    // If no candidate ever merged, take() returns this placeholder with the prefix added.
    ErrorInfo best_{ErrorCode::DirectoryUnrecoverable, "no directory candidate"};
    bool untouched_ = true;
};

// The signature slot, its SIGN payload and the chain root -> certificate ->
// file, over a transcript built from the directory alone.
Result<Provenance> verifySignature(const Zem6File& file, const std::optional<DirectoryLocation>& location,
                                   const std::optional<uint64_t>& firstSignOffset) {
    // The signature slot runs from the end of the DIRC, rounded up to the alignment, to the footer
    // start. When no directory location is known, the slot starts at the first SIGN chunk the scan
    // met.
    uint64_t slotStart;
    if (location) {
        slotStart = align16(location->offset + location->length);
    } else if (firstSignOffset) {
        slotStart = *firstSignOffset;
    } else {
        return fail(ErrorCode::SignatureSlotInvalid,
                    "SIGNED flag set but no SIGN chunk could be located (directory scan-rebuilt, no SIGN seen)");
    }
    const uint64_t footerStart = file.fileSize - kFooterBytes;
    if (slotStart >= footerStart) {
        return fail(ErrorCode::SignatureSlotInvalid,
                    "SIGNED flag set but the signature slot is empty (SIGN chunk stripped)");
    }
    // The test above makes this length at least one byte, and the policy bounds it before the slot
    // is allocated.
    const uint64_t slotLength = footerStart - slotStart;
    if (slotLength > file.policy.maxSignatureSlotBytes) {
        return fail(ErrorCode::SignaturePolicyBytes, "signature slot requires " + num(slotLength) +
                                                         " bytes; the current limit is " +
                                                         num(file.policy.maxSignatureSlotBytes) + " bytes");
    }
    Bytes slot(static_cast<size_t>(slotLength));
    if (!readFully(file.fd, slot, slotStart)) return fail(ErrorCode::ReadIo, "signature slot read failed");
    ZEM_TRY_ASSIGN(const SignPayload sign, readSignatureSlot(slot));

    // Holds one record per chunk, in directory order, built from the directory's tag, flags,
    // length, uid and content hash; no chunk payload is read to build it.
    Bytes transcript;
    transcript.reserve(file.chunks.size() * kTranscriptRecordBytes);
    for (const ChunkRecord& c : file.chunks) {
        encodeTranscriptRecord(transcript, c.tag, c.flags, c.length, c.uid, c.hash.data());
    }
    VerifyChainInputs inputs;
    inputs.model = &file.model;
    inputs.transcript = transcript.data();
    inputs.transcriptLength = transcript.size();
    inputs.sign = &sign;
    // An override replaces the built-in root key; kEd25519PublicKeyBytes bytes are copied from it.
    if (file.policy.rootKeyOverride != nullptr) {
        std::copy(file.policy.rootKeyOverride, file.policy.rootKeyOverride + kEd25519PublicKeyBytes,
                  inputs.rootKey.begin());
    } else {
        inputs.rootKey = builtInRootKey();
    }
    return verifyChain(inputs);
}

// With allowBadSignature the failure is recorded and the file opens marked
// modified; otherwise it ends the open.
Result<Unit> reportSignatureFailure(const ReadPolicy& policy, Zem6File& file, ErrorInfo failure) {
    // Without allowBadSignature the failure is returned as is, and the open ends.
    if (policy.allowBadSignature == 0) return failure;
    Provenance& p = file.report.provenance;
    // Any earlier provenance is cleared before the file is marked modified yet signed. The
    // failure's code and message go into both the warning and the provenance, and the message is
    // moved only after the warning has copied it.
    p = Provenance{};
    p.badge = ProvenanceBadge::Modified;
    p.isSigned = true;
    p.badgeText = provenanceBadgeText(ProvenanceBadge::Modified, {});
    file.report.warnings.push_back(std::string("signature verification failed [") + errorCodeName(failure.code) +
                                   "]: " + failure.message);
    p.code = failure.code;
    p.message = std::move(failure.message);
    return Unit{};
}

} // namespace

// Takes over the descriptor, then sets it to -1 in the source before calling close(), so the
// source resets its other fields without closing the descriptor this object now owns.
Zem6File::Zem6File(Zem6File&& other) noexcept
    : fd(other.fd),
      fileSize(other.fileSize),
      superblock(other.superblock),
      directorySource(other.directorySource),
      chunks(std::move(other.chunks)),
      index(std::move(other.index)),
      model(std::move(other.model)),
      report(std::move(other.report)),
      policy(other.policy) {
    other.fd = -1;
    other.close();
}

// Closes this object's own file first. The self-check keeps a self-move from closing the file it
// would then keep.
Zem6File& Zem6File::operator=(Zem6File&& other) noexcept {
    if (this != &other) {
        close();
        fd = other.fd;
        fileSize = other.fileSize;
        superblock = other.superblock;
        directorySource = other.directorySource;
        chunks = std::move(other.chunks);
        index = std::move(other.index);
        model = std::move(other.model);
        report = std::move(other.report);
        policy = other.policy;
        other.fd = -1;
        other.close();
    }
    return *this;
}

void Zem6File::close() noexcept {
    platform::closeFile(fd);
    fd = -1;
    fileSize = 0;
    superblock = Superblock{};
    directorySource = DirectorySource::SuperblockPointer;
    // Swapping with empty vectors releases their memory, not just their elements.
    std::vector<ChunkRecord>().swap(chunks);
    std::vector<uint32_t>().swap(index);
    model = Zem6Model{};
    report = OpenReport{};
    policy = ReadPolicy{};
}

// Binary search over index, which must be sorted by (tag, uid) as openZem6File leaves it.
// lower_bound gives the first record not below the key, and anything but an exact match returns
// null.
const ChunkRecord* Zem6File::findEntry(uint32_t tag, uint64_t uid) const noexcept {
    const auto it = std::lower_bound(index.begin(), index.end(), std::pair<uint32_t, uint64_t>(tag, uid),
                                     [this](uint32_t pos, const std::pair<uint32_t, uint64_t>& key) {
                                         const ChunkRecord& c = chunks[pos];
                                         return c.tag != key.first ? c.tag < key.first : c.uid < key.second;
                                     });
    if (it == index.end()) return nullptr;
    const ChunkRecord& c = chunks[*it];
    return (c.tag == tag && c.uid == uid) ? &c : nullptr;
}

namespace {

// Every check of a whole-chunk read but the bounds: the header against the
// record, the trailer over header and payload, the content hash, and the
// directory's copy of the trailer.
Result<Unit> checkChunk(const ChunkRecord& record, ByteView header, ByteView payload, uint32_t trailer) {
    // The parsed header must match the directory record field by field. Then come the trailer CRC,
    // the BLAKE2b-128 hash, and last the directory's stored CRC against the trailer; the first
    // failure is returned.
    ZEM_TRY_ASSIGN(const ChunkHeader parsed, parseChunkHeader(header));
    if (parsed.tag != record.tag || parsed.uid != record.uid || parsed.length != record.length ||
        parsed.flags != record.flags) {
        return fail(ErrorCode::ChunkHeaderDirMismatch, "chunk header at offset " + num(record.offset) +
                                                           " disagrees with its DIRC entry (" +
                                                           chunkName(record.tag, record.uid) + ")");
    }
    // The accumulator over the header and then the payload gives the CRC of the two joined,
    // without copying them together.
    Crc32cAccumulator crc;
    crc32cUpdate(crc, header);
    crc32cUpdate(crc, payload);
    // In fuzz builds kChecksumsFatal is false, so this and the next two mismatches pass.
    if (crc32cFinish(crc) != trailer && kChecksumsFatal) {
        return fail(ErrorCode::ChunkCrcMismatch, "chunk " + chunkName(record.tag, record.uid) + " fails its crc32c trailer");
    }
    if (blake2b128(header, payload) != record.hash && kChecksumsFatal) {
        return fail(ErrorCode::ChunkHashMismatch,
                    "chunk " + chunkName(record.tag, record.uid) + " fails its DIRC BLAKE2b-128 content hash");
    }
    if (trailer != record.crc32c && kChecksumsFatal) {
        return fail(ErrorCode::ChunkHeaderDirMismatch,
                    "DIRC crc32c disagrees with the chunk trailer for " + chunkName(record.tag, record.uid));
    }
    return Unit{};
}

// Payloads from this size on are read apart from their header, straight to
// where they are returned, instead of being moved there after one read.
constexpr uint64_t kSplitReadBytes = uint64_t{64} << 10;

} // namespace

// The bounds and read limit of a whole-chunk read; the span on success.
Result<uint64_t> Zem6File::checkedChunkSpan(const ChunkRecord& record) const {
    const uint64_t length = record.length;
    // regionEnd is the footer start, where every chunk must end. A chunk must start at or after
    // the superblock and end by regionEnd, and the tests use subtraction so that no sum overflows.
    const uint64_t regionEnd = fileSize >= kFooterBytes ? fileSize - kFooterBytes : 0;
    if (fileSize < kFooterBytes || record.offset < kSuperblockBytes || regionEnd < kChunkFramingBytes ||
        length > regionEnd - kChunkFramingBytes || record.offset > regionEnd - kChunkFramingBytes - length) {
        return fail(ErrorCode::ChunkTruncated, "whole-chunk read lies outside the file");
    }
    // The span is the payload plus its framing, header and trailer together, and the policy limit
    // applies to the whole span.
    const uint64_t span = length + kChunkFramingBytes;
    if (span > policy.maxChunkReadBytes) {
        return fail(ErrorCode::ChunkReadPolicyBytes, "whole-chunk read requires " + num(span) +
                                                         " bytes; the current limit is " +
                                                         num(policy.maxChunkReadBytes) + " bytes");
    }
    return span;
}

// Header, payload and trailer come in one read into scratch, which only grows, so one buffer can
// serve many chunks. The returned view points into scratch and holds only until scratch is next
// changed. Allocation failures become AllocationFailed results.
Result<ByteView> Zem6File::readChunkInto(const ChunkRecord& record, Bytes& scratch) const {
    try {
        ZEM_TRY_ASSIGN(const uint64_t span, checkedChunkSpan(record));
        if (scratch.size() < span) scratch.resize(static_cast<size_t>(span));
        const std::span<uint8_t> buf(scratch.data(), static_cast<size_t>(span));
        ZEM_TRY_ASSIGN(const bool filled, readAt(fd, buf, record.offset));
        if (!filled) {
            return fail(ErrorCode::ChunkTruncated, "chunk '" + tagText(record.tag) + "' read came up short of its " +
                                                       num(span) + "-byte span");
        }
        const ByteView header(buf.data(), kChunkHeaderBytes);
        const ByteView payload(buf.data() + kChunkHeaderBytes, static_cast<size_t>(record.length));
        // The trailer is read from the bytes right after the payload, inside the span.
        ZEM_TRY(checkChunk(record, header, payload, loadLe32(payload.data() + payload.size())));
        return payload;
    } catch (const std::bad_alloc&) {
        return fail(ErrorCode::AllocationFailed, "not enough memory to read zem chunk");
    } catch (const std::length_error&) {
        return fail(ErrorCode::AllocationFailed, "zem chunk allocation exceeds this machine's limits");
    }
}

Result<Bytes> Zem6File::readChunk(const ChunkRecord& record) const {
    try {
        Bytes buf;
        // Below the split size, one read fills buf; then the header is erased from its front and
        // the trailer cut from its end, leaving the payload.
        if (record.length < kSplitReadBytes) {
            ZEM_TRY_ASSIGN(const ByteView payload, readChunkInto(record, buf));
            (void)payload;
            buf.erase(buf.begin(), buf.begin() + kChunkHeaderBytes);
            buf.resize(static_cast<size_t>(record.length));
            return buf;
        }
        // The header apart, the payload and its trailer where they stay.
        ZEM_TRY_ASSIGN(const uint64_t span, checkedChunkSpan(record));
        // The header goes to a stack buffer and the payload with its trailer into buf, so the
        // large payload is never moved.
        uint8_t header[kChunkHeaderBytes];
        ZEM_TRY_ASSIGN(const bool headerFilled, readAt(fd, header, record.offset));
        buf.resize(static_cast<size_t>(span - kChunkHeaderBytes));
        // A short header read skips the payload read and reports the same truncation.
        ZEM_TRY_ASSIGN(const bool filled, headerFilled ? readAt(fd, buf, record.offset + kChunkHeaderBytes)
                                                       : Result<bool>(false));
        if (!filled) {
            return fail(ErrorCode::ChunkTruncated, "chunk '" + tagText(record.tag) + "' read came up short of its " +
                                                       num(span) + "-byte span");
        }
        const ByteView payload(buf.data(), static_cast<size_t>(record.length));
        ZEM_TRY(checkChunk(record, ByteView(header, kChunkHeaderBytes), payload,
                           loadLe32(buf.data() + payload.size())));
        // Cuts off the trailer once the checks have used it.
        buf.resize(static_cast<size_t>(record.length));
        return buf;
    } catch (const std::bad_alloc&) {
        return fail(ErrorCode::AllocationFailed, "not enough memory to read zem chunk");
    } catch (const std::length_error&) {
        return fail(ErrorCode::AllocationFailed, "zem chunk allocation exceeds this machine's limits");
    }
}

namespace {

// The view of the chunk whose header, as read, is `bytes`: where it agrees
// with its directory record.
Result<ChunkPayloadView> headerView(int32_t fd, const ChunkRecord& record, const uint8_t* bytes) {
    // Checks only that the header matches the directory record; the payload, CRC and hash are
    // neither read nor checked. The view carries just the descriptor, payload offset and length
    // for later readPayloadRange calls.
    ZEM_TRY_ASSIGN(const ChunkHeader header, parseChunkHeader(ByteView(bytes, kChunkHeaderBytes)));
    if (header.tag != record.tag || header.uid != record.uid || header.length != record.length ||
        header.flags != record.flags) {
        return fail(ErrorCode::ChunkHeaderDirMismatch, "chunk header at offset " + num(record.offset) +
                                                           " disagrees with its DIRC entry (" +
                                                           chunkName(record.tag, record.uid) + ")");
    }
    // The header was read, so offset + 24 lies within the file.
    return ChunkPayloadView{fd, record.offset + kChunkHeaderBytes, record.length};
}

} // namespace

// Reads the header alone; a file that ends first gives ChunkTruncated.
Result<ChunkPayloadView> Zem6File::readChunkHeader(const ChunkRecord& record) const {
    uint8_t bytes[kChunkHeaderBytes];
    ZEM_TRY_ASSIGN(const bool filled, readAt(fd, bytes, record.offset));
    if (!filled) {
        return fail(ErrorCode::ChunkTruncated, "chunk header read came up short at offset " + num(record.offset));
    }
    return headerView(fd, record, bytes);
}

Result<Zem6File::HeaderAndLeading> Zem6File::readChunkHeader(const ChunkRecord& record,
                                                             std::span<uint8_t> leading) const {
    // A head's worth, as every caller asks for; more goes the two-read way.
    constexpr size_t kMostLeading = 256;
    // want is capped by the payload: asking for 512 bytes of a 100-byte payload gives 100, so a
    // single read of the header plus 100 bytes is enough.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(leading.size(), record.length));
    uint8_t bytes[kChunkHeaderBytes + kMostLeading];
    if (want <= kMostLeading) {
        // A read the system refused is final: it is not tried again.
        ZEM_TRY_ASSIGN(const bool filled, readAt(fd, std::span<uint8_t>(bytes, kChunkHeaderBytes + want), record.offset));
        if (filled) {
            ZEM_TRY_ASSIGN(const ChunkPayloadView view, headerView(fd, record, bytes));
            if (want > 0) std::memcpy(leading.data(), bytes + kChunkHeaderBytes, want);
            // The count returned is want, which may be below leading.size().
            return HeaderAndLeading{view, static_cast<uint32_t>(want)};
        }
        // Short: the reads one by one say which part is missing, as they would.
    }
    // The fallback, for a short read or more than 256 bytes, reads the header alone and then the
    // payload range, each reporting its own failure.
    ZEM_TRY_ASSIGN(const ChunkPayloadView view, readChunkHeader(record));
    ZEM_TRY_ASSIGN(const uint32_t n, readPayloadRange(view, 0, leading));
    return HeaderAndLeading{view, n};
}

// Reads up to dst.size() bytes starting offset bytes into the payload. An offset at or past the
// end gives 0; otherwise the count is cut to what remains and to the uint32 range. With a
// 1000-byte payload, offset 900 and a 256-byte dst, 100 bytes are read.
Result<uint32_t> Zem6File::readPayloadRange(const ChunkPayloadView& view, uint64_t offset, std::span<uint8_t> dst) {
    if (offset >= view.payloadLength) return uint32_t{0};
    uint64_t n = std::min<uint64_t>(dst.size(), view.payloadLength - offset);
    n = std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max());
    // The file position payloadOffset + offset must not wrap, and a wrap is reported as
    // truncation.
    if (view.payloadOffset > kU64Max - offset) {
        return fail(ErrorCode::ChunkTruncated, "payload read came up short — the file shrank under us");
    }
    const platform::ReadOutcome r =
        platform::readAt(view.fd, dst.data(), static_cast<size_t>(n), view.payloadOffset + offset);
    switch (r.status) {
    case platform::ReadStatus::Filled:
        return static_cast<uint32_t>(n);
    case platform::ReadStatus::EndOfFile:
        // The view's bounds were checked when it was built, so an early end here means the file
        // got shorter after that.
        return fail(ErrorCode::ChunkTruncated, "payload read came up short — the file shrank under us");
    case platform::ReadStatus::Error:
        break;
    }
    return fail(ErrorCode::ReadIo, "OS read failure inside a chunk payload");
}

// Works in a fixed order: the uid-0 rule for singletons, then MTAD, optional SUMM, SMPL, optional
// PEAK and LGCY, the remaining non-audio chunks, and last the cross-chunk laws and checkModelLaws.
// It relies on index already being sorted, as findEntry needs.
Result<Unit> Zem6File::readModel() {
    // A singleton chunk under another uid would be skipped below and dropped
    // by the next save without a word.
    for (const ChunkRecord& c : chunks) {
        if (isSingletonTag(c.type) && c.uid != 0) {
            return fail(ErrorCode::ModelInvalid,
                        "chunk " + chunkName(c.tag, c.uid) + ": singleton chunks must have uid 0");
        }
    }

    const ChunkRecord* mtad = findEntry(kTagMTAD, 0);
    if (mtad == nullptr) return fail(ErrorCode::ModelInvalid, "MTAD chunk missing");
    // MTAD must sit directly after the superblock so that both fall in the single head range.
    if (mtad->offset != kSuperblockBytes) {
        return fail(ErrorCode::ModelInvalid,
                    "MTAD must be the first chunk (at offset 64; found at " + num(mtad->offset) + ")");
    }
    // Worked limit: an MTAD payload of 65444 bytes plus 92 bytes of framing ends exactly at byte
    // 65536 and passes, while 65445 fails.
    if (mtad->length > kHeadRangeBytes - kMtadFramingInHead) {
        return fail(ErrorCode::MtadTooLarge, "superblock+MTAD end at byte " + sumText(mtad->length, kMtadFramingInHead) +
                                                 " — past the first " + num(kHeadRangeBytes) +
                                                 " bytes (the two-step range read law)");
    }
    {
        // The block scope frees the payload buffer once it is decoded.
        ZEM_TRY_ASSIGN(const Bytes payload, readChunk(*mtad));
        ZEM_TRY_ASSIGN(model.metadata, decodeMtad(payload));
    }

    if (const ChunkRecord* summ = findEntry(kTagSUMM, 0)) {
        // SUMM's size is capped before its payload is read.
        if (summ->length > kSummMaxBytes) {
            return fail(ErrorCode::SummTooLarge, "SUMM payload is " + num(summ->length) + " bytes; the hard cap is " +
                                                     num(kSummMaxBytes));
        }
        ZEM_TRY_ASSIGN(const Bytes payload, readChunk(*summ));
        ZEM_TRY_ASSIGN(model.summary, decodeSumm(payload));
    }

    const ChunkRecord* smpl = findEntry(kTagSMPL, 0);
    if (smpl == nullptr) return fail(ErrorCode::ModelInvalid, "SMPL chunk missing");
    {
        ZEM_TRY_ASSIGN(const Bytes payload, readChunk(*smpl));
        // Each row names an AUDI chunk of its own (a law checked below), so
        // the directory, already bounded by the policy and read in full,
        // bounds the row count before any row is decoded: a row costs a few
        // hundred bytes in memory however few bytes encode it.
        ZEM_TRY_ASSIGN(model.samples, decodeSmpl(payload, chunks.size()));
    }

    if (const ChunkRecord* peak = findEntry(kTagPEAK, 0)) {
        ZEM_TRY_ASSIGN(Bytes payload, readChunk(*peak));
        ZEM_TRY_ASSIGN(PeakTable table, decodePeak(std::move(payload)));
        // points_per_sample and the flat peak values go into the model; checkModelLaws later
        // matches their row count against SMPL.
        model.points_per_sample = table.points_per_sample;
        model.peaks = std::move(table.peaks);
    }

    if (const ChunkRecord* lgcy = findEntry(kTagLGCY, 0)) {
        ZEM_TRY_ASSIGN(const Bytes payload, readChunk(*lgcy));
        ZEM_TRY_ASSIGN(model.lgcy, decodeLgcy(payload));
    }

    const uint64_t headBytes = model.metadata.head_bytes;
    // Every chunk that is neither a singleton nor audio is read, checked and kept with its tag,
    // flags, length and uid. afterAudio records whether it sits at or past head_bytes.
    for (const ChunkRecord& c : chunks) {
        if (isSingletonTag(c.type) || isAudioTag(c.type)) continue;
        ZEM_TRY_ASSIGN(Bytes payload, readChunk(c));
        ExtraChunk extra;
        extra.tag = c.tag;
        extra.flags = c.flags;
        extra.length = c.length;
        extra.uid = c.uid;
        extra.bytes = std::move(payload);
        extra.afterAudio = c.offset >= headBytes;
        model.extraChunks.push_back(std::move(extra));
    }

    // The first AUDI in directory order must start exactly at head_bytes. With no AUDI at all,
    // head_bytes need only lie within the file.
    const auto firstAudi =
        std::find_if(chunks.begin(), chunks.end(), [](const ChunkRecord& c) { return c.type == kTagAUDI; });
    if (firstAudi != chunks.end()) {
        if (firstAudi->offset != headBytes) {
            return fail(ErrorCode::ModelInvalid, "MTAD.head_bytes " + num(headBytes) + " != first AUDI chunk offset " +
                                                     num(firstAudi->offset));
        }
    } else if (headBytes > fileSize) {
        return fail(ErrorCode::ModelInvalid, "MTAD.head_bytes " + num(headBytes) + " lies past the file end");
    }

    // Every row must name an AUDI chunk that exists, and an existing AUDT chunk when it names one.
    for (const SmplEntry& row : model.samples) {
        if (findEntry(kTagAUDI, row.audi_uid) == nullptr) {
            return fail(ErrorCode::ModelInvalid, "sample uid " + num(row.uid) + " references AUDI uid " +
                                                     num(row.audi_uid) + " but the directory has no such chunk");
        }
        if (row.audt_uid && findEntry(kTagAUDT, *row.audt_uid) == nullptr) {
            return fail(ErrorCode::ModelInvalid, "sample uid " + num(row.uid) + " references AUDT uid " +
                                                     num(*row.audt_uid) + " but the directory has no such chunk");
        }
    }

    const uint64_t nextUid = model.metadata.next_uid;
    // Audio chunk uids, like sample uids, must be below next_uid; other chunks are not tested
    // here.
    for (const ChunkRecord& c : chunks) {
        if (isAudioTag(c.type) && c.uid >= nextUid) {
            return fail(ErrorCode::UidLaw, "chunk " + chunkName(c.tag, c.uid) + " >= MTAD.next_uid " + num(nextUid));
        }
    }

    // The model-wide laws run last, once every part is decoded.
    return checkModelLaws(model);
}

// readModel reads the singletons and every other chunk that is not audio.
bool chunkCheckedByOpen(uint32_t tag) noexcept { return !isAudioTag(tag); }

// Any failure returns an error, while footer problems and directory recovery only add warnings to
// the report. Running out of memory anywhere in the open maps to AllocationFailed.
Result<Zem6File> openZem6File(const std::string& path, const ReadPolicy& policy) {
    try {
        Zem6File file;
        file.policy = policy;

        file.fd = platform::openFileUtf8(path);
        if (file.fd < 0) return fail(ErrorCode::ReadIo, "cannot open '" + path + "' for reading");
        const std::optional<uint64_t> size = platform::fileSize(file.fd);
        if (!size) return fail(ErrorCode::ReadIo, "cannot stat '" + path + "'");
        file.fileSize = *size;
        // A smaller file cannot hold both a superblock and a footer.
        if (file.fileSize < kMinFileBytes) {
            return fail(ErrorCode::BadMagic,
                        "file is " + num(file.fileSize) + " bytes — smaller than superblock+footer (96)");
        }

        uint8_t head[kSuperblockBytes];
        if (!readFully(file.fd, head, 0)) return fail(ErrorCode::ReadIo, "superblock read failed");
        ZEM_TRY_ASSIGN(file.superblock, parseSuperblock(head));
        const Superblock& sb = file.superblock;
        // The superblock's declared size must match the file exactly, so both a cut file and extra
        // trailing bytes fail here.
        if (sb.file_bytes != file.fileSize) {
            return fail(ErrorCode::FileBytesMismatch, "superblock declares " + num(sb.file_bytes) +
                                                          " file bytes but the file holds " + num(file.fileSize) +
                                                          " (truncation or trailing garbage)");
        }

        std::vector<std::string>& warnings = file.report.warnings;
        std::optional<Footer> footer;
        uint8_t tail[kFooterBytes];
        // The footer serves only as a second directory pointer, so a missing, damaged or
        // disagreeing footer is a warning, not a failure.
        if (!readFully(file.fd, tail, file.fileSize - kFooterBytes)) {
            warnings.push_back("footer unreadable");
        } else if (auto parsed = parseFooter(tail); !parsed.ok()) {
            warnings.push_back("footer damaged: " + parsed.message());
        } else {
            footer = *parsed;
            if (footer->dir_offset != sb.dir_offset || footer->dir_length != sb.dir_length ||
                footer->file_bytes != sb.file_bytes) {
                warnings.push_back("footer disagrees with the superblock (recovery candidates differ)");
            }
        }

        // Directory candidates: superblock pointer, footer pointer, linear scan.
        CandidateErrors errors;
        std::optional<Directory> directory;
        std::optional<DirectoryLocation> location;
        std::optional<uint64_t> firstSignOffset;

        {
            // The superblock pointer is tried first. A hard failure ends the open, and a soft one
            // is kept for the final report.
            LocateOutcome o = locateDirectory(file.fd, file.fileSize, sb, sb.dir_offset, sb.dir_length, policy);
            if (o.directory) {
                directory = std::move(o.directory);
                file.directorySource = DirectorySource::SuperblockPointer;
                location = DirectoryLocation{sb.dir_offset, sb.dir_length};
            } else if (o.hard) {
                return o.error;
            } else {
                errors.merge(std::move(o.error));
            }
        }

        // The footer pointer is tried only when it differs from the superblock's, since the same
        // pair would fail the same way.
        if (!directory && footer && (footer->dir_offset != sb.dir_offset || footer->dir_length != sb.dir_length)) {
            LocateOutcome o =
                locateDirectory(file.fd, file.fileSize, sb, footer->dir_offset, footer->dir_length, policy);
            if (o.directory) {
                directory = std::move(o.directory);
                file.directorySource = DirectorySource::FooterPointer;
                location = DirectoryLocation{footer->dir_offset, footer->dir_length};
                warnings.push_back("directory recovered through the footer pointer");
            } else if (o.hard) {
                return o.error;
            } else {
                errors.merge(std::move(o.error));
            }
        }

        if (!directory) {
            // The scan reads the whole file into memory, so it is allowed only up to
            // maxRecoveryBytes.
            if (file.fileSize > policy.maxRecoveryBytes) {
                return fail(ErrorCode::RecoveryPolicyBytes, "directory recovery requires " + num(file.fileSize) +
                                                                " bytes; the current limit is " +
                                                                num(policy.maxRecoveryBytes) + " bytes");
            }
            Bytes image(static_cast<size_t>(file.fileSize));
            if (!readFully(file.fd, image, 0)) {
                errors.merge(fail(ErrorCode::ReadIo, "whole-file read for scan failed"));
            } else {
                const uint64_t maxChunks =
                    policy.maxDirEntries > kU64Max - 2 ? kU64Max : policy.maxDirEntries + 2;
                auto records = scanChunks(image, file.fileSize, maxChunks);
                if (!records.ok()) {
                    errors.merge(records.takeError());
                } else {
                    // The first SIGN chunk in scan order is remembered for verifySignature, which
                    // uses it only when no directory location is known.
                    for (const ScanRecord& r : *records) {
                        if (r.tag == kTagSIGN) {
                            firstSignOffset = r.offset;
                            break;
                        }
                    }
                    DirectoryRebuild rebuild = rebuildDirectory(*records, image, sb.dir_hash, file.fileSize, policy);
                    if (rebuild.result.ok()) {
                        directory = std::move(rebuild.result->directory);
                        location = rebuild.result->location;
                        file.directorySource = DirectorySource::LinearScan;
                        warnings.push_back("directory rebuilt by linear scan");
                    } else if (rebuild.hardFailure) {
                        return rebuild.result.takeError();
                    } else {
                        errors.merge(rebuild.result.takeError());
                    }
                }
            }
        }
        // All three candidates failed, so the most telling soft failure is returned.
        if (!directory) return errors.take();

        // Metadata budget: everything the open may read apart from the audio.
        uint64_t metadataBytes = 0;
        // Sums payload plus framing over every non-audio entry, checking for overflow before each
        // add. It fails as soon as the running total passes maxMetadataBytes, without looking at
        // later entries.
        for (const DirEntry& e : directory->entries) {
            if (isAudioTag(e.tag)) continue;
            if (e.length > kU64Max - kChunkFramingBytes ||
                metadataBytes > kU64Max - (e.length + kChunkFramingBytes)) {
                return fail(ErrorCode::LengthOverflow, "metadata byte total overflow");
            }
            metadataBytes += e.length + kChunkFramingBytes;
            if (metadataBytes > policy.maxMetadataBytes) {
                return fail(ErrorCode::MetadataPolicyBytes, "metadata requires at least " + num(metadataBytes) +
                                                                " bytes; the current limit is " +
                                                                num(policy.maxMetadataBytes) + " bytes");
            }
        }

        file.chunks.reserve(directory->entries.size());
        for (const DirEntry& e : directory->entries) {
            // A critical chunk with an unknown tag rejects the whole file.
            if (!isKnownTag(e.tag) && (e.flags & kChunkCritical) != 0) {
                return fail(ErrorCode::UnknownCriticalChunk,
                            "unknown chunk '" + tagText(e.tag) + "' has CRITICAL set (PNG rule: hard reject)");
            }
            // Both tag and type are set from the entry's tag. findEntry and the index sort use
            // tag, while readModel's tests read type.
            file.chunks.push_back(ChunkRecord{e.tag, e.tag, e.flags, e.uid, e.offset, e.length, e.crc32c, e.hash});
        }
        // The directory is dropped once its entries are copied into the records.
        directory.reset();

        // The directory laws bound the count by u32 and make (tag, uid) unique.
        file.index.resize(file.chunks.size());
        for (size_t i = 0; i < file.index.size(); ++i) file.index[i] = static_cast<uint32_t>(i);
        std::sort(file.index.begin(), file.index.end(), [&file](uint32_t a, uint32_t b) {
            const ChunkRecord& x = file.chunks[a];
            const ChunkRecord& y = file.chunks[b];
            return x.tag != y.tag ? x.tag < y.tag : x.uid < y.uid;
        });

        ZEM_TRY(file.readModel());

        // A signed file must pass verification, or under allowBadSignature it opens marked
        // modified; an unsigned file gets the User badge.
        if ((sb.flags & kSuperblockSigned) != 0) {
            auto provenance = verifySignature(file, location, firstSignOffset);
            if (provenance.ok()) {
                file.report.provenance = std::move(*provenance);
            } else {
                ZEM_TRY(reportSignatureFailure(policy, file, provenance.takeError()));
            }
        } else {
            Provenance& p = file.report.provenance;
            p = Provenance{};
            p.badge = ProvenanceBadge::User;
            p.isSigned = false;
            p.badgeText = provenanceBadgeText(ProvenanceBadge::User, {});
        }
        return Result<Zem6File>(std::move(file));
    } catch (const std::bad_alloc&) {
        return fail(ErrorCode::AllocationFailed, "not enough memory to open zem");
    } catch (const std::length_error&) {
        return fail(ErrorCode::AllocationFailed, "zem allocation exceeds this machine's limits");
    }
}

} // namespace vt6::fmt
