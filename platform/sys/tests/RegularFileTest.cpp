// Files read whole: a FIFO, a device, a folder or a file past its bound is refused at once with the
// reason, and an ordinary file reads as it is.
#include "platform/sys/RegularFile.h"
#include "platform/sys/HostileFiles.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <unistd.h>

using namespace leafscan::sys;
using namespace leafscan::testing;

// Drives the whole-file readers with files made in a temporary home and compares the result, the
// output buffer and the error code. One helper opens and reads under a byte bound, one only opens,
// and one only answers whether the path is a regular file. The last test checks the memory gauge
// instead, where the order of construction, allocation and release decides the reading.
TEST(RegularFile, SpecialFilesAreRefusedWithoutBlocking) {
    ScopedTestHome home;
    for (SpecialKind kind : SpecialTable()) {
        SCOPED_TRACE(SpecialName(kind));
        const auto path = MakeSpecialFile(kind, home.root() / SpecialName(kind), kMaxTextFileBytes + 1);
        ASSERT_FALSE(path.empty());
        const auto start = std::chrono::steady_clock::now();
        // Starts non-empty so that the check after the refusal proves the reader clears its output
        // even when it fails.
        std::string text = "left over";
        FileError error = FileError::None;
        EXPECT_FALSE(ReadRegularFile(path, kMaxTextFileBytes, text, error));
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(error, kind == SpecialKind::Oversized ? FileError::TooLarge : FileError::NotRegular);
        EXPECT_STREQ(FileErrorText(error),
                     kind == SpecialKind::Oversized ? "file too large" : "not a regular file");
        FileError openError = FileError::None;
        const int fd = OpenRegularFile(path, openError);
        if (kind == SpecialKind::Oversized) {
            // Opening takes no byte bound, so the file one byte too long for the read above still
            // yields a descriptor, which the caller must close.
            EXPECT_GE(fd, 0);
            ::close(fd);
        } else {
            EXPECT_LT(fd, 0);
            EXPECT_EQ(openError, FileError::NotRegular);
        }
        EXPECT_EQ(IsRegularFile(path), kind == SpecialKind::Oversized);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(RegularFile, OrdinaryFilesReadWholeUpToTheirBound) {
    ScopedTestHome home;
    const auto path = home.root() / "settings.ini";
    std::ofstream(path) << "[General]\nName=1\n";
    std::vector<unsigned char> bytes;
    // Starts as a failure so that the check for None proves a successful read resets the code.
    FileError error = FileError::Missing;
    ASSERT_TRUE(ReadRegularFile(path, kMaxTextFileBytes, bytes, error));
    EXPECT_EQ(error, FileError::None);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[General]\nName=1\n");
    // The file holds 17 bytes, 10 in the section line and 7 in the key line, so a bound of 5
    // refuses it.
    EXPECT_FALSE(ReadRegularFile(path, 5, bytes, error));
    EXPECT_EQ(error, FileError::TooLarge);
    EXPECT_FALSE(ReadRegularFile(home.root() / "missing.ini", kMaxTextFileBytes, bytes, error));
    EXPECT_EQ(error, FileError::Missing);
    // An empty file is read as empty.
    std::ofstream(home.root() / "empty.ini");
    // The return value is what tells an empty file from a refused one, since the buffer ends up
    // empty in both cases.
    EXPECT_TRUE(ReadRegularFile(home.root() / "empty.ini", kMaxTextFileBytes, bytes, error));
    EXPECT_TRUE(bytes.empty());
}

TEST(RegularFile, ALinkToARegularFileIsFollowed) {
    ScopedTestHome home;
    std::ofstream(home.root() / "real.ini") << "x";
    std::filesystem::create_symlink(home.root() / "real.ini", home.root() / "link.ini");
    std::string text;
    FileError error = FileError::None;
    EXPECT_TRUE(ReadRegularFile(home.root() / "link.ini", kMaxTextFileBytes, text, error));
    EXPECT_EQ(text, "x");
}

// The measure the bomb tables rely on: memory touched and given back still counts as the peak.
TEST(ResidentGrowth, SeesMemoryTouchedAndGivenBack) {
    // Must exist before the block is allocated, because growth is measured from this point.
    const ResidentGrowth growth;
    {
        std::vector<unsigned char> block(std::size_t{160} << 20);
        // One write per 4096 bytes reaches all parts of the 160 MiB block in 40960 steps.
        for (std::size_t i = 0; i < block.size(); i += 4096)
            block[i] = 1;
        EXPECT_EQ(block[block.size() / 2], 1);
    }
    EXPECT_GT(growth.PeakBytes(), kBombGrowthLimit);
    // A gauge made after the release starts from a new baseline, so the earlier peak does not
    // count against it.
    const ResidentGrowth fresh;
    EXPECT_LT(fresh.PeakBytes(), kBombGrowthLimit);
}
