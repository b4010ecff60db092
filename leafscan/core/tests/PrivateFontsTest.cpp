// Private fonts from the program folder: registered while the holder lives, refused when missing or
// not a font, and the start-up's one log line when the installed fonts stand in.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UiTestHarness.h"
#include "core/DailyLog.h"
#include "core/PrivateFonts.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;

namespace {

// From fonts-dejavu, which the build installs.
const fs::path kFreeFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Loads font files from a temporary program folder and checks what CPrivateFonts reports against
// Qt's font database and the log. The fixture sets up the application object first, then the Fonts
// folder that the tests fill with copies of a real font or with broken files. One test loads
// single files through a holder and looks again after the holder is gone; the other runs the
// start-up step with each mix of present and missing fonts.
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
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is handed to a loader.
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
    // The truncated font passes its length of 6 explicitly, because a string built from the
    // literal alone would end at the leading zero byte and repeat the empty-file case.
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
            // The inner scope destroys the holder before the check below, while the id declared
            // outside it lives on.
            CPrivateFonts fonts;
            EXPECT_EQ(fonts.LoadRegular(c.path), c.loaded) << c.what;
            EXPECT_EQ(fonts.LoadBold(c.path), c.loaded) << c.what;
            EXPECT_EQ(fonts.HasRegular(), c.loaded) << c.what;
            EXPECT_EQ(fonts.HasBold(), c.loaded) << c.what;
            id = fonts.RegularId();
            if (c.loaded) {
                EXPECT_EQ(fonts.RegularFamily(), "DejaVu Sans");
                // Qt returns an empty family list for an id that is not registered, so this shows
                // the font is present now and the same call shows it gone later.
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

TEST_F(PrivateFontsFixture, StartupStepLogsOneLineForTheFallbackAndPrintsNothing) {
    struct Case {
        bool regular, bold;
        const char* logged; // the missing fonts as the line names them; null: no line
    };
    const fs::path logFolder = env.root() / "log";
    for (const Case c : {Case{true, true, nullptr}, Case{true, false, "(msyhbd.ttf)"},
                         Case{false, true, "(msyh.ttf)"}, Case{false, false, "(msyh.ttf, msyhbd.ttf)"}}) {
        // A fresh log folder each round keeps the previous round's line out of the count.
        fs::remove_all(logFolder);
        // Removing a file that is not there is no error, so the first round passes here; without
        // the removal, copy_file would throw on a font left from an earlier round.
        fs::remove(exe / "Fonts/msyh.ttf");
        fs::remove(exe / "Fonts/msyhbd.ttf");
        if (c.regular)
            fs::copy_file(kFreeFont, exe / "Fonts/msyh.ttf");
        if (c.bold)
            fs::copy_file(kFreeFont, exe / "Fonts/msyhbd.ttf");
        ASSERT_TRUE(g_Log.Open(logFolder.string() + "/"));
        CPrivateFonts fonts;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        RegisterPrivateFonts(fonts, exe.string() + "/");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // The path is fetched while the log is still open, and the log is closed before the file
        // is read back.
        const std::string logPath = g_Log.FilePath();
        g_Log.Close();
        EXPECT_EQ(fonts.HasRegular(), c.regular);
        EXPECT_EQ(fonts.HasBold(), c.bold);
        std::ifstream in(logPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find("Private fonts not loaded") != std::string::npos)
                lines.push_back(line);
        if (c.logged == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            // This must stop the test on failure, since lines[0] below does not exist when no line
            // was logged.
            ASSERT_EQ(lines.size(), 1u) << c.logged;
            EXPECT_NE(lines[0].find("-INFO:"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        }
    }
}
