// The record of an imported page: from its scan information (spread pages by their side, single pages by
// the settings), its kept captures, and a page without scan information.
#include "lists/ImportRecord.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/ScopedTestHome.h"
#include "scan/PageOperations.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct ImportRecord : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    fs::path folder;
    void SetUp() override {
        folder = home.root() / "book";
        fs::create_directories(folder / "cache");
        fs::create_directories(home.root() / "log");
        g_Log.Open((home.root() / "log").string() + "/");
        const auto exe = home.root() / "share/", data = home.root() / "data/";
        fs::create_directories(exe / "config");
        fs::create_directories(data);
        std::ofstream(exe / "config/config.ini") << "[ScanStyle]\nCornerWhiteByCut=1\n";
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(exe.string(), data.string(), "config.ini"), 0);
        g_nPicStorageQuality = 3;
        g_ResolutionWidth = 3000;
        g_nDeviceType = 2;
        g_StartupSettings.PageStraighten = 1;
        g_StartupSettings.MulAutoFill = 1;
        g_StartupSettings.SingleAutoFill = 0;
        g_StartupSettings.AutoRotate = 1;
    }
    void TearDown() override {
        g_Log.Close();
        g_StartupSettings.PageStraighten = 0;
        g_StartupSettings.MulAutoFill = 0;
        g_StartupSettings.SingleAutoFill = 0;
        g_StartupSettings.AutoRotate = 0;
    }
    std::string Page(const std::string& name) {
        const std::string path = (folder / name).string();
        cv::imwrite(path, cv::Mat(90, 60, CV_8UC3, cv::Scalar(200, 200, 200)));
        return path;
    }
    std::string PageWithInfo(const std::string& name, int scanType, const std::string& side, int colour = 5,
                             const std::string& source = {}) {
        const std::string path = Page(name);
        QuomScanExifInfo info;
        info.ScanType = scanType;
        info.PageFlag_LR = side;
        info.DewrapFlag = "Edge";
        info.ColorMode = colour;
        info.PagePairIndex = 77;
        info.PageOrder = 2;
        info.SrcImgId = source;
        EXPECT_TRUE(WriteQuomScanExifInfo(path, info));
        return path;
    }
    std::string Log() const {
        std::ifstream in(g_Log.FilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace

TEST_F(ImportRecord, APageWithoutScanInformationKeepsItsOptions) {
    const std::string page = Page("image00012.jpg");
    ImageItemInfo record;
    record.options.JpegQuality = 33;
    record.options.bPFil = 7;
    record.nScanStyle = 4;
    record.nColorMode = 9;
    ASSERT_TRUE(CreateImportImageCells(page, "/import/1", folder.string(), record));
    EXPECT_NE(Log().find("ReadQuomScanExifInfo Failed"), std::string::npos);
    EXPECT_EQ(record.csDst, page);
    EXPECT_EQ(record.csBaseImport, "/import/1/image00012.jpg");
    EXPECT_STREQ(record.szName, "image");
    EXPECT_EQ(record.nWidth, 60);
    EXPECT_EQ(record.nHeight, 90);
    EXPECT_EQ(record.nSeamPos, 0);
    EXPECT_EQ(record.nColorMode, 0);
    EXPECT_EQ(record.nCaptureColorMode, 0);
    // What the block would have set stays as it was.
    EXPECT_EQ(record.options.JpegQuality, 33);
    EXPECT_EQ(record.options.bPFil, 7);
    EXPECT_EQ(record.nScanStyle, 4);
}

TEST_F(ImportRecord, SpreadPagesBySide) {
    struct Case {
        const char* side;
        int outer, half, right;
    };
    const Case cases[] = {{"OR", 2, 0, 1}, {"OL", 1, 0, 0}, {"HL", 0, 1, 0}, {"HR", 0, 1, 1}, {"L", 0, 0, 0}};
    for (const Case& c : cases) {
        const std::string page = PageWithInfo("spread.jpg", 1, c.side);
        ImageItemInfo record;
        ASSERT_TRUE(CreateImportImageCells(page, "/import/2", folder.string(), record));
        EXPECT_EQ(record.nScanStyle, 1) << c.side;
        EXPECT_EQ(record.nOneSidePage, c.outer) << c.side;
        EXPECT_EQ(record.bHalfPage, c.half) << c.side;
        EXPECT_EQ(record.options.bHalfPage, c.half) << c.side;
        EXPECT_EQ(record.bRight, c.right) << c.side;
        EXPECT_EQ(record.nPagePairIndex, 77u) << c.side;
        EXPECT_EQ(record.nPageOrder, 2) << c.side;
        EXPECT_EQ(record.bEdgeDewarp, 1) << c.side;
        EXPECT_EQ(record.nColorMode, 5) << c.side;
        EXPECT_EQ(record.nCaptureColorMode, 5) << c.side;
        // The pipeline's options of a spread from the settings.
        EXPECT_EQ(record.options.JpegQuality, 90);
        EXPECT_EQ(record.options.ResolW, 3000);
        EXPECT_EQ(record.options.DevType, 2);
        EXPECT_EQ(record.options.bDeskew, 1);
        EXPECT_EQ(record.options.bPFil, 1);
        EXPECT_EQ(record.options.ColorVariant, g_bWhitePageVariant.load() != 0 ? 2 : 1);
    }
}

TEST_F(ImportRecord, SinglePagesFollowTheSettings) {
    const std::string page = PageWithInfo("single.jpg", 2, "F", 0);
    ImageItemInfo record;
    record.nPagePairIndex = 5;
    record.bRight = 1;
    ASSERT_TRUE(CreateImportImageCells(page, "/import/3", folder.string(), record));
    EXPECT_EQ(record.nScanStyle, 2);
    EXPECT_EQ(record.options.bCWBC, 1) << "read from the settings file";
    EXPECT_EQ(record.options.bRBO, 1);
    EXPECT_EQ(record.options.bPFil, 0);
    EXPECT_EQ(record.nPagePairIndex, 0u);
    EXPECT_EQ(record.bRight, 0);
    EXPECT_EQ(record.nColorMode, 0);
}

TEST_F(ImportRecord, KeptCapturesAreTakenWhenTheyExist) {
    std::ofstream(folder / "cache" / "T42_src.jpg") << "capture";
    const std::string page = PageWithInfo("image00003.jpg", 2, "F", 1, "T42");
    ImageItemInfo record;
    record.csLines = "earlier";
    ASSERT_TRUE(CreateImportImageCells(page, "/import/4", folder.string(), record));
    EXPECT_EQ(record.csSrc, (folder / "cache" / "T42_src.jpg").string());
    EXPECT_EQ(record.csLines, "earlier") << "a missing line picture changes nothing";
}
