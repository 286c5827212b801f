/*
 * Runs the zem 6 reader end to end. Each test builds a container image in memory from the shared
 * full model through test::fullModel, modelChunks and layoutChunks, sometimes editing chunks
 * before layout or bytes after it. The image goes to a fresh file in a temporary directory and is
 * opened through openZem6File with a ReadPolicy. The tests then compare the Result's code and
 * exact message, or the opened Zem6File's directory source, chunk records, model, provenance and
 * warnings. The open tries three directory candidates in order (superblock pointer, footer
 * pointer, linear scan), and the tests damage each one to see which candidate wins and which
 * failure is reported; later groups cover signatures, per-chunk reads after the open, and moves of
 * Zem6File.
 */
#include "format/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "format/writer.hpp"
#include "format/zem_test_file.hpp"

namespace vt6::fmt {
namespace {

using test::BuiltFile;
using test::Chunk;

// Prefix of every message that reports all three directory candidates failing; each case appends
// the reason of the candidate whose failure is the one reported.
const std::string kUnrecoverable =
    "directory unrecoverable (superblock pointer, footer pointer and linear scan all failed): ";

// Checks the failure, then compares codes by name so a mismatch prints readable names, then
// compares the exact message. The ASSERT returns only from this helper, so the calling test
// carries on after a failure here.
template <class T>
void expectError(const Result<T>& r, ErrorCode code, const std::string& message) {
    ASSERT_FALSE(r.ok()) << "expected " << errorCodeName(code) << ": " << message;
    EXPECT_EQ(errorCodeName(r.code()), std::string(errorCodeName(code)));
    EXPECT_EQ(r.message(), message);
}

// Decimal text of a + b without wrapping at 2^64.
std::string wideSum(uint64_t a, uint64_t b) {
    // The 128-bit sum holds any two 64-bit values, so the pointer case past 2^64 can spell the end
    // the reader reports: (2^64 - 9) + 100 gives 18446744073709551707.
    unsigned __int128 v = static_cast<unsigned __int128>(a) + b;
    std::string out;
    // Digits come out least significant first and are inserted at the front; the do/while still
    // writes one digit when the sum is zero.
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return out;
}

using ChunkEdit = std::function<void(std::vector<Chunk>&)>;

// Looks for tag and uid, with uid 0 by default. On a miss it records a non-fatal failure and
// returns the first chunk, so the edit runs on without a null dereference; the vector must not be
// empty.
Chunk* findChunk(std::vector<Chunk>& chunks, uint32_t tag, uint64_t uid = 0) {
    for (Chunk& c : chunks) {
        if (c.tag == tag && c.uid == uid) return &c;
    }
    ADD_FAILURE() << "fixture has no chunk '" << tagText(tag) << "' uid " << uid;
    return &chunks.front();
}

// Removes every matching chunk; with no match it changes nothing and, unlike findChunk, reports
// nothing.
void eraseChunk(std::vector<Chunk>& chunks, uint32_t tag, uint64_t uid = 0) {
    std::erase_if(chunks, [&](const Chunk& c) { return c.tag == tag && c.uid == uid; });
}

// The full model's file, its chunks optionally edited before layout.
BuiltFile fullFile(const test::FileOptions& options = {}, const ChunkEdit& edit = {}) {
    // The edit runs on the chunk list before layout, so offsets, padding, directory and superblock
    // are all computed for the edited list.
    const auto full = test::fullModel();
    auto layout = test::modelChunks(full.model, full.payloads);
    if (edit) edit(layout.chunks);
    return test::layoutChunks(layout.chunks, options);
}

// Points the superblock (and, when asked, the footer) at another directory span.
void pointAt(BuiltFile& f, uint64_t offset, uint64_t length, bool footerToo = true) {
    // The struct fields reach the bytes only through writeSuperblock and writeFooter; pointAt(f,
    // 0, 0) is how the tests erase both pointers.
    f.superblock.dir_offset = offset;
    f.superblock.dir_length = length;
    f.writeSuperblock();
    if (footerToo) {
        f.footer.dir_offset = offset;
        f.footer.dir_length = length;
        f.writeFooter();
    }
}

// Sets a padding byte so that the linear scan fails, leaving the pointers intact.
void breakScan(BuiltFile& f) {
    // Chunks start on 16-byte boundaries, so when SMPL's framed span ends off a boundary, padding
    // bytes follow it; a nonzero padding byte there trips the scan while both pointers stay valid.
    const DirEntry& smpl = f.entry(kTagSMPL);
    const uint64_t end = smpl.offset + smpl.length + kChunkFramingBytes;
    ASSERT_NE(end % 16, 0u) << "fixture needs padding after SMPL";
    f.bytes[end] = 0x5A;
}

// Sums the framed spans of every chunk except AUDI and AUDT, padding left out; this matches the
// figure the open charges against maxMetadataBytes, as the budget test checks to the byte.
uint64_t metadataTotal(const BuiltFile& f) {
    uint64_t total = 0;
    for (const DirEntry& e : f.entries) {
        if (e.tag != kTagAUDI && e.tag != kTagAUDT) total += e.length + kChunkFramingBytes;
    }
    return total;
}

// Each write gets a new name (f0.zem, f1.zem, ...) in a TempDir that lives as long as the test, so
// several opens in one test never overwrite a file another Zem6File still holds.
class Reader : public ::testing::Test {
protected:
    std::string write(ByteView bytes) { return dir.write("f" + std::to_string(files++) + ".zem", bytes); }
    Result<Zem6File> open(ByteView bytes, const ReadPolicy& policy = {}) { return openZem6File(write(bytes), policy); }

    test::TempDir dir;
    int files = 0;
};

// ---------------------------------------------------------------------------
// A good file

TEST_F(Reader, OpensEveryChunkKindAndReadsTheModelBack) {
    const auto full = test::fullModel();
    const auto layout = test::modelChunks(full.model, full.payloads);
    // Default layout options give the expected offsets, entries and dirOffset that the reader's
    // results are compared against.
    const BuiltFile f = test::layoutChunks(layout.chunks);

    auto file = open(f.bytes);
    ASSERT_TRUE(file.ok()) << file.message();
    // A good file resolves through the first candidate, with the size of the image and no
    // warnings.
    EXPECT_GE(file->fd, 0);
    EXPECT_EQ(file->fileSize, f.bytes.size());
    EXPECT_EQ(file->superblock.dir_offset, f.dirOffset);
    EXPECT_EQ(file->directorySource, DirectorySource::SuperblockPointer);
    EXPECT_TRUE(file->report.warnings.empty());

    // Unsigned file: the USER badge, and ReadIo with an empty message as resting values (the same
    // as a default Zem6File), not as an error.
    const Provenance& p = file->report.provenance;
    EXPECT_EQ(p.badge, ProvenanceBadge::User);
    EXPECT_EQ(p.badgeText, "USER");
    EXPECT_FALSE(p.isSigned);
    EXPECT_EQ(p.code, ErrorCode::ReadIo);
    EXPECT_TRUE(p.message.empty());

    // The reader's records follow the directory one to one and in order; the record's second field
    // repeats the tag.
    ASSERT_EQ(file->chunks.size(), f.entries.size());
    for (size_t i = 0; i < f.entries.size(); ++i) {
        const ChunkRecord& c = file->chunks[i];
        const DirEntry& e = f.entries[i];
        EXPECT_EQ(c, (ChunkRecord{e.tag, e.tag, e.flags, e.uid, e.offset, e.length, e.crc32c, e.hash})) << i;
    }
    // The model as written, extra chunks placed by head_bytes.
    EXPECT_TRUE(file->model == layout.model);
    ASSERT_EQ(file->model.extraChunks.size(), 2u);
    EXPECT_FALSE(file->model.extraChunks[0].afterAudio);
    EXPECT_TRUE(file->model.extraChunks[1].afterAudio);

    // Every payload is found by tag and uid and read back byte for byte.
    for (const auto& payload : full.payloads) {
        const ChunkRecord* c = file->findEntry(payload.tag, payload.uid);
        ASSERT_NE(c, nullptr);
        auto bytes = file->readChunk(*c);
        ASSERT_TRUE(bytes.ok()) << bytes.message();
        EXPECT_EQ(*bytes, payload.bytes);
    }
}

// A lookup needs both tag and uid to match, and the DIRC chunk itself is not among the records.
TEST_F(Reader, FindEntryMatchesTagAndUidExactly) {
    auto file = open(fullFile().bytes);
    ASSERT_TRUE(file.ok()) << file.message();
    ASSERT_NE(file->findEntry(kTagAUDI, 2), nullptr);
    EXPECT_EQ(file->findEntry(kTagAUDI, 2)->uid, 2u);
    EXPECT_EQ(file->findEntry(kTagAUDI, 3), nullptr);  // an AUDT uid
    EXPECT_EQ(file->findEntry(kTagAUDI, 4), nullptr);  // a sample uid
    EXPECT_EQ(file->findEntry(kTagMTAD, 1), nullptr);
    EXPECT_EQ(file->findEntry(makeTag("QQQQ"), 7)->tag, makeTag("QQQQ"));
    EXPECT_EQ(file->findEntry(kTagDIRC, 0), nullptr);
}

// Uses the production writer instead of the test layout, then takes away the candidates one at a
// time and expects the same chunk records each time.
TEST_F(Reader, WriterOutputIsFoundByEveryDirectoryCandidate) {
    const auto full = test::fullModel();
    std::vector<StagedPayload> staged;
    for (const auto& p : full.payloads) staged.push_back({p.uid, p.tag, p.bytes});
    auto image = layoutZem6File(full.model, staged);
    ASSERT_TRUE(image.ok()) << image.message();

    auto file = open(*image);
    ASSERT_TRUE(file.ok()) << file.message();
    EXPECT_EQ(file->directorySource, DirectorySource::SuperblockPointer);
    EXPECT_EQ(file->model.samples, full.model.samples);

    // Superblock pointer gone: the footer finds the same directory.
    Bytes noPointer = *image;
    // Zeroes the superblock's pointer field at byte 16, then recomputes the crc32c stored at byte
    // 60 over bytes [0,60). The superblock stays valid, so only its pointer fails.
    storeLe64(noPointer.data() + 16, 0);
    storeLe32(noPointer.data() + 60, crc32cOf(ByteView(noPointer.data(), 60)));
    auto viaFooter = open(noPointer);
    ASSERT_TRUE(viaFooter.ok()) << viaFooter.message();
    EXPECT_EQ(viaFooter->directorySource, DirectorySource::FooterPointer);
    EXPECT_EQ(viaFooter->chunks, file->chunks);

    // Footer too: the scan lands on the footer and finds the directory by its hash.
    storeLe64(noPointer.data() + noPointer.size() - 32, 0);
    auto viaScan = open(noPointer);
    ASSERT_TRUE(viaScan.ok()) << viaScan.message();
    EXPECT_EQ(viaScan->directorySource, DirectorySource::LinearScan);
    EXPECT_EQ(viaScan->chunks, file->chunks);
}

// ---------------------------------------------------------------------------
// Head and tail

TEST_F(Reader, PathSizeAndSuperblockFailures) {
    // Each case is a whole image, and together they show the order of the head checks: size,
    // magic, superblock crc, file_bytes, then the directory.
    const BuiltFile good = fullFile();
    Bytes longer = good.bytes;
    longer.push_back(0);
    Bytes badCrc = good.bytes;
    // Byte 20 lies inside the crc-covered range [0,60), so only the crc check can catch it.
    badCrc[20] ^= 1;
    // A 64-byte superblock and a 32-byte footer back to back, both pointing at a 10-byte directory
    // at offset 64. Every head check passes, so the failure comes from the directory search.
    Bytes smallValid(96, 0);
    {
        Superblock sb;
        sb.dir_offset = 64;
        sb.dir_length = 10;
        sb.file_bytes = 96;
        const auto enc = encodeSuperblock(sb);
        std::copy(enc.begin(), enc.end(), smallValid.begin());
        const auto foot = encodeFooter({64, 10, 96});
        std::copy(foot.begin(), foot.end(), smallValid.begin() + 64);
    }

    const struct {
        const char* what;
        Bytes bytes;
        ErrorCode code;
        std::string message;
    } cases[] = {
        {"95 bytes", Bytes(95, 0), ErrorCode::BadMagic, "file is 95 bytes — smaller than superblock+footer (96)"},
        {"96 zero bytes", Bytes(96, 0), ErrorCode::BadMagic, "not a zem 6 file (magic mismatch at offset 0)"},
        {"superblock crc", badCrc, ErrorCode::BadSuperblockCrc, "superblock crc32c mismatch over bytes [0,60)"},
        {"one byte too many", longer, ErrorCode::FileBytesMismatch,
         "superblock declares " + std::to_string(good.bytes.size()) + " file bytes but the file holds " +
             std::to_string(longer.size()) + " (truncation or trailing garbage)"},
        {"96-byte container", smallValid, ErrorCode::DirectoryUnrecoverable,
         kUnrecoverable + "directory pointer declares only 10 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectError(open(c.bytes), c.code, c.message);
    }

    // A missing path and a path that is not valid UTF-8 both fail at the OS open, with the path
    // echoed unchanged in the message.
    const std::string missing = dir.path("missing.zem");
    expectError(openZem6File(missing, {}), ErrorCode::ReadIo, "cannot open '" + missing + "' for reading");
    const std::string notUtf8 = dir.path("bad\xC3(.zem");
    expectError(openZem6File(notUtf8, {}), ErrorCode::ReadIo, "cannot open '" + notUtf8 + "' for reading");
}

// Footer damage never fails an open whose superblock pointer works; it only adds warnings.
TEST_F(Reader, FooterProblemsAreWarnings) {
    const std::string disagree = "footer disagrees with the superblock (recovery candidates differ)";
    const struct {
        const char* what;
        std::function<void(BuiltFile&)> damage;
        DirectorySource source;
        std::vector<std::string> warnings;
    } cases[] = {
        {"broken magic", [](BuiltFile& f) { f.bytes[f.bytes.size() - 3] ^= 0xFF; }, DirectorySource::SuperblockPointer,
         {"footer damaged: footer magic mismatch"}},
        {"file_bytes alone differs",
         [](BuiltFile& f) {
             // Only the footer's file_bytes changes and both pointers still agree, yet that
             // difference alone is enough for the disagreement warning.
             f.footer.file_bytes += 16;
             f.writeFooter();
         },
         DirectorySource::SuperblockPointer, {disagree}},
        {"superblock pointer misses, footer hits",
         [](BuiltFile& f) { pointAt(f, f.dirOffset - 16, f.dirLength, false); }, DirectorySource::FooterPointer,
         {disagree, "directory recovered through the footer pointer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BuiltFile f = fullFile();
        c.damage(f);
        auto file = open(f.bytes);
        ASSERT_TRUE(file.ok()) << file.message();
        // The third case shows that warnings accumulate in the order checked: the disagreement
        // first, then the note that the footer pointer was used.
        EXPECT_EQ(file->directorySource, c.source);
        EXPECT_EQ(file->report.warnings, c.warnings);
    }
}

// ---------------------------------------------------------------------------
// Directory candidates

// Each soft failure of a pointer leaves the scan to find the directory; with
// the scan broken too, the pointer's own failure is what the open reports.
TEST_F(Reader, PointerFailuresFallBackToTheScan) {
    const BuiltFile good = fullFile();
    const DirEntry& mtad = good.entry(kTagMTAD);
    const std::string end = std::to_string(good.bytes.size());
    // Worked values: 1<<40 is 1099511627776, far above the 67108864-byte default limit. 28 bytes
    // is only a chunk's framing. Offset 32 falls inside the 64-byte superblock, and dirOffset+16
    // runs the span into the footer. (2^64-9)+length wraps, yet the message carries the unwrapped
    // end. A span framing MTAD exactly is a chunk but not a DIRC.
    const struct {
        const char* what;
        std::function<void(BuiltFile&)> damage;
        ErrorCode code;
        std::string message;
    } cases[] = {
        {"longer than the limit", [](BuiltFile& f) { pointAt(f, f.dirOffset, uint64_t{1} << 40); },
         ErrorCode::DirPolicyBytes, "this file declares a 1099511627776-byte directory; the current limit is 67108864 bytes"},
        {"too short", [](BuiltFile& f) { pointAt(f, f.dirOffset, 28); }, ErrorCode::DirectoryUnrecoverable,
         kUnrecoverable + "directory pointer declares only 28 bytes"},
        {"inside the superblock", [](BuiltFile& f) { pointAt(f, 32, f.dirLength); }, ErrorCode::DirEntryOutOfBounds,
         "directory pointer [32," + std::to_string(32 + good.dirLength) + ") lies outside the chunk region"},
        {"into the footer", [](BuiltFile& f) { pointAt(f, f.dirOffset + 16, f.dirLength); },
         ErrorCode::DirEntryOutOfBounds,
         "directory pointer [" + std::to_string(good.dirOffset + 16) + "," +
             std::to_string(good.dirOffset + 16 + good.dirLength) + ") lies outside the chunk region"},
        {"past 2^64", [](BuiltFile& f) { pointAt(f, ~uint64_t{0} - 8, f.dirLength); }, ErrorCode::DirEntryOutOfBounds,
         "directory pointer [18446744073709551607," + wideSum(~uint64_t{0} - 8, good.dirLength) +
             ") lies outside the chunk region"},
        {"at the MTAD chunk", [&](BuiltFile& f) { pointAt(f, 64, mtad.length + 28); },
         ErrorCode::DirectoryUnrecoverable, kUnrecoverable + "directory pointer does not frame a DIRC chunk"},
        {"length off by 16", [](BuiltFile& f) { pointAt(f, f.dirOffset - 16, f.dirLength + 16); },
         ErrorCode::DirectoryUnrecoverable, kUnrecoverable + "directory pointer does not frame a DIRC chunk"},
        {"dir_hash changed",
         [](BuiltFile& f) {
             // Only the superblock's dir_hash changes; the DIRC chunk is intact, so the scan can
             // still find and use it.
             f.superblock.dir_hash[3] ^= 1;
             f.writeSuperblock();
         },
         ErrorCode::DirHashMismatch, "located DIRC does not hash to the superblock dir_hash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case first opens through the scan with exactly one warning and every chunk, then,
        // with the scan broken, reports the pointer's own code and message.
        BuiltFile f = fullFile();
        c.damage(f);
        auto file = open(f.bytes);
        ASSERT_TRUE(file.ok()) << file.message();
        EXPECT_EQ(file->directorySource, DirectorySource::LinearScan);
        EXPECT_EQ(file->report.warnings, std::vector<std::string>{"directory rebuilt by linear scan"});
        EXPECT_EQ(file->chunks.size(), good.entries.size());

        // breakScan leaves the damaged pointers as they are, so only the scan changes between the
        // two opens.
        breakScan(f);
        expectError(open(f.bytes), c.code, c.message);
    }
}

TEST_F(Reader, DirectoryCrcMismatchFailsEveryCandidate) {
    BuiltFile f = fullFile();
    f.bytes[f.dirOffset + f.dirLength - 1] ^= 0x40;  // the DIRC trailer; the scan trips on it too
    // A crc failure in the DIRC trips every candidate alike, so the chunk error is reported rather
    // than the unrecoverable prefix.
    expectError(open(f.bytes), ErrorCode::ChunkCrcMismatch, "DIRC chunk fails its crc32c");
}

TEST_F(Reader, DirectoryThatHashesRightButBreaksALawIsFinal) {
    test::FileOptions unsorted;
    // The written directory carries entries 1 and 2 swapped, and the file is laid out around that
    // directory, so the pointer leads to a DIRC that passes its hash yet is out of order.
    unsorted.editDirectory = [](std::vector<DirEntry>& e) { std::swap(e[1], e[2]); };
    BuiltFile f = fullFile(unsorted);
    ReadPolicy noRecovery;
    noRecovery.maxRecoveryBytes = 0;  // a scan would fail on this limit
    auto r = open(f.bytes, noRecovery);
    // Getting the sort error, not a recovery-limit error, shows that the reader stopped at the
    // first candidate instead of falling back.
    EXPECT_EQ(r.code(), ErrorCode::DirEntryUnsorted) << r.message();

    // Found by the scan through its hash, it is just as final.
    pointAt(f, 0, 0);
    r = open(f.bytes);
    EXPECT_EQ(r.code(), ErrorCode::DirEntryUnsorted) << r.message();
}

TEST_F(Reader, MostTellingCandidateFailureWins) {
    BuiltFile hashed = fullFile();
    hashed.superblock.dir_hash[0] ^= 1;
    hashed.writeSuperblock();
    ReadPolicy fewEntries;
    // A tiny entry limit makes the scan fail on policy after the superblock candidate already
    // failed on its hash; the policy failure is the one reported.
    fewEntries.maxDirEntries = 1;
    // A limit beats a hash mismatch that came first.
    expectError(open(hashed.bytes, fewEntries), ErrorCode::DirPolicyEntries,
                "scan requires at least 4 chunks; the current limit is 3");

    // Among equals the first candidate's failure stays.
    BuiltFile huge = fullFile();
    // Here the first candidate fails on a policy limit as well. At equal rank its byte-limit
    // message is kept over the scan's entry-limit one.
    pointAt(huge, huge.dirOffset, uint64_t{1} << 40);
    expectError(open(huge.bytes, fewEntries), ErrorCode::DirPolicyBytes,
                "this file declares a 1099511627776-byte directory; the current limit is 67108864 bytes");
}

TEST_F(Reader, RecoveryLimitStopsTheScanBeforeAnyRead) {
    BuiltFile f = fullFile();
    // Breaking the hash forces recovery. The scan costs the whole file size, so a limit one byte
    // short fails before any read and a limit equal to the size opens.
    f.superblock.dir_hash[0] ^= 1;
    f.writeSuperblock();
    ReadPolicy policy;
    policy.maxRecoveryBytes = f.bytes.size() - 1;
    expectError(open(f.bytes, policy), ErrorCode::RecoveryPolicyBytes,
                "directory recovery requires " + std::to_string(f.bytes.size()) +
                    " bytes; the current limit is " + std::to_string(policy.maxRecoveryBytes) + " bytes");
    policy.maxRecoveryBytes = f.bytes.size();
    EXPECT_TRUE(open(f.bytes, policy).ok());
}

// ---------------------------------------------------------------------------
// Limits and chunk rules of the open

TEST_F(Reader, MetadataBudgetLeavesOutTheAudio) {
    const BuiltFile f = fullFile();
    // The exact metadata total passes and one byte less fails, with audio chunks excluded from the
    // count.
    const uint64_t total = metadataTotal(f);
    ReadPolicy policy;
    policy.maxMetadataBytes = total;
    EXPECT_TRUE(open(f.bytes, policy).ok());
    policy.maxMetadataBytes = total - 1;
    expectError(open(f.bytes, policy), ErrorCode::MetadataPolicyBytes,
                "metadata requires at least " + std::to_string(total) + " bytes; the current limit is " +
                    std::to_string(total - 1) + " bytes");
}

TEST_F(Reader, UnknownCriticalChunkIsRefused) {
    // QQQQ uid 7 is a chunk the reader does not know. Without the flag it is carried as an extra
    // chunk; with CRITICAL set the open refuses it.
    const BuiltFile critical =
        fullFile({}, [](std::vector<Chunk>& c) { findChunk(c, makeTag("QQQQ"), 7)->flags = kChunkCritical; });
    expectError(open(critical.bytes), ErrorCode::UnknownCriticalChunk,
                "unknown chunk 'QQQQ' has CRITICAL set (PNG rule: hard reject)");

    // A known tag may carry CRITICAL.
    const BuiltFile known =
        fullFile({}, [](std::vector<Chunk>& c) { findChunk(c, kTagDESC)->flags = kChunkCritical; });
    auto file = open(known.bytes);
    ASSERT_TRUE(file.ok()) << file.message();
    // The known DESC chunk with CRITICAL opens, and the flag is kept on the model's extra chunk.
    EXPECT_EQ(file->model.extraChunks[0].flags, kChunkCritical);
}

// ---------------------------------------------------------------------------
// The model

TEST_F(Reader, SingletonChunksMustHaveUidZero) {
    // A singleton under another uid would be passed over by the model and
    // vanish on the next save.
    for (const uint32_t tag : {kTagMTAD, kTagSUMM, kTagSMPL, kTagPEAK, kTagLGCY}) {
        // Each singleton tag moved to uid 3 is refused with the same message shape.
        SCOPED_TRACE(tagText(tag));
        const BuiltFile moved = fullFile({}, [tag](std::vector<Chunk>& c) { findChunk(c, tag)->uid = 3; });
        expectError(open(moved.bytes), ErrorCode::ModelInvalid,
                    "chunk '" + tagText(tag) + "' uid 3: singleton chunks must have uid 0");
    }
    // A second copy beside the real one is refused the same way.
    const BuiltFile twice = fullFile({}, [](std::vector<Chunk>& c) {
        // The copy repeats PEAK's payload under uid 9 while the real chunk stays at uid 0, so only
        // the stray uid can cause the refusal.
        Chunk copy = *findChunk(c, kTagPEAK);
        copy.uid = 9;
        c.push_back(copy);
    });
    expectError(open(twice.bytes), ErrorCode::ModelInvalid, "chunk 'PEAK' uid 9: singleton chunks must have uid 0");
}

TEST_F(Reader, ModelFailures) {
    // good supplies SUMM's length for the offset expected in the swap case.
    const BuiltFile good = fullFile();
    // MTAD not first: the swap puts SUMM at 64 and MTAD at 64 plus SUMM's span rounded up to 16.
    // For a 30-byte SUMM payload the span is 58, rounded to 64, so MTAD sits at 128. The
    // missing-AUDI and missing-AUDT cases erase a chunk that a sample row still names.
    const struct {
        const char* what;
        ChunkEdit edit;
        ErrorCode code;
        std::string message;
    } cases[] = {
        {"no MTAD", [](std::vector<Chunk>& c) { eraseChunk(c, kTagMTAD); }, ErrorCode::ModelInvalid,
         "MTAD chunk missing"},
        {"MTAD not first",
         [](std::vector<Chunk>& c) { std::swap(c[0], c[1]); }, ErrorCode::ModelInvalid,
         "MTAD must be the first chunk (at offset 64; found at " +
             std::to_string(64 + (good.entry(kTagSUMM).length + 28 + 15) / 16 * 16) + ")"},
        {"no SMPL", [](std::vector<Chunk>& c) { eraseChunk(c, kTagSMPL); }, ErrorCode::ModelInvalid,
         "SMPL chunk missing"},
        {"PEAK undecodable", [](std::vector<Chunk>& c) { findChunk(c, kTagPEAK)->payload[0] ^= 1; },
         ErrorCode::ModelInvalid, "PEAK magic mismatch (want 'PKV1')"},
        {"missing AUDI", [](std::vector<Chunk>& c) { eraseChunk(c, kTagAUDI, 5); }, ErrorCode::ModelInvalid,
         "sample uid 4 references AUDI uid 5 but the directory has no such chunk"},
        {"missing AUDT", [](std::vector<Chunk>& c) { eraseChunk(c, kTagAUDT, 3); }, ErrorCode::ModelInvalid,
         "sample uid 1 references AUDT uid 3 but the directory has no such chunk"},
        {"AUDI beyond next_uid",
         [](std::vector<Chunk>& c) {
             auto at = std::find_if(c.begin(), c.end(), [](const Chunk& x) { return x.tag == kTagAUDT; });
             // The added AUDI takes uid 6, equal to MTAD.next_uid, and goes in ahead of the first
             // AUDT rather than at the end of the list.
             c.insert(at, Chunk{kTagAUDI, kChunkCritical, 6, Bytes{1, 2}});
         },
         ErrorCode::UidLaw, "chunk 'AUDI' uid 6 >= MTAD.next_uid 6"},
        {"model law",
         [](std::vector<Chunk>& c) {
             // A present SUMM claims 3 samples while SMPL holds 2 rows; test::ok unwraps the
             // encoder's result.
             Summary s;
             s.present = true;
             s.sample_count = 3;
             findChunk(c, kTagSUMM)->payload = test::ok(encodeSumm(s));
         },
         ErrorCode::ModelInvalid, "SUMM sample_count 3 disagrees with the SMPL row count 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectError(open(fullFile({}, c.edit).bytes), c.code, c.message);
    }
}

TEST_F(Reader, SampleRowsAreBoundedByTheDirectoryBeforeDecoding) {
    // Rows of a few bytes each cost a few hundred bytes in memory: a table
    // longer than the directory is refused on its declared count.
    const BuiltFile good = fullFile();
    const uint64_t entries = good.entries.size();
    // The directory's entry count is the bound: rows equal to it pass the bound, one more fails,
    // and 2^20 rows are refused on the array's declared length.
    for (const uint64_t rows : {entries, entries + 1, uint64_t{1} << 20}) {
        SCOPED_TRACE(rows);
        const BuiltFile f = fullFile({}, [rows](std::vector<Chunk>& c) {
            // Each row is a two-entry map under keys 1 and 19, with uids counting up from 1.
            CborWriter w;
            w.beginArray(rows);
            for (uint64_t i = 0; i < rows; ++i) {
                w.beginMap(2);
                w.writeUint(1);
                w.writeUint(i + 1);
                w.writeUint(19);
                w.writeUint(2);
            }
            findChunk(c, kTagSMPL)->payload = w.take();
        });
        if (rows <= entries) {
            // Past the bound: the rows decode and the model laws speak.
            auto opened = open(f.bytes);
            ASSERT_FALSE(opened.ok());
            // Any other code is accepted here; the only point is that the row bound was not the
            // reason.
            EXPECT_NE(opened.code(), ErrorCode::DirPolicyEntries) << opened.message();
        } else {
            expectError(open(f.bytes), ErrorCode::DirPolicyEntries,
                        "SMPL declares " + std::to_string(rows) + " sample rows; the current limit is " +
                            std::to_string(entries) + " (the directory's entry count)");
        }
    }
}

TEST_F(Reader, LegacyWarningsAreLimited) {
    const BuiltFile f = fullFile({}, [](std::vector<Chunk>& c) {
        LegacyProvenance record;
        // One warning past kMaxLegacyWarnings. The strings' contents do not matter, since the
        // declared count is refused, and it is refused under the metadata code.
        record.warnings.assign(kMaxLegacyWarnings + 1, "");
        findChunk(c, kTagLGCY)->payload = test::ok(encodeLgcy(record));
    });
    expectError(open(f.bytes), ErrorCode::MetadataPolicyBytes,
                "LGCY declares 16385 conversion warnings; the current limit is 16384");
}

TEST_F(Reader, HeadBytesMustMeetTheFirstAudioChunk) {
    auto full = test::fullModel();
    auto layout = test::modelChunks(full.model, full.payloads);
    // The head_bytes that layout settled on equals the first AUDI chunk's offset.
    const uint64_t settled = layout.model.metadata.head_bytes;
    full.model.metadata.head_bytes = settled + 16;  // same encoded width
    // The re-encoded MTAD carries head_bytes 16 past the real first AUDI offset. The encoded width
    // is unchanged, so every offset stays where it was and only the value disagrees.
    auto wrong = test::modelChunks(full.model, full.payloads, false);
    expectError(open(test::layoutChunks(wrong.chunks).bytes), ErrorCode::ModelInvalid,
                "MTAD.head_bytes " + std::to_string(settled + 16) + " != first AUDI chunk offset " +
                    std::to_string(settled));
}

TEST_F(Reader, WithoutAudioHeadBytesMayReachTheFileEnd) {
    Zem6Model model;
    // A model with no samples, no audio and no extra chunks, only next_uid set.
    model.metadata.next_uid = 1;
    // head_bytes is inside the file it measures: settle it on the file size.
    const auto build = [&](uint64_t headBytes) {
        model.metadata.head_bytes = headBytes;
        return test::layoutChunks(test::modelChunks(model, {}, false).chunks).bytes;
    };
    uint64_t size = 0;
    // head_bytes sits inside the MTAD whose size it affects, so the file size depends on it. Four
    // rebuilds settle the size, and the assert checks that it is now a fixed point.
    for (int i = 0; i < 4; ++i) size = build(size).size();
    ASSERT_EQ(build(size).size(), size);
    EXPECT_TRUE(open(build(size)).ok());
    // One more keeps the same encoded width and the same file size, yet points one byte past the
    // end.
    const Bytes past = build(size + 1);
    ASSERT_EQ(past.size(), size);
    expectError(open(past), ErrorCode::ModelInvalid,
                "MTAD.head_bytes " + std::to_string(size + 1) + " lies past the file end");
}

TEST_F(Reader, ExtraChunkAtHeadBytesOfAFileWithoutAudioStaysBehindTheAudio) {
    Zem6Model model;
    // A single extra QQQQ chunk at uid 1 in a model without audio.
    model.extraChunks.push_back(ExtraChunk{makeTag("QQQQ"), 0, 2, 1, {5, 6}, true});
    const auto layout = test::modelChunks(model, {});
    auto file = open(test::layoutChunks(layout.chunks).bytes);
    ASSERT_TRUE(file.ok()) << file.message();
    // With no audio, head_bytes falls where this chunk begins, and the reopened model equals the
    // one laid out.
    ASSERT_EQ(file->findEntry(makeTag("QQQQ"), 1)->offset, layout.model.metadata.head_bytes);
    EXPECT_TRUE(file->model == layout.model);
}

// A model whose MTAD (or SUMM) payload is exactly `bytes` long.
Bytes paddedFile(const char* which, uint64_t bytes) {
    // Resizes extension key 900 in MTAD or SUMM until that payload is exactly `bytes` long. Each
    // round measures the payload, adds the gap to the extension's content, then subtracts the
    // estimated key and byte-string heads; the rounds absorb any head width that differs from the
    // estimate. Example: a 200-byte MTAD wanted at 300 with no extension gives want 97 and content
    // 94.
    Zem6Model model;
    // A present summary makes a SUMM chunk appear, so that chunk can be sized too.
    model.summary.present = true;
    for (int round = 0; round < 8; ++round) {
        auto layout = test::modelChunks(model, {});
        const uint32_t tag = std::string(which) == "MTAD" ? kTagMTAD : kTagSUMM;
        const Chunk* chunk = findChunk(layout.chunks, tag);
        if (chunk->payload.size() == bytes) return test::layoutChunks(layout.chunks).bytes;
        ExtensionList& ext = tag == kTagMTAD ? model.metadata.extensions : model.summary.extensions;
        const ExtensionPair* pair = findExtension(ext, 900);
        const size_t current = pair ? pair->bytes.size() : 0;
        const size_t keyBytes = pair ? 0 : 3;  // key 900 takes 3 bytes
        const int64_t delta = static_cast<int64_t>(bytes) - static_cast<int64_t>(chunk->payload.size());
        const size_t want = static_cast<size_t>(static_cast<int64_t>(current) + delta - keyBytes);
        // A byte-string item: 3-byte head up to 65535 content bytes, else 5.
        const size_t content = want - (want - 3 <= 0xFFFF ? 3 : 5);
        setExtension(ext, 900, encodeCborBytes(Bytes(content, 0xAB)));
    }
    ADD_FAILURE() << "could not size the " << which << " payload to " << bytes;
    return {};
}

TEST_F(Reader, MtadMustEndWithinTheFirst64KiB) {
    // MTAD starts at 64, right after the superblock: 64 + 28 framing + 65444 payload ends exactly
    // at 65536, and one more payload byte ends at 65537.
    EXPECT_TRUE(open(paddedFile("MTAD", 65536 - 92)).ok());
    expectError(open(paddedFile("MTAD", 65536 - 91)), ErrorCode::MtadTooLarge,
                "superblock+MTAD end at byte 65537 — past the first 65536 bytes (the two-step range read law)");
}

TEST_F(Reader, SummIsCappedAt64KiB) {
    // The SUMM cap applies to its payload alone, without framing: 65536 passes and 65537 fails.
    EXPECT_TRUE(open(paddedFile("SUMM", 65536)).ok());
    expectError(open(paddedFile("SUMM", 65537)), ErrorCode::SummTooLarge,
                "SUMM payload is 65537 bytes; the hard cap is 65536");
}

// ---------------------------------------------------------------------------
// Signatures

class SignedReader : public Reader {
protected:
    // The full model, certified and signed as laid out; `edit` changes the
    // chunks before layout.
    BuiltFile signedFile(const ChunkEdit& edit = {}) {
        auto full = test::fullModel();
        // certify is applied to the model before its chunks are built, and the signer's options
        // then drive the layout of the signature.
        signer.certify(full.model);
        auto layout = test::modelChunks(full.model, full.payloads);
        if (edit) edit(layout.chunks);
        return test::layoutChunks(layout.chunks, signer.options());
    }
    // Signed flag set, slot left empty.
    BuiltFile strippedFile() {
        auto full = test::fullModel();
        signer.certify(full.model);
        // Same certified model, but the options carry only the SIGNED superblock flag, so the file
        // claims a signature and no slot is written.
        test::FileOptions o;
        o.superblockFlags = kSuperblockSigned;
        return test::layoutChunks(test::modelChunks(full.model, full.payloads).chunks, o);
    }
    ReadPolicy trusting(uint32_t allowBad = 0) const {
        // Trusts the test signer's root. allowBad goes to allowBadSignature, where 1 turns a
        // signature failure into a Modified badge and a warning.
        ReadPolicy p;
        p.rootKeyOverride = signer.rootKey();
        p.allowBadSignature = allowBad;
        return p;
    }

    test::Signer signer;
};

TEST_F(SignedReader, VerifiedPublisherAndFactoryBadges) {
    auto file = open(signedFile().bytes, trusting());
    ASSERT_TRUE(file.ok()) << file.message();
    const Provenance& p = file->report.provenance;
    EXPECT_EQ(p.badge, ProvenanceBadge::Publisher);
    EXPECT_TRUE(p.isSigned);
    EXPECT_EQ(p.publisherId, "com.example.drums");
    EXPECT_EQ(p.publisherName, "Example Drums");
    // A verified publisher is shown by its name, and the file carries no warnings.
    EXPECT_EQ(p.badgeText, "Example Drums \xE2\x9C\x93");
    EXPECT_TRUE(file->report.warnings.empty());

    // Switching the certificate's publisher id to kFactoryPublisherId turns the badge into
    // FACTORY.
    signer.cert.publisher_id = std::string(kFactoryPublisherId);
    auto factory = open(signedFile().bytes, trusting());
    ASSERT_TRUE(factory.ok()) << factory.message();
    EXPECT_EQ(factory->report.provenance.badge, ProvenanceBadge::Factory);
    EXPECT_EQ(factory->report.provenance.badgeText, "FACTORY");
}

TEST_F(SignedReader, FailuresEndTheOpenUnlessAllowed) {
    ReadPolicy builtInRoot;  // the test root is not the program's
    ReadPolicy smallSlot = trusting();
    smallSlot.maxSignatureSlotBytes = 64;
    const BuiltFile signedOk = signedFile();
    // The slot spans from the directory's end, rounded up to 16, to the footer start; the
    // smallSlot policy caps it at 64 bytes.
    const uint64_t slotBytes = signedOk.footerStart() - (signedOk.dirOffset + signedOk.dirLength + 15) / 16 * 16;

    const struct {
        const char* what;
        Bytes bytes;
        ReadPolicy policy;
        ErrorCode code;
        std::string message;  // empty: only the code is checked
    } cases[] = {
        {"untrusted root", signedOk.bytes, builtInRoot, ErrorCode::PublisherCertUntrusted, ""},
        {"stripped slot", strippedFile().bytes, trusting(), ErrorCode::SignatureSlotInvalid,
         "SIGNED flag set but the signature slot is empty (SIGN chunk stripped)"},
        {"slot over the limit", signedOk.bytes, smallSlot, ErrorCode::SignaturePolicyBytes,
         "signature slot requires " + std::to_string(slotBytes) + " bytes; the current limit is 64 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto refused = open(c.bytes, c.policy);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.code(), c.code) << refused.message();
        if (!c.message.empty()) {
            EXPECT_EQ(refused.message(), c.message);
        }

        // The same bytes and policy with allowBadSignature set open, marked Modified and signed,
        // with the refusal's code and message kept in the provenance and repeated as the only
        // warning.
        ReadPolicy lenient = c.policy;
        lenient.allowBadSignature = 1;
        auto file = open(c.bytes, lenient);
        ASSERT_TRUE(file.ok()) << file.message();
        const Provenance& p = file->report.provenance;
        EXPECT_EQ(p.badge, ProvenanceBadge::Modified);
        EXPECT_EQ(p.badgeText, "\xE2\x9A\xA0 MODIFIED");
        EXPECT_TRUE(p.isSigned);
        EXPECT_EQ(p.code, refused.code());
        EXPECT_EQ(p.message, refused.message());
        EXPECT_TRUE(p.publisherId.empty() && p.publisherName.empty());
        EXPECT_EQ(file->report.warnings, std::vector<std::string>{"signature verification failed [" +
                                                                  std::string(errorCodeName(refused.code())) +
                                                                  "]: " + refused.message()});
    }
}

TEST_F(SignedReader, SlotIsFoundWhenTheDirectoryWasRecovered) {
    // Pointers lost: the scan finds the DIRC chunk by its hash, and the slot after it.
    BuiltFile lost = signedFile();
    // Both pointers erased: the scan locates the intact DIRC by its hash and reads the slot after
    // it.
    pointAt(lost, 0, 0);
    auto viaHash = open(lost.bytes, trusting());
    ASSERT_TRUE(viaHash.ok()) << viaHash.message();
    EXPECT_EQ(viaHash->directorySource, DirectorySource::LinearScan);
    EXPECT_EQ(viaHash->report.provenance.badge, ProvenanceBadge::Publisher);

    // Directory hash broken: rebuilt from the chunks, the slot is the SIGN chunk the scan saw.
    BuiltFile rebuilt = signedFile();
    // A broken dir_hash fails every pointer candidate, so the directory is rebuilt from the chunks
    // and the slot is the SIGN chunk the scan passed.
    rebuilt.superblock.dir_hash[0] ^= 1;
    rebuilt.writeSuperblock();
    auto viaSign = open(rebuilt.bytes, trusting());
    ASSERT_TRUE(viaSign.ok()) << viaSign.message();
    EXPECT_EQ(viaSign->directorySource, DirectorySource::LinearScan);
    EXPECT_EQ(viaSign->report.provenance.badge, ProvenanceBadge::Publisher);

    // Rebuilt with no SIGN chunk anywhere.
    BuiltFile stripped = strippedFile();
    stripped.superblock.dir_hash[0] ^= 1;
    stripped.writeSuperblock();
    expectError(open(stripped.bytes, trusting()), ErrorCode::SignatureSlotInvalid,
                "SIGNED flag set but no SIGN chunk could be located (directory scan-rebuilt, no SIGN seen)");
}

TEST_F(SignedReader, LiveTranscriptComesFromTheDirectory) {
    // Sign the original chunks, then replace one audio payload: its new hash
    // in the directory no longer matches what was signed.
    const BuiltFile original = signedFile();
    auto full = test::fullModel();
    signer.certify(full.model);
    auto layout = test::modelChunks(full.model, full.payloads);
    // Byte 10 of AUDI uid 5's payload is flipped, so the directory records a different content
    // hash for it.
    findChunk(layout.chunks, kTagAUDI, 5)->payload[10] ^= 0xFF;
    test::FileOptions o = signer.options();
    // The slot is computed from the original entries, so verification gets as far as comparing the
    // signed transcript with the live directory, and fails there.
    o.slot = [&](const std::vector<DirEntry>&) { return signer.slotFor(original.entries); };
    const BuiltFile changed = test::layoutChunks(layout.chunks, o);
    expectError(open(changed.bytes, trusting()), ErrorCode::TranscriptMismatch,
                "chunk 'AUDI' uid 5: content hash differs from the signed transcript");
}

// ---------------------------------------------------------------------------
// Chunk reads

// Small payloads are read in one piece, large ones apart from their header:
// both get every check, and the buffer-keeping read gives the same answers.
TEST_F(Reader, ReadChunkChecks) {
  // Runs once with AUDI uid 5 as laid out and once with its payload grown to 100000 bytes,
  // covering the one-piece and the split read.
  for (const size_t bigPayload : {size_t{0}, size_t{100000}}) {
    SCOPED_TRACE(bigPayload);
    const BuiltFile good = fullFile({}, [&](std::vector<Chunk>& chunks) {
        if (bigPayload == 0) return;
        auto* c = findChunk(chunks, kTagAUDI, 5);
        c->payload.resize(bigPayload, 0x3C);
    });
    {
        auto file = open(good.bytes);
        ASSERT_TRUE(file.ok()) << file.message();
        const ChunkRecord& r = *file->findEntry(kTagAUDI, 5);
        auto whole = file->readChunk(r);
        ASSERT_TRUE(whole.ok()) << whole.message();
        EXPECT_EQ(whole->size(), bigPayload == 0 ? r.length : bigPayload);
        // The scratch buffer starts short and filled; readChunkInto resizes it itself, and its
        // view equals readChunk's copy.
        Bytes scratch(3, 7);
        auto view = file->readChunkInto(r, scratch);
        ASSERT_TRUE(view.ok()) << view.message();
        EXPECT_EQ(Bytes(view->begin(), view->end()), *whole);
    }
    const DirEntry audi = good.entry(kTagAUDI, 5);
    // A chunk is framed as a 24-byte header, the payload, then a 4-byte crc32c trailer; trailerAt
    // is the trailer's first byte.
    const uint64_t trailerAt = audi.offset + 24 + audi.length;
    const std::string at = std::to_string(audi.offset);
    const struct {
        const char* what;
        std::function<void(BuiltFile&)> damage;
        test::FileOptions options;
        ErrorCode code;
        std::string message;
    } cases[] = {
        {"trailer", [&](BuiltFile& f) { f.bytes[trailerAt] ^= 1; }, {}, ErrorCode::ChunkCrcMismatch,
         "chunk 'AUDI' uid 5 fails its crc32c trailer"},
        {"payload, trailer resealed",
         [&](BuiltFile& f) {
             // Offset 30 is payload byte 6. resealChunk recomputes the trailer, so only the
             // directory's content hash catches the change.
             f.bytes[audi.offset + 30] ^= 1;
             f.resealChunk(audi.offset);
         },
         {}, ErrorCode::ChunkHashMismatch, "chunk 'AUDI' uid 5 fails its DIRC BLAKE2b-128 content hash"},
        {"header uid",
         [&](BuiltFile& f) {
             // Header byte 16 is set to 4 and the trailer resealed, so the header names uid 4
             // while the directory says 5.
             f.bytes[audi.offset + 16] = 4;
             f.resealChunk(audi.offset);
         },
         {}, ErrorCode::ChunkHeaderDirMismatch,
         "chunk header at offset " + at + " disagrees with its DIRC entry ('AUDI' uid 5)"},
        {"header flags",
         [&](BuiltFile& f) {
             // Header byte 4 is changed and resealed, so the header's flags disagree with the
             // directory while the trailer still matches.
             f.bytes[audi.offset + 4] = 2;
             f.resealChunk(audi.offset);
         },
         {}, ErrorCode::ChunkHeaderDirMismatch,
         "chunk header at offset " + at + " disagrees with its DIRC entry ('AUDI' uid 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BuiltFile f = good;
        c.damage(f);
        auto file = open(f.bytes);
        ASSERT_TRUE(file.ok()) << file.message();  // the open never reads audio
        expectError(file->readChunk(*file->findEntry(kTagAUDI, 5)), c.code, c.message);
        Bytes scratch;
        // An empty scratch buffer; both read paths give the same code and message for each damage.
        expectError(file->readChunkInto(*file->findEntry(kTagAUDI, 5), scratch), c.code, c.message);
    }

    test::FileOptions wrongCrc;
    // Only the directory's stored crc32c for AUDI uid 5 changes. The chunk bytes are intact, so
    // the directory value no longer matches the trailer.
    wrongCrc.editDirectory = [](std::vector<DirEntry>& e) {
        for (DirEntry& x : e) {
            if (x.tag == kTagAUDI && x.uid == 5) x.crc32c ^= 1;
        }
    };
    // The big-payload run grows the same chunk here too, so the mismatch is checked on both read
    // paths.
    auto file = open(fullFile(wrongCrc, [&](std::vector<Chunk>& chunks) {
                         if (bigPayload != 0) findChunk(chunks, kTagAUDI, 5)->payload.resize(bigPayload, 0x3C);
                     }).bytes);
    ASSERT_TRUE(file.ok()) << file.message();
    expectError(file->readChunk(*file->findEntry(kTagAUDI, 5)), ErrorCode::ChunkHeaderDirMismatch,
                "DIRC crc32c disagrees with the chunk trailer for 'AUDI' uid 5");
  }
}

TEST_F(Reader, ReadChunkBoundsAndLimit) {
    const BuiltFile f = fullFile();
    const DirEntry& audi = f.entry(kTagAUDI, 2);
    // A whole-chunk read covers header, payload and trailer, which is length plus 28. The limit is
    // checked against that span: equal passes, one less fails.
    const uint64_t span = audi.length + 28;
    ReadPolicy policy;
    policy.maxChunkReadBytes = span;
    auto file = open(f.bytes, policy);
    ASSERT_TRUE(file.ok()) << file.message();
    const ChunkRecord record = *file->findEntry(kTagAUDI, 2);
    EXPECT_TRUE(file->readChunk(record).ok());

    policy.maxChunkReadBytes = span - 1;
    file = open(f.bytes, policy);
    ASSERT_TRUE(file.ok()) << file.message();
    expectError(file->readChunk(record), ErrorCode::ChunkReadPolicyBytes,
                "whole-chunk read requires " + std::to_string(span) + " bytes; the current limit is " +
                    std::to_string(span - 1) + " bytes");

    const auto outside = [&](uint64_t offset, uint64_t length) {
        ChunkRecord r = record;
        r.offset = offset;
        r.length = length;
        return r;
    };
    const uint64_t footerStart = f.footerStart();
    // Each record lies partly or wholly outside the chunk region. (0,4) and (32,4) start in the
    // superblock. footerStart-27 with an empty payload has a 28-byte span ending one byte into the
    // footer, and footerStart-32 with 5 bytes (span 33) does too. The last two overflow 64 bits.
    for (const ChunkRecord& r : {outside(0, 4), outside(32, 4), outside(footerStart - 27, 0),
                                 outside(footerStart - 28 - 4, 5), outside(64, ~uint64_t{0} - 10),
                                 outside(~uint64_t{0} - 10, 4)}) {
        // Every out-of-range record gets the same message, whichever bound it breaks.
        expectError(file->readChunk(r), ErrorCode::ChunkTruncated, "whole-chunk read lies outside the file");
    }
}

TEST_F(Reader, PayloadRangesAreCutAtThePayloadEnd) {
    const auto full = test::fullModel();
    auto file = open(fullFile().bytes);
    ASSERT_TRUE(file.ok()) << file.message();
    // The header view shares the open descriptor, and its payload starts 24 bytes after the chunk
    // offset.
    auto view = file->readChunkHeader(*file->findEntry(kTagAUDI, 2));
    ASSERT_TRUE(view.ok()) << view.message();
    EXPECT_EQ(view->fd, file->fd);
    EXPECT_EQ(view->payloadOffset, file->findEntry(kTagAUDI, 2)->offset + 24);
    const Bytes& payload = full.payloads[0].bytes;  // AUDI 2, 120 bytes
    ASSERT_EQ(view->payloadLength, payload.size());

    Bytes buf(50, 0xEE);
    // 50 bytes asked at offset 100 of a 120-byte payload: the read is cut to 20, and the rest of
    // the buffer is left untouched.
    auto n = Zem6File::readPayloadRange(*view, 100, buf);
    ASSERT_TRUE(n.ok()) << n.message();
    EXPECT_EQ(*n, 20u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 20, payload.begin() + 100));
    EXPECT_EQ(buf[20], 0xEE);

    // Offsets at or past the payload end, up to 2^64-1, return 0 bytes without error and without
    // wrapping.
    for (const uint64_t offset : {uint64_t{120}, uint64_t{121}, ~uint64_t{0}}) {
        n = file->readPayloadRange(*view, offset, buf);
        ASSERT_TRUE(n.ok()) << n.message();
        EXPECT_EQ(*n, 0u);
    }
    Bytes all(payload.size());
    n = file->readPayloadRange(*view, 0, all);
    ASSERT_TRUE(n.ok()) << n.message();
    EXPECT_EQ(all, payload);
}

// Whoever relies on the open's own reads (a save's check of what it wrote)
// may skip a second read of exactly the chunks chunkCheckedByOpen names: one
// byte changed in any of them fails the open, and in any other the open
// succeeds and only the chunk's own read fails.
TEST_F(Reader, TheChunksTheOpenChecksAreTheOnesItFailsOn) {
    const BuiltFile f = fullFile();
    std::vector<uint32_t> kinds;
    for (const DirEntry& e : f.entries) {
        if (e.length == 0) continue;
        SCOPED_TRACE("'" + tagText(e.tag) + "' uid " + std::to_string(e.uid));
        if (std::find(kinds.begin(), kinds.end(), e.tag) == kinds.end()) kinds.push_back(e.tag);
        std::vector<uint8_t> bytes = f.bytes;
        // Flips the middle payload byte of each chunk that has a payload; empty payloads have no
        // byte to flip.
        bytes[static_cast<size_t>(e.offset + kChunkHeaderBytes + e.length / 2)] ^= 0x01;
        auto file = open(bytes);
        // For the tags the open checks, the open itself must fail; for the others the open passes
        // and only readChunk reports the damage.
        if (chunkCheckedByOpen(e.tag)) {
            EXPECT_FALSE(file.ok()) << "the open passed over a changed byte";
            continue;
        }
        ASSERT_TRUE(file.ok()) << file.message();
        const ChunkRecord* record = file->findEntry(e.tag, e.uid);
        ASSERT_NE(record, nullptr);
        EXPECT_FALSE(file->readChunk(*record).ok());
    }
    // The fixture holds the kinds either way, or the table tells nothing.
    for (const uint32_t tag : {kTagMTAD, kTagSMPL, kTagPEAK, kTagAUDI}) {
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), tag), kinds.end()) << tagText(tag);
    }
    // More than four distinct kinds in the fixture are checked by the open.
    EXPECT_GT(std::count_if(kinds.begin(), kinds.end(), [](uint32_t t) { return chunkCheckedByOpen(t); }), 4);
}

// The header and the payload's first bytes in one read: the view and bytes
// of readChunkHeader then readPayloadRange, for any length asked, and their
// errors where the header disagrees or the file shrank.
TEST_F(Reader, AHeaderReadWithItsLeadingBytesIsTheTwoReads) {
    const auto full = test::fullModel();
    const BuiltFile f = fullFile();
    const std::string path = write(f.bytes);
    auto file = openZem6File(path, {});
    ASSERT_TRUE(file.ok()) << file.message();
    const ChunkRecord audi = *file->findEntry(kTagAUDI, 2);
    const Bytes& payload = full.payloads[0].bytes;  // AUDI 2, 120 bytes
    ASSERT_EQ(audi.length, payload.size());
    // The header read without a buffer is the reference for every combined read below.
    auto alone = file->readChunkHeader(audi);
    ASSERT_TRUE(alone.ok()) << alone.message();
    // Nothing, a head, all of it, past its end, and past what one read takes.
    for (const size_t asked : {size_t{0}, size_t{64}, size_t{120}, size_t{200}, size_t{300}}) {
        SCOPED_TRACE(asked);
        Bytes buf(asked, 0xEE);
        auto started = file->readChunkHeader(audi, buf);
        ASSERT_TRUE(started.ok()) << started.message();
        EXPECT_EQ(started->view.fd, alone->fd);
        EXPECT_EQ(started->view.payloadOffset, alone->payloadOffset);
        EXPECT_EQ(started->view.payloadLength, alone->payloadLength);
        // leadingBytes is the smaller of what was asked and the payload length, and the bytes
        // after it keep their fill: asking 200 gives 120 and leaves 80 bytes as they were.
        const size_t n = std::min(asked, payload.size());
        ASSERT_EQ(started->leadingBytes, n);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n), payload.begin()));
        EXPECT_TRUE(std::all_of(buf.begin() + static_cast<ptrdiff_t>(n), buf.end(), [](uint8_t b) { return b == 0xEE; }));
    }

    Bytes head(64);
    ChunkRecord other = audi;
    other.uid = 4;
    // A uid that disagrees with the header fails the same way as readChunkHeader alone.
    expectError(file->readChunkHeader(other, head), ErrorCode::ChunkHeaderDirMismatch,
                "chunk header at offset " + std::to_string(audi.offset) + " disagrees with its DIRC entry ('AUDI' uid 4)");

    // Leaves the 24-byte header and 6 payload bytes, so 6 leading bytes read and 64 do not.
    std::filesystem::resize_file(path, audi.offset + 30);
    // What is left of the payload still reads; past it, the payload's error.
    auto rest = file->readChunkHeader(audi, std::span<uint8_t>(head).first(6));
    ASSERT_TRUE(rest.ok()) << rest.message();
    EXPECT_EQ(rest->leadingBytes, 6u);
    EXPECT_TRUE(std::equal(head.begin(), head.begin() + 6, payload.begin()));
    expectError(file->readChunkHeader(audi, head), ErrorCode::ChunkTruncated,
                "payload read came up short — the file shrank under us");
    // Now the cut falls 10 bytes in, inside the header itself.
    std::filesystem::resize_file(path, audi.offset + 10);
    expectError(file->readChunkHeader(audi, head), ErrorCode::ChunkTruncated,
                "chunk header read came up short at offset " + std::to_string(audi.offset));

    // A read the system refuses (here: its descriptor now names a folder) is
    // a read error, not a short chunk.
    const int folder = ::open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    // dup2 closes the Zem6File's descriptor and reuses its number for one on the folder, so the
    // next read fails inside the OS rather than coming up short.
    ASSERT_GE(::dup2(folder, file->fd), 0);
    ::close(folder);
    expectError(file->readChunkHeader(audi, head), ErrorCode::ReadIo, "OS read failure");
}

TEST_F(Reader, FileThatShrankAfterTheOpen) {
    const BuiltFile f = fullFile();
    const std::string path = write(f.bytes);
    auto file = openZem6File(path, {});
    ASSERT_TRUE(file.ok()) << file.message();
    const ChunkRecord audi = *file->findEntry(kTagAUDI, 5);
    const ChunkRecord qqqq = *file->findEntry(makeTag("QQQQ"), 7);
    // The view is taken before the cut; it holds the descriptor, the payload offset and the
    // length, and reads through them later.
    auto view = file->readChunkHeader(audi);
    ASSERT_TRUE(view.ok()) << view.message();

    // 30 bytes of AUDI uid 5 remain: its whole-chunk read is short of the 28-plus-length span, and
    // QQQQ, whose header lies past the cut, cannot read even that.
    std::filesystem::resize_file(path, audi.offset + 30);
    expectError(file->readChunk(audi), ErrorCode::ChunkTruncated,
                "chunk 'AUDI' read came up short of its " + std::to_string(audi.length + 28) + "-byte span");
    expectError(file->readChunkHeader(qqqq), ErrorCode::ChunkTruncated,
                "chunk header read came up short at offset " + std::to_string(qqqq.offset));
    Bytes buf(20);
    // What is left of the payload still reads.
    EXPECT_TRUE(Zem6File::readPayloadRange(*view, 0, std::span<uint8_t>(buf).first(6)).ok());
    expectError(Zem6File::readPayloadRange(*view, 0, buf), ErrorCode::ChunkTruncated,
                "payload read came up short — the file shrank under us");
}

TEST_F(Reader, ReadChunkHeaderChecksTheHeaderOnly) {
    BuiltFile f = fullFile();
    const DirEntry audi = f.entry(kTagAUDI, 5);
    f.bytes[audi.offset + 40] ^= 1;  // payload damage is not its concern
    auto file = open(f.bytes);
    ASSERT_TRUE(file.ok()) << file.message();
    EXPECT_TRUE(file->readChunkHeader(*file->findEntry(kTagAUDI, 5)).ok());

    // The same offset with a different uid shows that the header is still compared with the
    // record.
    ChunkRecord other = *file->findEntry(kTagAUDI, 5);
    other.uid = 4;
    expectError(file->readChunkHeader(other), ErrorCode::ChunkHeaderDirMismatch,
                "chunk header at offset " + std::to_string(audi.offset) + " disagrees with its DIRC entry ('AUDI' uid 4)");
}

// ---------------------------------------------------------------------------
// Ownership

TEST_F(Reader, EmptyAndMovedFromFilesHoldNothing) {
    // A default Zem6File holds no descriptor and a zero size, and carries the defaults of its
    // parts and of the read policy.
    const Zem6File empty;
    EXPECT_EQ(empty.fd, -1);
    EXPECT_EQ(empty.fileSize, 0u);
    EXPECT_EQ(empty.superblock.format_major, 1);
    EXPECT_EQ(empty.report.provenance.badge, ProvenanceBadge::None);
    EXPECT_EQ(empty.report.provenance.code, ErrorCode::ReadIo);
    EXPECT_EQ(empty.policy.maxChunkReadBytes, kDefaultMaxChunkReadBytes);
    EXPECT_EQ(ChunkRecord{}.type, kTagMTAD);

    auto opened = open(fullFile().bytes);
    ASSERT_TRUE(opened.ok()) << opened.message();
    // Moving out of the Result and then between objects hands over the descriptor: the source is
    // left at -1 with empty chunks, index and samples, and the target still reads.
    Zem6File a = std::move(opened).value();
    const int fd = a.fd;
    Zem6File b = std::move(a);
    EXPECT_EQ(a.fd, -1);
    EXPECT_TRUE(a.chunks.empty() && a.index.empty() && a.model.samples.empty());
    EXPECT_EQ(b.fd, fd);
    EXPECT_TRUE(b.readChunk(*b.findEntry(kTagAUDI, 2)).ok());

    Zem6File c;
    // Move assignment into a default object behaves like move construction.
    c = std::move(b);
    EXPECT_EQ(b.fd, -1);
    EXPECT_TRUE(c.readChunk(*c.findEntry(kTagAUDI, 2)).ok());
    // close resets the descriptor and empties the chunk list.
    c.close();
    EXPECT_EQ(c.fd, -1);
    EXPECT_TRUE(c.chunks.empty());
}

} // namespace
} // namespace vt6::fmt
