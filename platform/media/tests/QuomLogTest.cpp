// The video library's log file.
#include "MediaTestSupport.h"

#include "media/QuomLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <thread>

using media::testing::TempFolder;

namespace {

// Writes lines through QuomLog and reads the file back to check their form, their length and what
// opening a path does to it. Opening empties the file, opening an empty path closes the log, and a
// closed log drops what is written. The files are read while the logs are still open, so a line
// has to be in the file when Write returns. The last test lets two logs write to one path from two
// threads.
std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MediaQuomLog, ALongMessageGivesOneLineWithinTheLimit) {
    TempFolder dir;
    QuomLog log;
    ASSERT_TRUE(log.Open(dir / "record.log"));
    log.Write("%s", std::string(2000, 'x').c_str());
    log.Write("next %d", 7);
    const std::string text = Read(dir / "record.log");
    const auto end = text.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end + 1, QuomLog::kLineBytes);
    // With the limit above, this shows that the 2000 characters were cut and not dropped; the line
    // end still has to fit.
    EXPECT_GT(end + 1, 1000u);
    EXPECT_TRUE(
        std::regex_match(text.substr(0, end), std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] x+)")));
    EXPECT_TRUE(std::regex_search(text.substr(end + 1), std::regex(R"(^\[[^\]]+\] next 7\n$)")));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "record.log").c_str(), &st), 0);
    // Only the owner may read or write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MediaQuomLog, ReopeningEmptiesTheFileAndClosedLogsDropLines) {
    TempFolder dir;
    QuomLog log;
    log.Write("before any file");
    ASSERT_TRUE(log.Open(dir / "a.log"));
    log.Write("first run");
    ASSERT_TRUE(log.Open(dir / "a.log"));
    log.Write("second run");
    const std::string text = Read(dir / "a.log");
    EXPECT_EQ(text.find("first run"), std::string::npos);
    EXPECT_NE(text.find("second run"), std::string::npos);
    // An empty path counts as success although nothing is open afterwards.
    ASSERT_TRUE(log.Open({}));
    EXPECT_FALSE(log.IsOpen());
    log.Write("dropped");
    EXPECT_EQ(Read(dir / "a.log"), text);
    EXPECT_FALSE(log.Open(dir / "no-folder" / "x.log"));
}

TEST(MediaQuomLog, TwoLogsOnOnePathBothLandInTheFile) {
    TempFolder dir;
    QuomLog recorder, view;
    ASSERT_TRUE(recorder.Open(dir / "record.log"));
    recorder.Write("recorder early");
    // The second opening empties the file but must not cut the first log off it.
    ASSERT_TRUE(view.Open(dir / "record.log"));
    std::thread a([&] {
        for (int i = 0; i < 200; ++i)
            recorder.Write("recorder %d", i);
    });
    std::thread b([&] {
        for (int i = 0; i < 200; ++i)
            view.Write("view %d", i);
    });
    a.join();
    b.join();
    const std::string text = Read(dir / "record.log");
    EXPECT_NE(text.find("recorder 199"), std::string::npos);
    EXPECT_NE(text.find("view 199"), std::string::npos);
    // Lines are whole: 400 of them, each with its time prefix.
    std::size_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[[^\]]+\] (recorder|view) \d+)"))) << line;
    // 200 from each thread. The line written before the second opening is gone; had it survived,
    // there would be 401.
    EXPECT_EQ(lines, 400u);
}

} // namespace
