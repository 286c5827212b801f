#pragma once
// The file a save replaces, as the user saw it or decided about it: one
// record and one rule for every road into a replace (the shell's save and
// the editor's own). Whether the file there changed is decided by its
// bytes: a look that finds nothing moved reads nothing, one that finds
// anything moved reads the file and compares it with the digest kept as the
// program read or wrote it (platform/file_content.hpp). The same bytes ask
// nothing, whatever moved (a backup that put access times back, a chmod, a
// reader, a server inventing times); other bytes ask, whatever times were
// put back.

#include <optional>
#include <string>

#include "platform/file_info.hpp"

namespace vt6::ui::zemedit::logic {

// The file a save replaces as the user decided about it, on every road:
// made once, when a question about it is asked, when a chooser names it or
// a free name is accepted, or when the program read or wrote it, and
// carried unchanged into the save, which compares the disk against it and
// nothing else.
struct SaveTarget {
    std::string path;  // links followed: the file replaced, or the free name taken
    // The file there when the user last saw or agreed about it (with its
    // content digest where the program read or wrote it; a record that does
    // not exist: the name was free); none: not guarded.
    std::optional<platform::FileStamp> expected = std::nullopt;
    // A file this user may not write that they agreed to replace: that file.
    std::optional<platform::FileStamp> agreedUnwritable = std::nullopt;
    // The takeover question was about a file system that refused what the
    // file's bits and list allowed.
    bool accessDecidedByFileSystem = false;
    // Only the file's owner may replace it in its folder (ownerOnlyReplaces):
    // the save is refused (9) before anything is written. A folder that
    // became so later is still refused when the save first looks at the
    // file it replaces.
    bool ownerOnly = false;
    // Recorded as a question about replacing it asked, for a refusal's
    // words.
    bool askedAbout = false;
};
// The record a save to `path` expects: `decided`'s where it is about that
// path; none where the user decided about no file there.
std::optional<platform::FileStamp> expectedAt(const std::optional<SaveTarget>& decided, const std::string& path);

// Whether replacing the file at a place discards something of another's,
// where `change` is what became of the file recorded there: its content,
// maybe its content (its change time alone moved), another file in its
// place, or a file where there was none. A change of what a replacement
// takes over from the file as it is (its mode, owner, links, attributes,
// access time), or no file any more, loses nothing. For the words only:
// whether to ask is sinceSeen's.
bool replacingDiscards(platform::FileChange change) noexcept;

// What became of the file a save is about to replace since the program
// read or wrote it (`seen`), judged at `path` by a look through a
// descriptor opened for it.
struct SinceSeen {
    // Ask before replacing: other bytes there now (or a file where there
    // was none, or, for a record without a digest, anything but its link
    // count moved). No file there any more asks nothing: nothing is lost.
    bool ask = false;
    // The file there now, as that look saw it: what the save then expects
    // (with the digest of its bytes where they were read or nothing moved).
    platform::FileStamp now;
    // What moved, for a question's words.
    platform::FileChange change = platform::FileChange::none;
};
SinceSeen sinceSeen(const platform::FileStamp& seen, const std::string& path);

// The one check of a decided target before a save starts and after one was
// refused: whether the file at `path` is still the one `expected` records,
// by its bytes where anything moved, and if not what became of it.
enum class TargetChange { none, deleted, made, changed };
struct TargetNow {
    TargetChange change = TargetChange::none;
    // The file there now, as a look through a descriptor opened for it
    // saw it (with its digest where known): what a save that goes on
    // expects (none, or deleted: the free name).
    platform::FileStamp now;
};
TargetNow checkDecided(const platform::FileStamp& expected, const std::string& path);
bool stillAsDecided(const platform::FileStamp& expected, const std::string& path);

}  // namespace vt6::ui::zemedit::logic
