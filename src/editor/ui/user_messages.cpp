/*
 * Builds every user-facing string in the editor: error and status messages, questions before
 * replacing a file, button and window titles, and import and save reports. Most error texts go
 * through withReferenceNumber, which appends a fixed prefix and a numeric code. The save path has
 * several layers: saveFailureText routes a failure code, OS error and failed write step to a
 * specialised text, and savedText reports what a successful save could not carry over.
 * takeoverQuestionText and ownerChangeText describe who loses access when a file is replaced,
 * using the shared helpers keptText and FallWords. Every function only concatenates strings and
 * holds no state, except referencePrefix, which caches its text once.
 */
#include "editor/ui/user_messages.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <system_error>

namespace vt6::maker {

// Rebuilds the prefix on the first call and caches it in a function-local static, so later calls
// return a reference to the same string without rebuilding it. Initialisation of the static is
// thread-safe under C++11.
const std::string& referencePrefix() {
    // Built from stored bytes so that the code does not show up as one
    // searchable literal in the binary.
    static const std::string prefix = [] {
        // Each element is stored XORed with 0x5a, and the loop below applies the same XOR to get
        // it back. The array length of eight fixes the prefix at eight characters.
        constexpr std::array<unsigned char, 8> stored{0x20 ^ 0x5a, 0x28 ^ 0x5a, 0x52 ^ 0x5a, 0x65 ^ 0x5a,
                                                      0x66 ^ 0x5a, 0x2e ^ 0x5a, 0x20 ^ 0x5a, 0x5a ^ 0x5a};
        std::string text;
        // Characters are pushed one by one instead of built from a char pointer, so a zero byte
        // would be kept as a character rather than ending the string.
        for (unsigned char c : stored) text.push_back(static_cast<char>(c ^ 0x5a));
        return text;
    }();
    return prefix;
}

// Picks the noun by exact equality with 1, so zero takes the plural: countText(0, "sample",
// "samples") gives "0 samples", and countText(1, ...) gives "1 sample".
std::string countText(uint64_t n, const std::string& singular, const std::string& plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// The message is followed by referencePrefix(), the decimal number and a closing ")". Each coded
// message therefore ends with the same shape, and the number is its last digits.
std::string withReferenceNumber(const std::string& message, int number) {
    return message + referencePrefix() + std::to_string(number) + ")";
}

std::string openErrorText() {
    return withReferenceNumber(
        "This zem could not be opened in the editor. It may be damaged, or it may not be a Vantorel zem.",
        kRefOpenFailed);
}

// A count of zero means the failing samples are not known, so a general sentence is used instead
// of "Could not analyze 0 samples." For example, 3 gives "Could not analyze 3 samples. No samples
// were moved." followed by the reference.
std::string analysisErrorText(uint32_t failedSamples) {
    std::string text;
    if (failedSamples > 0)
        text = "Could not analyze " + std::to_string(failedSamples) + (failedSamples == 1 ? " sample." : " samples.");
    else
        text = "The samples could not be analyzed.";
    return withReferenceNumber(text + " No samples were moved.", kRefAnalysisFailed);
}

std::string sampleAudioSaveErrorText(const std::string& sampleName) {
    return withReferenceNumber("The audio of " + sampleName + " could not be read, so the zem was not saved.",
                               kRefSampleAudioUnreadable);
}

std::string saveFolderMissingText(const std::string& folder) {
    return withReferenceNumber("The zem was not saved: there is no folder at " + folder +
                                   ". Choose a folder that exists, or create this one first.",
                               kRefSaveWriteFailed);
}

// Maps a save failure code to its text. Codes 2, 3 and 7 describe content the user can change, so
// they carry no reference number. Codes 4, 5, 6, 8 and 9 do. Codes 6 and 9 share
// kRefSaveWriteFailed.
std::string saveErrorText(uint32_t code) {
    switch (code) {
        case 2:
            return "Import samples before saving the zem.";
        case 3:
            return "ZEM Rivir supports Direct and Room A, B and C. This file contains a custom channel.";
        case 4:
            return withReferenceNumber("One sample's audio could not be read, so the zem was not saved.",
                                       kRefSampleAudioUnreadable);
        case 5:
            return withReferenceNumber("These edits could not be saved as a zem. Nothing was written.",
                                       kRefSaveInvalidEdits);
        case 6:
            return withReferenceNumber(
                "The zem could not be saved there. Check that the folder can be written to and the disk has free "
                "space. Any earlier file with that name is unchanged.",
                kRefSaveWriteFailed);
        case 8:
            return withReferenceNumber(
                "The zem was not saved, because another program replaced its temporary file while it was being "
                "saved. Nothing was overwritten: any earlier file with that name is unchanged, and so is the other "
                "program's file.",
                kRefSaveTemporaryReplaced);
        case 9:
            return withReferenceNumber(
                "The zem could not be saved there: in this folder only the file's owner can replace it. Use SAVE AS "
                "to save a copy under another name. Any earlier file with that name is unchanged.",
                kRefSaveWriteFailed);
        case 7:
            return "A sample has more than two channels. ZEM Rivir plays mono or stereo samples only, so the zem was "
                   "not saved.";
        // Any unlisted code, including 0, 1 and 10 and above, gives an empty string. Callers must
        // treat empty as "no text for this code".
        default:
            return {};
    }
}

namespace {

// GNU's strerror_r returns its text, POSIX's fills the buffer.
[[maybe_unused]] const char* reasonOf(const char* text, const char*) { return text; }
// This overload is chosen when strerror_r returns int, its POSIX form. A nonzero result means the
// buffer holds nothing usable, so nullptr is returned and systemReason turns it into an empty
// reason.
[[maybe_unused]] const char* reasonOf(int rc, const char* buffer) { return rc == 0 ? buffer : nullptr; }

// The system's own words for `err` (strerror_r: a save runs on a worker
// thread), as a sentence ending in one ".": empty when it has none.
std::string systemReason(int err) {
    // The buffer is zeroed so that, with the GNU form, it still holds a terminated string even
    // when strerror_r returns a pointer elsewhere and leaves it untouched.
    char buffer[256] = {};
    const char* text = reasonOf(::strerror_r(err, buffer, sizeof buffer), buffer);
    std::string reason = text != nullptr ? text : "";
    // Trailing dots, spaces and newlines are stripped before exactly one dot is added back. For
    // example, "Text. \n" becomes "Text.". A text made only of such characters ends up empty.
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n'))
        reason.pop_back();
    if (!reason.empty()) reason += '.';
    return reason;
}

} // namespace

// Only code 6 with a known OS error gets errno-specific advice. Every other combination, including
// code 6 with osError 0, goes to the one-argument overload.
std::string saveErrorText(uint32_t code, int osError) {
    if (code != 6 || osError == 0) return saveErrorText(code);
    std::string what;
    switch (osError) {
        case EIO:
            what = "The disk reported an input/output error while the zem was being written or read back, which "
                   "can mean that the disk or its connection is failing.";
            break;
        case ENOSPC:
            what = "The disk is full. Free some space on it, or save the zem on another disk.";
            break;
        case EACCES:
        case EPERM:
            what = "The folder cannot be written to: you are not allowed to change files there. Choose another "
                   "folder, or ask its owner for access.";
            break;
        case EROFS:
            what = "The disk that holds the folder is read-only. Save the zem on a disk that can be written to.";
            break;
        case EDQUOT:
            what = "Your disk quota there is used up. Remove some of your files from that disk, or save the zem on "
                   "another disk.";
            break;
        default: {
            // No advice fits: the system's reason alone, claiming nothing
            // it did not say.
            const std::string reason = systemReason(osError);
            // When the system gives no text either, the generic code-6 message is used, so the
            // user never sees "The system reported: " with nothing after it.
            if (reason.empty()) return saveErrorText(code);
            what = "The system reported: " + reason;
            break;
        }
    }
    // Every branch that reaches here wraps its sentence the same way: one lead-in, the specific
    // clause, and the reassurance about the earlier file, all under kRefSaveWriteFailed.
    return withReferenceNumber("The zem could not be saved there. " + what +
                                   " Any earlier file with that name is unchanged.",
                               kRefSaveWriteFailed);
}

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    // The separator is chosen by position: " and " only before the last item, ", " before any
    // other. An empty vector gives an empty string, and one item gives that item alone.
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// Why the system refused an attribute, as a kind a user can act on.
enum class Refusal { notHeld, notAllowed, noRoom, other };

// Groups errno values into the four kinds of answer the user-facing texts can give. Any errno not
// listed falls to other.
Refusal refusalOf(int err) {
    switch (err) {
        case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
        // On systems where EOPNOTSUPP equals ENOTSUP, a second case label with the same value
        // would not compile, so it is only added where the two values differ.
        case EOPNOTSUPP:
#endif
        case ENOSYS:
            return Refusal::notHeld;
        case EPERM:
        case EACCES:
            return Refusal::notAllowed;
        case ENOSPC:
        case EDQUOT:
        case E2BIG:
        case ERANGE:
            return Refusal::noRoom;
        default:
            return Refusal::other;
    }
}

} // namespace

namespace {

// Precondition: notKept is non-empty, because front() is read before the loop. savedText calls
// this only after checking !notKept.empty().
std::string notKeptText(const std::vector<platform::AttributeNotKept>& notKept) {
    bool accessList = false;
    std::vector<std::string> attributes;
    // The refusal kind starts from the first entry and collapses to other as soon as any entry
    // disagrees. A mixed set of errors is therefore never blamed on one cause.
    Refusal why = refusalOf(notKept.front().osError);
    for (const platform::AttributeNotKept& lost : notKept) {
        if (lost.name == platform::kAccessListAttribute)
            accessList = true;
        else
            attributes.push_back(lost.name);
        if (refusalOf(lost.osError) != why) why = Refusal::other;
    }
    std::vector<std::string> parts;
    if (accessList) parts.emplace_back("its access list");
    // One attribute is named on its own, two or three are listed, and more are counted. For
    // example, five gives "5 of its attributes". The access list is always named separately as
    // "its access list".
    if (attributes.size() == 1)
        parts.push_back("the attribute " + attributes.front());
    else if (attributes.size() <= 3 && !attributes.empty())
        parts.push_back("the attributes " + listed(attributes));
    else if (!attributes.empty())
        parts.push_back(std::to_string(attributes.size()) + " of its attributes");
    // "it" versus "them" depends on the total number of entries, including the access list. A lone
    // access list reads "it", and the list plus one attribute reads "them".
    const bool one = notKept.size() == 1;
    const char* them = one ? "it" : "them";
    std::string reason;
    switch (why) {
        case Refusal::notHeld:
            reason = std::string("the file system there cannot hold ") + them;
            break;
        case Refusal::notAllowed:
            reason = std::string("you are not allowed to set ") + them + " there";
            break;
        case Refusal::noRoom:
            reason = std::string("there is no room for ") + them + " there";
            break;
        case Refusal::other:
            reason = std::string("the system refused ") + them;
            break;
    }
    return ", but without " + listed(parts) + ": " + reason + ".";
}

// "read access", "read and write access"; "no access".
std::string accessWords(unsigned bits) {
    // Uses the usual rwx permission bits: 4 read, 2 write, 1 run. For example, 6 gives "read and
    // write access", 5 gives "read and run access" and 0 gives "no access".
    std::vector<std::string> words;
    if ((bits & 4) != 0) words.emplace_back("read");
    if ((bits & 2) != 0) words.emplace_back("write");
    if ((bits & 1) != 0) words.emplace_back("run");
    return words.empty() ? "no access" : listed(words) + " access";
}

// Why a list set or not keeps somebody's access: the list's own refusal
// where there is one, else `otherwise` (empty: no reason to give).
std::string whyLost(int keptError, const std::string& otherwise) {
    // A keptError of 0 means the access list was set, so the caller's own reason is used, which
    // may be empty. Any nonzero error is explained as the list's refusal and overrides otherwise.
    if (keptError == 0) return otherwise;
    switch (refusalOf(keptError)) {
        case Refusal::notHeld:
            return "the file system there cannot hold the access list that would keep it";
        case Refusal::notAllowed:
            return "you are not allowed to set the access list that would keep it";
        case Refusal::noRoom:
            return "there is no room for the access list that would keep it";
        case Refusal::other:
            break;
    }
    return "the system refused the access list that would keep it";
}

// What `who` (a former owner or group, or anybody else whose access
// falls) keeps of what they had, and what they lose and why, as the new
// file's own access shows it. `otherwise`: why, where a list was set.
// `plural`: `who` names several ("members of ...").
// `aside`: what being in the new file's group changes for `who`, said
// before why.
std::string keptText(const std::string& who, unsigned before, unsigned after, int keptError, const char* asWhat,
                     const std::string& otherwise = {}, bool plural = false, const std::string& aside = {}) {
    // Only the low three bits count. For example, before 6 and after 4 give kept 4 ("read") and
    // lost 2 ("write"), so the text reads "; who keeps read access and loses the write access
    // asWhat had".
    const unsigned kept = before & after & 7u;
    const unsigned lost = before & ~after & 7u;
    // Someone who had no access has nothing to keep or lose, so they get no clause at all.
    if (before == 0) return "";
    const char* keeps = plural ? " keep " : " keeps ";
    // With nothing lost and no aside there is no loss to explain, so the reason is left out even
    // when keptError is set.
    if (lost == 0 && aside.empty()) return "; " + who + keeps + accessWords(kept);
    const std::string why = whyLost(keptError, otherwise);
    std::string text = "; " + who +
                       (lost == 0 ? keeps + accessWords(kept)
                                  : (kept != 0 ? keeps + accessWords(kept) + " and" : std::string()) +
                                        (plural ? " lose the " : " loses the ") + accessWords(lost) + " " + asWhat +
                                        " had") +
                       aside;
    // The reason follows a colon only when whyLost has one. Every clause starts with "; " so
    // callers can chain clauses directly.
    return why.empty() ? text : text + ": " + why;
}

// What a user may do while in the new file's group `group`, where that is
// not what they may do out of it: " (while in the group staff, they ...)".
std::string inGroupAside(const std::string& group, unsigned before, unsigned after) {
    // Same masking as keptText, measured against the access the user gets while in the group. For
    // example, group staff, before 6, afterInGroup 4 gives " (while in the group staff, they keep
    // read access and lose the write access they had)".
    const unsigned kept = before & after & 7u;
    const unsigned lost = before & ~after & 7u;
    std::string text = " (while in the group " + group + ", they ";
    if (lost == 0) return text + "keep " + accessWords(kept) + ")";
    return text + (kept != 0 ? "keep " + accessWords(kept) + " and " : std::string()) + "lose the " +
           accessWords(lost) + " they had)";
}

// Those in two groups at once: the second the file is given.
std::string bothGroups(const std::string& one, const std::string& other) {
    return "anyone in both the group " + one + " and the group " + other;
}

// Everybody but the former owner and group whose access falls, one clause
// each: a few users and groups by name, the rest of each as one class, and
// the members of the new group whom neither file names as one, however
// many there are.
class FallWords {
public:
    // keptError is shared by every clause this object produces, so one object describes one
    // outcome, such as the full list or the shorter one.
    explicit FallWords(int keptError) : keptError_(keptError) {}

    // `name` is asked only of those named.
    // `inGroup`: the new file's group, where being in it changes what the
    // user may do after to `afterInGroup`; else empty.
    template <typename Name>
    void user(const Name& name, unsigned before, unsigned after, const std::string& inGroup = {},
              unsigned afterInGroup = 0) {
        // Loss from the in-group access is computed before the count check, so users past the
        // limit still add it to the summary mask.
        const unsigned lostInGroup = inGroup.empty() ? 0u : before & ~afterInGroup & 7u;
        // Only the first kFew users get their own clause, and name() is only called for them.
        // Later ones just OR their lost bits into moreUsersLost_ for a summary in text().
        if (++users_ > kFew) {
            moreUsersLost_ |= (before & ~after & 7u) | lostInGroup;
            return;
        }
        text_ += keptText(name(), before, after, keptError_, "they", {}, false,
                          inGroup.empty() ? std::string() : inGroupAside(inGroup, before, afterInGroup));
    }
    template <typename Name>
    void group(const Name& name, unsigned before, unsigned after) {
        // Groups are counted and capped separately from users, so up to kFew of each can be named.
        if (++groups_ > kFew) {
            moreGroupsLost_ |= before & ~after & 7u;
            return;
        }
        text_ += keptText("the group " + name(), before, after, keptError_, "its members");
    }
    template <typename Name, typename AlsoIn>
    void both(const Name& group, const AlsoIn& alsoIn, unsigned before, unsigned after) {
        if (++boths_ > kFew) {
            // The summary names one partner group, taken from the first over-limit entry that
            // actually lost something. Entries that lost nothing do not set it.
            if ((before & ~after & 7u) != 0 && bothAlsoIn_.empty()) bothAlsoIn_ = alsoIn();
            moreBothLost_ |= before & ~after & 7u;
            return;
        }
        text_ += keptText(bothGroups(group(), alsoIn()), before, after, keptError_, "they");
    }
    // The new group's members whom neither file names: what a group the
    // old file named gave holds them back, since any of them may be in it.
    void newGroup(const std::string& group, unsigned before, unsigned after, const std::string& heldBy,
                  unsigned heldByGave) {
        // Not counted against kFew: this clause covers unnamed members of one group, however many
        // they are. heldByGave 0 reads "no access".
        const std::string why =
            heldBy.empty() ? std::string()
                           : "any of them may also be in the group " + heldBy + ", which had " +
                                 (heldByGave == 0 ? std::string("no access") : accessWords(heldByGave));
        text_ += keptText("the members of the group " + group + " the file did not name", before, after, keptError_,
                          "they", why, true);
    }
    void others(unsigned before, unsigned after) {
        // Kept apart in last_ and appended after everything else by text(), so "everyone else"
        // ends the sentence whatever order the calls came in.
        last_ = keptText("everyone else", before, after, keptError_, "they");
    }
    std::string text() const {
        std::string text = text_;
        // Adds one summary clause per capped class. For example, with kFew 3, five users and lost
        // bits 2 give "; 2 more users the access list named lose some or all of the write access
        // they had".
        const auto more = [&](size_t count, unsigned lost, const std::string& who) {
            if (count <= kFew || lost == 0) return;
            text += "; " + std::to_string(count - kFew) + who + " lose some or all of the " + accessWords(lost) +
                    " they had";
            const std::string why = whyLost(keptError_, {});
            if (!why.empty()) text += ": " + why;
        };
        more(users_, moreUsersLost_, " more users the access list named");
        more(groups_, moreGroupsLost_, " more groups' members the access list named");
        // The summary for both-groups entries is written separately, because it names bothAlsoIn_
        // and reads "one of N more groups".
        if (boths_ > kFew && moreBothLost_ != 0) {
            text += "; anyone in both the group " + bothAlsoIn_ + " and one of " + std::to_string(boths_ - kFew) +
                    " more groups the access list named loses some or all of the " + accessWords(moreBothLost_) +
                    " they had";
            const std::string why = whyLost(keptError_, {});
            if (!why.empty()) text += ": " + why;
        }
        // The result is empty when nothing was recorded. Otherwise it is a chain of "; "-led
        // clauses with no final dot, which callers add.
        return text + last_;
    }

private:
    // Count of users, groups and both-group entries named one by one before the rest are
    // summarised. The value comes from the platform layer.
    static constexpr size_t kFew = platform::kFallsNamed;
    int keptError_ = 0;
    std::string text_, last_;
    size_t users_ = 0, groups_ = 0, boths_ = 0;
    unsigned moreUsersLost_ = 0, moreGroupsLost_ = 0, moreBothLost_ = 0;
    std::string bothAlsoIn_;
};

// Explains how the saved file's owner and group differ from before and who lost access. It returns
// text starting with a space, or an empty string when nothing is worth saying.
std::string ownerChangeText(const platform::OwnerChange& change) {
    using Who = platform::OwnerChange::Fall::Who;
    std::string text;
    // When the file system decides access, only the owner and group names are shown and the
    // per-person falls are ignored, since the bits would not say who can really use the file.
    if (change.decidedByFileSystem) {
        // Only what the system showed: whose the file is, and its group.
        if (!change.formerOwner.empty())
            text += " It now belongs to " + change.newOwner + ": only an administrator can give a file to another user.";
        if (!change.formerGroup.empty())
            text += " Its group is now " + change.newGroup + ": a user can give a file only to a group they are in.";
        if (!text.empty())
            text += " Who may use it is decided by the file system there, so ZEM Rivir cannot tell what anyone else "
                    "keeps of the access they had.";
        return text;
    }
    if (!change.formerOwner.empty()) {
        text += " It now belongs to " + change.newOwner + ": only an administrator can give a file to another user" +
                keptText(change.formerOwner, change.ownerAccess, change.ownerAfter, change.keptError, "its owner", {},
                         false,
                         change.ownerInGroup.empty()
                             ? std::string()
                             : inGroupAside(change.ownerInGroup, change.ownerAccess, change.ownerAfterInGroup));
    }
    // A "." is put between the owner and group clauses because each ends in its own chain of "; "
    // clauses.
    if (!change.formerGroup.empty()) {
        // "the group": a user and a group may have one name.
        if (!text.empty()) text += ".";
        text += " Its group is now " + change.newGroup + ": a user can give a file only to a group they are in" +
                keptText("the group " + change.formerGroup, change.groupAccess, change.groupAfter, change.keptError,
                         "its members");
    }
    // Everybody else whose access falls, in the words of the question
    // before the save.
    const auto fallsText = [&](int keptError) {
        // The lambda takes keptError as a parameter, so the same falls can be phrased with the
        // list's error or with 0, which drops the reason.
        FallWords words(keptError);
        for (const platform::OwnerChange::Fall& fall : change.falls) {
            switch (fall.who) {
                case Who::user:
                    words.user([&] { return fall.name; }, fall.before, fall.after, fall.inGroup, fall.afterInGroup);
                    break;
                case Who::group:
                    // Checked in this order: a group with alsoIn is a two-group case, an
                    // unknown-membership group is the new group, and any other group is an
                    // ordinary named group.
                    if (!fall.alsoIn.empty())
                        words.both([&] { return fall.name; }, [&] { return fall.alsoIn; }, fall.before, fall.after);
                    else if (fall.membersUnknown)
                        words.newGroup(fall.name, fall.before, fall.after, fall.heldBy, fall.heldByGave);
                    else
                        words.group([&] { return fall.name; }, fall.before, fall.after);
                    break;
                case Who::others:
                    words.others(fall.before, fall.after);
                    break;
            }
        }
        return words.text();
    };
    // When the owner or group changed, the falls continue that sentence and one dot ends it all.
    if (!text.empty()) return text + fallsText(change.keptError) + ".";
    // The owner and group were kept: only the access list the status has
    // just said was not kept lowers anybody, for the reason it gave.
    const std::string falls = fallsText(0);
    // fallsText starts with "; ", so a size of at most 2 means no clause was produced. substr(2)
    // drops the leading "; " so the falls can follow "Without the access list, ".
    if (falls.size() > 2) return " Without the access list, " + falls.substr(2) + ".";
    return text;
}

} // namespace

// Builds the question asked before replacing a file the user may not write. It covers why it is
// not writable, what replacing it changes, and who loses access, including under the shorter list
// if the longer one may not fit.
std::string takeoverQuestionText(const std::string& fileName, const platform::Takeover& takeover) {
    using Kind = platform::IdentityAccess::Kind;
    // Each name looked up once: a file-based database reads through every
    // entry before the one asked, groups of thousands of members included.
    std::map<uint32_t, std::string> users, groups;
    // Returns a reference into the map. std::map never moves its elements on insert, so a
    // reference taken earlier stays valid while later names are added.
    const auto userName = [&](uint32_t uid) -> const std::string& {
        auto [at, fresh] = users.try_emplace(uid);
        if (fresh) at->second = platform::userNameOf(uid);
        return at->second;
    };
    const auto groupName = [&](uint32_t gid) -> const std::string& {
        auto [at, fresh] = groups.try_emplace(gid);
        if (fresh) at->second = platform::groupNameOf(gid);
        return at->second;
    };
    // Looks up the former owner's name through the cache, so mentioning it several times costs one
    // lookup.
    const auto owner = [&] { return userName(takeover.before.owner); };
    std::string text;
    switch (takeover.why) {
        case platform::NotWritable::ownReadOnly:
            text = "You made " + fileName + " read-only, so that it is not changed by mistake.";
            break;
        case platform::NotWritable::bits:
            text = fileName + " belongs to " + owner() + ", and its permissions do not let you change it.";
            break;
        case platform::NotWritable::list:
            text = fileName + " belongs to " + owner() + ", and its access list does not let you change it.";
            break;
        case platform::NotWritable::listMayNotFit:
            // Asked only for the room its longer list may not find.
            text = fileName + " belongs to " + owner() + ".";
            break;
        case platform::NotWritable::system:
            // The file system refused what the file's owner, group, bits and
            // list would allow: what they say of anyone's access is not
            // known to hold there, before or after.
            return (takeover.after.owner != takeover.before.owner ? fileName + " belongs to " + owner() + ", and"
                                                                   : "You own " + fileName + ", but") +
                   " the file system there does not let you change it. Who may use the file that replaces it is "
                   "decided by the file system there too, so ZEM Rivir cannot tell what anyone else keeps of the "
                   "access they have now. Replace it anyway?";
    }
    // Both comparisons use takeover.after against takeover.before. The system case has already
    // returned, so these flags only apply to the cases above.
    const bool ownerChanges = takeover.after.owner != takeover.before.owner;
    const bool groupChanges = takeover.after.group != takeover.before.group;
    // A list that could not be read is not passed on, nor any built on it
    // (noListError is the reading's error then): its named users and groups
    // fall to the bits, and the group's bits, which may have shown only its
    // mask, give no more than others'.
    const bool listUnread = takeover.noListError != 0 && takeover.noListError != ENOTSUP;
    if (listUnread) {
        text += " Its access list could not be read, so the file that replaces it will have none: anyone the list "
                "named, and the group " +
                groupName(takeover.before.group) + ", may lose the access it gave them";
        if (!groupChanges) {
            // The new file's "everyone else" bits, mode & 7, are the most the group can end up
            // with here.
            const unsigned others = takeover.after.mode & 7u;
            text += others != 0 ? "; the group gets at most the " + accessWords(others) + " everyone else has"
                                : "; the group gets no access, as nobody else has any";
        }
        text += ".";
    }
    // With owner and group unchanged, no one's access falls from the replacement itself. Only an
    // unread list, already reported, can lower anyone.
    if (!ownerChanges && !groupChanges) {
        text += listUnread ? " Replacing it keeps it read-only."
                           : " Replacing it keeps it read-only, and everyone keeps the access they have.";
        return text + " Replace it anyway?";
    }
    text += " Replacing it makes the new file yours (" + userName(takeover.after.owner) + ")";
    if (groupChanges) text += ", of the group " + groupName(takeover.after.group);
    // A list that can be set on the new file carries access over, so no reason is given (0).
    // Otherwise the error from reading or setting the list explains every loss below.
    const int keptError = takeover.listSettable ? 0 : takeover.noListError;
    std::string who;
    FallWords falls(keptError);
    // The former owner and former group go into who, which is printed first. Everybody else goes
    // through falls, which caps the named ones and puts "everyone else" last.
    for (const platform::IdentityAccess& one : takeover.change) {
        switch (one.kind) {
            case Kind::owner:
                if (ownerChanges)
                    who += keptText(owner(), one.before, one.after, keptError, "its owner", {}, false,
                                    one.afterInGroup ? inGroupAside(groupName(takeover.after.group), one.before,
                                                                    *one.afterInGroup)
                                                     : std::string());
                break;
            case Kind::group:
                // A group entry with alsoIn is reported only when it lost something, and always as
                // a two-group case, even if it is the old or new group.
                if (one.alsoIn) {
                    if (one.lost() != 0)
                        falls.both([&] { return groupName(one.id); }, [&] { return groupName(*one.alsoIn); },
                                   one.before, one.after);
                } else if (groupChanges && one.id == takeover.before.group) {
                    // The former group is reported even with nothing lost, so the question says
                    // what its members keep.
                    who += keptText("the group " + groupName(one.id), one.before, one.after, keptError,
                                    "its members");
                } else if (one.lost() != 0 && groupChanges && one.id == takeover.after.group) {
                    // A one-element array holding heldBy's group id, or 0 when there is none. It
                    // is passed only when heldBy is set, so the 0 never reaches accessOf.
                    const uint32_t only[] = {one.heldBy.value_or(0)};
                    falls.newGroup(groupName(one.id), one.before, one.after,
                                   one.heldBy ? groupName(*one.heldBy) : std::string(),
                                   one.heldBy ? takeover.before.accessOf(std::nullopt, only) : 0u);
                } else if (one.lost() != 0) {
                    // Any other group is mentioned only if it loses something.
                    falls.group([&] { return groupName(one.id); }, one.before, one.after);
                }
                break;
            case Kind::user:
                if (one.lost() != 0)
                    falls.user([&] { return userName(one.id); }, one.before, one.after,
                               one.afterInGroup ? groupName(takeover.after.group) : std::string(),
                               one.afterInGroup.value_or(0));
                break;
            case Kind::others:
                if (one.lost() != 0) falls.others(one.before, one.after);
                break;
        }
    }
    text += who + falls.text() + ".";
    // Where the file system may have no room for the longer list, what the
    // save does then, said before it does it.
    if (takeover.shortAfter) {
        // ENOSPC makes every reason in this object read "there is no room for the access list that
        // would keep it".
        FallWords shorter(ENOSPC);
        for (const platform::IdentityAccess& one : platform::compareAccess(takeover.before, *takeover.shortAfter)) {
            // The owner is left out because the sentence below already states that the owner's
            // access is kept, and entries with no loss add nothing.
            if (one.lost() == 0 || one.kind == Kind::owner) continue;
            if (one.kind == Kind::user)
                shorter.user([&] { return userName(one.id); }, one.before, one.after,
                             one.afterInGroup ? groupName(takeover.shortAfter->group) : std::string(),
                             one.afterInGroup.value_or(0));
            else if (one.kind == Kind::group && one.alsoIn)
                shorter.both([&] { return groupName(one.id); }, [&] { return groupName(*one.alsoIn); },
                             one.before, one.after);
            else if (one.kind == Kind::group && groupChanges && one.id == takeover.after.group)
                shorter.newGroup(groupName(one.id), one.before, one.after, std::string(), 0);
            else if (one.kind == Kind::group)
                shorter.group([&] { return groupName(one.id); }, one.before, one.after);
            else
                shorter.others(one.before, one.after);
        }
        const std::string lost = shorter.text();
        // When the shorter list loses nobody, " all the same" ends the sentence instead of a list
        // of losses.
        text += " Should there be no room there for its access list, a shorter one keeps " + owner() +
                "'s access" + (lost.empty() ? std::string(" all the same") : lost) + ".";
    }
    // listMayNotFit is asked only because of room for the list, not because the file is
    // unwritable, so "anyway" is dropped.
    return text + (takeover.why == platform::NotWritable::listMayNotFit ? " Replace it?" : " Replace it anyway?");
}

std::string alreadyExistsQuestionText(const std::string& path) { return path + " already exists. Replace it?"; }

// Both content and unexplained have their own wording. Any other FileChange value is treated as
// the file having been replaced by another.
std::string changedSinceOpenedQuestionText(const std::string& fileName, platform::FileChange change) {
    if (change == platform::FileChange::content)
        return fileName + " changed on disk since it was opened. Replacing it discards those changes. Replace it?";
    if (change == platform::FileChange::unexplained)
        return fileName +
               " changed on disk since it was opened; its content may differ from what you see. Replacing it "
               "discards any such changes. Replace it?";
    return fileName + " was replaced by another file since it was opened. Replacing it discards that file. "
                      "Replace it?";
}

std::string notAgreedSaveText(const std::string& fileName, bool saveAs) {
    return "The zem was not saved: " + fileName +
           " changed while it was being saved, and you may not change it now. Nothing was overwritten. " +
           (saveAs ? "Use SAVE AS" : "Save again") + " to decide about it as it is now.";
}

std::string changedOnDiskText(const std::string& fileName, ui::zemedit::logic::TargetChange change,
                              ChangeFoundWhen when, bool saveAs) {
    using ui::zemedit::logic::TargetChange;
    // Maps the logic-layer change onto ChangeFound. Anything other than deleted or made counts as
    // changed.
    const ChangeFound what = change == TargetChange::deleted ? ChangeFound::deleted
                             : change == TargetChange::made  ? ChangeFound::made
                                                             : ChangeFound::changed;
    return changedOnDiskText(fileName, what, when, saveAs);
}

std::string changedOnDiskText(const std::string& fileName, ChangeFound what, ChangeFoundWhen when, bool saveAs) {
    // Any when other than whileAsked and asSaveStarted reads as "while it was being saved".
    const std::string during = when == ChangeFoundWhen::whileAsked      ? " while the question about replacing it was up"
                               : when == ChangeFoundWhen::asSaveStarted ? " as the save was starting"
                                                                        : " while it was being saved";
    // Whoever retries on the other road saves something else: SAVE AS
    // chose this file, and a plain save writes the file that is open.
    const std::string step = saveAs ? "Use SAVE AS" : "Save again";
    switch (what) {
        case ChangeFound::deleted:
            return "The zem was not saved: " + fileName + " was deleted" + during +
                   ". Nothing of anyone's was lost, and nothing was written. " + step + " to save the zem as " +
                   fileName + ".";
        case ChangeFound::made:
            return "The zem was not saved: another program made a file named " + fileName + during +
                   ". Nothing was overwritten, and that file is kept. " + step + " to decide about " + fileName +
                   " as it is now.";
        case ChangeFound::changed:
            break;
    }
    // Reached for ChangeFound::changed, the only case the switch breaks out of.
    return "The zem was not saved: " + fileName + " changed on disk" + during +
           ". Nothing was overwritten, and the other change is kept. " + step + " to decide about " + fileName +
           " as it is now.";
}

std::string changedWhileSavingText(const std::string& fileName) {
    return changedOnDiskText(fileName, ChangeFound::changed, ChangeFoundWhen::whileSaving, false);
}

std::string unreplaceableSaveText(const std::string& fileName, const std::string& why) {
    return fileName + " cannot be replaced: " + why + ". The zem was not saved; choose another name.";
}

std::string saveACopyText() { return "Choose a new filename to preserve the original library."; }

std::string markedFileSaveText(const std::string& fileName) {
    return withReferenceNumber("The zem could not be saved there: the system marks " + fileName +
                                   " so that nobody may replace or change it until the mark is removed. It is "
                                   "unchanged. Use SAVE AS to save a copy under another name.",
                               kRefSaveWriteFailed);
}

std::string writeBackFailedText(int osError) {
    const std::string reason = systemReason(osError);
    return withReferenceNumber("The zem could not be saved there: writing its data to the disk failed." +
                                   (reason.empty() ? std::string() : " The system reported: " + reason) +
                                   " Any earlier file with that name is unchanged.",
                               kRefSaveWriteFailed);
}

std::string readBackDifferedText() {
    return withReferenceNumber("The zem could not be saved there: the new file did not read back as it was written, "
                               "though the system reported no error. Any earlier file with that name is unchanged. "
                               "Try saving again; if it happens again, the disk or its connection may be failing.",
                               kRefSaveWriteFailed);
}

// Checks run in order, and the first match wins. Codes 10 and 11 ignore the OS error and step, and
// code 6 is refined by the failed step before the errno-based texts are tried.
std::string saveFailureText(uint32_t code, int osError, platform::WriteStep failedStep, const std::string& fileName) {
    // Texts that name the file say "the file" where no name is known.
    const std::string name = fileName.empty() ? std::string("the file") : fileName;
    if (code == 10) return notAgreedSaveText(name);
    if (code == 11) return changedWhileSavingText(name);
    if (code == 6 && failedStep == platform::WriteStep::Marked) return markedFileSaveText(name);
    // A read-back mismatch has no errno to report, so its text ignores osError.
    if (code == 6 && failedStep == platform::WriteStep::ReadBack) return readBackDifferedText();
    // The folder's permissions are not what a failed write-back is about.
    if (code == 6 && (osError == EPERM || osError == EACCES) &&
        (failedStep == platform::WriteStep::Sync || failedStep == platform::WriteStep::Write))
        return writeBackFailedText(osError);
    // Everything else goes to the errno-aware overload, which itself falls back to the plain code
    // text.
    return saveErrorText(code, osError);
}

// notKeptText ends its clause with a ".", so a separate "." is added only when there is no such
// clause but owner-change text follows.
std::string savedText(const std::string& fileName, const std::vector<platform::AttributeNotKept>& notKept,
                      const platform::OwnerChange& ownerChange) {
    std::string text = "Saved " + fileName;
    if (!notKept.empty())
        text += notKeptText(notKept);
    else if (ownerChange.any())
        text += ".";
    return text + ownerChangeText(ownerChange);
}

std::string workingCopyErrorText() {
    return withReferenceNumber(
        "ZEM Rivir could not make a working copy of this zem. Check that your disk has free space.",
        kRefWorkingCopyFailed);
}

std::string workingCopyFolderFullText(const std::string& folder) {
    return withReferenceNumber("ZEM Rivir could not make a working copy of this zem: the temporary folder " + folder +
                                   " is full. Free some space there, then open the zem again.",
                               kRefWorkingCopyFailed);
}

std::string temporaryFolderUnwritableText(const std::string& folder) {
    return withReferenceNumber("ZEM Rivir could not write to the temporary folder " + folder +
                                   ". Check that it exists and that you are allowed to write to it.",
                               kRefTemporaryFolderUnwritable);
}

std::string openSourceGoneText(const std::string& path) {
    return withReferenceNumber("ZEM Rivir could not open " + path +
                                   ": the file no longer exists there. It may have been moved, renamed or deleted.",
                               kRefOpenSourceUnreadable);
}

std::string openSourceUnreadableText(const std::string& path) {
    return withReferenceNumber("ZEM Rivir could not read " + path +
                                   ". Check that it is a zem file and that you are allowed to read it.",
                               kRefOpenSourceUnreadable);
}

std::string sampleEditorAudioErrorText() {
    return withReferenceNumber("This sample's audio could not be read.", kRefSampleAudioUnreadable);
}

std::string selectionTooLargeText() {
    return withReferenceNumber("The selection holds more than 512 MB of audio. Import fewer files at a time.",
                               kRefImportSelectionTooLarge);
}

std::string importStoppedText(const std::string& fileName) {
    return fileName + " was left out: the import stopped at 512 MB of audio.";
}

// Each path goes on its own line in double quotes, so the user can see exactly which names were
// imported.
std::string dialogAnswerInDoubtText(const std::vector<std::string>& paths) {
    std::string text =
        "The file dialog's answer could also name other files that are there (a file name may hold a line "
        "break). Imported as:";
    for (const auto& path : paths) text += "\n\"" + path + "\"";
    return text;
}

// kind values 0 to 4 carry reference numbers. 5 (duplicate) and 6 (not audio) are plain notes, and
// any other kind gives an empty string.
std::string importRefusalText(int kind, const std::string& fileName) {
    switch (kind) {
        case 0:
            return withReferenceNumber(fileName + " could not be read as audio and was left out.",
                                       kRefImportUndecodable);
        case 1:
            return withReferenceNumber(
                fileName + " was left out. ZEM Rivir imports mono or stereo audio recorded at 8 kHz to 384 kHz.",
                kRefImportUnsupportedFormat);
        case 2:
            return withReferenceNumber(fileName + " is too long to import. A sample can hold up to 256 MB of audio.",
                                       kRefImportTooLong);
        case 3:
            return withReferenceNumber(fileName + " contains damaged audio and was left out.", kRefImportDamaged);
        case 4:
            return withReferenceNumber(fileName + " is silent and was left out.", kRefImportSilent);
        case 5:
            return fileName + " is already on this page.";
        case 6:
            return fileName + " isn't audio and was skipped.";
        default:
            return {};
    }
}

std::string okButtonText() { return "OK"; }
std::string cancelButtonText() { return "Cancel"; }
std::string saveButtonText() { return "Save"; }
std::string discardButtonText() { return "Discard"; }
std::string resetButtonText() { return "Reset"; }
std::string replaceButtonText() { return "Replace"; }

std::string saveZemTitle() { return "Save zem"; }
std::string openZemTitle() { return "Open zem"; }
std::string importSamplesTitle() { return "Import samples"; }
std::string importFolderTitle() { return "Import sample folder"; }
std::string cannotSaveTitle() { return "Cannot save zem"; }
std::string cannotOpenTitle() { return "Cannot open zem"; }
std::string cannotAddSamplesTitle() { return "Cannot add samples"; }
std::string convertedZemTitle() { return "Converted zem"; }
std::string importReportTitle() { return "Import report"; }
std::string matchRoomSamplesTitle() { return "Match room samples"; }
std::string saveACopyTitle() { return "Save a copy"; }
std::string sampleEditorTitle() { return "Sample editor"; }
std::string selectDestinationTitle() { return "Select a destination"; }
std::string unsavedChangesTitle() { return "Unsaved changes"; }
std::string resetZemTitle() { return "Reset the zem"; }
std::string replaceZemTitle() { return "Replace zem"; }

std::string shellHeaderText() { return "ZEM MAKER"; }
std::string programNameText() { return "ZEM Rivir"; }
std::string audioUnavailableText() { return "Audio output unavailable - open SETTINGS > Audio"; }

std::string convertedWarningsText(const std::vector<std::string>& warnings) {
    // Lines shown at most; a header that declares thousands of cut-off
    // samples would otherwise fill more than a screen.
    constexpr size_t kShownWarnings = 12;
    std::string text = "ZEM Rivir converted this legacy zem with these warnings:\n\n";
    // Only the first kShownWarnings lines are shown, separated by newlines without a trailing one.
    for (size_t i = 0; i < std::min(warnings.size(), kShownWarnings); ++i)
        text += (i > 0 ? "\n" : "") + warnings[i];
    // For example, 15 warnings show 12 lines followed by "... and 3 more".
    if (warnings.size() > kShownWarnings)
        text += "\n... and " + std::to_string(warnings.size() - kShownWarnings) + " more";
    return text;
}

std::string savingStatusText() { return "Saving and verifying zem..."; }
std::string savingProgressText(int64_t percent) { return savingStatusText() + " " + std::to_string(percent) + "%"; }
std::string openingStatusText() { return "Opening zem..."; }
std::string notSavedStatusText() { return "Zem not saved"; }
std::string importCanceledStatusText() { return "Import canceled"; }

std::string sampleEditorBeforeSavingText() {
    return "Press DONE in the sample editor to apply or discard its changes before saving the zem.";
}
std::string sampleEditorBeforeLeavingText() {
    return "Press DONE in the sample editor to apply or discard its changes before leaving this zem.";
}
std::string saveChangesQuestionText() { return "Save changes to this zem?"; }

std::string roomSamplesNotSavedText(const std::string& notes, bool naming, bool placement) {
    // Renaming does not move a sample placed by hand, and moving does not
    // make a name match.
    std::string advice;
    // When both flags are set, the advice reads "Give each ... mic label, and move each manually
    // placed ... group", followed by ", then save again."
    if (naming) advice = "Give each room recording the same name as its direct recording, apart from the mic label";
    if (placement)
        advice += std::string(naming ? ", and move" : "Move") +
                  " each manually placed room sample back to its direct sample's dynamic group";
    return notes + "\n\nThe zem was not saved. " + advice + ", then save again.";
}

std::string noImportsYetText() { return "No files imported yet."; }

std::string importPageText(const std::string& layer, const std::string& articulation) {
    return layer + " / " + articulation;
}
std::string selectDestinationText() { return "Select one CHANNEL and one ARTICULATION before importing samples."; }
std::string noAudioFilesText(const std::string& folder) { return "No audio files found in " + folder + "."; }
std::string moreNotAudioText(uint64_t more) {
    return "... and " + std::to_string(more) + " more files that aren't audio.";
}
std::string importCanceledText(const std::string& page) {
    return "Import canceled. No samples were imported into " + page + ".";
}
std::string sampleIdsUsedUpText(uint64_t refused) {
    return countText(refused, "sample", "samples") + (refused == 1 ? " was" : " were") +
           " not imported: this zem has used every sample id it can hold.";
}
// group, when non-null, names the single group all samples went to. Null means the import sorted
// them by level.
std::string importedIntoText(uint64_t imported, const std::string& page, const std::string* group) {
    std::string text = countText(imported, "sample", "samples") + " imported into " + page + ".";
    // What was done with the samples, only when there are any.
    if (imported > 0) {
        // Only when at least one sample was imported is the placement and source-audio note added,
        // so "0 samples imported into ..." stands alone.
        text += group != nullptr ? " All samples placed in " + *group + "." : " Auto-sorted by recorded hit level.";
        text += " Complete source audio retained. Adjust playback bounds in the sample editor.";
    }
    return text;
}
std::string keptInMiddleText(uint64_t kept) {
    return countText(kept, "sample", "samples") + " kept in the middle group because their dynamic level was unclear.";
}
std::string importedStatusText(uint64_t imported, bool seeReport) {
    return countText(imported, "sample", "samples") + " imported" + (seeReport ? " - see IMPORT REPORT" : "");
}
std::string autoSortDropText() { return "Drop to auto-sort samples into dynamic groups"; }
std::string dropIntoGroupText(const std::string& group) { return "Drop all samples into " + group; }

namespace {

// "<one> at a." or "<several> at a, b."; empty for none.
std::string noneAt(const std::vector<std::string>& paths, const char* one, const char* several) {
    // Paths are joined with ", " only, not with listed, so several read "There are no files at a,
    // b."
    if (paths.empty()) return {};
    std::string text = std::string(paths.size() == 1 ? one : several) + " at ";
    for (size_t i = 0; i < paths.size(); ++i) text += (i > 0 ? ", " : "") + paths[i];
    return text + ".";
}

}  // namespace

std::string noFileAtText(const std::vector<std::string>& paths) {
    return noneAt(paths, "There is no file", "There are no files");
}
std::string noFolderAtText(const std::vector<std::string>& paths) {
    return noneAt(paths, "There is no folder", "There are no folders");
}
std::string folderNotFileText(const std::string& path) { return path + " is a folder, not a file."; }

// Names that can never be valid are checked before the errno, so "." or a name with "/" gets the
// same answer whatever error came back.
std::string newFolderRefusalText(const std::string& parent, const std::string& name, int error) {
    const std::string quoted = "\"" + name + "\"";
    if (name == "." || name == "..") return "A folder cannot be named " + quoted + ".";
    if (name.find('/') != std::string::npos)
        return "A folder cannot be named " + quoted + ". Choose a name without \"/\".";
    const std::string notMade = "The folder " + quoted + " could not be made in " + parent;
    switch (error) {
        case 0:
            return notMade + ".";
        case EACCES:
        case EPERM:
            return notMade + ": you may not make folders there.";
        case EROFS:
            return notMade + ": that folder is read-only.";
        case EEXIST:
            return notMade + ": a file of that name is there already. Choose another name.";
        // The name alone is blamed only while parent plus "/" plus name stays under PATH_MAX. For
        // example, a 20-byte parent and a 300-byte name total 321, which is below the limit, so
        // the name is too long.
        case ENAMETOOLONG:
            // The limit on one name is far below the one on a whole path.
            if (parent.size() + 1 + name.size() < PATH_MAX)
                return notMade + ": the name is too long (" + std::to_string(name.size()) +
                       " bytes). Choose a shorter name.";
            return notMade + ": its path is too long. Choose a shorter name or a folder nearer the top.";
        case ENOSPC:
            return notMade + ": the disk is full.";
        case EDQUOT:
            return notMade + ": your disk quota is used up.";
        case ENOENT:
        case ENOTDIR:
            return notMade + ": that folder is not there any more.";
        case EMLINK:
            return notMade + ": that folder holds as many folders as it can.";
        case EIO:
            return notMade + ": the disk reported an input/output error.";
        default:
            // Unlisted errors use the standard library's generic text for the errno value.
            return notMade + ". The system reported: " + std::generic_category().message(error) + ".";
    }
}

std::string newZemUnsavedQuestionText() {
    return "The loaded zem has unsaved changes. Save them before starting a new zem?";
}
std::string resetQuestionText() {
    return "Discard every edit and reload the zem as it was opened? This cannot be undone.";
}
std::string extractLiveMenuText() { return "Extract samples live from the track\xe2\x80\xa6"; }
std::string addFromFileMenuText() { return "Add from audio file\xe2\x80\xa6"; }
// The "(+n)" part appears only when added is at least 1, so zero or negative adds show the total
// alone.
std::string capturedSoFarText(uint64_t captured, int added) {
    std::string text = std::to_string(captured) + " captured so far";
    if (added >= 1) text += "  (+" + std::to_string(added) + ")";
    return text;
}
// overwriteAllowed is checked first, so fromSource only matters when overwriting is not allowed.
std::string saveNameBoxText(bool overwriteAllowed, bool fromSource) {
    return overwriteAllowed ? "Overwrite the loaded zem, or save a new one:"
           : fromSource     ? "This zem is factory content: it is saved as a new zem."
                            : "A new zem: name it.";
}
std::string unsavedWorkFolderText() { return "That folder holds unsaved work. Choose a folder in your zem library."; }

}  // namespace vt6::maker
