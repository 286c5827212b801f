#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <map>
#include <set>

#include "app/fake_audio.hpp"
#include "app/file_choosers.hpp"
#include "app/main_component.hpp"
#include "app/save_question.hpp"
#include "editor/ui/replace_question.hpp"
#include "editor/ui/user_messages.hpp"
#include "platform/file_access.hpp"
#include "widgets/box_text.hpp"
#include "widgets/gui_support.hpp"
#include "widgets/look_and_feel.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::maker {
namespace {

std::string ref(int n) { return referencePrefix() + std::to_string(n) + ")"; }

// The box shown, once it is: none if none comes.
juce::AlertWindow* boxShown() {
    juce::AlertWindow* box = nullptr;
    test::pumpUntil([&] {
        box = dynamic_cast<juce::AlertWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
        return box != nullptr && box->isShowing();
    }, 5000);
    return box != nullptr && box->isShowing() ? box : nullptr;
}

bool closed(juce::AlertWindow& box) {
    box.exitModalState(0);
    return test::pumpUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; },
                           5000);
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(UserMessages, ReferenceCodes) {
    EXPECT_EQ(referencePrefix().size(), 8u);
    EXPECT_EQ(withReferenceNumber("", 7), ref(7));
    EXPECT_EQ(withReferenceNumber("Failed.", 421), "Failed." + ref(421));
    EXPECT_EQ(&referencePrefix(), &referencePrefix());
}

TEST(UserMessages, TextsAndTheirNumbers) {
    struct Case {
        std::string text;
        std::string start;
        int number;  // 0: no reference code
    };
    const Case cases[] = {
        {openErrorText(), "This zem could not be opened in the editor.", 420},
        {workingCopyErrorText(), "ZEM Rivir could not make a working copy of this zem.", 426},
        {workingCopyFolderFullText("/tmp"), "ZEM Rivir could not make a working copy of this zem: the temporary "
                                            "folder /tmp is full.", 426},
        {temporaryFolderUnwritableText("/tmp/x"), "ZEM Rivir could not write to the temporary folder /tmp/x. Check "
                                                  "that it exists and that you are allowed to write to it.", 424},
        {openSourceGoneText("/kits/Kick.zem"), "ZEM Rivir could not open /kits/Kick.zem: the file no longer exists",
         425},
        {openSourceUnreadableText("/kits/Kick.zem"), "ZEM Rivir could not read /kits/Kick.zem. Check that it is a "
                                                     "zem file and that you are allowed to read it.", 425},
        {sampleEditorAudioErrorText(), "This sample's audio could not be read.", 421},
        {saveErrorText(4), "One sample's audio could not be read, so the zem was not saved.", 421},
        {sampleAudioSaveErrorText("Kick Hard Direct"),
         "The audio of Kick Hard Direct could not be read, so the zem was not saved.", 421},
        {saveErrorText(5), "These edits could not be saved as a zem. Nothing was written.", 427},
        {saveErrorText(6), "The zem could not be saved there.", 428},
        {saveFolderMissingText("/kits/new"), "The zem was not saved: there is no folder at /kits/new.", 428},
        {saveErrorText(2), "Import samples before saving the zem.", 0},
        {saveErrorText(3), "ZEM Rivir supports Direct and Room A, B and C. This file contains a custom channel.", 0},
        {saveErrorText(7), "A sample has more than two channels. ZEM Rivir plays mono or stereo samples only", 0},
        {saveErrorText(8), "The zem was not saved, because another program replaced its temporary file while it was "
                           "being saved. Nothing was overwritten", 433},
        {saveErrorText(9), "The zem could not be saved there: in this folder only the file's owner can replace it. "
                           "Use SAVE AS to save a copy under another name. Any earlier file with that name is "
                           "unchanged.", 428},
        {selectionTooLargeText(), "The selection holds more than 512 MB of audio.", 432},
        {importStoppedText("kick.wav"), "kick.wav was left out: the import stopped at 512 MB of audio.", 0},
        {importRefusalText(0, "kick.wav"), "kick.wav could not be read as audio and was left out.", 418},
        {importRefusalText(1, "kick.wav"), "kick.wav was left out. ZEM Rivir imports mono or stereo", 414},
        {importRefusalText(2, "kick.wav"), "kick.wav is too long to import.", 429},
        {importRefusalText(3, "kick.wav"), "kick.wav contains damaged audio and was left out.", 430},
        {importRefusalText(4, "kick.wav"), "kick.wav is silent and was left out.", 431},
        {importRefusalText(5, "kick.wav"), "kick.wav is already on this page.", 0},
        {importRefusalText(6, "kick.wav"), "kick.wav isn't audio and was skipped.", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text.rfind(c.start, 0), 0u) << c.text;
        if (c.number != 0)
            EXPECT_TRUE(endsWith(c.text, ref(c.number))) << c.text;
        else
            EXPECT_EQ(c.text.find(referencePrefix()), std::string::npos) << c.text;
    }
    EXPECT_NE(saveErrorText(4), sampleEditorAudioErrorText());
}

TEST(UserMessages, SaveCodesWithoutText) {
    for (uint32_t code : {0u, 1u, 10u, 0xFFFFFFFFu}) EXPECT_EQ(saveErrorText(code), "") << code;
    EXPECT_EQ(importRefusalText(7, "x"), "");
}

TEST(UserMessages, AnalysisCounts) {
    EXPECT_EQ(analysisErrorText(1), "Could not analyze 1 sample. No samples were moved." + ref(422));
    EXPECT_EQ(analysisErrorText(3), "Could not analyze 3 samples. No samples were moved." + ref(422));
    EXPECT_EQ(analysisErrorText(0), "The samples could not be analyzed. No samples were moved." + ref(422));
}

// A write that failed says what went wrong where the system said it, with
// the same reference; a reason no advice fits keeps the general text.
TEST(UserMessages, AFailedWriteSaysWhatWentWrong) {
    const std::string opening = "The zem could not be saved there. ";
    const std::string closing = " Any earlier file with that name is unchanged." + ref(428);
    struct Case {
        int error;
        std::string says;
    };
    const Case cases[] = {
        {EIO, "The disk reported an input/output error while the zem was being written or read back, which can "
              "mean that the disk or its connection is failing."},
        {ENOSPC, "The disk is full. Free some space on it, or save the zem on another disk."},
        {EACCES, "The folder cannot be written to: you are not allowed to change files there. Choose another "
                 "folder, or ask its owner for access."},
        {EPERM, "The folder cannot be written to: you are not allowed to change files there. Choose another "
                "folder, or ask its owner for access."},
        {EROFS, "The disk that holds the folder is read-only. Save the zem on a disk that can be written to."},
        {EDQUOT, "Your disk quota there is used up. Remove some of your files from that disk, or save the zem on "
                 "another disk."},
    };
    std::set<std::string> texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string text = saveErrorText(6, c.error);
        EXPECT_EQ(text, opening + c.says + closing);
        if (c.error != ENOSPC) {
            EXPECT_EQ(text.find("space"), std::string::npos) << "only a full disk is blamed on space";
        }
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 5u) << "one text per reason; EACCES and EPERM share theirs";
    // Only where no reason is known does the text guess at one.
    EXPECT_EQ(saveErrorText(6, 0), saveErrorText(6));
    EXPECT_NE(saveErrorText(6).find("free space"), std::string::npos);
    for (const uint32_t code : {0u, 2u, 4u, 5u, 8u, 9u})
        EXPECT_EQ(saveErrorText(code, EIO), saveErrorText(code)) << code;
    // The folder's rule is the reason, whatever errno its rename gave.
    for (const int error : {EPERM, EACCES}) EXPECT_EQ(saveErrorText(9, error), saveErrorText(9)) << error;
}

// The box of a failed or refused save always says something, and the
// system's reason where it has one: a file changed on disk while it was
// being saved (code 11) or not agreed to (code 10) is named; a file the
// system marks is no folder permission, and neither is a write-back the
// system refused, whose own reason is said; a refused rename keeps the
// folder's text.
TEST(UserMessages, ARefusedSaveSaysTheSystemsReason) {
    using platform::WriteStep;
    const std::string folder = "The folder cannot be written to";
    EXPECT_EQ(changedWhileSavingText("kit.zem"),
              "The zem was not saved: kit.zem changed on disk while it was being saved. Nothing was overwritten, and "
              "the other change is kept. Save again to decide about kit.zem as it is now.");
    EXPECT_EQ(markedFileSaveText("kit.zem"),
              "The zem could not be saved there: the system marks kit.zem so that nobody may replace or change it "
              "until the mark is removed. It is unchanged. Use SAVE AS to save a copy under another name." + ref(428));
    EXPECT_EQ(writeBackFailedText(EPERM),
              "The zem could not be saved there: writing its data to the disk failed. The system reported: Operation "
              "not permitted. Any earlier file with that name is unchanged." + ref(428));
    struct Case {
        const char* name;
        uint32_t code;
        int error;
        WriteStep step;
        std::string text;
    };
    const Case cases[] = {
        {"changed on disk", 11, 0, WriteStep::Changed, changedWhileSavingText("kit.zem")},
        {"not agreed", 10, EACCES, WriteStep::NotAgreed, notAgreedSaveText("kit.zem")},
        {"a marked file", 6, EPERM, WriteStep::Marked, markedFileSaveText("kit.zem")},
        {"a write-back refused", 6, EPERM, WriteStep::Sync, writeBackFailedText(EPERM)},
        {"a write-back not allowed", 6, EACCES, WriteStep::Sync, writeBackFailedText(EACCES)},
        {"a write refused", 6, EPERM, WriteStep::Write, writeBackFailedText(EPERM)},
        {"a rename refused", 6, EPERM, WriteStep::Replace, saveErrorText(6, EPERM)},
        {"a folder that takes no file", 6, EACCES, WriteStep::Open, saveErrorText(6, EACCES)},
        {"a failing disk at the sync", 6, EIO, WriteStep::Sync, saveErrorText(6, EIO)},
        {"only the owner", 9, EPERM, WriteStep::OwnerOnly, saveErrorText(9)},
        {"bytes that read back different", 6, 0, WriteStep::ReadBack, readBackDifferedText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = saveFailureText(c.code, c.error, c.step, "kit.zem");
        EXPECT_EQ(text, c.text);
        EXPECT_FALSE(text.empty());
        const bool blamesTheFolder = text.find(folder) != std::string::npos;
        EXPECT_EQ(blamesTheFolder, c.step == WriteStep::Replace || c.step == WriteStep::Open);
    }
    // Bytes that read back different, the system silent: neither the folder
    // nor the room on the disk is the reason.
    for (const char* untrue : {"folder", "free space"})
        EXPECT_EQ(saveFailureText(6, 0, WriteStep::ReadBack, "kit.zem").find(untrue), std::string::npos) << untrue;
    // Never an empty box, a name known or not.
    for (const uint32_t code : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
        EXPECT_FALSE(saveFailureText(code, 0, WriteStep::None, "kit.zem").empty()) << code;
        EXPECT_FALSE(saveFailureText(code, 0, WriteStep::None, "").empty()) << code;
    }
    EXPECT_NE(notAgreedSaveText("kit.zem").find("kit.zem"), std::string::npos);
}

// A save refused because the file it was to replace is not there as the
// user last saw it says what was found and when, and names the step that
// asks about that same file again: SAVE AS where SAVE AS chose it (a save of
// the open file would replace that file instead), else saving again. A file
// deleted meanwhile is no loss of anyone's and is not worded as one.
TEST(UserMessages, AChangedTargetIsSaidAsFoundWithTheStepThatRetriesIt) {
    struct Case {
        ChangeFound what;
        ChangeFoundWhen when;
        bool saveAs;
        std::string text;
    };
    const Case cases[] = {
        {ChangeFound::changed, ChangeFoundWhen::whileAsked, true,
         "The zem was not saved: other.zem changed on disk while the question about replacing it was up. Nothing was "
         "overwritten, and the other change is kept. Use SAVE AS to decide about other.zem as it is now."},
        {ChangeFound::changed, ChangeFoundWhen::whileAsked, false,
         "The zem was not saved: other.zem changed on disk while the question about replacing it was up. Nothing was "
         "overwritten, and the other change is kept. Save again to decide about other.zem as it is now."},
        {ChangeFound::changed, ChangeFoundWhen::whileSaving, true,
         "The zem was not saved: other.zem changed on disk while it was being saved. Nothing was overwritten, and the "
         "other change is kept. Use SAVE AS to decide about other.zem as it is now."},
        {ChangeFound::changed, ChangeFoundWhen::asSaveStarted, false,
         "The zem was not saved: other.zem changed on disk as the save was starting. Nothing was overwritten, and the "
         "other change is kept. Save again to decide about other.zem as it is now."},
        {ChangeFound::deleted, ChangeFoundWhen::whileSaving, true,
         "The zem was not saved: other.zem was deleted while it was being saved. Nothing of anyone's was lost, and "
         "nothing was written. Use SAVE AS to save the zem as other.zem."},
        {ChangeFound::made, ChangeFoundWhen::whileSaving, true,
         "The zem was not saved: another program made a file named other.zem while it was being saved. Nothing was "
         "overwritten, and that file is kept. Use SAVE AS to decide about other.zem as it is now."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(changedOnDiskText("other.zem", c.what, c.when, c.saveAs), c.text);
    }
    EXPECT_EQ(changedWhileSavingText("kit.zem"),
              changedOnDiskText("kit.zem", ChangeFound::changed, ChangeFoundWhen::whileSaving, false));
    EXPECT_EQ(notAgreedSaveText("other.zem", true),
              "The zem was not saved: other.zem changed while it was being saved, and you may not change it now. "
              "Nothing was overwritten. Use SAVE AS to decide about it as it is now.");
}

// A reason without advice of its own is given in the system's own words,
// as one sentence, and blames nothing the system did not report: a
// write-back that a file system refused is no full disk.
TEST(UserMessages, AnyOtherFailedWriteSaysWhatTheSystemReported) {
    struct Case {
        int error;
        std::string reported;
    };
    const Case cases[] = {
        {EOPNOTSUPP, "Operation not supported."},
        {EINVAL, "Invalid argument."},
        {ENOSYS, "Function not implemented."},
        {ESPIPE, "Illegal seek."},
        {EFBIG, "File too large."},
        {EBUSY, "Device or resource busy."},
        {4242, "Unknown error 4242."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string text = saveErrorText(6, c.error);
        EXPECT_EQ(text, "The zem could not be saved there. The system reported: " + c.reported +
                            " Any earlier file with that name is unchanged." + ref(428));
        EXPECT_EQ(text.find("space"), std::string::npos);
        EXPECT_EQ(text.find("can be written"), std::string::npos);
    }
}

// The status after a save names what of the replaced file's access list
// and attributes it could not keep, and why.
TEST(UserMessages, TheSavedStatusSaysWhatWasNotKept) {
    using platform::AttributeNotKept;
    const std::string acl = platform::kAccessListAttribute;
    struct Case {
        std::vector<AttributeNotKept> notKept;
        std::string text;
    };
    const Case cases[] = {
        {{}, "Saved kit.zem"},
        {{{acl, ENOTSUP}}, "Saved kit.zem, but without its access list: the file system there cannot hold it."},
        {{{acl, EOPNOTSUPP}, {"user.comment", EOPNOTSUPP}},
         "Saved kit.zem, but without its access list and the attribute user.comment: the file system there cannot "
         "hold them."},
        {{{"user.comment", EPERM}}, "Saved kit.zem, but without the attribute user.comment: you are not allowed to "
                                    "set it there."},
        {{{"user.a", EACCES}, {"user.b", EPERM}, {"user.c", EPERM}},
         "Saved kit.zem, but without the attributes user.a, user.b and user.c: you are not allowed to set them "
         "there."},
        {{{acl, E2BIG}, {"user.a", ENOSPC}, {"user.b", ENOSPC}, {"user.c", ENOSPC}, {"user.d", EDQUOT}},
         "Saved kit.zem, but without its access list and 4 of its attributes: there is no room for them there."},
        {{{acl, EPERM}, {"user.a", ENOTSUP}},
         "Saved kit.zem, but without its access list and the attribute user.a: the system refused them."},
        {{{"user.a", EIO}}, "Saved kit.zem, but without the attribute user.a: the system refused it."},
    };
    for (const Case& c : cases) EXPECT_EQ(savedText("kit.zem", c.notKept), c.text);
}

// A save that could not keep the owner or group says whose the file is now,
// and what the former owner or group kept, or lost and why; a save that
// kept them says what it said before.
TEST(UserMessages, TheSavedStatusSaysWhoseTheFileIsNow) {
    using platform::AttributeNotKept;
    using platform::OwnerChange;
    // What the former owner had, and keeps unless the list that keeps it
    // was refused.
    const auto owner = [](unsigned access, int error) {
        OwnerChange c;
        c.formerOwner = "alice";
        c.newOwner = "bob";
        c.ownerAccess = access;
        c.ownerAfter = error == 0 ? access : 0;
        c.keptError = error;
        return c;
    };
    OwnerChange group;
    group.formerGroup = "sound";
    group.newGroup = "bob";
    group.groupAccess = 4;
    group.groupAfter = 4;
    OwnerChange both = owner(6, 0);
    both.formerGroup = "sound";
    both.newGroup = "bob";
    both.groupAccess = 5;
    both.groupAfter = 5;
    struct Case {
        std::vector<AttributeNotKept> notKept;
        OwnerChange change;
        std::string text;
    };
    const Case cases[] = {
        {{}, {}, "Saved lib.zem"},
        {{}, owner(6, 0),
         "Saved lib.zem. It now belongs to bob: only an administrator can give a file to another user; alice keeps "
         "read and write access."},
        {{}, owner(4, 0),
         "Saved lib.zem. It now belongs to bob: only an administrator can give a file to another user; alice keeps "
         "read access."},
        {{}, owner(7, 0),
         "Saved lib.zem. It now belongs to bob: only an administrator can give a file to another user; alice keeps "
         "read, write and run access."},
        {{}, owner(0, 0), "Saved lib.zem. It now belongs to bob: only an administrator can give a file to another user."},
        {{}, owner(6, EOPNOTSUPP),
         "Saved lib.zem. It now belongs to bob: only an administrator can give a file to another user; alice loses "
         "the read and write access its owner had: the file system there cannot hold the access list that would keep "
         "it."},
        {{{platform::kAccessListAttribute, ENOSPC}}, owner(6, ENOSPC),
         "Saved lib.zem, but without its access list: there is no room for it there. It now belongs to bob: only an "
         "administrator can give a file to another user; alice loses the read and write access its owner had: there "
         "is no room for the access list that would keep it."},
        {{{"user.comment", EACCES}}, owner(6, 0),
         "Saved lib.zem, but without the attribute user.comment: you are not allowed to set it there. It now belongs "
         "to bob: only an administrator can give a file to another user; alice keeps read and write access."},
        {{}, group,
         "Saved lib.zem. Its group is now bob: a user can give a file only to a group they are in; the group sound "
         "keeps read access."},
        {{}, both,
         "Saved lib.zem. It now belongs to bob: only an administrator can give a file to another user; alice keeps "
         "read and write access. Its group is now bob: a user can give a file only to a group they are in; the group "
         "sound keeps read and run access."},
    };
    for (const Case& c : cases) EXPECT_EQ(savedText("lib.zem", c.notKept, c.change), c.text);
}

// The words follow the new file's own access, not the list that was or was
// not set: a former owner who still writes the file through its group
// keeps that, and a loss is said only where there is one; a group is named
// as a group, also where a user has its name.
TEST(UserMessages, TheSavedStatusSaysWhatTheNewFilesAccessShows) {
    using platform::OwnerChange;
    struct Case {
        const char* name;
        unsigned ownerBefore, ownerAfter;
        std::string formerGroup;
        unsigned groupBefore, groupAfter;
        int keptError;
        std::string text;
    };
    const std::string gaveAway =
        "Saved lib.zem. It now belongs to kituser: only an administrator can give a file to another user; ";
    const Case cases[] = {
        {"no list, but the former owner writes through the group", 6, 6, "", 0, 0, EOPNOTSUPP,
         gaveAway + "kitowner keeps read and write access."},
        {"no list, the former owner reads through the group", 6, 4, "", 0, 0, EOPNOTSUPP,
         gaveAway + "kitowner keeps read access and loses the write access its owner had: the file system there "
                    "cannot hold the access list that would keep it."},
        {"no list, the former owner left with nothing", 6, 0, "", 0, 0, EOPNOTSUPP,
         gaveAway + "kitowner loses the read and write access its owner had: the file system there cannot hold the "
                    "access list that would keep it."},
        {"a user and a group of one name", 6, 6, "kitowner", 4, 4, 0,
         gaveAway + "kitowner keeps read and write access. Its group is now kituser: a user can give a file only to "
                    "a group they are in; the group kitowner keeps read access."},
        {"the group loses write without a list", 6, 6, "kitowner", 6, 4, EOPNOTSUPP,
         gaveAway + "kitowner keeps read and write access. Its group is now kituser: a user can give a file only to "
                    "a group they are in; the group kitowner keeps read access and loses the write access its "
                    "members had: the file system there cannot hold the access list that would keep it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnerChange change;
        change.formerOwner = "kitowner";
        change.newOwner = "kituser";
        change.ownerAccess = c.ownerBefore;
        change.ownerAfter = c.ownerAfter;
        change.formerGroup = c.formerGroup;
        change.newGroup = c.formerGroup.empty() ? "" : "kituser";
        change.groupAccess = c.groupBefore;
        change.groupAfter = c.groupAfter;
        change.keptError = c.keptError;
        EXPECT_EQ(savedText("lib.zem", {}, change), c.text);
    }
}

// The question before a save replaces a file its user may not write says
// why, and what replacing it changes, from the same plan the save carries
// out: whose the file becomes, what the former owner and group keep, and
// every loss the plan cannot avoid.
TEST(UserMessages, TheTakeoverQuestionSaysWhyAndWhoKeepsWhat) {
    using platform::AccessEntry;
    using platform::FileAccess;
    constexpr uint32_t kNone = platform::kAclNoId;
    struct Case {
        const char* name;
        uint32_t owner;
        unsigned mode;
        std::vector<AccessEntry> list;  // none when empty
        uint32_t saver, newGroup;
        bool listSettable;
        std::string text;
        int noListError = ENOTSUP;
    };
    const Case cases[] = {
        {"another's 644 in a set-gid folder", 4321, 0644, {}, 4322, 8765, true,
         "lib.zem belongs to 4321, and its permissions do not let you change it. Replacing it makes the new file "
         "yours (4322); 4321 keeps read and write access. Replace it anyway?"},
        {"the same where no list can be set", 4321, 0644, {}, 4322, 8765, false,
         "lib.zem belongs to 4321, and its permissions do not let you change it. Replacing it makes the new file "
         "yours (4322); 4321 keeps read access and loses the write access its owner had: the file system there "
         "cannot hold the access list that would keep it. Replace it anyway?"},
        {"the same where the old list could not be read", 4321, 0644, {}, 4322, 8765, false,
         "lib.zem belongs to 4321, and its permissions do not let you change it. Its access list could not be "
         "read, so the file that replaces it will have none: anyone the list named, and the group 8765, may lose "
         "the access it gave them; the group gets at most the read access everyone else has. Replacing it makes "
         "the new file yours (4322); 4321 keeps read access and loses the write access its owner had: the system "
         "refused the access list that would keep it. Replace it anyway?",
         EIO},
        {"their own, read-only", 4322, 0444, {}, 4322, 8765, true,
         "You made lib.zem read-only, so that it is not changed by mistake. Replacing it keeps it read-only, and "
         "everyone keeps the access they have. Replace it anyway?"},
        {"a list entry, the group changes, a denied user loses others' read", 4321, 0664,
         {{0x01, 6, kNone}, {0x02, 4, 4322}, {0x02, 0, 4323}, {0x04, 6, kNone}, {0x10, 6, kNone}, {0x20, 4, kNone}},
         4322, 8766, false,
         "lib.zem belongs to 4321, and its access list does not let you change it. Replacing it makes the new file "
         "yours (4322), of the group 8766; 4321 loses the read and write access its owner had: the file system "
         "there cannot hold the access list that would keep it; the group 8765 loses the read and write access its "
         "members had: the file system there cannot hold the access list that would keep it; the members of the "
         "group 8766 the file did not name lose the read access they had: the file system there cannot hold the "
         "access list that would keep it; everyone else loses the read access they had: the file system there "
         "cannot hold the access list that would keep it. Replace it anyway?"},
        // The system reads no list whose mask gives nothing: 4323 reads the
        // file as everyone else does, before and after.
        {"a named user who has nothing, under a mask of nothing", 4321, 0604,
         {{0x01, 6, kNone}, {0x02, 0, 4323}, {0x04, 0, kNone}, {0x10, 0, kNone}, {0x20, 4, kNone}}, 4322, 8766,
         true,
         "lib.zem belongs to 4321, and its permissions do not let you change it. Replacing it makes the new file "
         "yours (4322), of the group 8766; 4321 keeps read and write access; the members of the group 8766 the "
         "file did not name lose the read access they had: any of them may also be in the group 8765, which had "
         "no access. Replace it anyway?"},
        // What 4323 may do after hangs on being in the new group, which
        // the list let write.
        {"a named user, the new group named too, where no list can be set", 4321, 0660,
         {{0x01, 6, kNone}, {0x02, 6, 4323}, {0x04, 4, kNone}, {0x08, 6, 8766}, {0x10, 6, kNone}, {0x20, 0, kNone}},
         4322, 8766, false,
         "lib.zem belongs to 4321, and its permissions do not let you change it. Replacing it makes the new file "
         "yours (4322), of the group 8766; 4321 loses the read and write access its owner had (while in the group "
         "8766, they keep read and write access): the file system there cannot hold the access list that would "
         "keep it; the group 8765 loses the read access its members had: the file system there cannot hold the "
         "access list that would keep it; 4323 loses the read and write access they had (while in the group 8766, "
         "they keep read and write access): the file system there cannot hold the access list that would keep it. "
         "Replace it anyway?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileAccess before;
        before.owner = c.owner;
        before.group = 8765;
        before.mode = c.mode;
        if (!c.list.empty()) before.list = c.list;
        platform::Takeover t;
        t.before = before;
        t.listSettable = c.listSettable;
        t.noListError = c.noListError;
        t.after = platform::planAccess(before, c.saver, c.newGroup, c.listSettable);
        t.change = platform::compareAccess(t.before, t.after);
        const std::vector<uint32_t> groups{8765};
        t.why = *platform::notWritableBy(before, c.saver, groups);
        EXPECT_EQ(takeoverQuestionText("lib.zem", t), c.text);
    }
}

// The first part of that question, which says why the user may not write
// the file and what a list that could not be read takes away, names the
// file as the caller names it (by its full path), and says only what the
// system showed: where the system refuses what the file's bits and list
// allow, nothing of who keeps what; where the list could not be read, not
// that everyone keeps their access, for the save will not keep the list.
TEST(UserMessages, TheTakeoverQuestionSaysOnlyWhatTheSystemShowedAndTheSaveKeeps) {
    using platform::NotWritable;
    const std::string path = "/home/share/kits/lib.zem";
    const std::string unknown =
        " the file system there does not let you change it. Who may use the file that replaces it is decided by the "
        "file system there too, so ZEM Rivir cannot tell what anyone else keeps of the access they have now. "
        "Replace it anyway?";
    struct Case {
        const char* name;
        NotWritable why;
        platform::FileAccess before;
        uint32_t saver, newGroup;
        int noListError;  // ENOTSUP: a list is set, or the file system holds none
        std::string text;
        bool whole;  // else the text up to where the question says whose the new file is
    };
    const Case cases[] = {
        {"another's 666 that the file system refuses", NotWritable::system, {4321, 8765, 0666, std::nullopt}, 4322,
         8766, ENOTSUP, path + " belongs to 4321, and" + unknown, true},
        {"their own 644 that the file system refuses", NotWritable::system, {4322, 8765, 0644, std::nullopt}, 4322,
         8765, ENOTSUP, "You own " + path + ", but" + unknown, true},
        {"another's 644, named by its folder", NotWritable::bits, {4321, 8765, 0644, std::nullopt}, 4322, 8765,
         ENOTSUP, path + " belongs to 4321, and its permissions do not let you change it. Replacing it", false},
        {"their own read-only, its list not read", NotWritable::ownReadOnly,
         platform::opaqueFileAccess(4322, 8765, 0464), 4322, 8765, EIO,
         "You made " + path +
             " read-only, so that it is not changed by mistake. Its access list could not be read, so the file that "
             "replaces it will have none: anyone the list named, and the group 8765, may lose the access it gave "
             "them; the group gets at most the read access everyone else has. Replacing it keeps it read-only. "
             "Replace it anyway?",
         true},
        {"the same, others with no access", NotWritable::ownReadOnly, platform::opaqueFileAccess(4322, 8765, 0460),
         4322, 8765, EACCES,
         "You made " + path +
             " read-only, so that it is not changed by mistake. Its access list could not be read, so the file that "
             "replaces it will have none: anyone the list named, and the group 8765, may lose the access it gave "
             "them; the group gets no access, as nobody else has any. Replacing it keeps it read-only. Replace it "
             "anyway?",
         true},
        {"their own read-only, a list passed on as it stands", NotWritable::ownReadOnly,
         platform::opaqueFileAccess(4322, 8765, 0464), 4322, 8765, 0,
         "You made " + path +
             " read-only, so that it is not changed by mistake. Replacing it keeps it read-only, and everyone keeps "
             "the access they have. Replace it anyway?",
         true},
        {"another's, its list not read, the group changes", NotWritable::bits,
         platform::opaqueFileAccess(4321, 8765, 0664), 4322, 8766, EIO,
         path + " belongs to 4321, and its permissions do not let you change it. Its access list could not be read, "
                "so the file that replaces it will have none: anyone the list named, and the group 8765, may lose "
                "the access it gave them. Replacing it",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Takeover t;
        t.why = c.why;
        t.before = c.before;
        t.listSettable = c.noListError == ENOTSUP;
        t.noListError = c.noListError;
        t.after = platform::planAccess(c.before, c.saver, c.newGroup, t.listSettable);
        t.change = platform::compareAccess(t.before, t.after);
        const std::string text = takeoverQuestionText(path, t);
        EXPECT_EQ(c.whole ? text : text.substr(0, c.text.size()), c.text);
    }
}

// A list naming hundreds, which the file system will not hold: the status
// and the question name a few users and groups, then the rest of each as
// one class, in a line a status row can show; and where a save may meet no
// room for a list longer than the one the file held, the question says
// beforehand what it does then.
TEST(UserMessages, AListNamingHundredsIsSaidInAFewClauses) {
    using platform::AccessEntry;
    using platform::FileAccess;
    constexpr uint32_t kNone = platform::kAclNoId;
    FileAccess before;
    before.owner = 4321;
    before.group = 8765;
    before.mode = 0664;
    std::vector<AccessEntry> entries{{0x01, 6, kNone}};
    for (uint32_t uid = 20000; uid < 20400; ++uid) entries.push_back({0x02, 6, uid});
    entries.push_back({0x04, 6, kNone});
    for (uint32_t gid = 30000; gid < 30300; ++gid) entries.push_back({0x08, 6, gid});
    entries.push_back({0x10, 6, kNone});
    entries.push_back({0x20, 4, kNone});
    before.list = entries;
    const FileAccess bare = platform::planAccess(before, 4322, 8766, false);
    const std::vector<platform::AttributeNotKept> notKept{{platform::kAccessListAttribute, ENOSPC}};
    const std::string kNoRoom = ": there is no room for the access list that would keep it";
    EXPECT_EQ(savedText("lib.zem", notKept, platform::ownerChangeOf(before, bare, ENOSPC)),
              "Saved lib.zem, but without its access list: there is no room for it there. It now belongs to 4322: "
              "only an administrator can give a file to another user; 4321 keeps read access and loses the write "
              "access its owner had" + kNoRoom +
                  ". Its group is now 8766: a user can give a file only to a group they are in; the group 8765 keeps "
                  "read access and loses the write access its members had" + kNoRoom +
                  "; 20000 keeps read access and loses the write access they had" + kNoRoom +
                  "; 20001 keeps read access and loses the write access they had" + kNoRoom +
                  "; 20002 keeps read access and loses the write access they had" + kNoRoom +
                  "; the group 30000 keeps read access and loses the write access its members had" + kNoRoom +
                  "; the group 30001 keeps read access and loses the write access its members had" + kNoRoom +
                  "; the group 30002 keeps read access and loses the write access its members had" + kNoRoom +
                  "; anyone in both the group 30000 and the group 8766 keeps read access and loses the write access "
                  "they had" + kNoRoom +
                  "; anyone in both the group 30001 and the group 8766 keeps read access and loses the write access "
                  "they had" + kNoRoom +
                  "; anyone in both the group 30002 and the group 8766 keeps read access and loses the write access "
                  "they had" + kNoRoom +
                  "; 397 more users the access list named lose some or all of the write access they had" +
                  kNoRoom + "; 297 more groups' members the access list named lose some or all of the write access "
                  "they had" + kNoRoom +
                  "; anyone in both the group 8766 and one of 297 more groups the access list named loses some or "
                  "all of the write access they had" + kNoRoom + ".");

    platform::Takeover t;
    t.why = platform::NotWritable::bits;
    t.before = before;
    t.after = platform::planAccess(before, 4322, 8766, true);
    t.change = platform::compareAccess(t.before, t.after);
    t.shortAfter = platform::shortListAccess(before, 4322, 8766);
    const std::string asked = takeoverQuestionText("lib.zem", t);
    EXPECT_LT(asked.size(), 4000u) << asked;
    const std::string shorter = " Should there be no room there for its access list, a shorter one keeps 4321's access";
    ASSERT_NE(asked.find(shorter), std::string::npos) << asked;
    EXPECT_EQ(asked.substr(asked.find(shorter) + shorter.size()),
              "; 20000 keeps read access and loses the write access they had" + kNoRoom +
                  "; 20001 keeps read access and loses the write access they had" + kNoRoom +
                  "; 20002 keeps read access and loses the write access they had" + kNoRoom +
                  "; the group 8765 keeps read access and loses the write access its members had" + kNoRoom +
                  "; the group 30000 keeps read access and loses the write access its members had" + kNoRoom +
                  "; the group 30001 keeps read access and loses the write access its members had" + kNoRoom +
                  "; anyone in both the group 30000 and the group 8766 keeps read access and loses the write access "
                  "they had" + kNoRoom +
                  "; anyone in both the group 30001 and the group 8766 keeps read access and loses the write access "
                  "they had" + kNoRoom +
                  "; anyone in both the group 30002 and the group 8766 keeps read access and loses the write access "
                  "they had" + kNoRoom +
                  "; 397 more users the access list named lose some or all of the write access they had" + kNoRoom +
                  "; 298 more groups' members the access list named lose some or all of the write access they had" +
                  kNoRoom +
                  "; anyone in both the group 8766 and one of 297 more groups the access list named loses some or "
                  "all of the write access they had" + kNoRoom + ". Replace it anyway?");
}

// A writer's save of another's file whose list must grow past what may
// fit: asked before, with what the save gives where it does not fit; not
// as a refusal, for the user may write the file.
TEST(UserMessages, AWritersQuestionSaysWhatALongerListMayCost) {
    using platform::AccessEntry;
    constexpr uint32_t kNone = platform::kAclNoId;
    platform::FileAccess before{4321, 8765, 0660,
                                std::vector<AccessEntry>{{0x01, 6, kNone}, {0x02, 6, 4322}, {0x02, 6, 4323},
                                                         {0x04, 6, kNone}, {0x10, 6, kNone}, {0x20, 0, kNone}}};
    platform::Takeover t;
    t.why = platform::NotWritable::listMayNotFit;
    t.before = before;
    t.after = platform::planAccess(before, 4322, 8766, true);
    t.change = platform::compareAccess(t.before, t.after);
    t.shortAfter = platform::shortListAccess(before, 4322, 8766);
    EXPECT_EQ(takeoverQuestionText("lib.zem", t),
              "lib.zem belongs to 4321. Replacing it makes the new file yours (4322), of the group 8766; 4321 keeps "
              "read and write access; the group 8765 keeps read and write access. Should there be no room there for "
              "its access list, a shorter one keeps 4321's access; 4323 loses the read and write access they had: "
              "there is no room for the access list that would keep it; the group 8765 loses the read and write "
              "access its members had: there is no room for the access list that would keep it. Replace it?");
}

// The users' groups as the system's databases would give them, for the
// seam that words what a former owner keeps where no list can be set:
// each user's groups, own group first.
std::map<uint32_t, std::vector<uint32_t>> gUsers;

std::optional<std::vector<uint32_t>> groupsOfKnownUser(uint32_t uid) {
    const auto at = gUsers.find(uid);
    if (at == gUsers.end()) return std::nullopt;
    return at->second;
}

// A save that has to give the file another group, or cannot set a list:
// the status and the question before the save name every access that
// falls, whoever holds it: a few by name, the members of the new group whom
// the file did not name as one class, whatever a database says of them.
TEST(UserMessages, ASaveSaysEveryAccessThatFalls) {
    using platform::AccessEntry;
    using platform::FileAccess;
    constexpr uint32_t kNone = platform::kAclNoId;
    // Users 4321 (the file's owner), 4322 (a saver), 4323..4326; groups
    // 8765 (band), 8766 (staff, or share), 8767 (guests), 8768 (the file's
    // group that nobody saving is in), 8769 (the owner's own).
    struct Case {
        const char* name;
        std::map<uint32_t, std::vector<uint32_t>> users;  // some of those in the groups
        uint32_t owner, group;
        unsigned mode;
        std::vector<AccessEntry> list;  // none when empty
        uint32_t saver, newGroup;
        bool listSettable;
        std::string saved;
        std::string asked;  // empty: the saver may write the file, nothing is asked
    };
    const std::string kNoList = ": the file system there cannot hold the access list that would keep it";
    const std::vector<AccessEntry> bandAndGuests{{0x01, 6, kNone}, {0x04, 6, kNone}, {0x08, 6, 8765},
                                                 {0x08, 0, 8767}, {0x10, 6, kNone}, {0x20, 4, kNone}};
    const std::map<uint32_t, std::vector<uint32_t>> staff{
        {4321, {8766, 8767}}, {4323, {8766}}, {4324, {8766}}, {4325, {8766, 8767}}, {4326, {8765}}};
    const std::map<uint32_t, std::vector<uint32_t>> share{
        {4321, {8769}}, {4322, {8766}}, {4323, {8766}}, {4324, {8766, 8765}}};
    const Case cases[] = {
        {"their own file of a group they are not in goes to their own group; its members read it as others, but "
         "any of them may be in guests, which had nothing",
         staff, 4321, 8765, 0664, bandAndGuests, 4321, 8766, true,
         "Saved lib.zem. Its group is now 8766: a user can give a file only to a group they are in; the group 8765 "
         "keeps read and write access; the members of the group 8766 the file did not name lose the read access "
         "they had: any of them may also be in the group 8767, which had no access.",
         ""},
        {"a writer through others saves into a set-gid folder of another group", share, 4321, 8768, 0606, {},
         4322, 8766, true,
         "Saved lib.zem. It now belongs to 4322: only an administrator can give a file to another user; 4321 keeps "
         "read and write access. Its group is now 8766: a user can give a file only to a group they are in; the "
         "members of the group 8766 the file did not name lose the read and write access they had: any of them may "
         "also be in the group 8768, which had no access.",
         ""},
        {"606 where no list can be set", share, 4321, 8768, 0606, {}, 4322, 8766, false,
         "Saved lib.zem. It now belongs to 4322: only an administrator can give a file to another user; 4321 loses "
         "the read and write access its owner had" + kNoList +
             ". Its group is now 8766: a user can give a file only to a group they are in; the members of the group "
             "8766 the file did not name lose the read and write access they had" + kNoList +
             "; everyone else loses the read and write access they had" + kNoList + ".",
         ""},
        {"646 where no list can be set", share, 4321, 8768, 0646, {}, 4322, 8766, false,
         "Saved lib.zem. It now belongs to 4322: only an administrator can give a file to another user; 4321 keeps "
         "read access and loses the write access its owner had" + kNoList +
             ". Its group is now 8766: a user can give a file only to a group they are in; the group 8768 keeps read "
             "access; the members of the group 8766 the file did not name keep read access and lose the write access "
             "they had" + kNoList + "; everyone else keeps read access and loses the write access they had" +
             kNoList + ".",
         ""},
        {"604 the saver may not write, where no list can be set: members of the new group lose what they read",
         {{4321, {8769}}, {4322, {8766}}, {4323, {8766}}, {4324, {8766, 8768}}}, 4321, 8768, 0604, {}, 4322, 8766,
         false,
         "Saved lib.zem. It now belongs to 4322: only an administrator can give a file to another user; 4321 loses "
         "the read and write access its owner had" + kNoList +
             ". Its group is now 8766: a user can give a file only to a group they are in; the members of the group "
             "8766 the file did not name lose the read access they had" + kNoList +
             "; everyone else loses the read access they had" + kNoList + ".",
         "lib.zem belongs to 4321, and its permissions do not let you change it. Replacing it makes the new file "
         "yours (4322), of the group 8766; 4321 loses the read and write access its owner had" + kNoList +
             "; the members of the group 8766 the file did not name lose the read access they had" + kNoList +
             "; everyone else loses the read access they had" + kNoList + ". Replace it anyway?"},
        {"a member of the file's group and of a named group, where neither a list nor the members are known",
         {{4321, {8769}}, {4322, {8765}}, {4323, {8765, 8766}}}, 4321, 8765, 0702,
         {{0x01, 7, kNone}, {0x04, 0, kNone}, {0x08, 2, 8766}, {0x10, 3, kNone}, {0x20, 2, kNone}}, 4322, 8765,
         false,
         "Saved lib.zem, but without its access list: the file system there cannot hold it. It now belongs to 4322: "
         "only an administrator can give a file to another user; 4321 keeps write access and loses the read and run access its owner had" + kNoList +
             "; anyone in both the group 8766 and the group 8765 loses the write access they had" + kNoList + ".",
         "lib.zem belongs to 4321, and its permissions do not let you change it. Replacing it makes the new file "
         "yours (4322); 4321 keeps write access and loses the read and run access its owner had" + kNoList +
             "; anyone in both the group 8766 and the group 8765 loses the write access they had" + kNoList +
             ". Replace it anyway?"},
        {"the same where the group changes", {{4321, {8769}}, {4322, {8766}}, {4323, {8766, 8767}}}, 4321,
         8765, 0700, {{0x01, 7, kNone}, {0x04, 0, kNone}, {0x08, 2, 8767}, {0x10, 3, kNone}, {0x20, 0, kNone}}, 4322,
         8766, false,
         "Saved lib.zem, but without its access list: the file system there cannot hold it. It now belongs to 4322: "
         "only an administrator can give a file to another user; 4321 loses the read, write and run access its "
         "owner had" + kNoList +
             ". Its group is now 8766: a user can give a file only to a group they are in; the group 8767 loses the "
             "write access its members had" + kNoList +
             "; anyone in both the group 8767 and the group 8766 loses the write access they had" + kNoList + ".",
         "lib.zem belongs to 4321, and its permissions do not let you change it. Replacing it makes the new file "
         "yours (4322), of the group 8766; 4321 loses the read, write and run access its owner had" + kNoList +
             "; the group 8767 loses the write access its members had" + kNoList +
             "; anyone in both the group 8767 and the group 8766 loses the write access they had" + kNoList +
             ". Replace it anyway?"},
        {"their own file, whose list the file system will not hold", {{4321, {8769}}, {4323, {8766}}}, 4321,
         8765, 0664, {{0x01, 6, kNone}, {0x02, 6, 4323}, {0x04, 4, kNone}, {0x10, 6, kNone}, {0x20, 4, kNone}},
         4321, 8765, false,
         "Saved lib.zem, but without its access list: the file system there cannot hold it. Without the access "
         "list, 4323 keeps read access and loses the write access they had.",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileAccess before;
        before.owner = c.owner;
        before.group = c.group;
        before.mode = c.mode;
        if (!c.list.empty()) before.list = c.list;
        gUsers = c.users;
        platform::setGroupsOfUserForTesting(&groupsOfKnownUser);
        const FileAccess after = platform::planAccess(before, c.saver, c.newGroup, c.listSettable);
        const int keptError = c.listSettable ? 0 : ENOTSUP;
        // A list the file had, not kept, is said first, as the save says it.
        std::vector<platform::AttributeNotKept> notKept;
        if (!c.listSettable && before.list) notKept.push_back({platform::kAccessListAttribute, ENOTSUP});
        EXPECT_EQ(savedText("lib.zem", notKept, platform::ownerChangeOf(before, after, keptError)), c.saved);
        // Nobody gains; with a list, the former owner, the named users and
        // the members of named groups keep what they had.
        for (const auto& [uid, groups] : c.users) {
            if (uid == c.saver) continue;
            EXPECT_EQ(after.accessOf(uid, groups) & ~before.accessOf(uid, groups), 0u) << "user " << uid;
        }
        const std::vector<uint32_t> saversGroups = c.users.at(c.saver);
        const auto why = platform::notWritableBy(before, c.saver, saversGroups);
        EXPECT_EQ(why.has_value(), !c.asked.empty());
        if (why) {
            platform::Takeover t;
            t.why = *why;
            t.before = before;
            t.after = after;
            t.listSettable = c.listSettable;
            t.change = platform::compareAccess(before, after);
            EXPECT_EQ(takeoverQuestionText("lib.zem", t), c.asked);
        }
        platform::setGroupsOfUserForTesting(nullptr);
    }
}

// Where a box puts ink (its text and icon; not its background, outline or
// buttons), in its own coordinates: painted with no clip at all, so that
// text running out of the box shows as ink outside it.
juce::Rectangle<int> inkOf(juce::AlertWindow& box) {
    struct Unclipped final : juce::LowLevelGraphicsSoftwareRenderer {
        using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;
        bool clipToRectangle(const juce::Rectangle<int>&) override { return true; }
        bool clipToRectangleList(const juce::RectangleList<int>&) override { return true; }
        void excludeClipRectangle(const juce::Rectangle<int>&) override {}
        void clipToPath(const juce::Path&, const juce::AffineTransform&) override {}
        void clipToImageAlpha(const juce::Image&, const juce::AffineTransform&) override {}
    };
    for (const int id : {juce::AlertWindow::backgroundColourId, juce::AlertWindow::outlineColourId})
        box.setColour(id, juce::Colours::transparentBlack);
    const int margin = box.getWidth();
    juce::Image image(juce::Image::ARGB, box.getWidth() + 2 * margin, box.getHeight() + 2 * margin, true);
    {
        Unclipped context(image);
        juce::Graphics g(context);
        g.setOrigin({margin, margin});
        static_cast<juce::Component&>(box).paint(g);
    }
    juce::Rectangle<int> ink;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixels.getPixelColour(x, y).getAlpha() > 0) {
                const juce::Rectangle<int> dot(x - margin, y - margin, 1, 1);
                ink = ink.isEmpty() ? dot : ink.getUnion(dot);
            }
    return ink;
}

// Where a text names a path, and that path shortened in its middle: its
// start and its last "/" with the file's name stay, whatever the name and
// the folders hold, and the words around it stay whole.
TEST(BoxText, APathIsShortenedInItsMiddleOnly) {
    using ui::widgets::PathInText;
    const auto u = [](const char* text) { return juce::String::fromUTF8(text); };
    struct Found {
        const char* text;
        std::vector<std::pair<int, int>> paths;  // start, last "/"
    };
    const Found found[] = {
        {"/a/b/c/kit.zem already exists. Replace it?", {{0, 6}}},
        {"You made /x/y z/Kick Hard.zem read-only, so that it is not changed.", {{9, 15}}},
        {"The zem was not saved: there is no folder at /kits/new.", {{45, 50}}},
        {"A folder named \"Snares\" could not be made in /a/Kicks, Snares/b: the disk is full.", {{45, 61}}},
        {"The zem was not saved: /a/b.zem changed. Save again to decide about /a/b.zem as it is now.",
         {{23, 25}, {68, 70}}},
        {"/a/b.zem and /c/d.zem", {{0, 2}, {13, 15}}},
        {"kick.wav isn't audio and was skipped.", {}},
        {"The disk reported an input/output error.", {}},
        {"(/one) \"/two/x\"", {{1, 1}, {8, 12}}},
        {"/a/My Kit /Snares/b.zem", {{0, 2}, {10, 17}}},
    };
    for (const Found& f : found) {
        SCOPED_TRACE(f.text);
        std::vector<std::pair<int, int>> paths;
        for (const PathInText& p : ui::widgets::pathsIn(u(f.text))) paths.emplace_back(p.start, p.lastSlash);
        EXPECT_EQ(paths, f.paths);
    }
    const juce::String text =
        u("Was /home/drummer/Libraries/Snares/Vintage/Kit Pieces/Brass Snare.zem there? Replace it?");
    const auto paths = ui::widgets::pathsIn(text);
    ASSERT_EQ(paths.size(), 1u);
    struct Cut {
        int cut;
        const char* shown;
    };
    const Cut cuts[] = {
        {0, "Was /home/drummer/Libraries/Snares/Vintage/Kit Pieces/Brass Snare.zem there? Replace it?"},
        {-5, "Was /home/drummer/Libraries/Snares/Vintage/Kit Pieces/Brass Snare.zem there? Replace it?"},
        {10, "Was /home/drummer/Libraries/Snar\xe2\x80\xa6/Kit Pieces/Brass Snare.zem there? Replace it?"},
        {21, "Was /home/drummer/Librarie\xe2\x80\xa6Pieces/Brass Snare.zem there? Replace it?"},
        {33, "Was /home/drummer/Li\xe2\x80\xa6/Brass Snare.zem there? Replace it?"},
        {1000, "Was /home/drummer/Li\xe2\x80\xa6/Brass Snare.zem there? Replace it?"},
    };
    for (const Cut& c : cuts) EXPECT_EQ(ui::widgets::withoutPathMiddle(text, paths[0], c.cut), u(c.shown)) << c.cut;
}

// Where the paths a text was made with stand in it: each as given, whatever
// its folders' names hold, every place it occurs, and not again inside a
// longer one given.
TEST(BoxText, APathGivenIsTakenAsItStands) {
    using ui::widgets::PathInText;
    const auto u = [](const char* text) { return juce::String::fromUTF8(text); };
    struct Given {
        const char* text;
        std::vector<const char*> paths;
        std::vector<std::pair<int, int>> found;  // start, last "/"
    };
    const Given given[] = {
        {"/Kits Vol. 2/a/kit.zem already exists. Replace it?", {"/Kits Vol. 2/a/kit.zem"}, {{0, 14}}},
        {"There is no folder at /x/Kits: Acoustic/St. Louis. Make it first.", {"/x/Kits: Acoustic/St. Louis"},
         {{22, 39}}},
        {"/a/b.zem changed. Save again to decide about /a/b.zem as it is now.", {"/a/b.zem"}, {{0, 2}, {45, 47}}},
        {"The folder /a/b holds /a/b/c.zem.", {"/a/b", "/a/b/c.zem"}, {{11, 13}, {22, 26}}},
        {"No file at /p/q.", {"/elsewhere/q", "q.zem", ""}, {}},
    };
    for (const Given& g : given) {
        SCOPED_TRACE(g.text);
        juce::StringArray paths;
        for (const char* p : g.paths) paths.add(u(p));
        std::vector<std::pair<int, int>> found;
        for (const PathInText& p : ui::widgets::pathsGivenIn(u(g.text), paths)) found.emplace_back(p.start, p.lastSlash);
        EXPECT_EQ(found, g.found);
    }
}

const juce::String kEllipsis = juce::String(juce::CharPointer_UTF8("\xe2\x80\xa6"));

// Whether `shown` is `text` with each `named` in it either whole or
// shortened in its middle: at least its first 16 characters, "…", then the
// end of its folders, its last "/" and the file's name. Counts the
// shortened ones.
bool shownAs(const juce::String& shown, const juce::String& text, const juce::String& named, int& shortened) {
    const int slash = named.lastIndexOfChar('/');
    const juce::String folders = named.substring(0, slash), last = named.substring(slash);
    int s = 0;
    for (int t = 0;;) {
        const int next = text.indexOf(t, named);
        if (next < 0) return shown.substring(s) == text.substring(t);
        const juce::String before = text.substring(t, next);
        if (shown.substring(s, s + before.length()) != before) return false;
        s += before.length();
        t = next + named.length();
        if (shown.substring(s).startsWith(named)) {
            s += named.length();
            continue;
        }
        const int dots = shown.indexOf(s, kEllipsis);
        const int lastAt = dots < 0 ? -1 : shown.indexOf(dots + 1, last);
        if (lastAt < 0) return false;
        const juce::String head = shown.substring(s, dots), tail = shown.substring(dots + 1, lastAt);
        if (head.length() < 16 || !folders.startsWith(head) || !folders.endsWith(tail) ||
            head.length() + tail.length() >= folders.length())
            return false;
        ++shortened;
        s = lastAt + last.length();
    }
}

// A test's presenter gets the paths each box's maker names, as the box the
// program shows gets them: a test that shows that box, or lays its text out
// as it does, shortens them as the program's box would. Checked on a path
// through a folder named "Kits Vol. 2", which the sentence alone ends early.
TEST(BoxText, APresenterGetsThePathsTheBoxsMakerNames) {
    const juce::File folder = juce::File::createTempFile("").getSiblingFile("zem box paths " +
                                                                            juce::String(juce::Random().nextInt64()));
    ASSERT_TRUE(folder.getChildFile("Kits Vol. 2").createDirectory());
    const juce::String path = folder.getChildFile("Kits Vol. 2").getChildFile("other.zem").getFullPathName();
    const auto plain = [](const juce::String& title, const juce::String& text) {
        return juce::MessageBoxOptions().withTitle(title).withMessage(text).withButton("OK");
    };
    struct Case {
        const char* what;
        std::function<void()> show;
        juce::StringArray paths;
    };
    const Case cases[] = {
        {"the question before replacing",
         [&] { askBeforeReplacing(juce::File(path), nullptr, [](const SaveTargetLook&) {}); }, {path}},
        {"a question naming a path",
         [&] {
             ui::widgets::askBeforeGivingUp(plain("Replace zem", path + ": replace it?").withButton("Cancel"), {path},
                                            [](int) {});
         },
         {path}},
        {"a box naming a path", [&] { ui::widgets::showMessageBoxAsync(plain("Cannot save zem", path + " is gone."), {path}); },
         {path}},
        {"a box naming none", [&] { ui::widgets::showMessageBoxAsync(plain("Cannot save zem", "Nothing to save.")); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got;  // the paths each box got, one line each
        ui::widgets::setMessageBoxPathsPresenter(
            [&](const juce::MessageBoxOptions&, const juce::StringArray& paths, std::function<void(int)> done) {
                got.push_back(paths.joinIntoString("\n").toStdString());
                if (done) done(0);
            });
        c.show();
        EXPECT_EQ(got, std::vector<std::string>{c.paths.joinIntoString("\n").toStdString()});
        // A presenter of the options alone still gets every box.
        int plainOnes = 0;
        ui::widgets::setMessageBoxPresenter([&](const juce::MessageBoxOptions&, std::function<void(int)> done) {
            ++plainOnes;
            if (done) done(0);
        });
        c.show();
        EXPECT_EQ(plainOnes, 1);
    }
    ui::widgets::setMessageBoxPresenter({});
    EXPECT_TRUE(folder.deleteRecursively());
}

// Every question and refusal that names a path shows the file's name, its
// question or reason, and its buttons, in its box on the screen: the whole
// path, broken at "/" where a line must end, where it fits; where it does
// not, the path shortened in its middle, its start and the file's name
// kept. The framework's box breaks lines only at spaces (a path of 211
// characters ran out of it on a 1280-pixel screen, the file's name cut
// off), keeps only the first 2,048 characters of its text (at about 3,000,
// every question ended before the file's name and before "Replace it?"; at
// 1,870 the question of a file the user may not write ended at "Rep") and
// lets a text taller than the screen allows run on under its buttons (a
// path of 1,900 characters on a 600-pixel screen). Judged from the real
// boxes: the text they hold and the ink they paint. The questions come
// through the program's own box (in the default look), the refusals in the
// box a refusal comes in, beside a window in the program's look. Registered
// to run on screens of 1280x720 and 1180x600 of their own.
TEST(UserMessagesBox, EveryTextNamingAPathShowsItsNameAndQuestionInItsBox) {
    const std::string base = "/home/drummer/Sample_Libraries/Acoustic_Snares_Multisampled_Round_Robin/"
                             "Brass_Shell_Snares_Vintage_Collection_Remastered_2024/Kit_Pieces_Part2";
    const std::string name = "Brass_Snare_14x6.5_Supraphonic_Close_And_Room_Velocity_Layers_16.zem";
    ASSERT_EQ(base.size() + 1 + name.size(), 211u);
    const auto u = [](const std::string& text) { return juce::String::fromUTF8(text.c_str()); };
    const auto takeover = [](platform::NotWritable why) {
        platform::Takeover t;
        t.why = why;
        t.before = platform::opaqueFileAccess(4321, 8765, why == platform::NotWritable::ownReadOnly ? 0444 : 0664);
        t.after = platform::planAccess(t.before, why == platform::NotWritable::ownReadOnly ? 4321 : 4322,
                                       why == platform::NotWritable::ownReadOnly ? 8765 : 8766, true);
        t.change = platform::compareAccess(t.before, t.after);
        return t;
    };
    using Show = std::function<void(const juce::String& path)>;
    struct Case {
        std::string what;
        bool question;  // the question before replacing, else a refusal
        bool namesFolder;  // the text names the folder, not the file
        std::function<juce::String(const std::string& path)> text;  // the whole text
        Show show;  // shows it as the program does; empty: a box with the text and the path
    };
    const auto replaceNone = [] {};
    // The question before replacing a file the user may not write, as a
    // save asks it.
    const auto askToTakeOver = [&](platform::NotWritable why) -> Show {
        return [&, why](const juce::String& p) {
            SaveTargetLook look;
            look.takeover = takeover(why);
            look.takeover->path = p.toStdString();
            askBeforeTakingOver(look, nullptr, [](const SaveTargetLook&) {});
        };
    };
    const Case cases[] = {
        {"already exists", true, false, [&](const std::string& p) { return u(p) + " already exists. Replace it?"; },
         [&](const juce::String& p) {
             askBeforeReplacing(juce::File(p), nullptr, [](const SaveTargetLook&) {});
         }},
        {"changed on disk", true, false,
         [&](const std::string& p) {
             return u(p) + " changed on disk since it was opened. Replacing it discards those changes. Replace it?";
         },
         [&](const juce::String& p) {
             ui::widgets::askToReplaceZem(
                 ui::zemedit::replaceZemQuestion(
                     changedSinceOpenedQuestionText(p.toStdString(), platform::FileChange::content), {p.toStdString()}),
                 nullptr, replaceNone);
         }},
        {"replaced by another file", true, false,
         [&](const std::string& p) {
             return u(p) + " was replaced by another file since it was opened. Replacing it discards that file. "
                           "Replace it?";
         },
         [&](const juce::String& p) {
             ui::widgets::askToReplaceZem(
                 ui::zemedit::replaceZemQuestion(
                     changedSinceOpenedQuestionText(p.toStdString(), platform::FileChange::replaced), {p.toStdString()}),
                 nullptr, replaceNone);
         }},
        {"content may differ", true, false,
         [&](const std::string& p) {
             return u(p) + " changed on disk since it was opened; its content may differ from what you see. "
                           "Replacing it discards any such changes. Replace it?";
         },
         [&](const juce::String& p) {
             ui::widgets::askToReplaceZem(
                 ui::zemedit::replaceZemQuestion(
                     changedSinceOpenedQuestionText(p.toStdString(), platform::FileChange::unexplained), {p.toStdString()}),
                 nullptr, replaceNone);
         }},
        {"may not write: another's file", true, false,
         [&](const std::string& p) { return u(takeoverQuestionText(p, takeover(platform::NotWritable::bits))); },
         askToTakeOver(platform::NotWritable::bits)},
        {"may not write: its access list", true, false,
         [&](const std::string& p) { return u(takeoverQuestionText(p, takeover(platform::NotWritable::list))); },
         askToTakeOver(platform::NotWritable::list)},
        {"may not write: made read-only", true, false,
         [&](const std::string& p) {
             return u(takeoverQuestionText(p, takeover(platform::NotWritable::ownReadOnly)));
         },
         askToTakeOver(platform::NotWritable::ownReadOnly)},
        {"may not write: the file system", true, false,
         [&](const std::string& p) { return u(takeoverQuestionText(p, takeover(platform::NotWritable::system))); },
         askToTakeOver(platform::NotWritable::system)},
        {"save folder missing", false, true, [&](const std::string& f) { return u(saveFolderMissingText(f)); }, {}},
        {"changed while saving", false, false, [&](const std::string& p) { return u(changedWhileSavingText(p)); }, {}},
        {"changed while asked, SAVE AS", false, false,
         [&](const std::string& p) {
             return u(changedOnDiskText(p, ChangeFound::changed, ChangeFoundWhen::whileAsked, true));
         },
         {}},
        {"made while saving", false, false,
         [&](const std::string& p) {
             return u(changedOnDiskText(p, ChangeFound::made, ChangeFoundWhen::whileSaving, true));
         },
         {}},
        {"not agreed", false, false, [&](const std::string& p) { return u(notAgreedSaveText(p)); }, {}},
        {"marked file", false, false, [&](const std::string& p) { return u(markedFileSaveText(p)); }, {}},
        {"open source gone", false, false, [&](const std::string& p) { return u(openSourceGoneText(p)); }, {}},
        {"open source unreadable", false, false, [&](const std::string& p) { return u(openSourceUnreadableText(p)); },
         {}},
        {"temporary folder unwritable", false, true,
         [&](const std::string& f) { return u(temporaryFolderUnwritableText(f)); }, {}},
        {"temporary folder full", false, true, [&](const std::string& f) { return u(workingCopyFolderFullText(f)); },
         {}},
        {"import stopped", false, false, [&](const std::string& p) { return u(importStoppedText(p)); }, {}},
        {"import refused", false, false, [&](const std::string& p) { return u(importRefusalText(6, p)); }, {}},
        {"no folder made", false, true,
         [&](const std::string& f) { return u(newFolderRefusalText(f, "Snares", EACCES)); }, {}},
    };
    ui::widgets::setMessageBoxPresenter({});
    const auto* screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(screen, nullptr);
    SCOPED_TRACE("screen " + screen->userArea.toString());
    ui::widgets::V6LookAndFeel look;
    juce::Component window;
    window.setLookAndFeel(&look);
    window.setBounds(screen->userArea.reduced(40));
    window.addToDesktop(0);
    window.setVisible(true);
    // Paths of about 270 characters (shown whole on every screen), 1,900
    // and 3,000 (more than a box keeps): the folder deeper and deeper. And
    // paths through a folder near their start whose name holds what ends a
    // sentence (". ", ": "), which the path goes on past: 2,600 characters
    // (more than a box keeps), and 1,500 (more than a box on a 1180x600
    // screen shows whole).
    struct Layout {
        std::string folderNamed;  // after `base`; empty: none
        size_t length;
    };
    const Layout layouts[] = {
        {"", 270u},           {"", 1900u},           {"", 3000u},
        {"Kits Vol. 2", 1500u}, {"Kits Vol. 2", 2600u}, {"Kits: Acoustic", 2600u}, {"St. Louis Sessions", 2600u},
    };
    for (const auto& [folderNamed, length] : layouts) {
        std::string folder = base;
        if (!folderNamed.empty()) folder += "/" + folderNamed;
        while (folder.size() + 1 + name.size() < length)
            folder += "/Round_Robin_Layers_Close_Mics_" + std::to_string(folder.size());
        const std::string path = folder + "/" + name;
        SCOPED_TRACE("a path of " + std::to_string(path.size()) + " characters through \"" + folderNamed + "\"");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string& named = c.namesFolder ? folder : path;
            const juce::String text = c.text(named);
            const juce::String title = c.question ? "Replace zem" : "Cannot save zem";
            if (c.show) {
                c.show(u(named));
            } else if (c.question) {
                ui::widgets::askToReplaceZem(ui::zemedit::replaceZemQuestion(text.toStdString(), {named}), nullptr,
                                             [] {});
            } else {
                ui::widgets::showMessageBoxAsync(juce::MessageBoxOptions()
                                                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                                                     .withTitle(title)
                                                     .withMessage(text)
                                                     .withButton("OK")
                                                     .withAssociatedComponent(&window),
                                                 juce::StringArray(u(named)));
            }
            juce::AlertWindow* box = boxShown();
            ASSERT_NE(box, nullptr);
            // The text the box holds, and lays out: the whole text, only
            // broken into lines, with the path whole or shortened in its
            // middle; so the file's name, and its question, are in it.
            const juce::String shown = box->getDescription();
            const juce::String prefix = title + ". ";
            ASSERT_TRUE(shown.startsWith(prefix)) << shown;
            int shortened = 0;
            EXPECT_TRUE(shownAs(shown.substring(prefix.length()).removeCharacters("\n"), text, u(named), shortened))
                << shown;
            // Only a path that does not fit is shortened: one of 1,900
            // characters before "already exists" fits a 1280x720 screen.
            const bool fits = length == 270u || (length == 1900u && c.what == "already exists" &&
                                                 screen->userArea.getWidth() >= 1280 &&
                                                 screen->userArea.getHeight() >= 720);
            if (fits) {
                EXPECT_EQ(shortened, 0) << "a path that fits is shown whole: " << shown;
            }
            if (length >= 2600u) {
                EXPECT_GT(shortened, 0) << shown;
            }
            juce::StringArray lines;
            lines.addTokens(shown, "\n", "");
            const juce::String last = u(named.substr(named.rfind('/') + 1));
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const juce::String& l) { return l.contains(last); }))
                << "the name whole on a line: " << shown;
            // All of it painted within the box, above its buttons; the
            // buttons in the box, and the box on the screen.
            const juce::Rectangle<int> ink = inkOf(*box);
            EXPECT_FALSE(ink.isEmpty());
            // Text runs out to the right and below; the default look's icon
            // reaches out over the top-left corner by design, clipped there.
            int buttonsTop = box->getHeight();
            int buttons = 0;
            for (auto* child : box->getChildren())
                if (dynamic_cast<juce::Button*>(child) != nullptr) {
                    ++buttons;
                    buttonsTop = std::min(buttonsTop, child->getY());
                    EXPECT_TRUE(box->getLocalBounds().contains(child->getBounds()) && child->isVisible())
                        << child->getBounds().toString();
                }
            EXPECT_EQ(buttons, c.question ? 2 : 1);
            EXPECT_LE(ink.getRight(), box->getWidth()) << ink.toString() << " in a box " << box->getWidth() << "x"
                                                       << box->getHeight() << ": " << shown;
            EXPECT_LE(ink.getBottom(), buttonsTop) << ink.toString() << ": " << shown;
            EXPECT_TRUE(screen->userArea.contains(box->getScreenBounds())) << box->getScreenBounds().toString();
            ASSERT_TRUE(closed(*box));
        }
    }
    window.removeFromDesktop();
    window.setLookAndFeel(nullptr);
}

// The open of a file that is gone names it in its box by the path the user
// chose: a path through a folder named "Kits Vol. 2", longer than a box
// keeps, is shortened as a path, and the file's name and what happened to
// it are shown above the box's button.
TEST(UserMessagesBox, AFileGoneBeforeItOpenedIsNamedInItsBox) {
    ui::widgets::setMessageBoxPresenter({});
    test::ScopedFakeAudio fake;
    MainComponent main;
    std::string folder = "/tmp/zem_rivir_no_such_folder/Kits Vol. 2";
    while (folder.size() < 2600) folder += "/Round_Robin_Layers_Close_Mics_" + std::to_string(folder.size());
    const juce::String path = juce::String::fromUTF8((folder + "/Brass_Snare.zem").c_str());
    main.openFile(juce::File(path));
    juce::AlertWindow* box = boxShown();
    ASSERT_NE(box, nullptr);
    const juce::String shown = box->getDescription();
    const juce::String said = shown.removeCharacters("\n");
    EXPECT_TRUE(said.startsWith("Cannot open zem. ZEM Rivir could not open " + path.substring(0, 16))) << shown;
    const int dots = said.indexOf(kEllipsis);
    EXPECT_GT(dots, 0) << shown;
    EXPECT_GT(said.indexOf(dots, "/Brass_Snare.zem: the file no longer exists there."), dots) << shown;
    int buttonsTop = box->getHeight();
    for (auto* child : box->getChildren())
        if (dynamic_cast<juce::Button*>(child) != nullptr) buttonsTop = std::min(buttonsTop, child->getY());
    EXPECT_LE(inkOf(*box).getBottom(), buttonsTop) << shown;
    // Gone before the window whose look it is drawn in.
    juce::Component::SafePointer<juce::Component> up(box);
    ASSERT_TRUE(closed(*box));
    ASSERT_TRUE(test::pumpUntil([&] { return up == nullptr; }, 5000));
}

// A box shown over a window at the screen's edge or corner is wholly on the
// screen, whatever look the window has: the program's own, the framework's
// default (the file choosers, whose dialogs the window manager may put in a
// corner under load), or another the window sets (New ZEM's fields). The
// framework's look grows its box about its centre for its margins, and over
// a chooser at the left edge it reached 13 pixels past it.
TEST(UserMessagesBox, ABoxOverAWindowAtTheScreensEdgeIsWhollyOnTheScreen) {
    ui::widgets::setMessageBoxPresenter({});
    const auto* screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(screen, nullptr);
    const auto area = screen->userArea;
    ui::widgets::V6LookAndFeel own;
    juce::LookAndFeel_V4 other;
    const std::pair<const char*, juce::LookAndFeel*> looks[] = {
        {"the program's look", &own}, {"the framework's default look", nullptr}, {"another look", &other}};
    const juce::Point<int> corners[] = {area.getTopLeft(), area.getTopRight(), area.getBottomLeft(),
                                        area.getBottomRight(), {area.getX(), area.getCentreY()}};
    for (const auto& [what, look] : looks) {
        SCOPED_TRACE(what);
        for (const auto corner : corners) {
            SCOPED_TRACE("a window at " + corner.toString());
            juce::Component window;
            window.setLookAndFeel(look);
            window.setBounds(juce::Rectangle<int>(300, 200).withCentre(corner).constrainedWithin(area));
            window.addToDesktop(0);
            window.setVisible(true);
            ui::widgets::showMessageBoxAsync(juce::MessageBoxOptions()
                                                 .withIconType(juce::MessageBoxIconType::WarningIcon)
                                                 .withTitle("New Folder")
                                                 .withMessage(juce::String::fromUTF8(
                                                     newFolderRefusalText("/home/drummer/Sample_Libraries",
                                                                          std::string(300, 'a'), EACCES)
                                                         .c_str()))
                                                 .withButton("OK")
                                                 .withAssociatedComponent(&window));
            juce::AlertWindow* box = boxShown();
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(area.contains(box->getScreenBounds())) << box->getScreenBounds().toString() << " on "
                                                               << area.toString();
            ASSERT_TRUE(closed(*box));
            window.removeFromDesktop();
            window.setLookAndFeel(nullptr);
        }
    }
}

}  // namespace
}  // namespace vt6::maker
