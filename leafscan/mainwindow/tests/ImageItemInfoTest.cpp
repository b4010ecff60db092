/*
 * Checks the page record's default values, that copies of it are complete, and how a page's
 * partner is found in the shared page list. The pairing tests put their pages into g_vstuImages
 * while holding g_ImagesLock and then call GetPairedPageIndex with an index. That call answers
 * twice, with its return value and with the partner argument, and the argument is written even
 * when the answer is false.
 */
#include "mainwindow/ImageItemInfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

ImageItemInfo Page(std::uint32_t pair, int right) {
    ImageItemInfo page;
    page.nPagePairIndex = pair;
    page.bRight = right;
    return page;
}

TEST(ImageItemInfo, DefaultRecordIsEmptyAndStandsAlone) {
    const ImageItemInfo page;
    EXPECT_TRUE(page.csSrc.empty() && page.csLines.empty() && page.csBase.empty() &&
                page.csBaseImport.empty() && page.csDst.empty() && page.csReserved.empty());
    EXPECT_STREQ(page.szName, "image");
    EXPECT_EQ(page.nColorMode, 0);
    EXPECT_EQ(page.nPagePairIndex, 0u);
    EXPECT_EQ(page.laserInfo.Lines[5].Count, 0);
    EXPECT_EQ(page.options.ColorMode, 0);
    EXPECT_EQ(page.nWidth, 0);
    for (unsigned char byte : page.segPoints) {
        EXPECT_EQ(byte, 0);
    }
    std::lock_guard lock(g_ImagesLock);
    g_vstuImages = {page};
    // The odd start value proves that the call writes the argument: a page with pair index 0 has
    // no partner, and the result is reset to 0.
    int partner = -5;
    EXPECT_FALSE(GetPairedPageIndex(0, partner));
    EXPECT_EQ(partner, 0);
}

TEST(ImageItemInfo, PairingRule) {
    struct Case {
        std::vector<ImageItemInfo> pages;
        int index;
        bool paired;
        int partner;
    };
    // The partner is the neighbour at index + 1 for a left page and index - 1 for a right one.
    // That number is reported even when it lies outside the list or belongs to another pair, so
    // -1, 2 and 1 appear beside false; callers must test the return value before using it. Pair
    // index 0 and an index outside the list give 0.
    const Case cases[] = {
        {{Page(7, 0), Page(7, 1)}, 0, true, 1},   // left page: partner follows
        {{Page(7, 0), Page(7, 1)}, 1, true, 0},   // right page: partner precedes
        {{Page(7, 1), Page(7, 0)}, 0, false, -1}, // right page at the start has none
        {{Page(7, 1), Page(7, 0)}, 1, false, 2},  // left page at the end has none
        {{Page(7, 0), Page(8, 1)}, 0, false, 1},  // different pairs are not partners
        {{Page(0, 0), Page(0, 1)}, 0, false, 0},  // pages that stand alone
        {{Page(7, 0)}, 3, false, 0},              // outside the list
    };
    for (const Case& c : cases) {
        std::lock_guard lock(g_ImagesLock);
        g_vstuImages = c.pages;
        int partner = -9;
        EXPECT_EQ(GetPairedPageIndex(c.index, partner), c.paired) << c.index;
        EXPECT_EQ(partner, c.partner) << c.index;
    }
    g_vstuImages.clear();
}

TEST(ImageItemInfo, CopiesKeepAFullName) {
    ImageItemInfo page;
    // 259 characters plus the terminator at index 259 fill 260 bytes. A copy that cut the name
    // short or lost the terminator would change the length measured below.
    std::memset(page.szName, 'n', 259);
    page.szName[259] = '\0';
    page.csDst = "/pages/image00001.jpg";
    page.nCaptureColorMode = 3;
    page.laserInfo.Lines[2].Count = 10;
    page.options.JpegQuality = 70;
    // Construction and assignment are separate functions, so both are checked.
    const ImageItemInfo copy(page);
    ImageItemInfo assigned;
    assigned = page;
    for (const ImageItemInfo* other : std::initializer_list<const ImageItemInfo*>{&copy, &assigned}) {
        EXPECT_EQ(std::strlen(other->szName), 259u);
        EXPECT_EQ(other->csDst, page.csDst);
        EXPECT_EQ(other->nCaptureColorMode, 3);
        EXPECT_EQ(other->laserInfo.Lines[2].Count, 10);
        EXPECT_EQ(other->options.JpegQuality, 70);
    }
}

} // namespace
