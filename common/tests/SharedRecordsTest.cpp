// Layouts and numbers of the shared records that other deliverables exchange byte for byte.
#include <cstddef>

#include <gtest/gtest.h>

#include "common/CustomMessages.h"
#include "common/EdgeCurveBlock.h"

TEST(SharedRecords, EdgeBlockLayout) {
    EXPECT_EQ(sizeof(KP_Point2f), 8U);
    EXPECT_EQ(offsetof(KP_Point2f, y), 4U);
    EXPECT_EQ(sizeof(EdgeCurveBlock), 20328U);
    EXPECT_EQ(offsetof(EdgeCurveBlock, Cnt), 20000U);
    EXPECT_EQ(offsetof(EdgeCurveBlock, CPts), 20004U);
    EXPECT_EQ(offsetof(EdgeCurveBlock, CPCnt), 20324U);
    // Four blocks after 48 bytes of lines make the 81,360-byte record.
    EXPECT_EQ(48 + 4 * sizeof(EdgeCurveBlock), 81360U);
}

TEST(SharedRecords, MissionMessageNumbers) {
    EXPECT_EQ(WM_MISSION_PROGRESS, 1383);
    EXPECT_EQ(WM_MISSION_DONE, 1384);
}
