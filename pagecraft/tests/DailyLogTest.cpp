// The daily log: file name, line format, folder handling, dropping after close, parallel writers.
#include "DailyLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

using pagecraft::CDailyLog;
using pagecraft::test::TempDir;

namespace {

// Checks the daily log by writing through a CDailyLog in a temporary folder, closing it and
// reading the file back as text. Lines fetches the raw lines and ParseLine splits one into kind
// and message, so a test can judge the format apart from the time. The log is closed before its
// file is read.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Splits "hh:mm:ss:mmm-KIND:message"; false when the prefix does not have that form.
bool ParseLine(const std::string& line, std::string& kind, std::string& message) {
    // A d stands for any digit and every other character for itself. After the loop i is 13, the
    // position where the kind starts.
    const char* pattern = "dd:dd:dd:ddd-";
    size_t i = 0;
    for (; pattern[i]; ++i) {
        if (i >= line.size())
            return false;
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i])
            return false;
    }
    // Only the first colon after the prefix separates, so a message such as "Info:bad" keeps its
    // own.
    const size_t colon = line.find(':', i);
    if (colon == std::string::npos)
        return false;
    kind = line.substr(i, colon - i);
    message = line.substr(colon + 1);
    return true;
}

} // namespace

TEST(PagecraftLog, FileNameIsTheLocalDateWithoutPadding) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, and to_string adds no leading zero: a tm_mon of
    // 2 is written as 3, not 03.
    const std::string expected = std::to_string(local.tm_year + 1900) + "-" +
                                 std::to_string(local.tm_mon + 1) + "-" + std::to_string(local.tm_mday) +
                                 "_Pagecraft.log";
    EXPECT_EQ(CDailyLog::TodayFileName(), expected);
}

TEST(PagecraftLog, EntriesFollowTheSharedLineFormat) {
    TempDir dir;
    CDailyLog log;
    // The trailing slash matters: the folder text is put directly before the file name.
    ASSERT_TRUE(log.Open(dir.path().string() + "/"));
    EXPECT_TRUE(log.WriteInfo("[%s--%d]started %s", "KP_AppInitialize", 42, "ok"));
    EXPECT_TRUE(log.WriteError("[%s--%d]Info:%s", "KP_Hole_Fill", 7, "bad"));
    log.Close();
    const auto lines = Lines(dir.file(CDailyLog::TodayFileName()));
    ASSERT_EQ(lines.size(), 2u);
    std::string kind, message;
    ASSERT_TRUE(ParseLine(lines[0], kind, message)) << lines[0];
    EXPECT_EQ(kind, "INFO");
    EXPECT_EQ(message, "[KP_AppInitialize--42]started ok");
    ASSERT_TRUE(ParseLine(lines[1], kind, message)) << lines[1];
    EXPECT_EQ(kind, "ERROR");
    EXPECT_EQ(message, "[KP_Hole_Fill--7]Info:bad");
}

TEST(PagecraftLog, FolderWithoutSeparatorPrefixesTheFileName) {
    TempDir dir;
    CDailyLog log;
    const std::string folder = dir.file("logs");
    ASSERT_TRUE(log.Open(folder));
    log.WriteInfo("x");
    log.Close();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The folder is created, yet the file lies beside it, with "logs" as the start of its name.
    EXPECT_EQ(Lines(dir.file("logs" + CDailyLog::TodayFileName())).size(), 1u);
}

TEST(PagecraftLog, TwoOpensAppendAndEntriesAfterCloseAreDropped) {
    TempDir dir;
    const std::string folder = dir.path().string() + "/";
    CDailyLog log;
    ASSERT_TRUE(log.Open(folder));
    log.WriteInfo("first");
    log.Close();
    // Written between Close and the next Open, so it must not turn up in the file, neither at once
    // nor after reopening.
    log.WriteInfo("dropped");
    ASSERT_TRUE(log.Open(folder));
    log.WriteInfo("second");
    log.Close();
    const auto lines = Lines(dir.file(CDailyLog::TodayFileName()));
    // Two lines out of three writes: the second Open kept the first entry and the middle one is
    // gone.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("first"), std::string::npos);
    EXPECT_NE(lines[1].find("second"), std::string::npos);
}

TEST(PagecraftLog, FolderThatCannotBeCreatedDisablesTheLog) {
    TempDir dir;
    CDailyLog log;
    // Only one level is created: a missing parent makes the folder impossible.
    EXPECT_FALSE(log.Open(dir.file("missing/logs/")));
    // After a failed Open both kinds of write report false, and the last check makes sure that the
    // missing parent was not created on the way.
    EXPECT_FALSE(log.WriteInfo("nothing"));
    EXPECT_FALSE(log.WriteError("nothing"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(PagecraftLog, OverlongMessagesAreCutAtACharacterBoundaryAndStayOneLine) {
    TempDir dir;
    CDailyLog log;
    ASSERT_TRUE(log.Open(dir.path().string() + "/"));
    // The text is 1022 + 4 = 1026 bytes. The expected result ends after the 1022 letters, so not
    // even the first byte of a two-byte character may remain.
    std::string longText(1022, 'a');
    longText += "\xC3\xA9\xC3\xA9"; // two-byte characters across the cut
    log.WriteInfo("%s", longText.c_str());
    log.WriteInfo("two\nlines");
    log.Close();
    const auto lines = Lines(dir.file(CDailyLog::TodayFileName()));
    // Also proves that the line feed in the second message did not start a third line.
    ASSERT_EQ(lines.size(), 2u);
    std::string kind, message;
    ASSERT_TRUE(ParseLine(lines[0], kind, message));
    EXPECT_EQ(message, std::string(1022, 'a')) << "the split character must be dropped whole";
    EXPECT_NE(lines[1].find("two lines"), std::string::npos);
}

TEST(PagecraftLog, ParallelWritersNeverInterleave) {
    TempDir dir;
    CDailyLog log;
    ASSERT_TRUE(log.Open(dir.path().string() + "/"));
    constexpr int kThreads = 8, kEach = 200;
    {
        // The jthread destructors join at the end of this block, so every writer has finished
        // before Close.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                // Each thread repeats a letter of its own 100 times, so a line mixed from two
                // writers would show a foreign letter or fail to parse.
                for (int i = 0; i < kEach; ++i)
                    log.WriteError("[thread--%d]entry %d %s", t, i,
                                   std::string(100, static_cast<char>('a' + t)).c_str());
            });
    }
    log.Close();
    const auto lines = Lines(dir.file(CDailyLog::TodayFileName()));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<int> perThread(kThreads, 0);
    for (const auto& line : lines) {
        std::string kind, message;
        ASSERT_TRUE(ParseLine(line, kind, message)) << line;
        ASSERT_EQ(kind, "ERROR");
        int t = -1, i = -1;
        char tail[128] = {};
        // %127s leaves room for the terminator in the 128 bytes of tail; the 100 letters fit.
        ASSERT_EQ(std::sscanf(message.c_str(), "[thread--%d]entry %d %127s", &t, &i, tail), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(std::string(tail), std::string(100, static_cast<char>('a' + t))) << line;
        // perThread holds the next number expected from each thread. With 8 * 200 = 1600 lines in
        // all, a lost, doubled or reordered entry breaks the count or this sequence.
        EXPECT_EQ(i, perThread[t]++) << "entries of one thread keep their order";
    }
}
