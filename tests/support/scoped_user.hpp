#pragma once
// Test-only: the rest of a scope as another user.

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace vt6::test {

// The rest of a scope as another user, by effective ids only so that the
// test gets root back: the whole process, the save's worker too, as a
// user's own program runs.
class ScopedUser {
public:
    ScopedUser(uid_t uid, std::vector<gid_t> groups) {
        const int n = ::getgroups(0, nullptr);
        rootGroups_.resize(static_cast<size_t>(std::max(n, 0)));
        if (n > 0) rootGroups_.resize(static_cast<size_t>(::getgroups(n, rootGroups_.data())));
        ok_ = ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(-1, groups.front(), -1) == 0 &&
              ::setresuid(-1, uid, -1) == 0;
        (void)::prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self/fd, as any user's process
    }
    ~ScopedUser() {
        (void)::setresuid(-1, 0, -1);
        (void)::setresgid(-1, 0, -1);
        (void)::setgroups(rootGroups_.size(), rootGroups_.data());
        (void)::prctl(PR_SET_DUMPABLE, 1);
    }
    ScopedUser(const ScopedUser&) = delete;
    ScopedUser& operator=(const ScopedUser&) = delete;
    bool ok() const { return ok_; }

private:
    std::vector<gid_t> rootGroups_;
    bool ok_ = false;
};

} // namespace vt6::test
