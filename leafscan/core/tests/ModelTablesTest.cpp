// The model tables: every table row family, the supported-level rule and the 48-megapixel settings.
#include <gtest/gtest.h>

#include "core/ImgSize.h"
#include "core/ModelTables.h"
#include "core/ProductData.h"
#include "core/SharedValues.h"

namespace {

// Keeps the process-wide values a test changes and puts them back afterwards.
class ModelTables : public ::testing::Test {
protected:
    // Replaces the process-wide product data with made-up codes, so the expected rows don't depend
    // on real ones. Their order matters: the first series 7 code leads to level 2000, the second
    // to 2200, the third to 2600 and the fourth to 2800.
    void SetUp() override {
        CProductData data;
        data.series7Codes = {"T7AAA", "T7BBB", "T7CCC", "T7DDD"};
        data.firmware48MPrefixes = {"F48M001", "F48M002", "F48M003", "F48M004",
                                    "F48M005", "F48M006", "F48M007", "F48M008"};
        CProductData::Replace(data);
        savedCode_ = g_strDeviceCode;
        savedType_ = g_nFirmVendorType;
        savedWidth_ = g_ResolutionWidth;
    }
    void TearDown() override {
        g_strDeviceCode = savedCode_;
        g_nFirmVendorType = savedType_;
        g_ResolutionWidth = savedWidth_;
    }

private:
    // Filled in SetUp before the test body runs and written back in TearDown, which gtest also
    // calls after a failed assertion.
    std::string savedCode_;
    int savedType_ = 0;
    int savedWidth_ = 0;
};

// The key is a resolution level in one table and a model number in the other.
struct SizeCase {
    int key;
    int width;
    int height;
};

// A level is roughly the pixel count divided by 10,000: 4000 x 3000 is 12,000,000 pixels, level
// 1200. Levels without a row, here 0, 1500 and -100, get the size of level 1600.
TEST_F(ModelTables, ResolutionSizeOfEveryLevel) {
    const SizeCase cases[] = {
        {100, 1160, 870},   {200, 1600, 1200},  {300, 2048, 1536},  {500, 2592, 1944},  {800, 3264, 2448},
        {1000, 3648, 2736}, {1200, 4000, 3000}, {1300, 4160, 3120}, {1400, 4320, 3240}, {1600, 4608, 3456},
        {1800, 4896, 3672}, {2000, 5248, 3936}, {2200, 5440, 4080}, {2400, 5696, 4272}, {2500, 5824, 4368},
        {2600, 5888, 4416}, {2800, 6144, 4608}, {3200, 6528, 4896}, {3800, 7168, 5376}, {4000, 7296, 5472},
        {4800, 7936, 5952}, {0, 4608, 3456},    {1500, 4608, 3456}, {-100, 4608, 3456},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetResolutionSize(c.key), CImgSize(c.width, c.height)) << "level " << c.key;
}

// Being at or below the maximum is not enough. 2600 is refused even under a maximum of 2600, and
// 1300 under 3200, while 100 passes under 4800 but not under 1000, 1300 or 2600.
TEST_F(ModelTables, SupportedLevelRule) {
    struct Case {
        int maxLevel;
        int level;
        bool supported;
    };
    const Case cases[] = {
        {2400, 2500, false}, {2500, 2400, true},  {1300, 100, false},  {2600, 100, false},
        {2600, 2600, false}, {4800, 4800, true},  {4800, 100, true},   {1400, 1400, true},
        {1400, 1600, false}, {3200, 1300, false}, {3200, 2600, false}, {1600, 1600, true},
        {2800, 2800, true},  {1000, 100, false},  {4000, 4800, false}, {3800, 3200, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsResolutionSupported(c.maxLevel, c.level), c.supported) << c.maxLevel << ", " << c.level;
}

// The level expected with the last argument false, then with it true. Where the two differ, as in
// 2400 and 3800 for 1/13, the model is one of the selectable ones.
struct ModelCase {
    int series;
    int model;
    int normal;
    int highest;
};

// The last two rows, 0/0 and 9/1, match no series and get 1400 with either flag.
TEST_F(ModelTables, ModelResolutionLevels) {
    const ModelCase cases[] = {
        {1, 2, 2000, 2000},   {1, 10, 2400, 2400}, {1, 7, 2500, 2500},   {1, 12, 2200, 2200},
        {1, 13, 2400, 3800},  {1, 1, 1800, 1800},  {2, 17, 1600, 1600},  {2, 31, 1800, 1800},
        {2, 24, 2000, 2000},  {2, 26, 2400, 2400}, {2, 27, 3200, 3200},  {2, 28, 2400, 3200},
        {2, 14, 1400, 1400},  {3, 38, 1600, 1600}, {4, 42, 1600, 1600},  {5, 57, 2000, 2000},
        {5, 66, 2400, 3800},  {5, 59, 2400, 2400}, {5, 63, 2500, 2500},  {5, 64, 2400, 2800},
        {5, 67, 2400, 4000},  {5, 43, 1800, 1800}, {6, 79, 2400, 2400},  {6, 105, 2400, 2400},
        {6, 75, 2200, 2200},  {6, 98, 2800, 2800}, {6, 106, 2600, 2600}, {6, 109, 2400, 4800},
        {6, 108, 2400, 4000}, {6, 92, 2000, 2000}, {8, 71, 1300, 1300},  {0, 0, 1400, 1400},
        {9, 1, 1400, 1400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetModelResolutionLevel(c.series, c.model, false), c.normal) << c.series << "/" << c.model;
        EXPECT_EQ(GetModelResolutionLevel(c.series, c.model, true), c.highest) << c.series << "/" << c.model;
    }
}

// The device code picks the row by its beginning: "T7AAA1" starts with the first code and gets
// level 2000. "T7AA" is too short, "t7aaa1" differs in case, and both end up with the empty code
// at level 1600. Level, DPI and capture size have to agree on the row.
TEST_F(ModelTables, Series7RowsFollowTheDeviceCode) {
    struct Case {
        const char* code;
        int level;
        int dpi;
        int width;
        int height;
    };
    const Case cases[] = {
        {"T7AAA1", 2000, 300, 5248, 3936}, {"T7BBB9", 2200, 425, 5440, 4080},
        {"T7CCC0", 2600, 460, 5888, 4416}, {"T7DDDX", 2800, 480, 6144, 4608},
        {"T7EEE1", 1600, 260, 4608, 3456}, {"T7AA", 1600, 260, 4608, 3456},
        {"t7aaa1", 1600, 260, 4608, 3456}, {"", 1600, 260, 4608, 3456},
    };
    // With family 0 the capture size follows the code; another family could override it, as the
    // last check shows.
    g_nFirmVendorType = 0;
    for (const auto& c : cases) {
        g_strDeviceCode = c.code;
        EXPECT_EQ(GetModelResolutionLevel(7, 68, false), c.level) << c.code;
        EXPECT_EQ(GetModelDpi(7, 68), c.dpi) << c.code;
        EXPECT_EQ(GetModelCaptureSize(7, 68, 1), CImgSize(c.width, c.height)) << c.code;
    }
    // Camera family 2 takes 4608 x 3456 whatever the code.
    g_nFirmVendorType = 2;
    // This code alone would mean 6144 x 4608, so the smaller size can only come from the family.
    g_strDeviceCode = "T7DDD1";
    EXPECT_EQ(GetModelCaptureSize(7, 70, 1), CImgSize(4608, 3456));
}

// The lookup goes by model number without the series. Numbers with no entry, here 0, 1 and 106,
// get 2592 x 1944.
TEST_F(ModelTables, MaxImageSizes) {
    const SizeCase cases[] = {
        {13, 7168, 5376}, {47, 7168, 5376}, {65, 7168, 5376},  {66, 7168, 5376},  {28, 6528, 4896},
        {64, 6144, 4608}, {67, 7296, 5472}, {108, 7296, 5472}, {107, 7936, 5952}, {109, 7936, 5952},
        {1, 2592, 1944},  {0, 2592, 1944},  {106, 2592, 1944},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetModelMaxImageSize(c.key), CImgSize(c.width, c.height)) << "model " << c.key;
}

TEST_F(ModelTables, ModelDpi) {
    struct Case {
        int series;
        int model;
        int dpi;
    };
    // None of these pairs is selectable, so every answer comes from a table row and not from the
    // configured width. 0/0 and 12/3 match no row and give 250.
    const Case cases[] = {
        {1, 9, 300},  {1, 3, 320},  {1, 7, 330},  {1, 12, 310},  {1, 1, 275},  {2, 36, 255},  {2, 37, 275},
        {2, 33, 300}, {2, 25, 320}, {2, 27, 380}, {2, 14, 240},  {3, 38, 255}, {4, 39, 250},  {5, 56, 300},
        {5, 58, 320}, {5, 61, 330}, {5, 43, 275}, {6, 104, 320}, {6, 98, 360}, {6, 106, 340}, {6, 74, 310},
        {6, 92, 300}, {8, 71, 340}, {0, 0, 250},  {12, 3, 250},
    };
    g_ResolutionWidth = 0;
    for (const auto& c : cases)
        EXPECT_EQ(GetModelDpi(c.series, c.model), c.dpi) << c.series << "/" << c.model;
}

// A width without a row of its own, such as 0 or 5000, takes the values of 4000: 230 DPI, with
// 214.7991 at a reference width of 4000.
TEST_F(ModelTables, SelectableModelsFollowTheConfiguredWidth) {
    struct Case {
        int width;
        int dpi;
        float realDpi;
        float refWidth;
    };
    const Case cases[] = {
        {4320, 240, 231.9831F, 4320}, {4608, 250, 241.3262F, 4608}, {4896, 275, 256.4091F, 4896},
        {5248, 300, 274.8437F, 5248}, {5440, 310, 284.8989F, 5440}, {5696, 320, 305.874F, 5696},
        {5824, 330, 312.7476F, 5824}, {6144, 340, 329.9315F, 6144}, {6528, 380, 350.5522F, 6528},
        {7168, 410, 384.9201F, 7168}, {7296, 420, 391.7936F, 7296}, {7936, 470, 426.1615F, 7936},
        {0, 230, 214.7991F, 4000},    {4000, 230, 214.7991F, 4000}, {5000, 230, 214.7991F, 4000},
    };
    for (const auto& c : cases) {
        g_ResolutionWidth = c.width;
        EXPECT_EQ(GetResolutionDpi(), c.dpi) << c.width;
        // The second overload hands back the unrounded DPI and the width it belongs to; the whole
        // number from the first is a separate table value, such as 240 beside 231.9831.
        float dpi = 0, ref = 0;
        GetResolutionDpi(dpi, ref);
        EXPECT_FLOAT_EQ(dpi, c.realDpi) << c.width;
        EXPECT_FLOAT_EQ(ref, c.refWidth) << c.width;
        // A selectable model of every series takes these values instead of its row.
        EXPECT_EQ(GetModelDpi(2, 28), c.dpi);
        EXPECT_EQ(GetModelDpi(6, 107), c.dpi);
        // The expected value repeats the scaling and the cut to a whole number. At 4320 the width
        // equals the reference, so 231.9831 becomes 231. At 5000 the reference is 4000, so
        // 214.7991 / 4000 * 5000 is about 268.5 and becomes 268.
        EXPECT_EQ(GetModelScanDpi(5, 47, c.width), static_cast<int>(c.realDpi / c.refWidth * c.width));
    }
}

// The scan DPI grows with the width and its fraction is cut off, never rounded. 6/98 gives 329 at
// 6144, so half that width comes to at least 164.5, and the expected 164 shows the cut. Width 0
// gives 0.
TEST_F(ModelTables, ScanDpiTruncatesTheScaledReference) {
    struct Case {
        int series;
        int model;
        int width;
        int dpi;
    };
    const Case cases[] = {
        {1, 2, 5248, 284},   {1, 2, 4000, 216},  {1, 11, 5696, 308}, {1, 7, 5824, 312},  {1, 12, 5440, 294},
        {1, 4, 4896, 265},   {2, 18, 4608, 249}, {2, 35, 4896, 265}, {2, 22, 5248, 284}, {2, 25, 5696, 308},
        {2, 27, 6528, 350},  {2, 14, 4320, 233}, {3, 38, 4608, 249}, {4, 39, 4608, 241}, {5, 55, 5248, 274},
        {5, 58, 5696, 305},  {5, 60, 5824, 312}, {5, 43, 4896, 256}, {6, 93, 5696, 298}, {6, 98, 6144, 329},
        {6, 106, 5888, 316}, {6, 74, 5440, 284}, {6, 92, 5248, 274}, {8, 71, 4160, 249}, {0, 0, 4608, 241},
        {1, 2, 0, 0},        {6, 98, 3072, 164},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetModelScanDpi(c.series, c.model, c.width), c.dpi)
            << c.series << "/" << c.model << " width " << c.width;
}

// The camera family can change a model's size: 1/12 has 5440 x 4080 for family 7, 5104 x 3828 for
// family 5 and 5248 x 3936 for family 0. Not every row reacts, as 1/1 keeps 4896 x 3672 with
// family 5.
TEST_F(ModelTables, CaptureSizes) {
    struct Case {
        int series;
        int model;
        int family;
        int width;
        int height;
    };
    const Case cases[] = {
        {1, 2, 0, 5248, 3936},
        {1, 2, 5, 5104, 3828},
        {1, 3, 0, 5696, 4272},
        {1, 7, 0, 5824, 4368},
        {1, 12, 7, 5440, 4080},
        {1, 12, 5, 5104, 3828},
        {1, 12, 0, 5248, 3936},
        {1, 1, 5, 4896, 3672},
        {2, 16, 5, 4608, 3456},
        {2, 19, 5, 4896, 3672},
        {2, 23, 0, 5248, 3936},
        {2, 25, 0, 5696, 4272},
        {2, 27, 0, 6528, 4896},
        {2, 27, 5, 5104, 3828},
        {2, 14, 0, 4320, 3240},
        {3, 38, 5, 4608, 3456},
        {4, 39, 0, 4608, 3456},
        {5, 45, 0, 4896, 3672},
        {5, 45, 7, 5248, 3936},
        {5, 46, 5, 5104, 3828},
        {5, 54, 15, 7424, 5568},
        {5, 58, 0, 5696, 4272},
        {5, 60, 0, 5824, 4368},
        {5, 43, 5, 4896, 3672},
        {6, 98, 0, 6144, 4608},
        {6, 98, 5, 5104, 3828},
        {6, 106, 0, 5696, 4272},
        {6, 74, 0, 5248, 3936},
        {6, 96, 0, 5696, 4272},
        {6, 96, 5, 5104, 3828},
        {6, 92, 0, 5248, 3936},
        {8, 71, 0, 4160, 3120},
        {8, 71, 2, 4608, 3456},
        {0, 0, 0, 4320, 3240},
        {9, 1, 5, 4320, 3240},
        // Selectable models take the camera family's size.
        {2, 28, 16, 7936, 5952},
        {5, 67, 15, 7424, 5568},
        {6, 109, 10, 4608, 3456},
        {1, 13, 0, 4000, 3000},
    };
    for (const auto& c : cases) {
        // The family is no argument of GetModelCaptureSize, so it has to be in the global before
        // each call.
        g_nFirmVendorType = c.family;
        EXPECT_EQ(GetModelCaptureSize(c.series, c.model, 1), CImgSize(c.width, c.height))
            << c.series << "/" << c.model << " family " << c.family;
    }
    // The flag goes on to the camera family's size.
    g_nFirmVendorType = 15;
    // 2/28 is selectable, so flag 0 reaches the family's size: family 15 gives 7936 x 5952 here
    // but 7424 x 5568 with flag 1.
    EXPECT_EQ(GetModelCaptureSize(2, 28, 0), CImgSize(7936, 5952));
    // 2/27 has a row of its own, so neither the flag nor family 15 changes its size.
    EXPECT_EQ(GetModelCaptureSize(2, 27, 0), CImgSize(6528, 4896));
}

// These models have special sizes for some families, such as 5104 x 3828 for 5/46 with family 5
// and 7424 x 5568 for 5/54 with family 15. With the families tried here they must settle on 5248 x
// 3936.
TEST_F(ModelTables, Series5SiblingsWithAnUnlistedFamilyGetAPositiveSize) {
    for (int model : {46, 54, 55, 56})
        for (int family : {0, 2, 7, 10, 16}) {
            g_nFirmVendorType = family;
            EXPECT_EQ(GetModelCaptureSize(5, model, 1), CImgSize(5248, 3936)) << model;
        }
}

// The flag matters for family 15 only in these rows; family 16 gives the same size with both
// values. Families 0 and 9 both give 4000 x 3000.
TEST_F(ModelTables, VendorCaptureSizes) {
    struct Case {
        int family;
        unsigned char flag;
        int width;
        int height;
    };
    const Case cases[] = {{16, 1, 7936, 5952}, {16, 0, 7936, 5952}, {15, 1, 7424, 5568}, {15, 0, 7936, 5952},
                          {10, 1, 4608, 3456}, {0, 1, 4000, 3000},  {9, 0, 4000, 3000}};
    for (const auto& c : cases)
        EXPECT_EQ(GetVendorCaptureSize(c.family, c.flag), CImgSize(c.width, c.height)) << c.family;
}

// Tries every series from 0 to 9 with every model from 0 to 110. Model 42 is listed under series 3
// and 4, so the series has to be part of the match.
TEST_F(ModelTables, SelectableAndAlternativeModels) {
    const std::pair<int, std::vector<int>> selectable[] = {
        {1, {13}},
        {2, {15, 24, 26, 28}},
        {3, {42}},
        {4, {42}},
        {5, {47, 52, 57, 59, 62, 63, 64, 65, 66, 67}},
        {6, {73, 75, 76, 77, 82, 85, 88, 91, 94, 101, 102, 105, 107, 108, 109}},
    };
    int count = 0;
    for (int series = 0; series <= 9; ++series)
        for (int model = 0; model <= 110; ++model)
            if (IsModelInSeries(series, model)) {
                ++count;
                bool listed = false;
                for (const auto& [s, models] : selectable)
                    listed |= s == series && std::find(models.begin(), models.end(), model) != models.end();
                EXPECT_TRUE(listed) << series << "/" << model;
            }
    // The loop shows that each hit is in the list, and the equal count of 32 shows that no listed
    // pair was missed. Both checks are needed, and a new selectable model has to be added to the
    // list and to this sum.
    EXPECT_EQ(count, 1 + 4 + 1 + 1 + 10 + 15);
    int alt = 0;
    // Each true adds 1. The two checks below fix one edge of the set, where 104 belongs and 105
    // does not.
    for (int model = 0; model <= 110; ++model)
        alt += IsAltResolutionModel(model);
    EXPECT_EQ(alt, 9);
    EXPECT_TRUE(IsAltResolutionModel(104));
    EXPECT_FALSE(IsAltResolutionModel(105));
}

// A stand-in for the settings window's paint manager: one control that can be hidden.
struct FakeControl {
    bool visible = true;
    void SetVisible(bool v) { visible = v; }
};
// Offers just what ApplyPrivacyPageRule needs from a manager: FindControl, returning a pointer to
// something with SetVisible, or null when the page isn't there.
struct FakePaintManager {
    FakeControl privacy;
    bool hasPage = true;
    FakeControl* FindControl(const std::string& name) {
        return hasPage && name == "Settings_System_Privacy" ? &privacy : nullptr;
    }
};

// The page is hidden for 6/99 and 6/72 but stays for 6/97 and 6/98. The series counts too, since
// 5/99 keeps it.
TEST_F(ModelTables, PrivacyPageRuleHidesThePageButKeepsTheNetworkChoice) {
    struct Case {
        int series;
        int model;
        bool hidden;
    };
    const Case cases[] = {{6, 97, false}, {6, 98, false}, {6, 99, true},
                          {6, 72, true},  {5, 99, false}, {0, 0, false}};
    for (const auto& c : cases) {
        // A new manager for each case, because a page hidden by one case would still be hidden in
        // the next.
        FakePaintManager pm;
        ApplyPrivacyPageRule(c.series, c.model, &pm);
        EXPECT_EQ(pm.privacy.visible, !c.hidden) << c.series << "/" << c.model;
    }
    // A window without the page and a null manager must both be tolerated; these calls pass by
    // returning.
    FakePaintManager without;
    without.hasPage = false;
    ApplyPrivacyPageRule(6, 99, &without);
    // The template argument is spelled out because no type can be deduced from nullptr.
    ApplyPrivacyPageRule<FakePaintManager>(6, 99, nullptr);
}

// What the last still command received, how often one was sent, and the answer to give back.
struct StillCall {
    int calls = 0;
    int type = -1, width = 0, height = 0;
    bool answer = true;
};
// A free function can't capture a local, so the record it fills lives outside the test.
StillCall g_still;
// Takes the place of the device command and notes its arguments. The answer comes from the record,
// so a test can act out a refusal.
bool recordStill(int type, int width, int height) {
    ++g_still.calls;
    g_still.type = type;
    g_still.width = width;
    g_still.height = height;
    return g_still.answer;
}

// Configured widths 4000 and 4608 lead to families 9 and 10. For the wider ones listed, the
// firmware decides: a known prefix means family 15 and scan width 7424, anything else family 16
// and 7936, so a configured 5248 is not the scan width. "F48M00" is shorter than a prefix and
// counts as unknown. Widths 0 and 1234 are treated like 4000. Type 1 goes with 4608 alone.
TEST_F(ModelTables, StillResolutionOf48MegapixelFamily) {
    struct Case {
        int configuredWidth;
        const char* firmware;
        int family;
        int scanWidth;
        int type;
        int width;
        int height;
    };
    const Case cases[] = {
        {4000, "F48M001x", 9, 4000, 0, 4000, 3000},   {4608, "F48M001x", 10, 4608, 1, 4608, 3456},
        {5248, "F48M003.1", 15, 7424, 0, 7424, 5568}, {5248, "OTHER01", 16, 7936, 0, 7936, 5952},
        {7936, "F48M008", 15, 7424, 0, 7424, 5568},   {4896, "F48M00", 16, 7936, 0, 7936, 5952},
        {1234, "F48M001", 9, 4000, 0, 4000, 3000},    {0, "", 9, 4000, 0, 4000, 3000},
    };
    SetStillResolutionCommand(&recordStill);
    for (const auto& c : cases) {
        g_ResolutionWidth = c.configuredWidth;
        // Resets the call counter, so the check below proves exactly one command for each case.
        g_still = {};
        // -1 is no valid result, so an output left unset would fail the comparison.
        int family = -1, scanWidth = -1;
        EXPECT_TRUE(SetStillResolution48MDevice(c.firmware, family, scanWidth));
        EXPECT_EQ(family, c.family) << c.configuredWidth << " " << c.firmware;
        EXPECT_EQ(scanWidth, c.scanWidth) << c.configuredWidth << " " << c.firmware;
        EXPECT_EQ(g_still.calls, 1);
        EXPECT_EQ(g_still.type, c.type);
        EXPECT_EQ(g_still.width, c.width);
        EXPECT_EQ(g_still.height, c.height);
    }
    // A refused command still sets family and width, and reports the failure.
    g_still = {};
    g_still.answer = false;
    g_ResolutionWidth = 4608;
    int family = 0, scanWidth = 0;
    EXPECT_FALSE(SetStillResolution48MDevice("F48M001", family, scanWidth));
    EXPECT_EQ(family, 10);
    EXPECT_EQ(scanWidth, 4608);
    // With no command installed the call has to report failure. This also takes the recorder out
    // again for tests that run later in the process.
    SetStillResolutionCommand(nullptr);
    EXPECT_FALSE(SetStillResolution48MDevice("F48M001", family, scanWidth));
}

// Checks the real configuration file against the counts the lookups rely on, four series 7 codes
// and eight firmware prefixes. The size checks are ASSERTs because the lines after them index into
// both lists.
TEST(ProductDataFile, ShippedFileHoldsEveryKey) {
    CProductData data = CProductData::ReadFile(LEAFSCAN_SOURCE_DIR "/config/productdata.ini");
    ASSERT_EQ(data.series7Codes.size(), 4U);
    ASSERT_EQ(data.firmware48MPrefixes.size(), 8U);
    // The index counts from 1, so element 2 of the list answers 3. The added letter shows that
    // only the beginning of the code has to match.
    EXPECT_EQ(data.Series7CodeIndex(data.series7Codes[2] + "X"), 3);
    EXPECT_TRUE(data.IsFirmware48M(data.firmware48MPrefixes[7] + ".5"));
    // The first six characters of a prefix are not enough for a match.
    EXPECT_FALSE(data.IsFirmware48M(data.firmware48MPrefixes[7].substr(0, 6)));
    // A file that can't be found yields empty data and no exception.
    EXPECT_TRUE(CProductData::ReadFile("no/such/productdata.ini").series7Codes.empty());
}

} // namespace
