/*
 * Decides whether the file a save is about to replace is still what a stamp records. expectedAt
 * takes the stamp from a decided target only when it is about the same path. sinceSeen and
 * checkDecided both look through platform::checkAgainst. sinceSeen turns that look into whether to
 * ask and the words for the question; checkDecided turns it into a four-way verdict, which
 * stillAsDecided reduces to yes or no.
 */
#include "editor/logic/save_target.hpp"

#include "platform/file_content.hpp"
#include "platform/paths.hpp"

namespace vt6::ui::zemedit::logic {

std::optional<platform::FileStamp> expectedAt(const std::optional<SaveTarget>& decided, const std::string& path) {
    // Both paths are normalized first, so two spellings of one file match; a target about another
    // path leaves the save unguarded.
    if (!decided || platform::normalizePath(decided->path) != platform::normalizePath(path)) return std::nullopt;
    return decided->expected;
}

bool replacingDiscards(platform::FileChange change) noexcept {
    return change == platform::FileChange::content || change == platform::FileChange::replaced ||
           change == platform::FileChange::appeared || change == platform::FileChange::unexplained;
}

SinceSeen sinceSeen(const platform::FileStamp& seen, const std::string& path) {
    const platform::ContentCheck check = platform::checkAgainst(seen, path);
    SinceSeen since;
    since.now = check.now;
    since.change = platform::changeSince(seen, check.now);
    // A file that is gone asks nothing, and one the check finds unchanged asks nothing, whatever
    // its times say.
    since.ask = check.now.exists && !check.unchanged;
    // The words say what is known: bytes read and found other are a
    // content change, whatever times were put back; without a digest, a
    // move the times do not explain may be one.
    if (since.ask && since.change != platform::FileChange::replaced)
        since.change = check.read ? platform::FileChange::content
                                  : replacingDiscards(since.change) ? since.change
                                                                    : platform::FileChange::unexplained;
    return since;
}

TargetNow checkDecided(const platform::FileStamp& expected, const std::string& path) {
    const platform::ContentCheck check = platform::checkAgainst(expected, path);
    TargetNow target;
    target.now = check.now;
    // The order of the tests matters: unchanged wins first, then a file that appeared or vanished;
    // any other difference, including another file in its place, is changed. For example,
    // expected.exists false and now.exists true gives made.
    target.change = check.unchanged                         ? TargetChange::none
                    : expected.exists && !check.now.exists ? TargetChange::deleted
                    : !expected.exists && check.now.exists ? TargetChange::made
                                                           : TargetChange::changed;
    return target;
}

bool stillAsDecided(const platform::FileStamp& expected, const std::string& path) {
    return checkDecided(expected, path).change == TargetChange::none;
}

}  // namespace vt6::ui::zemedit::logic
