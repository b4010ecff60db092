// The main window's page edit tools on real pages of the file list: the rotate pane, quarter turns
// and flips, save in place (the scan information kept, the thumbnail rebuilt), cancel, and a save that
// fails without losing the page or the edit.
#include "MainWindowTestSupport.h"
#include "common/CustomMessages.h"
#include "core/ScanInfoExif.h"
#include "ui/Option.h"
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

namespace {
class PendingEdits : public PageEditTools {};
} // namespace

TEST_F(PendingEdits, TheQuestionSavesOrDropsTheEditBeforeAnotherPageIsShown) {
    struct Case {
        const char* tool;     // the edit made, or null for none
        unsigned answer;      // the question's answer
        int asked;            // questions shown
        bool fileChanged;     // the page's file was rewritten
        const char* closeLog; // the pane closed on dropping the edit
    };
    const Case cases[] = {
        {nullptr, kMsgResultOk, 0, false, nullptr},
        {"t2_R", kMsgResultOk, 1, true, nullptr},
        {"t2_TB", kMsgResultCancel, 1, false, nullptr},
    };
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->m_pImageCtrl;
    for (const auto& c : cases) {
        // Back to the second page, unedited.
        window->SelectTreeNode(1, window->m_nCurIndex, window->m_pListPic);
        ASSERT_TRUE(view.WaitForImage());
        const std::string before = ReadBytes(pages[1]);
        boxes.clear();
        answers = {c.answer};
        if (c.tool != nullptr)
            Click(c.tool);
        // Another entry of the list is chosen.
        window->GetPaintManagerUI().SendNotify(window->m_pListPic, ui::DUI_MSGTYPE_ITEMSELECT, 0, 0);
        uit::RunUntilIdle();
        ASSERT_EQ(static_cast<int>(boxes.size()), c.asked) << (c.tool ? c.tool : "none");
        if (c.asked != 0) {
            EXPECT_EQ(boxes[0].text, "是否保存对当前文件的更改？");
            EXPECT_TRUE(boxes[0].cancel);
        }
        EXPECT_EQ(ReadBytes(pages[1]) != before, c.fileChanged) << (c.tool ? c.tool : "none");
        EXPECT_EQ(window->m_nCurIndex, 0);
        EXPECT_FALSE(view.m_bModified);
        EXPECT_EQ(view.GetImageFile(), pages[0]);
    }
    // The turn that was kept is in the page: 600 x 800 turned.
    EXPECT_EQ(cv::imread(pages[1]).cols, 800);
}

TEST_F(PendingEdits, DroppingACropEditClosesItsPaneAndPanningFollowsTheCurveTool) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->m_pImageCtrl;
    view.SetMode(2);
    view.m_bModified = true;
    answers = {kMsgResultCancel};
    window->ConfirmSaveChanges();
    EXPECT_EQ(Count("]DUI_MSGTYPE_CLICK, Sender = CutCancelBtn"), 1);
    EXPECT_FALSE(view.m_bModified);
    struct Case {
        bool noise, curve, pan;
    };
    const Case cases[] = {
        {true, true, false}, {true, false, true}, {false, true, true}, {false, false, true}};
    for (const auto& c : cases) {
        for (const auto& [name, on] : {std::pair{"t2_NoiseManual", c.noise}, std::pair{"OptCurve", c.curve}})
            if (auto* option = dynamic_cast<ui::COptionUI*>(Find(name)))
                option->Selected(on, false);
        window->ConfirmSaveChanges();
        EXPECT_EQ(view.IsPanEnabled(), c.pan) << c.noise << c.curve;
    }
}

TEST_F(PageEditTools, DisplayTypesScaleThePageInThePanel) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->m_pImageCtrl;
    const ui::Rect panel = window->m_pImgPanel->GetPos();
    const int W = panel.GetWidth() - 2 * ImageControlEx::kFitMargin;
    const int H = panel.GetHeight() - 2 * ImageControlEx::kFitMargin;
    // An invalid type is 2, with only its button shown.
    window->SetPicShowType(7);
    EXPECT_EQ(window->m_nPicShowType, 2);
    for (const char* name : {"t4_121", "t4_lr", "t4_ud", "t4_screen"})
        EXPECT_EQ(Find(name)->IsVisible(), std::string(name) == "t4_ud") << name;
    enum Expect { Fit, Actual, FitWidth };
    struct Case {
        int type, w, h;
        Expect expect;
    };
    const Case cases[] = {
        {0, 3000, 2000, Actual}, {0, 200, 100, Fit},  {1, 3000, 6000, FitWidth}, {1, 3000, 400, Fit},
        {1, 200, 4000, Actual},  {2, 600, 4000, Fit}, {2, 4000, 300, Actual},    {2, 200, 100, Fit},
        {3, 4000, 3000, Fit},    {3, 200, 100, Fit},
    };
    for (const auto& c : cases) {
        const std::string path =
            (env.root() / ("type" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png")).string();
        cv::imwrite(path, cv::Mat(c.h, c.w, CV_8UC1, cv::Scalar(200)));
        ASSERT_NE(view.SetImageFile(path), 0);
        ASSERT_TRUE(view.WaitForImage());
        window->SetPicShowType(c.type);
        uit::RunUntilIdle();
        const ui::Rect r = view.CurrentImageRect();
        const double fit = std::min({1.0 * W / c.w, 1.0 * H / c.h, 1.0});
        const int expected = c.expect == Fit      ? static_cast<int>(c.w * fit + 0.5)
                             : c.expect == Actual ? c.w
                                                  : W;
        EXPECT_NEAR(r.GetWidth(), expected, 1) << c.type << " " << c.w << "x" << c.h;
        EXPECT_EQ(view.IsZoomed(), c.expect != Fit) << c.type << " " << c.w << "x" << c.h;
    }
    // A display button opens the display-option popup.
    Click("t4_ud");
    EXPECT_EQ(Count("Not in this build: t4_ud"), 0);
}

TEST_F(PageEditTools, CropPaneMarginsAndSaveKeepTheScanInformation) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->m_pImageCtrl;
    Click("t2_cut");
    EXPECT_TRUE(window->m_pPaneCut->IsVisible());
    EXPECT_EQ(window->m_nEditMode, 2);
    ASSERT_NE(view.GetRubberBand(), nullptr);
    // The pane's layout settles (the relayout timer) before the picture is clicked.
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(200));
    uit::Render(*window);
    // A click on the picture selects all of it: every margin 0.
    const ui::Rect picture = view.GetImageRect();
    uit::MouseDown(*window, picture.Center());
    uit::MouseUp(*window, picture.Center());
    uit::Render(*window);
    uit::RunUntilIdle();
    EXPECT_EQ(view.GetRubberBand()->GetPos(), picture);
    // Margins typed into the fields: -30 or 30 both move the side 30 inside; a margin that would turn
    // the band inside out, or leave it thinner than 6 pixels, is refused and the old margin shown.
    struct Case {
        const char* field;
        const char* text;
        const char* shown;
        int left, right;
    };
    const int w = picture.GetWidth();
    const std::string tooMuch = std::to_string(w - 32); // leaves a band 2 pixels wide
    const Case cases[] = {{"Edit_left_left", "-30", "-30", picture.left + 30, picture.right},
                          {"Edit_left_left", "30", "-30", picture.left + 30, picture.right},
                          {"Edit_left_right", tooMuch.c_str(), "0", picture.left + 30, picture.right},
                          {"Edit_left_right", "", "0", picture.left + 30, picture.right},
                          {"Edit_left_right", "20", "-20", picture.left + 30, picture.right - 20}};
    for (const auto& c : cases) {
        ui::CControlUI* field = Find(c.field);
        field->SetText(c.text);
        window->GetPaintManagerUI().SendNotify(field, ui::DUI_MSGTYPE_KILLFOCUS);
        uit::RunUntilIdle();
        EXPECT_EQ(field->GetText(), c.shown) << c.field << " " << c.text;
        EXPECT_EQ(view.GetRubberBand()->GetPos().left, c.left) << c.text;
        EXPECT_EQ(view.GetRubberBand()->GetPos().right, c.right) << c.text;
    }
    // Cut off: the page becomes the box; its scan information stays.
    Click("Cut_Option_CutOff");
    EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "cut_type_single", 0), 1);
    const cv::Rect box = view.GetBoxInImage();
    Click("CutSaveBtn");
    ASSERT_TRUE(view.WaitForImage());
    const cv::Mat saved = cv::imread(pages[1]);
    EXPECT_EQ(saved.cols, box.width);
    EXPECT_EQ(saved.rows, box.height);
    QuomScanExifInfo after{};
    ASSERT_TRUE(ReadQuomScanExifInfo(pages[1], after));
    EXPECT_EQ(after.RealDpi, 302);
    std::lock_guard lock(g_ImagesLock);
    EXPECT_EQ(g_vstuImages[1].nWidth, box.width);
}

TEST_F(PageEditTools, BoxToolMovesAPartAndSavesIt) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->m_pImageCtrl;
    Click("t2_rect");
    EXPECT_TRUE(window->m_pPaneFrameSelect->IsVisible());
    EXPECT_EQ(view.GetMode(), 1);
    uit::Render(*window);
    const ui::Rect r = view.GetImageRect();
    const double scale = 1.0 * r.GetWidth() / 600;
    // Box the dark block (40..240, 40..200 in the page) and carry it to the right.
    auto at = [&](int x, int y) {
        return ui::Point{r.left + static_cast<int>(x * scale), r.top + static_cast<int>(y * scale)};
    };
    const ui::Point a = at(30, 30), b = at(250, 210);
    uit::MouseMove(*window, a);
    uit::MouseDown(*window, a);
    uit::MouseMove(*window, b);
    uit::MouseUp(*window, b);
    uit::Render(*window);
    ASSERT_TRUE(view.HasLiftedPart());
    const QImage shot = uit::Render(*window);
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromUtf8(out) + "/PageEditToolsBox.png");
    const ui::Point c = at(140, 120), d = at(440, 520);
    uit::MouseMove(*window, c);
    uit::MouseDown(*window, c);
    uit::MouseMove(*window, {(c.x + d.x) / 2, (c.y + d.y) / 2});
    uit::MouseMove(*window, d);
    uit::MouseUp(*window, d);
    Click("FrameSelectSaveBtn");
    ASSERT_TRUE(view.WaitForImage());
    const cv::Mat saved = cv::imread(pages[1]);
    EXPECT_GT(saved.at<cv::Vec3b>(100, 100)[0], 200); // the old place is white
    EXPECT_LT(saved.at<cv::Vec3b>(500, 440)[0], 100); // the block moved by (300, 400)
    EXPECT_FALSE(view.m_bModified);
}

TEST_F(PendingEdits, BackToViewingAsksAboutTheEditAndLeavesTheTool) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->m_pImageCtrl;
    Click("t2_Rotate");
    Click("t2_R");
    answers = {kMsgResultCancel};
    Click("t2_arrow");
    ASSERT_TRUE(view.WaitForImage());
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(window->m_nEditMode, 0);
    EXPECT_EQ(view.GetMode(), 0);
    EXPECT_FALSE(window->m_pToolTab->IsVisible());
    EXPECT_FALSE(view.m_bModified);
    EXPECT_EQ(view.GetImageWidth(), 600); // the turn was dropped, the page read again
}
