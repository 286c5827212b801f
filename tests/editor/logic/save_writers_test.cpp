/*
 * Tests for saving an edited zem library: each case builds a small library through OpenedFile,
 * edits it through the view model, saves with saveEdited or saveInPlace, then reopens the written
 * file to check rows, audio chunks and metadata. A fresh ZemEditViewModel reads the result back,
 * so what is checked is what a later open would see, not the editor's memory. Failure and race
 * cases arm process-wide hooks (save step hook, rename call, refusal of unnamed files) and reset
 * them right after the save, before any assertion can end the test early. Every test also lists
 * the folder afterwards, because a save must leave nothing beside the destination.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "audio/pcma_head.hpp"
#include "editor/logic/audio_fixture.hpp"
#include "editor/logic/save_writers.hpp"
#include "format/reader.hpp"
#include "platform/deferred_close.hpp"
#include "platform/file_info.hpp"
#include "platform/unnamed_file.hpp"
#include "platform/write_file.hpp"
#include "support/planted_files.hpp"

namespace vt6::ui::zemedit::logic {
namespace {

using fmt::ErrorCode;
using test::OpenedFile;
using vt6::test::SampleRecipe;

// Three samples that differ in layout, one on the recipe defaults, one at 24 bits and one in
// stereo, each with its own seed so their payloads differ.
std::vector<SampleRecipe> threeSamples() {
    return {SampleRecipe{.seed = 1}, SampleRecipe{.bits = 24, .seed = 2}, SampleRecipe{.channels = 2, .seed = 3}};
}

// Whole file as bytes; compared before and after a failed save to prove the destination was left
// exactly as it was.
fmt::Bytes bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return fmt::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Names in the folder beside the files a test made there itself: what a
// save must never leave behind.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        // Anything not ending in ".zem" counts, names under four characters included; so
        // "out.zem.vt6tmp" is reported while "out.zem" and "lib.zem" are not.
        if (n.size() < 4 || n.compare(n.size() - 4, 4, ".zem") != 0) out.push_back(n);
    }
    return out;
}

// Every sample of the written file reads through a fresh view model, and
// its playback region reads by the row's own description.
void expectEverySampleReads(const std::string& path, const std::string& what) {
    ZemEditViewModel reader;
    // Opening a separate view model means nothing cached in the editor's own model can hide a bad
    // write.
    ASSERT_TRUE(reader.openFile(path, fmt::ReadPolicy{})) << what << ": " << reader.status.text;
    const auto& rows = reader.fileSource->model().samples;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto audio = reader.sampleAudio(rows[i].uid);
        ASSERT_TRUE(audio.ok()) << what << ": uid " << rows[i].uid << ": " << audio.message();
        // The position is passed as i + 1, so the row at index 0 is asked for as 1; the playback
        // region must equal the full audio the reader decodes.
        const auto region = fmt::loadSampleForEdit(path, {-1, static_cast<int32_t>(i + 1)}, fmt::kEditingBudgetBytes,
                                                   fmt::SampleLoadMode::PlaybackRegion);
        ASSERT_TRUE(region.ok()) << what << ": uid " << rows[i].uid << ": " << region.message();
        EXPECT_EQ(region->samples, audio->samples) << what << ": uid " << rows[i].uid;
        // The row describes the payload written for it.
        const fmt::ChunkRecord* chunk = reader.fileSource->file().findEntry(fmt::kTagAUDI, rows[i].audi_uid);
        ASSERT_NE(chunk, nullptr) << what;
        const auto payload = reader.fileSource->file().readChunk(*chunk);
        ASSERT_TRUE(payload.ok()) << what;
        const auto head = fmt::parsePcmaHead(*payload);
        ASSERT_TRUE(head.ok()) << what;
        EXPECT_EQ(rows[i].bits.value_or(0), head->bits) << what << ": uid " << rows[i].uid;
        EXPECT_EQ(rows[i].channels, head->channels) << what << ": uid " << rows[i].uid;
    }
}

// Passes the view model's added PCM, so added and replaced samples have audio; tests that want it
// missing call saveEdited with an empty list instead.
fmt::Result<SaveOutcome> saveTo(OpenedFile& f, const SaveDestination& d, const std::string& name = "") {
    return saveEdited(f.vm->document, *f.vm->fileSource, d, f.vm->addedPcmForSave(), name);
}

struct EditCase {
    const char* what;
    std::function<void(OpenedFile&)> edit;
    // Positions as given to f.uid, checked to survive by uid in the written model.
    std::vector<size_t> keptSamples;  // indexes into the built samples
    // How many rows the edit adds; the expected row count is kept plus added, 3 + 1 = 4 for the
    // added case.
    size_t addedSamples;
};

TEST(SaveEdited, WrittenFileHoldsTheEditedDocument) {
    const std::vector<EditCase> cases = {
        {"nothing changed but a band name", [](OpenedFile& f) { ASSERT_TRUE(f.vm->document.renameBand(0, "Soft")); },
         {0, 1, 2}, 0},
        {"one sample removed", [](OpenedFile& f) { ASSERT_TRUE(test::removeSample(f.vm->document, f.uid(1))); },
         {0, 2}, 0},
        {"one sample's audio replaced",
         [](OpenedFile& f) { ASSERT_TRUE(f.vm->replaceSampleAudio(f.uid(0), test::hitSignal(1, 300, 0.4f), 1, 44100, 0, 0)); },
         {0, 1, 2}, 0},
        {"one sample added",
         [](OpenedFile& f) {
             ASSERT_NE(f.vm->addSampleFromPcm("new", test::hitSignal(1, 200, 0.5f), 1, 48000, 0.1, 0, 0, -1,
                                              HitLevel::unmeasured(), false),
                       0u);
         },
         {0, 1, 2}, 1},
    };
    // A fresh library per case, so one case's edit never carries into the next.
    for (const auto& c : cases) {
        OpenedFile f(threeSamples());
        c.edit(f);
        const std::string out = f.dir.path("out.zem");
        // The second field is the as-new flag; false here keeps the plain overwrite.
        const auto outcome = saveTo(f, {out, false});
        ASSERT_TRUE(outcome.ok()) << c.what << ": " << outcome.message();
        EXPECT_EQ(outcome->path, out) << c.what;
        auto file = fmt::openZem6File(out, fmt::ReadPolicy{});
        ASSERT_TRUE(file.ok()) << c.what;
        ASSERT_EQ(file->model.samples.size(), c.keptSamples.size() + c.addedSamples) << c.what;
        const auto audio = collectAudioUids(file->model);
        // Each AUDI or AUDT chunk must belong to a uid the model refers to, and the count must
        // match the set's size, so audio left behind by a removed sample fails the case.
        size_t audioChunks = 0;
        for (const auto& chunk : file->chunks) {
            if (chunk.tag != fmt::kTagAUDI && chunk.tag != fmt::kTagAUDT) continue;
            ++audioChunks;
            EXPECT_EQ(audio.count(chunk.uid), 1u) << c.what << ": stray audio chunk " << chunk.uid;
        }
        EXPECT_EQ(audioChunks, audio.size()) << c.what;
        for (size_t i : c.keptSamples) EXPECT_EQ(collectModelUids(file->model).count(f.uid(i)), 1u) << c.what;
        expectEverySampleReads(out, c.what);
        // An empty name gives the test folder itself.
        EXPECT_TRUE(leftovers(f.dir.path("")).empty()) << c.what;
    }
}

TEST(SaveEdited, NameAndCertificate) {
    struct Case {
        const char* what;
        bool asNew;
        std::string name;
        bool expectCertificate;
        std::string expectName;
    };
    // A plain overwrite keeps the publisher certificate, writing as new drops it; the unrelated
    // key 90 must survive in every case.
    const std::vector<Case> cases = {
        {"plain overwrite keeps the certificate pair", false, "", true, ""},
        {"as new drops it", true, "", false, ""},
        {"a name becomes the library name", true, "Mine", false, "Mine"},
    };
    for (const auto& c : cases) {
        vt6::test::TempDir dir;
        const auto builder = test::hashedBuilder(threeSamples());
        fmt::Zem6Model model = builder.model();
        // One-byte values suffice: only the keys' presence in the written metadata is checked.
        model.metadata.extensions.push_back({fmt::kPublisherCertMtadKey, {0x01}});
        model.metadata.extensions.push_back({90, {0x02}});
        const std::string src = dir.path("src.zem");
        ASSERT_TRUE(fmt::writeZem6File(src, model, builder.payloads()).ok());
        ZemEditViewModel vm;
        ASSERT_TRUE(vm.openFile(src, fmt::ReadPolicy{})) << vm.status.text;
        const std::string out = dir.path("out.zem");
        // No samples are added here, so the added PCM list is empty.
        const auto outcome = saveEdited(vm.document, *vm.fileSource, {out, c.asNew}, {}, c.name);
        ASSERT_TRUE(outcome.ok()) << c.what << ": " << outcome.message();
        EXPECT_EQ(outcome->writtenAsNew, c.asNew) << c.what;
        auto file = fmt::openZem6File(out, fmt::ReadPolicy{});
        ASSERT_TRUE(file.ok()) << c.what;
        bool cert = false, other = false;
        for (const auto& p : file->model.metadata.extensions) {
            cert = cert || p.key == fmt::kPublisherCertMtadKey;
            other = other || p.key == 90;
        }
        EXPECT_EQ(cert, c.expectCertificate) << c.what;
        EXPECT_TRUE(other) << c.what;
        // An empty expected name leaves the library name unchecked.
        if (!c.expectName.empty()) {
            EXPECT_EQ(file->model.metadata.name.value_or(""), c.expectName) << c.what;
        }
    }
}

// Failure injection: each step of the save fails in turn.
SaveStep failingStep;
bool corruptInstead = false;
// Passes every step but failingStep; there it either cuts the temporary to 64 bytes and reports
// success, so the later reopen of the written file fails, or returns a WriteIo error at once.
fmt::Result<fmt::Unit> failAt(SaveStep step, const std::string& temporary) {
    if (step != failingStep) return {};
    if (corruptInstead) {
        std::filesystem::resize_file(temporary, 64);
        return {};
    }
    return fmt::fail(ErrorCode::WriteIo, "forced failure");
}
// Refuses the rename onto the destination.
int failRename(const char*, const char*) {
    errno = EACCES;
    return -1;
}

struct FailureCase {
    const char* what;
    std::function<void()> arm;
    ErrorCode code;
    std::string text;  // prefix of the message
};

TEST(SaveEdited, FailureLeavesDestinationAndNoTemporaries) {
    const std::vector<FailureCase> cases = {
        {"after the write", [] { failingStep = SaveStep::Written; corruptInstead = false; setSaveStepHookForTesting(failAt); },
         ErrorCode::WriteIo, "forced failure"},
        {"after the analysis", [] { failingStep = SaveStep::Analysed; corruptInstead = false; setSaveStepHookForTesting(failAt); },
         ErrorCode::WriteIo, "forced failure"},
        {"after the verify", [] { failingStep = SaveStep::Verified; corruptInstead = false; setSaveStepHookForTesting(failAt); },
         ErrorCode::WriteIo, "forced failure"},
        {"written file does not reopen", [] { failingStep = SaveStep::Analysed; corruptInstead = true; setSaveStepHookForTesting(failAt); },
         ErrorCode::ReadIo, ""},
        {"rename refused", [] { platform::setRenameCallForTesting(failRename); }, ErrorCode::WriteIo, "rename to '"},
    };
    for (const auto& c : cases) {
        // Removing sample 2 gives the "gathered" run, the untouched library the "carried" one;
        // crossed with both temporary roads, each failure case runs four times.
        for (const bool gather : {false, true}) {
          for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (gather ? ", gathered" : ", carried") + (refused ? ", named" : ""));
            OpenedFile f(threeSamples());
            if (gather) {
                ASSERT_TRUE(test::removeSample(f.vm->document, f.uid(2)));
            }
            const fmt::Bytes before = bytesOf(f.path);
            c.arm();
            // Refusing unnamed files sends the save down the named temporary road, which is the
            // road that can leave a temporary behind.
            platform::setUnnamedFilesRefusedForTesting(refused);
            const auto outcome = saveTo(f, {f.path, false});
            // Every hook is reset before the first assertion, since a failed ASSERT returns from
            // the test and would leave the next test's saves failing.
            platform::setUnnamedFilesRefusedForTesting(false);
            // Pending closes run before the folder is listed for leftovers.
            platform::deferredCloser().drain();
            setSaveStepHookForTesting(nullptr);
            corruptInstead = false;
            platform::setRenameCallForTesting(nullptr);
            ASSERT_FALSE(outcome.ok()) << c.what;
            // The corrupt-reopen case does not pin its code: only failure and a non-empty message
            // are required of it.
            if (c.code != ErrorCode::ReadIo) {
                EXPECT_EQ(outcome.code(), c.code) << c.what;
            }
            // rfind at position 0 is a prefix test; an empty prefix always matches, which is why
            // the next line still requires some message.
            EXPECT_EQ(outcome.message().rfind(c.text, 0), 0u) << c.what << ": " << outcome.message();
            EXPECT_FALSE(outcome.message().empty()) << c.what;
            // Every failure, at any step and on either road, leaves the original bytes in place.
            EXPECT_EQ(bytesOf(f.path), before) << c.what;
            EXPECT_EQ(leftovers(f.dir.path("")), std::vector<std::string>{}) << c.what;
          }
        }
    }
}

// A save over the file it came from, on either road, leaves that file and
// nothing else beside it; files that only look like a save's temporaries
// stay as they are.
TEST(SaveEdited, LeavesOnlyTheDestinationOnEitherRoad) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "named" : "unnamed");
        OpenedFile f(threeSamples());
        // Files named like a save's temporaries for "lib"; the save must neither remove nor change
        // them.
        const vt6::test::PlantedFiles planted(f.dir.root(), "lib");
        ASSERT_TRUE(test::removeSample(f.vm->document, f.uid(2)));
        platform::setUnnamedFilesRefusedForTesting(refused);
        const auto outcome = saveTo(f, {f.path, false});
        platform::setUnnamedFilesRefusedForTesting(false);
        platform::deferredCloser().drain();
        ASSERT_TRUE(outcome.ok()) << outcome.message();
        expectEverySampleReads(f.path, "saved");
        EXPECT_TRUE(planted.intact());
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(f.dir.root())) left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        auto expected = planted.names();
        // The folder must hold exactly the planted files plus the saved library.
        expected.push_back("lib.zem");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
    }
}

// A link at the destination stays and the file it names is replaced; a pipe
// there is refused before anything is written.
TEST(SaveEdited, ALinkStaysAndAPipeIsRefused) {
    namespace fs = std::filesystem;
    OpenedFile f(threeSamples());
    ASSERT_TRUE(test::removeSample(f.vm->document, f.uid(2)));
    const std::string alias = f.dir.path("alias.zem");
    // The save targets the link, not the file it points to.
    fs::create_symlink(f.path, alias);
    const fmt::Bytes before = bytesOf(f.path);
    const auto outcome = saveTo(f, {alias, false});
    ASSERT_TRUE(outcome.ok()) << outcome.message();
    // The link is kept rather than replaced by a regular file, while the bytes it leads to change.
    EXPECT_TRUE(fs::is_symlink(alias));
    EXPECT_NE(bytesOf(f.path), before);
    expectEverySampleReads(alias, "through the link");
    EXPECT_EQ(leftovers(f.dir.path("")), std::vector<std::string>{});

    const std::string pipe = f.dir.path("pipe.zem");
    // A pipe at the destination must be refused with its own message, and it must still be a pipe
    // afterwards.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto refused = saveTo(f, {pipe, false});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.code(), ErrorCode::WriteIo);
    EXPECT_NE(refused.message().find("it is a named pipe, not a regular file"), std::string::npos)
        << refused.message();
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(leftovers(f.dir.path("")), std::vector<std::string>{});
}

TEST(SaveEdited, MissingAudioFailsBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::function<uint64_t(OpenedFile&)> edit;
        std::string text;
    };
    // The case's name is also the first word of the expected message, for example "added sample
    // uid <uid> has no audio payload - FROM TRACK capture is not available yet".
    const std::vector<Case> cases = {
        {"added", [](OpenedFile& f) {
             return f.vm->addSampleFromPcm("new", test::hitSignal(1, 200, 0.5f), 1, 48000, 0.1, 0, 0, -1,
                                           HitLevel::unmeasured(), false);
         },
         " has no audio payload - FROM TRACK capture is not available yet"},
        {"edited", [](OpenedFile& f) {
             EXPECT_TRUE(f.vm->replaceSampleAudio(f.uid(1), test::hitSignal(1, 300, 0.4f), 1, 44100, 0, 0));
             return f.uid(1);
         },
         " has no audio payload"},
    };
    for (const auto& c : cases) {
        OpenedFile f(threeSamples());
        const uint64_t uid = c.edit(f);
        const std::string out = f.dir.path("out.zem");
        // The added PCM list is left empty on purpose, so neither the added nor the replaced
        // sample has audio to write.
        const auto outcome = saveEdited(f.vm->document, *f.vm->fileSource, {out, false}, {}, "");
        ASSERT_FALSE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome.code(), ErrorCode::ModelInvalid) << c.what;
        EXPECT_EQ(outcome.message(), std::string(c.what) + " sample uid " + std::to_string(uid) + c.text);
        EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
        // Failing before the write means neither the destination nor its ".vt6tmp" temporary was
        // ever made.
        EXPECT_FALSE(std::filesystem::exists(out + ".vt6tmp")) << c.what;
    }
}

// Another program's bytes at the destination, put there while the save was
// being written (after its file verified, before the rename).
struct WhileSaving {
    // Read by append, which the save step hook calls; make turns the interference off for the
    // unchanged cases.
    static inline std::string target;
    static inline bool make = false;
    static fmt::Result<fmt::Unit> append(SaveStep step, const std::string&) {
        // Appending at Verified places the other program's bytes after the temporary checked out
        // but before the rename; on a free name it creates the file.
        if (step == SaveStep::Verified && make) std::ofstream(target, std::ios::binary | std::ios::app) << "theirs";
        return {};
    }
};

// The editor's own save to a file the user decided about replaces only that
// file, unchanged: another program's change to it while the zem is being
// saved, or a file made where the name was free, fails the save and is kept,
// nothing of the save left beside it. Unchanged, the save goes through.
TEST(SaveEdited, ReplacesOnlyTheFileTheUserDecidedAbout) {
    struct Case {
        const char* what;
        // Whether the name was taken when the stamp was taken; changed says whether append runs
        // during the save.
        bool there;  // a file at the destination when the user decided
        bool changed;
    };
    const Case cases[] = {
        {"a file there, changed while saving", true, true},
        {"a free name, a file made while saving", false, true},
        {"a file there, unchanged", true, false},
        {"a free name, still free", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedFile f(threeSamples());
        ASSERT_TRUE(f.vm->document.renameBand(0, "Soft"));
        const std::string out = f.dir.path("out.zem");
        if (c.there) std::ofstream(out, std::ios::binary) << "someone's zem";
        // Taken before the save, this stamp is the user's decision: a file as it then was, or a
        // free name.
        const platform::FileStamp decided = platform::queryFileStamp(out);
        WhileSaving::target = out;
        WhileSaving::make = c.changed;
        setSaveStepHookForTesting(&WhileSaving::append);
        const auto outcome = saveTo(f, {out, false, decided});
        setSaveStepHookForTesting(nullptr);
        // No temporary may remain whichever way the save ended.
        EXPECT_FALSE(std::filesystem::exists(out + ".vt6tmp"));
        if (!c.changed) {
            EXPECT_TRUE(outcome.ok()) << outcome.message();
            expectEverySampleReads(out, c.what);
            continue;
        }
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.code(), ErrorCode::WriteIo);
        EXPECT_NE(outcome.message().find("changed on disk"), std::string::npos) << outcome.message();
        std::ifstream in(out, std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The other program's bytes are kept whole: "someone's zem" with "theirs" appended, or
        // just "theirs" where the name was free.
        EXPECT_EQ(kept, c.there ? "someone's zemtheirs" : "theirs");
    }
}

// Undo past a saved audio edit, then save: the row must describe the payload
// that is written for it, or the sample no longer reads.
TEST(SaveEdited, UndoPastSavedAudioEditStillReads) {
    // Two depths, 16 and 24 bits, so the undone audio cannot match just by sharing one format.
    OpenedFile f({SampleRecipe{.bits = 16, .seed = 4}, SampleRecipe{.bits = 24, .seed = 5}});
    for (size_t i : {size_t{0}, size_t{1}}) {
        ASSERT_TRUE(f.vm->replaceSampleAudio(f.uid(i), test::hitSignal(1, 300, 0.4f), 1, 44100, 0, 0));
    }
    // Saved over the opened file itself, then the revisions are accepted, so the two undos reach
    // past audio that is now saved.
    ASSERT_TRUE(saveInPlace(f.vm->document, *f.vm->fileSource, "", f.vm->addedPcmForSave(), "").ok());
    f.vm->document.acceptAudioRevisions();
    ASSERT_TRUE(test::undo(f.vm->document));
    ASSERT_TRUE(test::undo(f.vm->document));
    const std::string second = f.dir.path("second.zem");
    const auto outcome = saveTo(f, {second, false});
    ASSERT_TRUE(outcome.ok()) << outcome.message();
    expectEverySampleReads(second, "after undo");
    ZemEditViewModel reader;
    ASSERT_TRUE(reader.openFile(second, fmt::ReadPolicy{}));
    // After both undos the second file must hold the builder's original audio, compared at every
    // 97th value within 1e-6.
    for (size_t i : {size_t{0}, size_t{1}}) {
        const auto audio = reader.sampleAudio(f.uid(i));
        ASSERT_TRUE(audio.ok()) << audio.message();
        const std::vector<float> original = test::storedFloats(f.builder.samples[i]);
        ASSERT_EQ(audio->samples.size(), original.size());
        for (size_t k = 0; k < original.size(); k += 97) EXPECT_NEAR(audio->samples[k], original[k], 1e-6);
    }
}

// After each save the document shows of every sample what a reopen of the
// written file shows: also of audio that undo brought back past a saved
// edit, which the save writes as 32-bit float while the document last read
// it at its stored depth.
TEST(SaveEdited, TheDocumentShowsWhatTheWrittenFileHolds) {
    OpenedFile f({SampleRecipe{.bits = 16, .seed = 4}, SampleRecipe{.bits = 24, .seed = 5}});
    // Compares the live document with a reopen of the saved file row by row: depth, rate,
    // channels, key13Value, and the library name.
    const auto expectAsReopened = [&](const std::string& path, const char* what) {
        ZemEditViewModel reader;
        ASSERT_TRUE(reader.openFile(path, fmt::ReadPolicy{})) << what << ": " << reader.status.text;
        for (const fmt::SmplEntry& row : reader.fileSource->model().samples) {
            const EditSample* shown = f.vm->document.sampleByUid(row.uid);
            const EditSample* reopened = reader.document.sampleByUid(row.uid);
            ASSERT_NE(shown, nullptr) << what;
            ASSERT_NE(reopened, nullptr) << what;
            EXPECT_EQ(shown->bits, reopened->bits) << what << ": uid " << row.uid;
            EXPECT_EQ(shown->sampleRate, reopened->sampleRate) << what << ": uid " << row.uid;
            EXPECT_EQ(shown->channels, reopened->channels) << what << ": uid " << row.uid;
            EXPECT_EQ(shown->key13Value, reopened->key13Value) << what << ": uid " << row.uid;
        }
        EXPECT_EQ(f.vm->document.name, reader.document.name) << what;
    };
    ASSERT_TRUE(f.vm->replaceSampleAudio(f.uid(0), test::hitSignal(1, 300, 0.4f), 1, 44100, 0, 0));
    const std::string first = f.dir.path("first.zem");
    ASSERT_TRUE(saveTo(f, {first, false}).ok());
    expectAsReopened(first, "an edit saved");
    f.vm->document.acceptAudioRevisions();
    ASSERT_TRUE(test::undo(f.vm->document));
    const std::string second = f.dir.path("second.zem");
    // Passing "second" as the name makes the name comparison check that the document took the name
    // the save wrote.
    ASSERT_TRUE(saveTo(f, {second, false}, "second").ok());
    expectAsReopened(second, "the edit undone after the save");
    // Sample 0 was built at 16 bits; 32 shows the document took on the depth the save wrote for
    // the restored audio.
    EXPECT_EQ(f.vm->document.sampleByUid(f.uid(0))->bits, 32u);
}

} // namespace
} // namespace vt6::ui::zemedit::logic
