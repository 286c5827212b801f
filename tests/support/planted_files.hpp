#pragma once
// Test-only: files that only look like the program's own, planted in a
// folder: the names of an earlier run's working copies, lock and kept list,
// a save's temporaries beside a target and the editor's, and the named
// temporaries a file system without unnamed files gets. Whatever the
// program does, it must never open through, change, move or remove one.

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vt6::test {

class PlantedFiles {
public:
    // Plants them in `folder`; `stem` is the stem of the target the save
    // temporaries look like they belong to.
    explicit PlantedFiles(const std::filesystem::path& folder, const std::string& stem = "lib") : folder_(folder) {
        const std::vector<std::string> names = {
            "zem-rivir-0000abcd.lock",
            "zem-rivir-0000abcd.kept",
            "zem-rivir-0000abcd-0123456789abcdef.zem",
            "zem-rivir-0123456789abcdefghijklmn.zem",
            "zemAb12Cd34Ef56Gh78",
            stem + "_temp0000abcd12345678.zem",
            stem + "_temp0000abcd12345678.zem.physical",
            "." + stem + ".zem.ab12cd34.tmp",
            stem + ".zem.vt6tmp",
        };
        for (size_t i = 0; i < names.size(); ++i) {
            Planted p;
            p.path = (folder / names[i]).string();
            p.bytes = fmt::Bytes(100 + i, static_cast<uint8_t>(0x30 + i));
            std::ofstream(p.path, std::ios::binary)
                .write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
            if (::lstat(p.path.c_str(), &p.before) != 0) ADD_FAILURE() << "cannot plant " << p.path;
            planted_.push_back(std::move(p));
        }
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Planted& p : planted_) out.push_back(std::filesystem::path(p.path).filename().string());
        return out;
    }

    // Every planted file is still there: the same file, its bytes, and not
    // so much as its change time moved.
    ::testing::AssertionResult intact() const {
        for (const Planted& p : planted_) {
            struct stat now {};
            if (::lstat(p.path.c_str(), &now) != 0) return ::testing::AssertionFailure() << p.path << " is gone";
            if (now.st_ino != p.before.st_ino || now.st_dev != p.before.st_dev)
                return ::testing::AssertionFailure() << p.path << " is another file now";
            if (now.st_ctim.tv_sec != p.before.st_ctim.tv_sec || now.st_ctim.tv_nsec != p.before.st_ctim.tv_nsec)
                return ::testing::AssertionFailure() << p.path << " was changed (its change time moved)";
            if (TempDir::contents(p.path) != p.bytes) return ::testing::AssertionFailure() << p.path << " changed";
        }
        return ::testing::AssertionSuccess();
    }

private:
    struct Planted {
        std::string path;
        fmt::Bytes bytes;
        struct stat before {};
    };
    std::filesystem::path folder_;
    std::vector<Planted> planted_;
};

} // namespace vt6::test
