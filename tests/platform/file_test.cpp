/*
 * Checks the read-only file layer. openFileUtf8 opens a path given as UTF-8 and returns a
 * descriptor, or -1 with errno set. fileSize and readAt work on that descriptor, and closeFile
 * releases it. Each fixture test works in a fresh temporary folder that make fills with files of
 * chosen bytes. The Utf8 test checks isValidUtf8 on its own.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt6::platform {
namespace {

class PlatformFile : public ::testing::Test {
protected:
    // mkdtemp rewrites the trailing XXXXXX of templ in place, so the folder name is read back from
    // templ only after the call succeeds.
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "zem_file_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The stream is closed by its destructor on return, so the file is complete before the caller
    // opens the returned path.
    std::string make(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string p = (dir / name).string();
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    std::filesystem::path dir;
};

// Byte i holds i modulo 256, so every position can be checked: counting(300) ends with byte 299
// holding 43.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

TEST_F(PlatformFile, OpensByUtf8PathReadOnlyAndCloseOnExec) {
    const std::string path = make("Kick \xC3\xA9t\xC3\xA9 \xF0\x9F\xA5\x81.zem", counting(300));
    const int fd = openFileUtf8(path);
    ASSERT_GE(fd, 0);
    // The descriptor must be read-only, in blocking mode and close-on-exec.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(fileSize(fd).has_value());
    EXPECT_EQ(*fileSize(fd), 300u);
    closeFile(fd);
}

TEST_F(PlatformFile, RefusesWhatItCannotOpenWithoutBlocking) {
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = make("good.zem", {1});
    // errno says why, whatever an earlier call left in it: callers tell a
    // file that is gone from one that cannot be read by it.
    const struct {
        const char* what;
        std::string path;
        int error;
    } cases[] = {
        {"missing", (dir / "missing.zem").string(), ENOENT},
        {"folder on the way is a file", good + "/x.zem", ENOTDIR},
        {"empty", "", ENOENT},
        {"directory", dir.string(), EISDIR},
        {"fifo, which would block a plain open", fifo, EINVAL},
        {"truncated UTF-8", (dir / "a\xC3").string(), EINVAL},
        {"overlong UTF-8", (dir / "a\xC0\xAF").string(), EINVAL},
        {"UTF-16 surrogate", (dir / "a\xED\xA0\x80").string(), EINVAL},
        {"above U+10FFFF", (dir / "a\xF4\x90\x80\x80").string(), EINVAL},
        {"embedded NUL", good + std::string(1, '\0') + "x", EINVAL},
    };
    for (const auto& c : cases) {
        // errno is preset to a value other than the expected one (EIO when ENOENT is expected,
        // ENOENT otherwise), so a match proves openFileUtf8 set it.
        errno = c.error == ENOENT ? EIO : ENOENT;
        EXPECT_EQ(openFileUtf8(c.path), -1) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
}

TEST_F(PlatformFile, ReadAtFillsOrSaysWhereTheFileEnded) {
    const std::vector<uint8_t> content = counting(1000);
    const int fd = openFileUtf8(make("data", content));
    ASSERT_GE(fd, 0);

    std::vector<uint8_t> buf(100, 0xEE);
    // 900 + 100 reaches exactly the end of the 1000-byte file, which still counts as Filled.
    ReadOutcome r = readAt(fd, buf.data(), buf.size(), 900);
    EXPECT_EQ(r.status, ReadStatus::Filled);
    EXPECT_EQ(r.bytesRead, 100u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), content.begin() + 900));

    // Only 50 bytes remain past offset 950, so the short read reports EndOfFile together with that
    // count.
    r = readAt(fd, buf.data(), buf.size(), 950);
    EXPECT_EQ(r.status, ReadStatus::EndOfFile);
    EXPECT_EQ(r.bytesRead, 50u);

    // At or past the end, up to the largest value a signed 64-bit offset holds, a read yields
    // EndOfFile and no bytes.
    for (const uint64_t offset : {uint64_t{1000}, uint64_t{1} << 62, ~uint64_t{0} >> 1}) {
        r = readAt(fd, buf.data(), buf.size(), offset);
        EXPECT_EQ(r.status, ReadStatus::EndOfFile) << offset;
        EXPECT_EQ(r.bytesRead, 0u) << offset;
    }
    // All bits set does not fit a signed 64-bit offset, and the read is reported as Error instead.
    r = readAt(fd, buf.data(), buf.size(), ~uint64_t{0});
    EXPECT_EQ(r.status, ReadStatus::Error);

    // A zero-length read is Filled even far past the end.
    r = readAt(fd, buf.data(), 0, 5000);
    EXPECT_EQ(r.status, ReadStatus::Filled);
    closeFile(fd);

    // An invalid descriptor gives Error from readAt and no size from fileSize, and closing it does
    // nothing.
    r = readAt(-1, buf.data(), buf.size(), 0);
    EXPECT_EQ(r.status, ReadStatus::Error);
    EXPECT_FALSE(fileSize(-1).has_value());
    closeFile(-1);  // harmless
}

TEST_F(PlatformFile, OpenFileLocksNobodyOut) {
    const std::string path = make("shared", counting(64));
    const int fd = openFileUtf8(path);
    ASSERT_GE(fd, 0);
    {
        // Another writer appends one byte while the descriptor is open, and fileSize then reports
        // 65.
        std::ofstream writer(path, std::ios::binary | std::ios::app);
        writer.put(static_cast<char>(0x7F));
        ASSERT_TRUE(writer.good());
    }
    EXPECT_EQ(*fileSize(fd), 65u);
    // Removing the name leaves the open file readable, with its appended byte at offset 64.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    uint8_t last = 0;
    EXPECT_EQ(readAt(fd, &last, 1, 64).status, ReadStatus::Filled);
    EXPECT_EQ(last, 0x7F);
    closeFile(fd);
}

TEST(Utf8, AcceptsWellFormedText) {
    // The empty string counts as valid.
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8("\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(isValidUtf8("\x80"));
    EXPECT_FALSE(isValidUtf8("\xE0\x80\x80"));
    EXPECT_FALSE(isValidUtf8("\xF8\x88\x80\x80\x80"));
}

} // namespace
} // namespace vt6::platform
