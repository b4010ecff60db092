// The file log: line format with a fixed clock, open modes, open failure, limits and two writers.
#include "Log.h"
#include "TestFolder.h"
#include "basekit/Basekit.h"

#include <clocale>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using basekit::test::ReadFile;
using basekit::test::TestFolder;
using basekit::test::WriteFile;

namespace {

// Checks log files byte for byte after writing them through the BSK_Log functions. The fixture
// replaces the log's clock with this fixed time, 2024-01-02 09:05:07, so whole lines can be
// compared as constants. A test creates a log in a temporary folder, prints, deletes the handle
// and then reads the file back. The clock and the locale are shared by the whole process, so
// TearDown restores both for the next test.
void FixedClock(std::tm& now) {
    now = {};
    now.tm_year = 2024 - 1900;
    now.tm_mon = 0;
    now.tm_mday = 2;
    now.tm_hour = 9;
    now.tm_min = 5;
    now.tm_sec = 7;
}

class BasekitLog : public ::testing::Test {
protected:
    void SetUp() override { basekit::SetLogClock(&FixedClock); }
    void TearDown() override {
        // A null clock brings back the real time. TearDown also runs after a failed assertion, so
        // a test that stops early leaves neither the fixed clock nor a changed locale behind.
        basekit::SetLogClock(nullptr);
        std::setlocale(LC_ALL, "C");
    }
    std::u16string PathOf(const char* name) const {
        std::string p = (folder_.path() / name).string();
        return std::u16string(p.begin(), p.end());
    }
    std::string Contents(const char* name) const { return ReadFile(folder_.path() / name); }

    TestFolder folder_;
};

} // namespace

// In these formats %s takes a UTF-16 string, and %% gives one percent sign.
TEST_F(BasekitLog, LineCarriesTheLocalTimeAndEndsWithCrLf) {
    BSK_HANDLE log = BSK_Log_Create(PathOf("a.log").c_str());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(BSK_Log_Print(log, u"%d files", 3), 0);
    EXPECT_EQ(BSK_Log_Print(log, u"%s: %.1f%%", u"done", 99.5), 0);
    // A zero character ends the message, never the line.
    EXPECT_EQ(BSK_Log_Print(log, u"cut%chere", 0), 0);
    EXPECT_EQ(BSK_Log_Delete(log), 0);
    EXPECT_EQ(Contents("a.log"), "[2024-01-02 09:05:07] 3 files\r\n[2024-01-02 09:05:07] done: 99.5%\r\n"
                                 "[2024-01-02 09:05:07] cut\r\n");
}

// The conversion follows the locale in force at each print, not the one at creation: the same
// letter becomes two UTF-8 bytes first and '?' after the switch to "C".
TEST_F(BasekitLog, LinesAreInTheLocaleCharacterSet) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    BSK_HANDLE log = BSK_Log_Create(PathOf("u.log").c_str());
    ASSERT_NE(log, nullptr);
    BSK_Log_Print(log, u"caf\u00e9 %s", u"\u20ac");
    std::setlocale(LC_ALL, "C");
    BSK_Log_Print(log, u"caf\u00e9");
    BSK_Log_Delete(log);
    EXPECT_EQ(Contents("u.log"),
              "[2024-01-02 09:05:07] caf\xC3\xA9 \xE2\x82\xAC\r\n[2024-01-02 09:05:07] caf?\r\n");
}

// Only the low byte of the overwrite argument counts. 256 is 0x100 and 0x1FF00 also ends in 00, so
// both append although they are not zero; 1 empties the file.
TEST_F(BasekitLog, CreateEmptiesAndCreateExAppendsByTheLowByte) {
    WriteFile(folder_.path() / "m.log", "old\r\n");
    struct Step {
        int overwrite;
        std::string after;
    };
    const std::string line = "[2024-01-02 09:05:07] x\r\n";
    // The steps share one file and build on each other, so their order matters: two appends, one
    // overwrite, then an append to the single line left.
    for (const Step& s : {Step{0, "old\r\n" + line}, Step{256, "old\r\n" + line + line}, Step{1, line},
                          Step{0x1FF00, line + line}}) {
        BSK_HANDLE log = BSK_Log_CreateEx(PathOf("m.log").c_str(), s.overwrite);
        ASSERT_NE(log, nullptr) << s.overwrite;
        BSK_Log_Print(log, u"x");
        BSK_Log_Delete(log);
        EXPECT_EQ(Contents("m.log"), s.after) << s.overwrite;
    }
    BSK_HANDLE first = BSK_Log_Create(PathOf("m.log").c_str());
    BSK_Log_Delete(first);
    // Creating and deleting without a print leaves an empty file, so the handle itself writes no
    // header or trailer.
    EXPECT_EQ(Contents("m.log"), "");
}

// Missing folders are not created. A null handle gives 1 and a null format 2, so a caller can tell
// the two apart.
TEST_F(BasekitLog, OpenFailureGivesNoHandle) {
    EXPECT_EQ(BSK_Log_Create(PathOf("missing/dir/x.log").c_str()), nullptr);
    EXPECT_EQ(BSK_Log_CreateEx(PathOf("missing/x.log").c_str(), 0), nullptr);
    EXPECT_EQ(BSK_Log_Create(nullptr), nullptr);
    EXPECT_EQ(BSK_Log_Create(u""), nullptr);
    EXPECT_EQ(BSK_Log_Print(nullptr, u"x"), 1);
    EXPECT_EQ(BSK_Log_Delete(nullptr), 1);
    BSK_HANDLE log = BSK_Log_Create(PathOf("n.log").c_str());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(BSK_Log_Print(log, nullptr), 2);
    BSK_Log_Delete(log);
}

// The limit is 4095 characters of message. The time prefix and the CRLF come on top, so a cut line
// still ends properly.
TEST_F(BasekitLog, LongMessagesAreWholeUpToTheLimitThenCut) {
    BSK_HANDLE log = BSK_Log_Create(PathOf("l.log").c_str());
    ASSERT_NE(log, nullptr);
    std::u16string exact(4095, u'a');
    std::u16string over(6000, u'b');
    BSK_Log_Print(log, u"%s", exact.c_str());
    BSK_Log_Print(log, u"%s", over.c_str());
    BSK_Log_Delete(log);
    const std::string prefix = "[2024-01-02 09:05:07] ";
    EXPECT_EQ(Contents("l.log"),
              prefix + std::string(4095, 'a') + "\r\n" + prefix + std::string(4095, 'b') + "\r\n");
}

TEST_F(BasekitLog, LinesOfTwoThreadsNeverMix) {
    // The real clock is used here, so the checks below look at the shape of the time prefix and
    // not at its value.
    basekit::SetLogClock(nullptr);
    BSK_HANDLE log = BSK_Log_Create(PathOf("t.log").c_str());
    ASSERT_NE(log, nullptr);
    constexpr int kLines = 400;
    const std::u16string longA(300, u'A'), longB(300, u'B');
    {
        // Both jthreads join at the end of this block, so the log is deleted only after the last
        // print has returned.
        std::jthread a([&] {
            for (int i = 0; i < kLines; ++i)
                BSK_Log_Print(log, u"first %d %s", i, longA.c_str());
        });
        std::jthread b([&] {
            for (int i = 0; i < kLines; ++i)
                BSK_Log_Print(log, u"second %d %s", i, longB.c_str());
        });
    }
    BSK_Log_Delete(log);
    std::istringstream in(Contents("t.log"));
    int first = 0, second = 0, next[2] = {0, 0};
    std::string line;
    while (std::getline(in, line)) {
        // "[YYYY-MM-DD hh:mm:ss] first|second <n> <300 letters>\r", nothing of the other thread inside.
        ASSERT_GT(line.size(), 22u);
        ASSERT_EQ(line[0], '[');
        ASSERT_EQ(line.substr(20, 2), "] ");
        std::istringstream fields(line.substr(22));
        std::string who, letters;
        int n = -1;
        // getline removed the LF but left the CR. Extraction stops at the CR as white space, so
        // letters holds just the 300 letters and a further read finds nothing.
        fields >> who >> n >> letters;
        const bool isFirst = who == "first";
        ASSERT_TRUE(isFirst || who == "second") << line.substr(0, 80);
        EXPECT_EQ(letters, std::string(300, isFirst ? 'A' : 'B'));
        EXPECT_EQ(line.back(), '\r');
        std::string extra;
        EXPECT_FALSE(fields >> extra) << extra.substr(0, 40);
        // Each thread has its own counter, which catches lost, doubled or swapped lines while
        // leaving open how the two threads interleave.
        EXPECT_EQ(n, next[isFirst ? 0 : 1]++) << "lines of one thread keep their order";
        (isFirst ? first : second)++;
    }
    EXPECT_EQ(first, kLines);
    EXPECT_EQ(second, kLines);
}
