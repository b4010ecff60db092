// The main window's page edit tools on real pages of the file list: the rotate pane, quarter turns
// and flips, save in place (the scan information kept, the thumbnail rebuilt), cancel, and a save that
// fails without losing the page or the edit.
#include "MainWindowTestSupport.h"
#include "common/CustomMessages.h"
#include "core/Translation.h"
#include "pagefile/ScanInfoExif.h"
#include "ui/Button.h"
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

    // Three pages (600 x 800, a dark block at the top-left, with secondBlock one more at the
    // bottom-right) with scan information, the second shown.
    void OpenWithPages(bool secondBlock = false) {
        ASSERT_TRUE(OpenWindow());
        const fs::path folder = env.root() / "pages";
        fs::create_directories(folder);
        auto lock = window->Pages().Hold();
        for (int i = 1; i <= 3; ++i) {
            const std::string path = (folder / ("image0000" + std::to_string(i) + ".jpg")).string();
            cv::Mat page(800, 600, CV_8UC3, cv::Scalar(235, 240, 245));
            cv::rectangle(page, {40, 40}, {240, 200}, cv::Scalar(40, 40, 40), cv::FILLED);
            if (secondBlock)
                cv::rectangle(page, {400, 600}, {580, 780}, cv::Scalar(40, 40, 40), cv::FILLED);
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
            window->Pages().Records().push_back(record);
            pages.push_back(path);
        }
        window->Pages().SetSelection(1);
        window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    }
    bool Shown() {
        const bool shown =
            uit::RunUntil([this] { return window->CurrentIndex() == 1 && window->PageView()->HasImage(); });
        // The list's last additions and the relayout land before the tools are used.
        uit::RunUntil([] { return false; }, std::chrono::milliseconds(300));
        return shown && window->PageView()->HasImage();
    }
    void Click(const std::string& name) {
        window->GetPaintManagerUI().SendNotify(Find(name), ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
    // The crop tool opened, with the pane's layout settled (the relayout timer) and painted.
    void OpenCropTool() {
        Click("t2_cut");
        uit::RunUntil([] { return false; }, std::chrono::milliseconds(200));
        uit::Render(*window);
    }
    // A box drawn with the mouse from a to b.
    void DrawBox(ui::Point a, ui::Point b) {
        uit::MouseMove(*window, a);
        uit::MouseDown(*window, a);
        uit::MouseMove(*window, b);
        uit::MouseUp(*window, b);
        uit::Render(*window);
    }
    // A click on the picture selects all of it; returns the picture's place in the view.
    ui::Rect SelectWholePicture() {
        const ui::Rect picture = window->PageView()->GetImageRect();
        uit::MouseDown(*window, picture.Center());
        uit::MouseUp(*window, picture.Center());
        uit::Render(*window);
        uit::RunUntilIdle();
        return picture;
    }
};

} // namespace

TEST_F(PageEditTools, RotatePaneTurnsSavesAndKeepsTheScanInformation) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->PageView();
    QuomScanExifInfo before{};
    ASSERT_TRUE(ReadQuomScanExifInfo(pages[1], before));
    Click("t2_Rotate");
    EXPECT_TRUE(window->RotatePane()->IsVisible());
    EXPECT_EQ(window->EditMode(), 3);
    EXPECT_EQ(view.GetMode(), 3);
    // The slider's arrows preview the fine rotation; the size grows to what the turn needs.
    Click("RotateSliderR");
    Click("RotateSliderR");
    EXPECT_EQ(window->RotateSlider()->GetValue(), 2);
    EXPECT_EQ(Find("rotate_angle_show")->GetText(), "2°");
    EXPECT_TRUE(view.HasPendingEdit());
    EXPECT_GT(view.GetImageWidth(), 600);
    const QImage shot = uit::Render(*window);
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromUtf8(out) + "/PageEditToolsRotate.png");
    // A quarter turn takes the previewed fine rotation into the picture (600 x 800 turned by 2 degrees
    // is 628 x 821), turns the page and resets the slider.
    Click("t2_R");
    EXPECT_EQ(window->RotateSlider()->GetValue(), 0);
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
        auto lock = window->Pages().Hold();
        EXPECT_EQ(window->Pages().Records()[1].nWidth, 821);
        EXPECT_EQ(window->Pages().Records()[1].nHeight, 628);
    }
}

TEST_F(PageEditTools, CancelRestoresThePageFromItsFile) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->PageView();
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
    ASSERT_TRUE(window->PageView()->WaitForImage());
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
    EXPECT_TRUE(window->PageView()->m_bModified);
    // The turned picture is still shown, not reloaded.
    EXPECT_EQ(window->PageView()->GetImageWidth(), 800);
    EXPECT_EQ(window->SaveFailedNotices(), 1);
    // Once saving works again the same edit is saved.
    Click("t_save");
    ASSERT_TRUE(window->PageView()->WaitForImage());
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
    ImageControlEx& view = *window->PageView();
    for (const auto& c : cases) {
        // Back to the second page, unedited.
        window->SelectTreeNode(1, window->CurrentIndex(), window->PageListView());
        ASSERT_TRUE(view.WaitForImage());
        const std::string before = ReadBytes(pages[1]);
        boxes.clear();
        answers = {c.answer};
        if (c.tool != nullptr)
            Click(c.tool);
        // Another entry of the list is chosen.
        window->GetPaintManagerUI().SendNotify(window->PageListView(), ui::DUI_MSGTYPE_ITEMSELECT, 0, 0);
        uit::RunUntilIdle();
        ASSERT_EQ(static_cast<int>(boxes.size()), c.asked) << (c.tool ? c.tool : "none");
        if (c.asked != 0) {
            EXPECT_EQ(boxes[0].text, "是否保存对当前文件的更改？");
            EXPECT_TRUE(boxes[0].cancel);
        }
        EXPECT_EQ(ReadBytes(pages[1]) != before, c.fileChanged) << (c.tool ? c.tool : "none");
        EXPECT_EQ(window->CurrentIndex(), 0);
        EXPECT_FALSE(view.m_bModified);
        EXPECT_EQ(view.GetImageFile(), pages[0]);
    }
    // The turn that was kept is in the page: 600 x 800 turned.
    EXPECT_EQ(cv::imread(pages[1]).cols, 800);
}

TEST_F(PendingEdits, DroppingACropEditClosesItsPaneAndPanningFollowsTheCurveTool) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->PageView();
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
    ImageControlEx& view = *window->PageView();
    const ui::Rect panel = window->PagePanel()->GetPos();
    const int W = panel.GetWidth() - 2 * ImageControlEx::kFitMargin;
    const int H = panel.GetHeight() - 2 * ImageControlEx::kFitMargin;
    // An invalid type is 2, with only its button shown.
    window->SetPicShowType(7);
    EXPECT_EQ(window->PicShowType(), 2);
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
    ImageControlEx& view = *window->PageView();
    Click("t2_cut");
    EXPECT_TRUE(window->CropPane()->IsVisible());
    EXPECT_EQ(window->EditMode(), 2);
    ASSERT_NE(view.GetRubberBand(), nullptr);
    // The pane's layout settles (the relayout timer) before the picture is clicked.
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(200));
    uit::Render(*window);
    // A click on the picture selects all of it: every margin 0.
    const ui::Rect picture = SelectWholePicture();
    EXPECT_EQ(view.GetRubberBand()->GetPos(), picture);
    // Margins typed into the fields are page pixels from the page's edge: 30 moves the side 30 page
    // pixels inside; a negative margin, text that is not a number, or a margin that would leave the box
    // thinner than the band's least size is refused and the box's margin shown.
    struct Case {
        const char* field;
        const char* text;
        const char* shown;
        int left, right; // the box's sides in page pixels afterwards
    };
    const std::string tooMuch = std::to_string(600 - 30 - 2); // leaves a box 2 pixels wide
    const Case cases[] = {{"Edit_left_left", "30", "30", 30, 600},
                          {"Edit_left_left", "-30", "30", 30, 600},
                          {"Edit_left_right", tooMuch.c_str(), "0", 30, 600},
                          {"Edit_left_right", "", "0", 30, 600},
                          {"Edit_left_right", "12px", "0", 30, 600},
                          {"Edit_left_right", "20", "20", 30, 580}};
    for (const auto& c : cases) {
        ui::CControlUI* field = Find(c.field);
        field->SetText(c.text);
        window->GetPaintManagerUI().SendNotify(field, ui::DUI_MSGTYPE_KILLFOCUS);
        uit::RunUntilIdle();
        EXPECT_EQ(field->GetText(), c.shown) << c.field << " " << c.text;
        const cv::Rect box = view.GetBoxInImage();
        EXPECT_EQ(box.x, c.left) << c.text;
        EXPECT_EQ(box.x + box.width, c.right) << c.text;
    }
    EXPECT_EQ(Find("Edit_left_up")->GetText(), "0");
    EXPECT_EQ(Find("Edit_left_down")->GetText(), "0");
    // Cut off: the page becomes the box; its scan information stays.
    Click("Cut_Option_CutOff");
    EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "cut_type_single", 0), 1);
    const cv::Rect box = view.GetBoxInImage();
    Click("CutSaveBtn");
    ASSERT_TRUE(view.WaitForImage());
    const cv::Mat saved = cv::imread(pages[1]);
    EXPECT_EQ(saved.cols, 550);
    EXPECT_EQ(saved.rows, 800);
    // The dark block (40..240 across) begins 30 pixels further left.
    EXPECT_GT(saved.at<cv::Vec3b>(100, 8)[0], 200);
    EXPECT_LT(saved.at<cv::Vec3b>(100, 11)[0], 100);
    QuomScanExifInfo after{};
    ASSERT_TRUE(ReadQuomScanExifInfo(pages[1], after));
    EXPECT_EQ(after.RealDpi, 302);
    auto lock = window->Pages().Hold();
    EXPECT_EQ(window->Pages().Records()[1].nWidth, box.width);
}

// The first column and row at which a row or column of the saved page turns dark (the dark blocks),
// and the last.
struct DarkSpan {
    int first = -1, last = -1;
};
DarkSpan DarkAlong(const cv::Mat& page, bool row, int at) {
    DarkSpan span;
    const int n = row ? page.cols : page.rows;
    for (int i = 0; i < n; ++i) {
        const int v = row ? page.at<cv::Vec3b>(at, i)[0] : page.at<cv::Vec3b>(i, at)[0];
        if (v < 128) {
            if (span.first < 0)
                span.first = i;
            span.last = i;
        }
    }
    return span;
}

int FieldValue(ui::CControlUI* field) {
    return std::atoi(field->GetText().c_str());
}

TEST_F(PageEditTools, ABoxDraggedAtAKnownZoomGivesTheMarginsTheSavedPageShows) {
    OpenWithPages(true);
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->PageView();
    // Whiten outside first (the page keeps its size), then cut off; each time the same box is dragged
    // at three quarters of the page's size.
    for (const char* option : {"Cut_Option_Empty", "Cut_Option_CutOff"}) {
        SCOPED_TRACE(option);
        OpenCropTool();
        // No box yet: every margin 0, none negative.
        for (const char* name : {"Edit_left_up", "Edit_left_down", "Edit_left_left", "Edit_left_right"})
            EXPECT_EQ(Find(name)->GetText(), "0") << name;
        view.ShowAtScale(0.75);
        uit::Render(*window);
        const ui::Rect r = view.GetImageRect();
        ASSERT_EQ(r.GetWidth(), 450);
        ASSERT_EQ(r.GetHeight(), 600);
        // The box starts on the whole page; its corners are dragged to page pixels (92, 120) and
        // (512, 700), whole screen pixels at this zoom.
        EXPECT_EQ(view.GetRubberBand()->GetPos(), r);
        const ui::Point from{r.left + 69, r.top + 90}, to{r.left + 384, r.top + 525};
        uit::MouseMove(*window, {r.left, r.top});
        uit::MouseDown(*window, {r.left, r.top});
        uit::MouseMove(*window, {(r.left + from.x) / 2, (r.top + from.y) / 2});
        uit::RunUntilIdle();
        for (const char* name : {"Edit_left_up", "Edit_left_down", "Edit_left_left", "Edit_left_right"})
            EXPECT_GE(FieldValue(Find(name)), 0) << name << " while the box is dragged";
        uit::MouseMove(*window, from);
        uit::MouseUp(*window, from);
        // The band's last pixel is inside it: its bottom-right corner is grabbed there.
        uit::Drag(*window, {r.right - 1, r.bottom - 1}, to);
        uit::Render(*window);
        uit::RunUntilIdle();
        const int top = FieldValue(Find("Edit_left_up")), bottom = FieldValue(Find("Edit_left_down"));
        const int left = FieldValue(Find("Edit_left_left")), right = FieldValue(Find("Edit_left_right"));
        EXPECT_EQ(top, 120);
        EXPECT_EQ(bottom, 100);
        EXPECT_EQ(left, 92);
        EXPECT_EQ(right, 88);
        // The size label gives the box in page pixels too.
        EXPECT_EQ(window->BoxSizeLabel()->GetText(), "420 x 580");
        Click(option);
        Click("CutSaveBtn");
        ASSERT_TRUE(view.WaitForImage());
        const cv::Mat saved = cv::imread(pages[1]);
        const bool cutOff = std::string(option) == "Cut_Option_CutOff";
        // Whitened, the page keeps its size and the box its place; cut off, the page is the box.
        const int x0 = cutOff ? 0 : left, y0 = cutOff ? 0 : top;
        EXPECT_EQ(saved.cols, cutOff ? 600 - left - right : 600);
        EXPECT_EQ(saved.rows, cutOff ? 800 - top - bottom : 800);
        // The box cuts through both blocks: the first one starts at the box's left and top edge, the
        // second ends at its right and bottom edge.
        EXPECT_EQ(DarkAlong(saved, true, y0 + 150 - top).first, x0) << "left";
        EXPECT_EQ(DarkAlong(saved, false, x0 + 150 - left).first, y0) << "top";
        EXPECT_EQ(DarkAlong(saved, true, y0 + 650 - top).last, x0 + 600 - left - right - 1) << "right";
        EXPECT_EQ(DarkAlong(saved, false, x0 + 450 - left).last, y0 + 800 - top - bottom - 1) << "bottom";
        Click("CutCancelBtn");
    }
}

TEST_F(PageEditTools, AListReadAgainUnderTheCropToolKeepsItsBoxAndMargins) {
    OpenWithPages(true);
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->PageView();
    OpenCropTool();
    view.ShowAtScale(0.75);
    uit::Render(*window);
    const ui::Rect r = view.GetImageRect();
    ASSERT_EQ(view.GetRubberBand()->GetPos(), r);
    uit::Drag(*window, {r.right - 1, r.bottom - 1}, {r.left + 384, r.top + 525});
    uit::RunUntilIdle();
    const ui::Rect dragged = view.GetRubberBand()->GetPos();
    const std::string right = Find("Edit_left_right")->GetText();
    ASSERT_NE(right, "0");
    // What the list does once a folder has been read again: it marks the current page once more.
    window->SendMessage(WM_SELECTED_LIST_ITEM, 0, 0);
    uit::RunUntilIdle();
    uit::Render(*window);
    EXPECT_TRUE(view.GetRubberBand()->IsVisible());
    EXPECT_EQ(view.GetRubberBand()->GetPos(), dragged);
    EXPECT_EQ(Find("Edit_left_right")->GetText(), right);
    EXPECT_TRUE(view.m_bModified) << "the crop still waits to be saved";
    Click("CutCancelBtn");
    // With no tool open the current page is shown again as before.
    window->SendMessage(WM_SELECTED_LIST_ITEM, 0, 0);
    uit::RunUntilIdle();
    EXPECT_TRUE(Shown());
}

TEST_F(PageEditTools, AListReadAgainUnderTheAdjustPaneKeepsItsStepsForTheSave) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->PageView();
    const double before = cv::mean(cv::imread(pages[1], cv::IMREAD_GRAYSCALE)(cv::Rect(40, 40, 200, 160)))[0];
    Click("t2_Parameter");
    ASSERT_TRUE(view.WaitForImage());
    for (int i = 0; i < 3; ++i)
        Click("sliderContrastR");
    ASSERT_TRUE(view.m_bModified);
    // The list marks the current page once more, as it does after a folder has been read again.
    window->SendMessage(WM_SELECTED_LIST_ITEM, 0, 0);
    uit::RunUntilIdle();
    EXPECT_TRUE(view.m_bModified) << "the contrast steps still wait to be saved";
    EXPECT_EQ(Find("sliderContrast")->GetText(), "+3");
    Click("ParameterSaveBtn");
    ASSERT_TRUE(view.WaitForImage());
    const double after = cv::mean(cv::imread(pages[1], cv::IMREAD_GRAYSCALE)(cv::Rect(40, 40, 200, 160)))[0];
    EXPECT_LT(after, before - 3) << "the saved page has the contrast the pane showed";
}

TEST_F(PageEditTools, TheCropBarAndTheAdjustPaneInBothLanguages) {
    // The crop bar with a box dragged on the page and the adjustment pane after five contrast steps;
    // with LEAFSCAN_SHOT_DIR set each is left there as a picture.
    const char* out = std::getenv("LEAFSCAN_SHOT_DIR");
    for (const char* language : {"eng", "zho"}) {
        SCOPED_TRACE(language);
        InstallTranslationMap(CLangDictionary::Instance().LoadTranslateFile(
            kStageShare + "skin/Language/translate_" + language + ".xml"));
        OpenWithPages(true);
        ASSERT_TRUE(Shown());
        ImageControlEx& view = *window->PageView();
        OpenCropTool();
        const ui::Rect r = view.GetImageRect();
        uit::Drag(*window, {r.left + 1, r.top + 1}, {r.left + r.GetWidth() / 5, r.top + r.GetHeight() / 6});
        uit::Render(*window);
        uit::RunUntilIdle();
        const cv::Rect box = view.GetBoxInImage();
        const ImageControlEx::BoxMargins m = view.GetBoxMargins();
        EXPECT_GT(m.left, 0);
        EXPECT_GT(m.top, 0);
        EXPECT_EQ(Find("Edit_left_left")->GetText(), std::to_string(box.x));
        EXPECT_EQ(Find("Edit_left_up")->GetText(), std::to_string(box.y));
        EXPECT_EQ(Find("Edit_left_right")->GetText(), "0");
        EXPECT_EQ(window->BoxSizeLabel()->GetText(),
                  std::to_string(box.width) + " x " + std::to_string(box.height));
        if (out)
            uit::Render(*window).save(QString::fromUtf8(out) + "/PageViewCrop_" + language + ".png");
        Click("CutCancelBtn");
        Click("t2_Parameter");
        for (int i = 0; i < 5; ++i)
            Click("sliderContrastR");
        EXPECT_EQ(Find("sliderContrast")->GetText(), "+5");
        if (out)
            uit::Render(*window).save(QString::fromUtf8(out) + "/PageViewAdjust_" + language + ".png");
        Click("ParameterCancelBtn");
        CloseWindow();
        pages.clear();
    }
    InstallTranslationMap(nullptr);
}

TEST_F(PageEditTools, BoxToolMovesAPartAndSavesIt) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->PageView();
    Click("t2_rect");
    EXPECT_TRUE(window->BoxPane()->IsVisible());
    EXPECT_EQ(view.GetMode(), 1);
    uit::Render(*window);
    const ui::Rect r = view.GetImageRect();
    const double scale = 1.0 * r.GetWidth() / 600;
    // Box the dark block (40..240, 40..200 in the page) and carry it to the right.
    auto at = [&](int x, int y) {
        return ui::Point{r.left + static_cast<int>(x * scale), r.top + static_cast<int>(y * scale)};
    };
    DrawBox(at(30, 30), at(250, 210));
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

TEST_F(PageEditTools, TheButtonsBesideTheBoxConfirmOrCancelIt) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->PageView();
    // Crop: a click selects the whole page and the buttons come with the box, beside its right end.
    OpenCropTool();
    SelectWholePicture();
    ASSERT_NE(window->BoxButtons(), nullptr);
    EXPECT_TRUE(window->BoxButtons()->IsVisible());
    const ui::Rect at = window->BoxButtons()->GetPos(), band = view.GetRubberBand()->GetPos();
    const ui::Rect pane = view.GetPos();
    EXPECT_EQ(at.right, std::min(band.right + 6, pane.right));
    EXPECT_TRUE(at.top >= band.bottom || at.bottom <= band.bottom) << "not over the box's bottom edge";
    EXPECT_TRUE(at.left >= pane.left && at.right <= pane.right && at.top >= pane.top &&
                at.bottom <= pane.bottom);
    ui::CControlUI* field = Find("Edit_left_left");
    field->SetText("30");
    window->GetPaintManagerUI().SendNotify(field, ui::DUI_MSGTYPE_KILLFOCUS);
    uit::RunUntilIdle();
    Click("Cut_Option_CutOff");
    Click("btn_confirm_clip");
    ASSERT_TRUE(view.WaitForImage());
    EXPECT_EQ(cv::imread(pages[1]).cols, 570);
    EXPECT_FALSE(window->BoxButtons()->IsVisible());

    // The box tool: a lifted part cancelled with the button beside it leaves the page as it was.
    const std::string before = ReadBytes(pages[1]);
    Click("t2_rect");
    uit::Render(*window);
    const ui::Rect r = view.GetImageRect();
    DrawBox({r.left + 10, r.top + 10}, {r.left + 120, r.top + 100});
    ASSERT_TRUE(view.HasLiftedPart());
    EXPECT_TRUE(window->BoxButtons()->IsVisible());
    for (const char* name : {"btn_confirm_clip", "btn_cannel_clip"}) {
        ui::CControlUI* button = Find(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->IsVisible()) << name;
        EXPECT_TRUE(window->BoxButtons()->GetPos().Contains(button->GetPos().Center())) << name;
    }
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
        uit::Render(*window).save(QString::fromUtf8(out) + "/PageEditToolsBoxButtons.png");
    Click("btn_cannel_clip");
    ASSERT_TRUE(view.WaitForImage());
    EXPECT_FALSE(view.GetRubberBand()->IsVisible());
    EXPECT_FALSE(window->BoxButtons()->IsVisible());
    EXPECT_FALSE(view.m_bModified);
    EXPECT_EQ(ReadBytes(pages[1]), before);
}

TEST_F(PendingEdits, BackToViewingAsksAboutTheEditAndLeavesTheTool) {
    OpenWithPages();
    ASSERT_TRUE(Shown());
    ImageControlEx& view = *window->PageView();
    Click("t2_Rotate");
    Click("t2_R");
    answers = {kMsgResultCancel};
    Click("t2_arrow");
    ASSERT_TRUE(view.WaitForImage());
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(window->EditMode(), 0);
    EXPECT_EQ(view.GetMode(), 0);
    EXPECT_FALSE(window->ToolTab()->IsVisible());
    EXPECT_FALSE(view.m_bModified);
    EXPECT_EQ(view.GetImageWidth(), 600); // the turn was dropped, the page read again
}
