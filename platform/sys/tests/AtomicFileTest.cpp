// Replacing files safely: a commit that replaces, one that never does, and what an abandoned file
// leaves behind (nothing).
#include "platform/sys/AtomicFile.h"
#include "platform/sys/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using leafscan::sys::AtomicFile;
using leafscan::testing::TempDir;

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(AtomicFile& file, const char* text) {
    ASSERT_TRUE(file.IsOpen());
    std::fputs(text, file.Stream());
}

std::size_t Entries(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST(AtomicFile, CommitNoReplaceTakesTheNextFreeName) {
    TempDir dir;
    std::ofstream(dir / "a.pdf") << "old";
    std::ofstream(dir / "a_1.pdf") << "old too";
    AtomicFile file(dir / "a.pdf");
    Put(file, "new");
    ASSERT_TRUE(file.CommitNoReplace([&](int n) { return dir / ("a_" + std::to_string(n) + ".pdf"); }));
    EXPECT_EQ(file.Target(), dir / "a_2.pdf");
    EXPECT_EQ(Read(dir / "a.pdf"), "old");
    EXPECT_EQ(Read(dir / "a_1.pdf"), "old too");
    EXPECT_EQ(Read(dir / "a_2.pdf"), "new");
    EXPECT_EQ(Entries(dir.Path()), 3u);
}

TEST(AtomicFile, CommitNoReplaceWithoutAlternativesGivesUpAndCleansUp) {
    TempDir dir;
    std::ofstream(dir / "a.pdf") << "old";
    {
        AtomicFile file(dir / "a.pdf");
        Put(file, "new");
        EXPECT_FALSE(file.CommitNoReplace({}));
        EXPECT_EQ(errno, EEXIST);
        AtomicFile other(dir / "b.pdf");
        Put(other, "never committed");
    }
    EXPECT_EQ(Read(dir / "a.pdf"), "old");
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST(AtomicFile, CommitReplacesAndAFreeTargetIsTakenAsItIs) {
    TempDir dir;
    std::ofstream(dir / "a.txt") << "old";
    AtomicFile replacing(dir / "a.txt");
    Put(replacing, "new");
    ASSERT_TRUE(replacing.Commit());
    EXPECT_EQ(Read(dir / "a.txt"), "new");
    AtomicFile fresh(dir / "b.txt");
    Put(fresh, "b");
    ASSERT_TRUE(fresh.CommitNoReplace([](int) { return std::filesystem::path(); }));
    EXPECT_EQ(fresh.Target(), dir / "b.txt");
    EXPECT_FALSE(fresh.Commit()); // once only
}

} // namespace
