// The main window's naming of the next captures after a scan, and when the end of a scan shows the
// wait window.
#include "mainwindow/MainWindow.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Checks two calculations of the main window as tables of plain values, without creating a window:
// the file numbers that follow a scan, and whether its end needs the wait window.
struct NamingCase {
    const char* last;
    std::int64_t start;
    std::int64_t next, following;
    bool noSerial;
};

class NamingCases : public ::testing::TestWithParam<NamingCase> {};

TEST_P(NamingCases, NextAndFollowingFileNumbers) {
    const NamingCase& c = GetParam();
    RenameRule rule;
    rule.szPrefix = "image";
    rule.nDigits = 5;
    rule.bNumbering = 1;
    const MainWindow::ScanNaming n = MainWindow::ComputeScanNaming(rule, c.start, c.last);
    EXPECT_EQ(n.next, c.next) << c.last << " " << c.start;
    EXPECT_EQ(n.following, c.following);
    EXPECT_EQ(n.noSerial, c.noSerial);
    EXPECT_EQ(n.prefix, "image");
    EXPECT_EQ(n.digits, 5);
}

// When the last name has a serial, next is the larger of serial + 1 and the start: 9 gives 10 from
// start 1, but 50 from start 50. Following is serial + 2, 11 in both. Without a serial, next is
// the start raised to at least 1, and following is 1.
INSTANTIATE_TEST_SUITE_P(Table, NamingCases,
                         ::testing::Values(NamingCase{"/p/image00009.jpg", 1, 10, 11, false},
                                           NamingCase{"/p/image00009.jpg", 50, 50, 11, false},
                                           NamingCase{"/p/cover.jpg", 7, 7, 1, true},
                                           NamingCase{"/p/cover.jpg", 0, 1, 1, true},
                                           NamingCase{"/p/cover.jpg", -3, 1, 1, true},
                                           NamingCase{"", 1, 1, 1, true}));

TEST(ScanEndWait, ShownForAnInsertAndForMoreThan500Pages) {
    struct Case {
        int mode;
        std::size_t pages;
        bool wait;
    };
    // The limit is exclusive: 500 pages do not wait, 501 do. Mode 2 waits with only 3 pages, but
    // not with none.
    for (const Case& c : {Case{2, 3, true}, Case{0, 3, false}, Case{0, 501, true}, Case{0, 500, false},
                          Case{1, 1, false}, Case{2, 0, false}})
        EXPECT_EQ(MainWindow::ScanEndNeedsWait(c.mode, c.pages), c.wait) << c.mode << " " << c.pages;
}

} // namespace
