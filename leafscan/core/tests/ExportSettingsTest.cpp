// Reading the export options and two-way booleans from the settings file.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/ConctrlIni.h"
#include "core/ExportSettings.h"
#include "core/SharedValues.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;

namespace {

// A settings file of the test's own, read through the process-wide accessor.
struct ExportSettingsFixture : ::testing::Test {
    // gtest builds a new fixture object for each test, so every test starts with a home folder of
    // its own.
    leafscan::testing::ScopedTestHome env;
    std::string dataFolder;

    // Lays out a program folder with an empty config.ini and a data folder with the given text,
    // then opens the pair through g_ConfigIni. A test may call it again: the files are truncated
    // and both option sets go back to their initial values, so a second read can't pass on
    // leftovers. It returns void because ASSERT_EQ needs that.
    void write(const std::string& text) {
        const std::string exeFolder = (env.root() / "share/leafscan/").string();
        dataFolder = (env.dataHome() / "QuomInfo/").string();
        fs::create_directories(exeFolder + "config");
        fs::create_directories(dataFolder);
        std::ofstream(exeFolder + "config/config.ini") << "";
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // CopyConfigIni runs.
        std::ofstream(dataFolder + "config.ini") << text;
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(exeFolder, dataFolder, "config.ini"), 0);
        g_PdfExportOptions = {};
        g_TiffExportOptions = {};
        g_strScanPath.clear();
    }
    void TearDown() override { g_strScanPath.clear(); }
};

} // namespace

TEST_F(ExportSettingsFixture, EmptyFileGivesTheDefaults) {
    write("");
    // Set after write(), which clears it. With no stored path in the file, both formats fall back
    // to this folder.
    g_strScanPath = "/pages/sources";
    ReadExportSettings();
    const auto& p = g_PdfExportOptions;
    EXPECT_FALSE(p.Output);
    EXPECT_EQ(p.Quality, 75);
    EXPECT_EQ(p.PageStyle, "A4");
    EXPECT_EQ(p.PDFA, 0);
    EXPECT_EQ(p.SaveFolderPath, "/pages/sources");
    EXPECT_EQ(p.SaveFilePath, "");
    const auto& t = g_TiffExportOptions;
    EXPECT_FALSE(t.Output);
    EXPECT_EQ(t.Mode, 1);
    EXPECT_EQ(t.Compress, 2);
    EXPECT_EQ(t.OutputForm, 1);
    EXPECT_EQ(t.SaveFolderPath, "/pages/sources");
}

// A value outside its accepted set becomes the default and is not clamped to the nearest limit:
// PDFA 3 gives 0, Compress 5 gives 2, OutputForm 7 gives 1. Quality 80 turns into 75 as well,
// while Mode 2 stands.
TEST_F(ExportSettingsFixture, OutOfRangeValuesAreCorrected) {
    write("[SettingInfo_PDF]\nQuality=80\nPDFA=3\nPageStyle=A3\nOutput=TRUE\nAlign=yes\nIsStandard=1\n"
          "[SettingInfo_TIFF]\nCompress=5\nMode=2\nOutputForm=7\nOutput=false\n"
          "[InitStoredInformation]\nStoredInfo_SavePath_ScanPath=/stored/\n");
    ReadExportSettings();
    EXPECT_EQ(g_PdfExportOptions.Quality, 75);
    EXPECT_EQ(g_PdfExportOptions.PDFA, 0);
    EXPECT_EQ(g_PdfExportOptions.PageStyle, "A3");
    EXPECT_TRUE(g_PdfExportOptions.Output);
    EXPECT_FALSE(g_PdfExportOptions.Align);
    EXPECT_TRUE(g_PdfExportOptions.IsStandard);
    EXPECT_EQ(g_PdfExportOptions.SaveFolderPath, "/stored/");
    EXPECT_EQ(g_TiffExportOptions.Compress, 2);
    EXPECT_EQ(g_TiffExportOptions.Mode, 2);
    EXPECT_EQ(g_TiffExportOptions.OutputForm, 1);
    EXPECT_FALSE(g_TiffExportOptions.Output);
    EXPECT_EQ(g_TiffExportOptions.SaveFolderPath, "/stored/");

    // The accepted ends stay as written, Quality 100 and PDFA 2, whereas 0 is too low for Compress
    // and Mode.
    write("[SettingInfo_PDF]\nQuality=100\nPDFA=2\n[SettingInfo_TIFF]\nCompress=0\nMode=0\n");
    ReadExportSettings();
    EXPECT_EQ(g_PdfExportOptions.Quality, 100);
    EXPECT_EQ(g_PdfExportOptions.PDFA, 2);
    EXPECT_EQ(g_TiffExportOptions.Compress, 2);
    EXPECT_EQ(g_TiffExportOptions.Mode, 1);
}

// Only a missing key or an empty value yields the default. A word that is no boolean counts as
// false even when the default is true, as "yes" shows, and a number other than 0, such as 7,
// counts as true.
TEST_F(ExportSettingsFixture, BooleansInBothSpellings) {
    write("[S]\na=TRUE\nb=1\nc=yes\nd=False\ne=0\nf=7\ng=\n");
    struct Case {
        const char* key;
        bool defaultValue;
        bool value;
    };
    const Case cases[] = {{"a", false, true}, {"b", false, true},      {"c", true, false},
                          {"d", true, false}, {"e", true, false},      {"f", false, true},
                          {"g", true, true},  {"missing", true, true}, {"missing", false, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadBoolSetting("S", c.key, c.defaultValue), c.value) << c.key;
}
