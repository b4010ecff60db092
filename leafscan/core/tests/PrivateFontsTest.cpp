// Private fonts from the program folder: registered while the holder lives, refused when missing or
// not a font, with the start-up's message for each one that failed.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include <filesystem>
#include <fstream>

#include "UiTestHarness.h"
#include "core/PrivateFonts.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;

namespace {

// From fonts-dejavu, which the build installs.
const fs::path kFreeFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct PrivateFontsFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    fs::path exe;
    void SetUp() override {
        ui::testing::EnsureApplication();
        ASSERT_TRUE(fs::exists(kFreeFont));
        exe = env.root() / "program";
        fs::create_directories(exe / "Fonts");
    }
    fs::path Put(const std::string& name, const std::string& bytes) const {
        std::ofstream(exe / "Fonts" / name, std::ios::binary) << bytes;
        return exe / "Fonts" / name;
    }
};

} // namespace

TEST_F(PrivateFontsFixture, LoadsRealFontsOnlyAndRemovesThemAtTheEnd) {
    fs::copy_file(kFreeFont, exe / "Fonts/real.ttf");
    struct Case {
        const char* what;
        std::string path;
        bool loaded;
    };
    const Case cases[] = {
        {"a TrueType font", (exe / "Fonts/real.ttf").string(), true},
        {"a missing file", (exe / "Fonts/none.ttf").string(), false},
        {"an empty file", Put("empty.ttf", "").string(), false},
        {"text", Put("text.ttf", "this is no font at all, only some words").string(), false},
        {"a truncated font", Put("cut.ttf", std::string("\x00\x01\x00\x00\x00\x0c", 6)).string(), false},
        {"a folder", (exe / "Fonts").string(), false},
    };
    for (const Case& c : cases) {
        int id = -1;
        {
            CPrivateFonts fonts;
            EXPECT_EQ(fonts.LoadRegular(c.path), c.loaded) << c.what;
            EXPECT_EQ(fonts.LoadBold(c.path), c.loaded) << c.what;
            EXPECT_EQ(fonts.HasRegular(), c.loaded) << c.what;
            EXPECT_EQ(fonts.HasBold(), c.loaded) << c.what;
            id = fonts.RegularId();
            if (c.loaded) {
                EXPECT_EQ(fonts.RegularFamily(), "DejaVu Sans");
                EXPECT_FALSE(QFontDatabase::applicationFontFamilies(id).isEmpty());
            } else {
                EXPECT_EQ(fonts.RegularFamily(), "");
            }
        }
        if (id >= 0) {
            EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).isEmpty()) << "removed with the holder";
        }
    }
}

TEST_F(PrivateFontsFixture, StartupStepReportsEachMissingFontAndGoesOn) {
    struct Case {
        bool regular, bold;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, false}}) {
        fs::remove(exe / "Fonts/msyh.ttf");
        fs::remove(exe / "Fonts/msyhbd.ttf");
        if (c.regular)
            fs::copy_file(kFreeFont, exe / "Fonts/msyh.ttf");
        if (c.bold)
            fs::copy_file(kFreeFont, exe / "Fonts/msyhbd.ttf");
        CPrivateFonts fonts;
        ::testing::internal::CaptureStdout();
        RegisterPrivateFonts(fonts, exe.string() + "/");
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(fonts.HasRegular(), c.regular);
        EXPECT_EQ(fonts.HasBold(), c.bold);
        std::string expected;
        if (!c.regular)
            expected += "字体--msyh.ttf--加载失败！\n";
        if (!c.bold)
            expected += "字体--msyhbd.ttf--加载失败！\n";
        EXPECT_EQ(out, expected);
    }
}
