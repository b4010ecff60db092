// The shared records: defaults of a fresh options record and decoding of its wire bytes.
#include <common/KpProcessOptions.h>
#include <pagecraft/KpRecords.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

// Pins the default values and the byte layout of the records shared with C code. Layout is checked
// by copying raw bytes into a record or reading them at fixed offsets, and the sizes are then
// compared with those the C side reports. A moved, added or resized field breaks these tests.
TEST(PagecraftRecords, FreshOptionsHoldTheRequestBuilderDefaults) {
    const KpProcessOptions o = KpDefaultProcessOptions();
    EXPECT_EQ(o.HoleMinR, 10);
    EXPECT_EQ(o.HoleMaxR, 300);
    EXPECT_EQ(o.ColorVariant, 1);
    EXPECT_EQ(o.ColorMode, 1);
    EXPECT_EQ(o.TypeFgRm, 2);
    EXPECT_EQ(o.JpegQuality, 70);
    // Everything else is zero.
    KpProcessOptions rest = o;
    // With the six known defaults cleared, the byte comparison also covers fields not named here.
    rest.HoleMinR = rest.HoleMaxR = rest.ColorVariant = rest.ColorMode = rest.TypeFgRm = rest.JpegQuality = 0;
    const std::array<unsigned char, sizeof(KpProcessOptions)> zero{};
    EXPECT_EQ(std::memcmp(&rest, zero.data(), zero.size()), 0);
}

TEST(PagecraftRecords, OptionsDecodeFromLittleEndianWireBytes) {
    // Each field i carries 1000 + i, and field 5 a negative value, written byte by byte.
    std::array<unsigned char, 92> wire{};
    for (int i = 0; i < 23; ++i) {
        // Index 9 is ExW; -20 travels as EC FF FF FF and must keep its sign.
        const int32_t v = i == 9 ? -20 : 1000 + i;
        const auto u = static_cast<uint32_t>(v);
        for (int b = 0; b < 4; ++b)
            wire[i * 4 + b] = static_cast<unsigned char>(u >> (8 * b));
    }
    KpProcessOptions o;
    // A plain copy, so the expected values hold only on a little-endian machine.
    std::memcpy(&o, wire.data(), sizeof o);
    EXPECT_EQ(o.HoleMinR, 1000);
    EXPECT_EQ(o.ColorLevel, 1002);
    EXPECT_EQ(o.ResolW, 1004);
    EXPECT_EQ(o.ColorMode, 1005);
    EXPECT_EQ(o.JpegQuality, 1007);
    EXPECT_EQ(o.ExW, -20);
    EXPECT_EQ(o.bCWBC, 1011);
    EXPECT_EQ(o.bRBO, 1013);
    EXPECT_EQ(o.bHalfPage, 1015);
    EXPECT_EQ(o.Reserved[2], 1018);
    EXPECT_EQ(o.DevType, 1019);
    EXPECT_EQ(o.DewarpMethod, 1021);
    EXPECT_EQ(o.bDeskew, 1022);
}

TEST(PagecraftRecords, CornerAndStrokeRecordsHaveTheirFixedLayout) {
    KpMultiPageCorners pages{};
    pages.Count = 7;
    pages.Pages[19].Points[3].y = 1.5f;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&pages);
    uint32_t count = 0;
    std::memcpy(&count, bytes + 720, 4);
    EXPECT_EQ(count, 7u);
    float y = 0;
    // Page 19 starts at 19 * 36 = 684. Within it y of point 3 is at 32: 4 bytes before the points,
    // three points of 8, then x.
    std::memcpy(&y, bytes + 684 + 32, 4);
    EXPECT_EQ(y, 1.5f);
    KpPenStrokes strokes{};
    strokes.Count = 3;
    std::memcpy(&count, reinterpret_cast<const unsigned char*>(&strokes) + 81920, 4);
    EXPECT_EQ(count, 3u);
}

extern "C" int KpRecordsSizeInC(int which);

TEST(PagecraftRecords, CSeesTheSameLayout) {
    EXPECT_EQ(KpRecordsSizeInC(0), 92);
    EXPECT_EQ(KpRecordsSizeInC(1), 76);
    EXPECT_EQ(KpRecordsSizeInC(2), 36);
    // 20 pages of 36 bytes plus the 4-byte count.
    EXPECT_EQ(KpRecordsSizeInC(3), 724);
    EXPECT_EQ(KpRecordsSizeInC(4), 81924);
    EXPECT_EQ(KpRecordsSizeInC(5), 16);
}
