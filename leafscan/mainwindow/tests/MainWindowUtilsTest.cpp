// The main window's plain helpers: page names and their serials, folders, paper sizes, the JPEG test,
// path joining, the settings it hands on and the shortcut table.
#include "mainwindow/MainWindowUtils.h"
#include "core/ConctrlIni.h"
#include "core/ImgSize.h"
#include "core/ModelTables.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowSettings.h"
#include "platform/sys/ScopedTestHome.h"
#include "settings/ShortcutKeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A private home with an empty program config.ini and a user config.ini holding the given text,
// put behind the global g_ConfigIni. Keep it in a named variable for as long as the settings are
// read, because its folders belong to env.
struct SettingsHome {
    leafscan::testing::ScopedTestHome env;
    explicit SettingsHome(const std::string& text = {}) {
        // The trailing slash matters: file names are appended to these strings directly.
        const std::string exe = (env.root() / "program/").string();
        const std::string data = (env.root() / "data/").string();
        fs::create_directories(exe + "config");
        fs::create_directories(data);
        // Both streams are temporaries, closed at the end of their statements, so the files are
        // complete on disk before CopyConfigIni reads them.
        std::ofstream(exe + "config/config.ini") << "";
        std::ofstream(data + "config.ini") << text;
        EXPECT_EQ(g_ConfigIni.CopyConfigIni(exe, data, "config.ini"), 0);
    }
};

} // namespace

TEST(MainWindowUtils, SplitNameSerial) {
    struct Case {
        const char* path;
        const char* prefix;
        int digits;
        long long serial;
    };
    // The serial is the run of digits that ends the name without folder and extension, and digits
    // is its width: scan00042 gives 42 with width 5. Without such a run, or with a further dot in
    // the name as in img.0007, the answer is -1 with the prefix "image" and width 5. A name of
    // digits alone is no such case: its prefix is really empty.
    const Case cases[] = {
        {"/pages/scan00042.jpg", "scan", 5, 42},
        {"/pages/00042.jpg", "", 5, 42},
        {"/pages/cover.jpg", "image", 5, -1},
        {"page12", "page", 2, 12},
        {"/a/img.0007.jpg", "image", 5, -1},
        {"/a/b/left_7.jpeg", "left_", 1, 7},
        {"", "image", 5, -1},
    };
    for (const auto& c : cases) {
        // Start values no case expects, so a result left unwritten shows up, also where -1 is
        // returned.
        std::string prefix = "unchanged";
        int digits = -9;
        EXPECT_EQ(SplitNameSerial(c.path, prefix, digits), c.serial) << c.path;
        EXPECT_EQ(prefix, c.prefix) << c.path;
        EXPECT_EQ(digits, c.digits) << c.path;
    }
    EXPECT_EQ(MainWindow::GetNamePrefix("/p/scan00042.jpg"), "scan");
    EXPECT_EQ(MainWindow::GetNamePrefix("/p/00042.jpg"), "");
}

TEST(MainWindowUtils, GetFolderOfPath) {
    // Surrounding blanks are trimmed and the path is cut before its last separator, slash or
    // backslash, while the separators inside the folder stay as they are. A file directly under
    // the root gives an empty folder, just like a bare file name.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"   ", ""},
        {"  /books/one/page.jpg \t", "/books/one"},
        {"page.jpg", ""},
        {"/page.jpg", ""},
        {"C:\\scans\\a/b\\page.jpg", "C:\\scans\\a/b"},
        {"/x/y\\z/page.jpg", "/x/y\\z"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(GetFolderOfPath(path), folder) << "[" << path << "]";
}

TEST(MainWindowUtils, GetPaperSizeMM) {
    struct Case {
        bool standard;
        const char* paper;
        bool portrait;
        int width, height;
    };
    // Portrait swaps the two sides: B5 is 176 x 250 upright and 250 x 176 lying. A paper the table
    // does not know, or a size not marked standard, gives 0 x 0 rather than an error, so callers
    // have to expect zero.
    const Case cases[] = {
        {true, "B5", false, 250, 176}, {true, "B5", true, 176, 250}, {true, "A4", true, 210, 297},
        {true, "A3", false, 420, 297}, {true, "Letter", true, 0, 0}, {false, "A4", true, 0, 0},
    };
    for (const auto& c : cases) {
        const CImgSize size = GetPaperSizeMM(c.standard, c.paper, c.portrait);
        EXPECT_EQ(size.width, c.width) << c.paper;
        EXPECT_EQ(size.height, c.height) << c.paper;
    }
}

TEST(MainWindowUtils, IsJpegFileAndCombinePath) {
    // Only the last extension counts, in either case of letters. A bare "jpg" has no dot and so no
    // extension, and a dot in a folder name is not taken for one.
    const std::pair<const char*, bool> jpeg[] = {{"/a/b.JPG", true}, {"b.Jpeg", true},     {"b.jpe", false},
                                                 {"jpg", false},     {"a.jpg.png", false}, {"/a.b/c", false}};
    for (const auto& [path, is] : jpeg)
        EXPECT_EQ(IsJpegFile(path), is) << path;
    // All trailing separators of the folder, of both kinds, are replaced by a single slash.
    EXPECT_EQ(CombinePath("/pages\\/", "scan01.jpg"), "/pages/scan01.jpg");
    EXPECT_EQ(CombinePath("/pages", "scan01.jpg"), "/pages/scan01.jpg");
    EXPECT_EQ(CombinePath("/pages///", "a.jpg"), "/pages/a.jpg");
}

TEST(MainWindowUtils, PicShowTypeOutsideTheFourLayoutsIsTwo) {
    // Stored values 0 to 3 stand, and numbers outside them or an empty entry become 2. Text that
    // is no number reads as 0, which is a valid layout, so "x" gives 0 and not 2.
    const std::pair<const char*, int> cases[] = {{"", 2}, {"7", 2}, {"-1", 2}, {"0", 0}, {"3", 3}, {"x", 0}};
    for (const auto& [stored, type] : cases) {
        SettingsHome home(std::string("[SettingInfo]\nMainWindowPicShowType=") + stored + "\n");
        EXPECT_EQ(ReadPicShowType(), type) << stored;
    }
}

TEST(MainWindowSettings, ScanColourModeByName) {
    // Names are matched exactly, including case, so "Model_Gray" falls back to 1 like an unknown
    // or empty name. Mode 0 is a real answer, that of model_unchanged, and not a sign of failure.
    const std::pair<const char*, int> cases[] = {
        {"model_color", 1},   {"model_shading", 2}, {"model_seal", 3},
        {"model_gray", 4},    {"model_throld", 5},  {"model_unchanged", 0},
        {"model_picture", 8}, {"model_auto", 7},    {"", 1},
        {"Model_Gray", 1},    {"model_ancient", 1}};
    for (const auto& [name, mode] : cases)
        EXPECT_EQ(ScanColorModeOf(name), mode) << name;
}

TEST(MainWindowSettings, OutputDpiByOption) {
    struct Case {
        const char* option;
        const char* dpi;
        int series, width;
        int expected;
    };
    // Option "0" takes the typed value and holds it within 72 to 1000, with text that is no number
    // ending at 72. Option "1" gives 96 whatever was typed. Option "3" ignores the text: series 7
    // and 8 give 370, while series 2 goes by the capture width, for example 320 at 4608 and 600 at
    // 7936.
    const Case cases[] = {
        {"0", "50", 2, 4608, 72},   {"0", "5000", 2, 4608, 1000}, {"0", "x", 2, 4608, 72},
        {"0", "300", 2, 4608, 300}, {"1", "600", 2, 4608, 96},    {"3", "", 7, 5000, 370},
        {"3", "", 8, 7296, 370},    {"3", "", 2, 5000, 300},      {"3", "", 2, 7296, 560},
        {"3", "", 2, 4608, 320},    {"3", "", 2, 7936, 600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputDpiOf(c.option, c.dpi, c.series, 1, c.width), c.expected) << c.option << " " << c.dpi;
    // Any other option: the model's own dots per inch.
    EXPECT_EQ(OutputDpiOf("", "", 2, 5, 4608), GetModelDpi(2, 5));
    EXPECT_EQ(OutputDpiOf("2", "", 6, 90, 4608), GetModelDpi(6, 90));
}

TEST(MainWindowSettings, CameraModuleByCaptureWidth) {
    // Widths are matched one by one, not by range: 4896 gives 16 but the larger 5000 gives 9, as
    // does any width not listed, including 0.
    const std::pair<int, int> cases[] = {{7296, 16}, {7936, 16}, {4896, 16}, {5696, 16},
                                         {4608, 10}, {4000, 9},  {5000, 9},  {0, 9}};
    for (const auto& [width, kind] : cases)
        EXPECT_EQ(CameraModuleOf(width), kind) << width;
}

TEST(MainWindowShortcuts, WithoutFirstUseTheDefaultsAreWrittenEveryTime) {
    SettingsHome home("[Shortcut]\n9=Q\n");
    // The second round shows that writing the defaults does not itself mark the first use as over:
    // the table is built the same way again, and the saved Q for key 9 does not survive.
    for (int round = 0; round < 2; ++round) {
        BuildShortcutTable();
        ASSERT_EQ(g_vShortcutKeys.size(), 34u);
        for (int id = 1; id <= 34; ++id) {
            // Ids count from 1 and the table from 0, so entry id - 1 must hold id; the fixed
            // indexes below rely on this order.
            const ShortcutEntry& e = g_vShortcutKeys[static_cast<size_t>(id - 1)];
            EXPECT_EQ(e.id, id);
            EXPECT_EQ(e.key, DefaultShortcutTable()[static_cast<size_t>(id - 1)].key) << id;
            EXPECT_EQ(g_ConfigIni.ReadString("Shortcut", std::to_string(id), ""), e.key) << id;
            EXPECT_EQ(e.settingEdit, "shortcutEdit" + std::to_string(id));
        }
    }
    // Index 26 is the entry with id 27.
    const ShortcutEntry& save = g_vShortcutKeys[26];
    EXPECT_EQ(save.targets.size(), 5u);
    EXPECT_EQ(save.kind, 2);
    EXPECT_EQ(g_vShortcutKeys[0].targets, (std::vector<std::string>{"SinglePage"}));
}

TEST(MainWindowShortcuts, SavedKeysAreReadAsTheyStand) {
    // With FirstUse=false the stored page decides. It holds one changed key, one key emptied on
    // purpose and no line for the rest.
    SettingsHome home("[Shortcut]\nFirstUse=false\n9=Q\n23=\n");
    BuildShortcutTable();
    ASSERT_EQ(g_vShortcutKeys.size(), 34u);
    // Index 8 is id 9 and index 22 is id 23.
    EXPECT_EQ(g_vShortcutKeys[8].key, "Q");
    EXPECT_EQ(g_vShortcutKeys[22].key, "");
    // Keys never saved stay empty: nothing is written over the user's page.
    EXPECT_EQ(g_vShortcutKeys[0].key, "");
    // The fallback "none" tells a missing line from one stored empty; an empty fallback would hide
    // a key written by BuildShortcutTable.
    EXPECT_EQ(g_ConfigIni.ReadString("Shortcut", "1", "none"), "none");
}
