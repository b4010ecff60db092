// The product data file: the shipped placeholder reads, malformed files are refused, and the
// family table decides by firmware prefix.
#include "camera/sim/ProductData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

using camera::sim::loadProductData;

// The macro must be defined by the build as a string; wrapping it in std::string makes the + a
// concatenation.
const std::string kShipped = std::string(LEAFSCAN_SOURCE_DIR) + "/config/productdata.ini";

TEST(ProductData, ShippedFileHoldsTheWholeTable) {
    std::string error;
    const auto d = loadProductData(kShipped, &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->productIds.size(), 41u);
    ASSERT_EQ(d->families.size(), 9u);
    EXPECT_EQ(d->families[0].prefix.size(), 10u);
    EXPECT_EQ(d->families[1].prefix.size(), 10u);
    // Rows 2 to 8 have six-character prefixes that share their first two characters, unlike the
    // ten-character prefixes of rows 0 and 1.
    for (std::size_t i = 2; i < 9; ++i) {
        EXPECT_EQ(d->families[i].prefix.size(), 6u);
        EXPECT_EQ(d->families[i].prefix.substr(0, 2), d->families[2].prefix.substr(0, 2));
    }
    EXPECT_EQ(d->still48mPrefixes.size(), 8u);
    ASSERT_TRUE(d->profile(d->defaultProfile));
}

TEST(ProductData, FamilyByFirmwarePrefix) {
    const auto d = loadProductData(kShipped);
    ASSERT_TRUE(d);
    // Versions are built from the loaded prefixes, so a renamed prefix needs no edit here, but the
    // row order matters: row 3 must stay family 1 with width 4320. A version that matches nothing,
    // even an empty one, falls back to family 0 and 4608.
    const struct {
        std::string version;
        int family, width;
        bool line48m, noRequest;
    } cases[] = {
        {d->families[0].prefix + ".1", 2, 4608, false, false},
        {d->families[1].prefix + "x", 6, 5248, false, false},
        {d->families[3].prefix + ".9", 1, 4320, false, true},
        {d->families[8].prefix, 8, 5696, false, true},
        {d->still48mPrefixes[0] + ".0", camera::sim::kFamily48M, 0, true, true},
        {"unknown firmware", 0, 4608, false, false},
        {"", 0, 4608, false, false},
        {d->families[0].prefix.substr(0, 9), 0, 4608, false, false}, // a prefix must match whole
    };
    for (const auto& c : cases) {
        const auto f = d->familyOf(c.version);
        EXPECT_EQ(f.family, c.family) << c.version;
        EXPECT_EQ(f.stillWidth, c.width) << c.version;
        EXPECT_EQ(f.line48m, c.line48m) << c.version;
        EXPECT_EQ(f.readsIdWithoutRequest, c.noRequest) << c.version;
    }
}

TEST(ProductData, MalformedFilesAreRefusedWithAReason) {
    std::ifstream in(kShipped);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Replaces the first occurrence of one text in the good file, so each case has a single
    // defect. EXPECT is used because ASSERT can't return from a lambda that yields a value. If the
    // text is gone from the shipped file, the case fails here by name.
    auto edit = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"bad vendor id", edit("VendorId=fff0", "VendorId=xyz")},
        {"bad product id", edit("ProductIds=a100", "ProductIds=a1g0")},
        {"family row without width", edit("Row4=FW1432,1,4320", "Row4=FW1432,1")},
        {"identifier of 15 characters", edit("DeviceId=QSA2010000000001", "DeviceId=QSA201000000001")},
        {"default names no profile", edit("Default=line-a", "Default=nothing")},
        {"unclosed section", edit("[Firmware48M]", "[Firmware48M")},
        {"48M prefix of six characters", edit("Prefix1=FW48A01", "Prefix1=FW48A0")},
        {"line outside a section", "Key=Value\n" + good},
    };
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    char dir[] = "/tmp/productdata-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/productdata.ini";
    for (const auto& c : cases) {
        {
            // The inner scope closes and flushes the stream before the file is loaded; truncation
            // removes the previous case's text.
            std::ofstream out(path, std::ios::trunc);
            out << c.text;
        }
        // A fresh string for each case keeps an earlier reason from passing as this one's.
        std::string error;
        EXPECT_FALSE(loadProductData(path, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    std::string error;
    EXPECT_FALSE(loadProductData(std::string(dir) + "/missing.ini", &error));
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(path.c_str());
    rmdir(dir);
}

} // namespace
