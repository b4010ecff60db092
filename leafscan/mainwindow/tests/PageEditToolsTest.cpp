// The main window's page edit tools on real pages of the file list: the rotate pane, quarter turns
// and flips, save in place (the scan information kept, the thumbnail rebuilt), cancel, and a save that
// fails without losing the page or the edit.
#include "MainWindowTestSupport.h"
#include "common/CustomMessages.h"
#include "core/ScanInfoExif.h"
#include "ui/Slider.h"
#include "view/ImageControlEx.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

using namespace mwtest;

namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PageEditTools : public MainWindowFixture {
protected:
    std::vector<std::string> pages;

    // Three pages (600 x 800, a dark block at the top-left) with scan information, the second shown.
    void OpenWithPages() {
        ASSERT_TRUE(OpenWindow());
        const fs::path folder = env.root() / "pages";
        fs::create_directories(folder);
        std::lock_guard lock(g_ImagesLock);
        for (int i = 1; i <= 3; ++i) {
            const std::string path = (folder / ("image0000" + std::to_string(i) + ".jpg")).string();
            cv::Mat page(800, 600, CV_8UC3, cv::Scalar(235, 240, 245));
            cv::rectangle(page, {40, 40}, {240, 200}, cv::Scalar(40, 40, 40), cv::FILLED);
            cv::imwrite(path, page);
            QuomScanExifInfo info{};
            info.StdDpi = 300;
            info.RealDpi = 300 + i;
            info.ScanType = 2;
            info.DewrapFlag = "Laser";
            EXPECT_TRUE(WriteQuomScanExifInfo(path, info));
            ImageItemInfo record;
            record.csDst = path;
            record.nWidth = 600;
            record.nHeight = 800;
            g_vstuImages.push_back(record);
            pages.push_back(path);
        }
        g_nCurSelIndex = 1;
        window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    }
    bool Shown() {
        const bool shown =
            uit::RunUntil([this] { return window->m_nCurIndex == 1 && window->m_pImageCtrl->HasImage(); });
        // The list's last additions and the relayout land before the tools are used.
        uit::RunUntil([] { return false; }, std::chrono::milliseconds(300));
        return shown && window->m_pImageCtrl->HasImage();
    }
    void Click(const std::string& name) {
        window->GetPaintManagerUI().SendNotify(Find(name), ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
};

} // namespace

TEST_F(PageEditTools, RotatePaneTurnsSavesAndKeepsTheScanInformation) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->m_pImageCtrl;
    QuomScanExifInfo before{};
    ASSERT_TRUE(ReadQuomScanExifInfo(pages[1], before));
    Click("t2_Rotate");
    EXPECT_TRUE(window->m_pPaneRotate->IsVisible());
    EXPECT_EQ(window->m_nEditMode, 3);
    EXPECT_EQ(view.GetMode(), 3);
    // The slider's arrows preview the fine rotation; the size grows to what the turn needs.
    Click("RotateSliderR");
    Click("RotateSliderR");
    EXPECT_EQ(window->m_pRotateSlider->GetValue(), 2);
    EXPECT_EQ(Find("rotate_angle_show")->GetText(), "2°");
    EXPECT_TRUE(view.HasPendingEdit());
    EXPECT_GT(view.GetImageWidth(), 600);
    const QImage shot = uit::Render(*window);
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromUtf8(out) + "/PageEditToolsRotate.png");
    // A quarter turn takes the previewed fine rotation into the picture (600 x 800 turned by 2 degrees
    // is 628 x 821), turns the page and resets the slider.
    Click("t2_R");
    EXPECT_EQ(window->m_pRotateSlider->GetValue(), 0);
    EXPECT_FALSE(view.HasPendingEdit());
    EXPECT_EQ(view.GetImageWidth(), 821);
    Click("RotateSaveBtn");
    ASSERT_TRUE(view.WaitForImage());
    EXPECT_FALSE(view.m_bModified);
    const cv::Mat saved = cv::imread(pages[1]);
    EXPECT_EQ(saved.cols, 821);
    EXPECT_EQ(saved.rows, 628);
    // The dark block, at the top-left before, is at the top-right after the clockwise turn.
    EXPECT_LT(saved.at<cv::Vec3b>(100, 700)[0], 100);
    QuomScanExifInfo after{};
    ASSERT_TRUE(ReadQuomScanExifInfo(pages[1], after));
    EXPECT_EQ(after.RealDpi, before.RealDpi);
    EXPECT_EQ(after.ScanType, before.ScanType);
    EXPECT_EQ(after.DewrapFlag, before.DewrapFlag);
    {
        std::lock_guard lock(g_ImagesLock);
        EXPECT_EQ(g_vstuImages[1].nWidth, 821);
        EXPECT_EQ(g_vstuImages[1].nHeight, 628);
    }
}

TEST_F(PageEditTools, CancelRestoresThePageFromItsFile) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->m_pImageCtrl;
    const std::string before = ReadBytes(pages[1]);
    struct Case {
        const char* tool;
        int width;
    };
    const Case cases[] = {{"t2_R", 800}, {"t2_L", 800}, {"t2_LR", 600}, {"t2_TB", 600}};
    for (const auto& c : cases) {
        Click("t2_Rotate");
        Click(c.tool);
        EXPECT_TRUE(view.m_bModified) << c.tool;
        EXPECT_EQ(view.GetImageWidth(), c.width) << c.tool;
        Click("RotateCancelBtn");
        ASSERT_TRUE(view.WaitForImage());
        EXPECT_FALSE(view.m_bModified) << c.tool;
        EXPECT_EQ(view.GetImageWidth(), 600) << c.tool;
        EXPECT_EQ(ReadBytes(pages[1]), before) << c.tool;
    }
}

TEST_F(PageEditTools, SaveInPlaceWritesTheFlippedPage) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    Click("t2_LR");
    Click("t_save");
    ASSERT_TRUE(window->m_pImageCtrl->WaitForImage());
    const cv::Mat saved = cv::imread(pages[1]);
    EXPECT_LT(saved.at<cv::Vec3b>(100, 450)[0], 100); // the block went to the right
    EXPECT_GT(saved.at<cv::Vec3b>(100, 150)[0], 200);
    QuomScanExifInfo after{};
    ASSERT_TRUE(ReadQuomScanExifInfo(pages[1], after));
    EXPECT_EQ(after.RealDpi, 302);
    // Copy puts the whole shown page on the clipboard.
    Click("tool_copy");
    EXPECT_EQ(Count("]DUI_MSGTYPE_CLICK, Sender = tool_copy"), 1);
    EXPECT_EQ(Count("Not in this build: tool_copy"), 0);
}

TEST_F(PageEditTools, FailedSaveKeepsPageAndEdit) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    const std::string before = ReadBytes(pages[1]);
    Click("t2_R");
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Click("t_save");
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(ReadBytes(pages[1]), before);
    EXPECT_TRUE(window->m_pImageCtrl->m_bModified);
    // The turned picture is still shown, not reloaded.
    EXPECT_EQ(window->m_pImageCtrl->GetImageWidth(), 800);
    EXPECT_EQ(window->m_nSaveFailedNotices, 1);
    // Once saving works again the same edit is saved.
    Click("t_save");
    ASSERT_TRUE(window->m_pImageCtrl->WaitForImage());
    EXPECT_EQ(cv::imread(pages[1]).cols, 800);
}
