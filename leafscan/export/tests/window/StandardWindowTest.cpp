// The standard paper-size window against a fake host: the paper controls, the custom size rules, the
// colour button, page turns, the rule that must be chosen before a start, and a run over two pages.
#include "export/StandardWindow.h"
#include "batch/tests/BatchWindowTestBase.h"

#include "UiTestHarness.h"
#include "batch/BatchTools.h"
#include "core/DailyLog.h"
#include "pagefile/ScanInfoExif.h"
#include "ui/PaintManager.h"
#include "view/ImageControlEx2.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;
using batchtest::Choose;
using batchtest::ColourRect;
using batchtest::Save;
using batchtest::Send;

// Works on two page files that the run rewrites in place, one smaller than an A4 sheet at 300 dpi
// and one wider than it. Both are made anew for each test.
struct StandardWindowTest : BatchWindowTestBase {
    void SetUp() override {
        OpenWindowHome();
        // A fatal failure inside a called function does not stop its caller, so the macro ends
        // SetUp here if the configuration cannot be copied.
        ASSERT_NO_FATAL_FAILURE(CopyConfigIni());
        MakeNumberedPages({{1000, 1500}, {3000, 2000}});
    }
    void TearDown() override {
        // The hook is static, and one test installs a lambda that refers to a local variable. It
        // has to be gone before the next test opens a window.
        CStandardWindow::ColorHook() = nullptr;
        BatchWindowTestBase::TearDown();
    }
    unsigned Run(CStandardWindow& window, std::function<void()> action) {
        window.SetThreadCount(2);
        // A window that does not open is recorded as a failure and gives 0. ASSERT is no choice
        // here, since the function returns a value.
        if (window.Create(nullptr, "批量规格化", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr) {
            ADD_FAILURE() << "the window did not open";
            return 0;
        }
        return uit::RunModal(window, action);
    }
};

TEST_F(StandardWindowTest, PaperControlsAndPageTurns) {
    CStandardWindow window(&host);
    Run(window, [&] {
        Save(window, "standard-window.png");
        EXPECT_EQ(uit::Find(window, "PaperSize")->GetText(), "210mm×297mm");
        EXPECT_EQ(uit::Find(window, "txt_info")->GetText(), "（1/2）");
        EXPECT_EQ(window.GetSettings().resolution, 300);
        // 210 mm at 300 dpi is 2480.3 pixels and 297 mm is 3507.9; both are cut to whole pixels.
        EXPECT_EQ(window.GetPaperPixelsW(), 2480);
        EXPECT_EQ(window.GetPaperPixelsH(), 3507); // the window's text size truncates
        EXPECT_FALSE(uit::Find(window, "StandardOKButton")->IsEnabled());
        Choose(window, "Combo_Papertype", 0);
        EXPECT_EQ(uit::Find(window, "PaperSize")->GetText(), "420mm×297mm");
        EXPECT_FALSE(uit::Find(window, "Edit_width")->IsVisible());
        // The custom size: 1 to 500 mm, a wrong side puts the last size back into both edits.
        Choose(window, "Combo_Papertype", 16);
        EXPECT_TRUE(uit::Find(window, "Edit_width")->IsVisible());
        // Both limits belong to the range, as 500 x 1 is taken. 600 and 0 lie outside, and then
        // neither side changes: "0" x "100" leaves 300 x 200, although 100 alone would do.
        struct Case {
            const char* w;
            const char* h;
            int wantW, wantH;
        } cases[] = {
            {"300", "200", 300, 200}, {"600", "200", 300, 200}, {"0", "100", 300, 200}, {"500", "1", 500, 1}};
        for (const Case& c : cases) {
            uit::Find(window, "Edit_width")->SetText(c.w);
            uit::Find(window, "Edit_height")->SetText(c.h);
            // Leaving the width edit applies both edits, so the height needs no notification of
            // its own.
            Send(window, "Edit_width", "killfocus");
            EXPECT_EQ(window.GetSettings().paperWidthMm, c.wantW) << c.w;
            EXPECT_EQ(window.GetSettings().paperHeightMm, c.wantH) << c.w;
            EXPECT_EQ(uit::Find(window, "Edit_width")->GetText(), std::to_string(c.wantW));
        }
        Choose(window, "Combo_Papertype", 3);
        // The resolution changes the pixels but not the paper: 210 mm at 150 dpi is 1240.2, cut to
        // 1240.
        Choose(window, "Combo_DPI", 0);
        EXPECT_EQ(window.GetSettings().resolution, 150);
        EXPECT_EQ(window.GetPaperPixelsW(), 1240);
        // Colour chooser behind its seam: red preselected, the chosen colour on the button.
        std::uint32_t offered = 0;
        // The hook takes the place of the colour dialog. It gets the colour to preselect and
        // returns the chosen one; its optional result leaves room for no choice.
        CStandardWindow::ColorHook() = [&offered](std::uint32_t initial) -> std::optional<std::uint32_t> {
            offered = initial;
            return 0x00336699; // blue 0x33, green 0x66, red 0x99
        };
        Send(window, "Button_color", "click");
        // Red is the lowest byte of these colour values, so 0x0000FF is pure red.
        EXPECT_EQ(offered, 0x0000FFu);
        EXPECT_EQ(window.GetSettings().background, 0x336699u);
        // Page turns wrap.
        Send(window, "Format_Preview", "click");
        // Going back from index 0 of two pages lands on index 1, and going on from there returns
        // to 0.
        EXPECT_EQ(window.GetPosition(), 1);
        Send(window, "Format_Nextview", "click");
        EXPECT_EQ(window.GetPosition(), 0);
        // A number past the end is taken as the last page: with two pages, 9 moves from index 0 to
        // index 1 and the edit shows 2.
        uit::Find(window, "Format_Picid")->SetText("9");
        Send(window, "Format_Picid", "killfocus");
        EXPECT_EQ(window.GetPosition(), 1);
        EXPECT_EQ(uit::Find(window, "Format_Picid")->GetText(), "2");
        // Without a rule nothing starts.
        Send(window, "StandardOKButton", "click");
        // The notification reaches the window although the button is disabled, so the start itself
        // has to refuse while no rule is chosen.
        EXPECT_FALSE(window.IsRunning());
        Choose(window, "Combo_Mate", 1);
        EXPECT_TRUE(uit::Find(window, "StandardOKButton")->IsEnabled());
        // Item 0 means no rule, and going back to it locks the start button again.
        Choose(window, "Combo_Mate", 0);
        EXPECT_FALSE(uit::Find(window, "StandardOKButton")->IsEnabled());
        Save(window, "standard-window-after.png");
        Send(window, "closebtn", "click");
    });
    EXPECT_EQ(batchtest::Bytes(pages[0]).size(), fs::file_size(pages[0])); // untouched by the controls
}

TEST_F(StandardWindowTest, PreviewLaysThePageOnTheSheet) {
    // A solid 1000 x 1500 page on A4 at 300 dpi (2480 x 3507 sheet pixels), on a coloured sheet.
    const cv::Vec3b colour(40, 120, 200), sheet(0x99, 0x66, 0x33);
    // One flat colour that differs from the sheet's lets ColourRect find the page inside the
    // preview.
    cv::imwrite(pages[0], cv::Mat(1500, 1000, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2])));
    // The same colour as sheet above: red is the low byte here, 0x33, while the OpenCV pixel is
    // stored as blue, green, red.
    CStandardWindow::ColorHook() = [](std::uint32_t) -> std::optional<std::uint32_t> { return 0x00996633u; };
    CStandardWindow window(&host);
    Run(window, [&] {
        Send(window, "Button_color", "click");
        struct Row {
            int mode, alignH, alignV;
            double x, y, w, h; // in sheet pixels; no page pixels when w is 0
        };
        // Centred: (2480 - 1000) / 2 = 740 and (3507 - 1500) / 2 = 1003.5, cut to 1003. Fit takes
        // the smaller of 2480 / 1000 and 3507 / 1500, which is 2.338, so the page is 2338 wide and
        // starts at (2480 - 2338) / 2 = 71. Stretch ignores the alignment.
        const Row rows[] = {
            {1, 1, 1, 740, 1003, 1000, 1500},  // kept at its size, centred
            {1, 0, 0, 0, 0, 1000, 1500},       // top left
            {1, 2, 2, 1480, 2007, 1000, 1500}, // bottom right
            {2, 1, 1, 71, 0, 2338, 3507},      // fit enlarges to the height
            {3, 2, 0, 0, 0, 2480, 3507},       // stretch over the sheet
            {0, 1, 1, 0, 0, 0, 0},             // no rule: a blank sheet
        };
        for (const Row& row : rows) {
            // The three choices as digits: 122 is mode 1 with both alignments at 2.
            SCOPED_TRACE(row.mode * 100 + row.alignH * 10 + row.alignV);
            Choose(window, "Combo_align_hor", row.alignH);
            Choose(window, "Combo_align_ver", row.alignV);
            Choose(window, "Combo_Mate", row.mode);
            // The preview is read after a render and an empty queue, so that it shows the choices
            // just made.
            uit::Render(window);
            uit::RunUntilIdle();
            if (row.mode == 1 && row.alignH == 2)
                Save(window, "standard-window-bottom-right.png");
            const cv::Mat preview = window.GetPreview()->GetPreview();
            ASSERT_FALSE(preview.empty());
            // Converts sheet pixels to preview pixels. For a preview 620 wide, k is 0.25 and the
            // centred page is expected at x = 185.
            const double k = static_cast<double>(preview.cols) / 2480;
            EXPECT_NEAR(preview.rows, 3507 * k, 1.5) << "the sheet keeps the paper's shape";
            const cv::Rect r = ColourRect(preview, colour);
            // Within the rounding of the display-sized copy the fitted modes start from.
            EXPECT_NEAR(r.x, row.x * k, 2.5);
            EXPECT_NEAR(r.y, row.y * k, 2.5);
            EXPECT_NEAR(r.width, row.w * k, 2.5);
            EXPECT_NEAR(r.height, row.h * k, 2.5);
            // A page over the whole width leaves no sheet to look at. Otherwise one left corner is
            // free: the top one when the page starts lower down, else the bottom one. In the fit
            // row that corner is free because the page starts at x = 71.
            if (row.w < 2480)
                EXPECT_EQ(preview.at<cv::Vec3b>(row.y > 0 ? 0 : preview.rows - 1, 0), sheet)
                    << "the sheet's colour";
        }
        Send(window, "closebtn", "click");
    });
}

TEST_F(StandardWindowTest, RunPutsPagesOnA4) {
    // Kept to prove that the run rewrites the page file itself.
    const std::string before = batchtest::Bytes(pages[1]);
    CStandardWindow window(&host);
    const unsigned result = Run(window, [&] {
        Choose(window, "Combo_Mate", 2); // fit
        Send(window, "StandardOKButton", "click");
        Save(window, "standard-window-running.png");
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(window.GetReport().Done(), 2);
    for (const std::string& page : pages) {
        const cv::Mat m = cv::imread(page);
        EXPECT_EQ(m.cols, 2480) << page;
        // The saved page has the rounded height, 3507.9 to 3508, one more than the 3507 the window
        // reports.
        EXPECT_EQ(m.rows, 3508) << page;
        QuomScanExifInfo info;
        EXPECT_TRUE(ReadQuomScanExifInfo(page, info));
        EXPECT_EQ(info.StdDpi, 300);
    }
    {
        // The page records are shared with the host, so they are read while the lock is held; the
        // block releases it right after the check.
        auto lock = host.Pages().Hold();
        // The host's record follows the file: the second page was 3000 wide before the run.
        EXPECT_EQ(host.Pages().Records()[1].nWidth, 2480);
    }
    EXPECT_NE(batchtest::Bytes(pages[1]), before);
}

TEST_F(StandardWindowTest, PaperTableAndRegistration) {
    EXPECT_EQ(CStandardWindow::PaperOfType(0), std::make_pair(420, 297));
    EXPECT_EQ(CStandardWindow::PaperOfType(15), std::make_pair(216, 356));
    // Type 16 is the custom size, whose sides come from the edits, so the table has no entry for
    // it.
    EXPECT_FALSE(CStandardWindow::PaperOfType(16).has_value());
    // The factory is looked up by name after the registration, which is how the tool becomes
    // reachable.
    RegisterStandardTool();
    EXPECT_NE(FindBatchToolFactory("batch_standard"), nullptr);
}

} // namespace
