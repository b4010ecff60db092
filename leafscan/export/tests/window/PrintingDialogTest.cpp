// The print dialog offscreen: the printer list and the saved printer, the paper controls, the custom
// size edits, the preview's fit, and printing three copies through a printer whose jobs are PDF files.
#include "batch/tests/BatchWindowTestBase.h"
#include "export/PrintDialog.h"
#include "export/tests/PdfPrintTarget.h"

#include "UiTestHarness.h"
#include "batch/BatchTools.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/Translation.h"
#include "ui/Combo.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "view/ImageControlEx2.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QPrinter>
#include <QTimer>
#include <QWidget>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;
using batchtest::Choose;
using batchtest::ColourRect;
using batchtest::Save;
using batchtest::Send;

using printtest::PdfTarget;

// Replaces the shared print target with one that writes PDF files into out, so no test reaches a
// real printer. SetUp keeps the earlier target and TearDown puts it back, because the target
// outlives the fixture. Run opens a dialog, performs the action while it is up and returns the
// code it closed with.
struct PrintingDialogWindow : BatchWindowTestBase {
    fs::path out;
    printing::PrintTarget saved;
    void SetUp() override {
        OpenWindowHome();
        // A fatal failure inside a helper only leaves that helper; the wrapper makes SetUp stop
        // too.
        ASSERT_NO_FATAL_FAILURE(CopyConfigIni());
        // The placement figures further down rely on this 600 x 800 size.
        MakeNumberedPages({{600, 800}, {600, 800}});
        out = home.root() / "out";
        fs::create_directories(out);
        // Must come before the assignment below, or TearDown would restore the test's own target.
        saved = printing::CurrentPrintTarget();
        printing::CurrentPrintTarget() = PdfTarget(out, {"first", "second", "third"});
    }
    void TearDown() override {
        printing::CurrentPrintTarget() = saved;
        CDUIPrintingDialog::DriverErrorHook() = nullptr;
        BatchWindowTestBase::TearDown();
    }
    unsigned Run(CDUIPrintingDialog& dialog, std::function<void()> action) {
        // No ASSERT is possible in a function that returns a value. The 0 differs from the 1 and 2
        // that the tests expect, so a dialog that failed to open cannot pass as a closed one.
        if (dialog.Create(nullptr, "打印设置", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr) {
            ADD_FAILURE() << "the dialog did not open";
            return 0;
        }
        return uit::RunModal(dialog, action);
    }
};

TEST_F(PrintingDialogWindow, OpensWithTitleFirstPrinterAndA4) {
    // Names a printer the target does not have, so the dialog must fall back to the first entry.
    // Written before the dialog is made, which reads the saved choice.
    g_ConfigIni.WriteString("InitPrinterInformation", "Printer_SelectedItem", "gone");
    CDUIPrintingDialog dialog;
    dialog.SetPrintFiles("", pages);
    dialog.SetTitle("打印当前页");
    Run(dialog, [&] {
        Save(dialog, "print-dialog.png");
        auto* printers = uit::FindAs<ui::CComboUI>(dialog, "Combo_Printer");
        ASSERT_EQ(printers->GetCount(), 3);
        // The combo lists the target's printers in reverse: third, second, first.
        EXPECT_EQ(printers->GetItemAt(0)->GetText(), "third");
        EXPECT_EQ(printers->GetCurSel(), 0);
        EXPECT_EQ(uit::Find(dialog, "labTitle")->GetText(), "打印当前页");
        EXPECT_EQ(dialog.GetPaper().code, 9);
        EXPECT_EQ(dialog.GetPageDpi(), 300);
        // 210 mm x 300 / 25.4 is 2480.3, cut to 2480.
        EXPECT_EQ(dialog.GetPaperPixelsW(), 2480);
        EXPECT_EQ(dialog.GetPaperPixelsH(), 3507); // trunc(297 x 300 / 25.4)
        EXPECT_FALSE(uit::Find(dialog, "Edit_Paper_Width")->IsEnabled());
        EXPECT_TRUE(uit::Find(dialog, "PrintBtn")->IsEnabled());
        // The preview fits the paper into the panel, centred, never enlarged.
        const ui::Rect panel = uit::Find(dialog, "imgpanel")->GetPos();
        const ui::Rect preview = dialog.GetPreview()->GetPos();
        EXPECT_LE(preview.GetHeight(), panel.GetHeight());
        // The slack of 2 covers the halves lost when the odd sizes are divided as integers.
        EXPECT_NEAR(preview.left + preview.GetWidth() / 2, panel.left + panel.GetWidth() / 2, 2);
        // Choosing a printer keeps it.
        Choose(dialog, "Combo_Printer", 1);
        // Checked while the dialog is still open: the choice is stored on selection, so the cancel
        // that follows does not undo it.
        EXPECT_EQ(g_ConfigIni.ReadString("InitPrinterInformation", "Printer_SelectedItem", ""), "second");
        Send(dialog, "PrintCancel", "click");
    });
    EXPECT_EQ(dialog.GetPrintList().size(), 2u);
}

TEST_F(PrintingDialogWindow, PreviewPlacesThePageOnTheSheet) {
    // A solid 600 x 800 page at 300 dpi on A4 (2480 x 3507 sheet pixels).
    const cv::Vec3b colour(40, 120, 200);
    // One flat colour, which ColourRect can find again in the preview and so measure where the
    // page landed. Mat takes the height first.
    cv::imwrite(pages[0], cv::Mat(800, 600, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2])));
    CDUIPrintingDialog dialog;
    dialog.SetPrintFiles("", pages);
    Run(dialog, [&] {
        ASSERT_EQ(dialog.GetPageDpi(), 300);
        struct Row {
            // Mode 0 is actual size, 1 fit and 2 stretch. The alignments count 0 for left or top,
            // 1 for the centre and 2 for right or bottom.
            int mode, alignH, alignV;
            double x, y, w, h; // in sheet pixels
        };
        // The width gives the smaller scale, 2480 / 600 = 4.13 against 3507 / 800 = 4.38. The page
        // becomes about 3306.7 high, which leaves some 200 sheet pixels free for the vertical
        // alignment to act on.
        const double fitH = 800.0 * 2480 / 600; // fit: the width fills the sheet
        const Row rows[] = {
            {0, 0, 0, 0, 0, 600, 800},                   // actual size, top left
            {0, 2, 2, 2480 - 600, 3507 - 800, 600, 800}, // bottom right
            {0, 1, 1, 940, 1353, 600, 800},              // centred
            {1, 1, 2, 0, 3507 - fitH, 2480, fitH},       // fit, at the bottom
            {1, 0, 0, 0, 0, 2480, fitH},                 // fit, at the top
            {2, 2, 2, 0, 0, 2480, 3507},                 // stretch ignores the alignment
        };
        for (const Row& row : rows) {
            // Packs the row into one number for failure messages: fit, centred, bottom reads 112.
            SCOPED_TRACE(row.mode * 100 + row.alignH * 10 + row.alignV);
            // One dialog serves all rows, so each row sets all three combos and inherits nothing
            // from the row before.
            Choose(dialog, "Combo_AlignHor", row.alignH);
            Choose(dialog, "Combo_AlignVer", row.alignV);
            Choose(dialog, "Combo_PrintScale", row.mode);
            // Drawing and draining the events comes before the preview is fetched, so the picture
            // measured belongs to this row.
            uit::Render(dialog);
            uit::RunUntilIdle();
            if (row.mode == 0 && row.alignH == 1)
                Save(dialog, "print-dialog-actual-size.png");
            const cv::Mat preview = dialog.GetPreview()->GetPreview();
            ASSERT_FALSE(preview.empty());
            // Preview pixels per sheet pixel. With a preview 248 wide, k is 0.1 and a page 600
            // wide should measure 60.
            const double k = static_cast<double>(preview.cols) / 2480;
            EXPECT_NEAR(preview.rows, 3507 * k, 1.5) << "the sheet keeps the paper's shape";
            // The bottom right corner is covered only when the page reaches both far edges, to
            // within a pixel. That holds for actual size at the bottom right (1880 + 600 = 2480),
            // for fit at the bottom and for stretch; in the other rows the corner must be white.
            const bool cornerFree = row.x + row.w < 2479 || row.y + row.h < 3506;
            EXPECT_EQ(preview.at<cv::Vec3b>(preview.rows - 1, preview.cols - 1) == cv::Vec3b(255, 255, 255),
                      cornerFree)
                << "white sheet around the page";
            const cv::Rect r = ColourRect(preview, colour);
            // Within the rounding of the display-sized copy the fitted modes start from.
            EXPECT_NEAR(r.x, row.x * k, 2.5);
            EXPECT_NEAR(r.y, row.y * k, 2.5);
            EXPECT_NEAR(r.width, row.w * k, 2.5);
            EXPECT_NEAR(r.height, row.h * k, 2.5);
        }
        Send(dialog, "PrintCancel", "click");
    });
}

TEST_F(PrintingDialogWindow, SavedPrinterIsSelected) {
    g_ConfigIni.WriteString("InitPrinterInformation", "Printer_SelectedItem", "first");
    CDUIPrintingDialog dialog;
    dialog.SetPrintFiles(pages[0], {});
    EXPECT_EQ(Run(dialog,
                  [&] {
                      // "first" is the last of the three because the combo lists the printers in
                      // reverse.
                      EXPECT_EQ(uit::FindAs<ui::CComboUI>(dialog, "Combo_Printer")->GetCurSel(), 2);
                      Send(dialog, "closebtn", "click");
                  }),
              2u);
}

TEST_F(PrintingDialogWindow, PaperControls) {
    CDUIPrintingDialog dialog;
    dialog.SetPrintFiles("", pages);
    Run(dialog, [&] {
        // Named paper and orientation.
        Choose(dialog, "Combo_PaperSizeNorm", 6); // B0
        // The landscape button swaps the sides of the chosen paper, so the longer one becomes the
        // width.
        Send(dialog, "Paper_Hor1", "click");
        EXPECT_EQ(dialog.GetPaper().widthMm, 1414);
        EXPECT_EQ(dialog.GetPaper().heightMm, 1000);
        EXPECT_EQ(dialog.GetPaper().code, 256);
        Choose(dialog, "Combo_PaperSizeNorm", 4); // A4, still landscape
        // The orientation survives a change of paper, and the code names the paper alone: it is 9
        // for A4 upright or on its side.
        EXPECT_EQ(dialog.GetPaper().widthMm, 297);
        EXPECT_EQ(dialog.GetPaper().code, 9);
        Choose(dialog, "Combo_PageStyle", 1);
        EXPECT_EQ(dialog.GetOrientation(), 1);
        Choose(dialog, "Combo_PageStyle", 0);
        EXPECT_EQ(dialog.GetOrientation(), 0);
        // Back to portrait swaps the sides again, 297 to 210, which shows that this combo drives
        // the paper as the button does.
        EXPECT_EQ(dialog.GetPaper().widthMm, 210);
        Choose(dialog, "Combo_AlignHor", 2);
        Choose(dialog, "Combo_AlignVer", 0);
        Choose(dialog, "Combo_PrintScale", 2);
        EXPECT_EQ(dialog.GetAlignHor(), 2);
        EXPECT_EQ(dialog.GetAlignVer(), 0);
        EXPECT_EQ(dialog.GetScaleMode(), printing::ScaleMode::Stretch);
        // Custom size: the edits open, the combo closes, the print waits for both sides.
        uit::FindAs<ui::COptionUI>(dialog, "PaperSize_Custom1")->Selected(true);
        Send(dialog, "PaperSize_Custom1", "click");
        EXPECT_TRUE(uit::Find(dialog, "Edit_Paper_Width")->IsEnabled());
        EXPECT_FALSE(uit::Find(dialog, "Combo_PaperSizeNorm")->IsEnabled());
        // The edits still show their hints instead of numbers, so there is no size to print on
        // yet.
        EXPECT_FALSE(uit::Find(dialog, "PrintBtn")->IsEnabled());
        // Read before the focus clears it. The later check that it was not empty proves that the
        // focus removed something.
        const std::string hint = uit::Find(dialog, "Edit_Paper_Width")->GetText();
        Send(dialog, "Edit_Paper_Width", "setfocus");
        EXPECT_EQ(uit::Find(dialog, "Edit_Paper_Width")->GetText(), "");
        struct Case {
            const char* width;
            const char* height;
            // The edit that loses the focus. SetText alone is not relied on to start the check;
            // the killfocus notice is sent for it.
            const char* left;
            bool enabled;
        };
        // Both sides must be above zero, whichever edit is left: "0" and an empty text both block
        // printing. The cases share one dialog, so the last one also shows that a button already
        // enabled is disabled again.
        for (const Case c :
             {Case{"0", "200", "Edit_Paper_Width", false}, Case{"", "200", "Edit_Paper_Width", false},
              Case{"150", "200", "Edit_Paper_Width", true}, Case{"150", "200", "Edit_Paper_Height", true},
              Case{"150", "0", "Edit_Paper_Height", false}}) {
            uit::Find(dialog, "Edit_Paper_Width")->SetText(c.width);
            uit::Find(dialog, "Edit_Paper_Height")->SetText(c.height);
            Send(dialog, c.left, "killfocus");
            EXPECT_EQ(uit::Find(dialog, "PrintBtn")->IsEnabled(), c.enabled)
                << c.width << " " << c.height << c.left;
        }
        // The last case left the height at "0"; leaving the edit replaced that with the hint.
        EXPECT_EQ(uit::Find(dialog, "Edit_Paper_Height")->GetText(), TranslateText("高度"));
        uit::Find(dialog, "Edit_Paper_Width")->SetText("300");
        uit::Find(dialog, "Edit_Paper_Height")->SetText("200");
        Send(dialog, "Edit_Paper_Height", "killfocus");
        // Portrait is still chosen, so the 300 x 200 typed in is kept as 200 wide and 300 high.
        EXPECT_EQ(dialog.GetPaper().widthMm, 200);
        EXPECT_EQ(dialog.GetPaper().heightMm, 300);
        EXPECT_EQ(dialog.GetPaper().id, QPageSize::Custom);
        EXPECT_NE(hint, "");
        Save(dialog, "print-dialog-custom.png");
        Send(dialog, "closebtn", "click");
    });
}

TEST_F(PrintingDialogWindow, FitAndPlace) {
    // In the first case the height limits: 2480 x 500 / 3508 is 353.5, cut to 353, and the height
    // comes out at 499. The second paper is smaller than the panel and is not enlarged. A side of
    // 0 gives 0 x 0 instead of a division by zero. In the last the width limits, halving 800 x 500
    // to 400 x 250.
    struct Case {
        int panelW, panelH, paperW, paperH, w, h;
    } cases[] = {{400, 500, 2480, 3508, 353, 499},
                 {400, 500, 200, 300, 200, 300},
                 {400, 500, 0, 300, 0, 0},
                 {400, 500, 800, 500, 400, 250}};
    for (const Case& c : cases) {
        const ui::Size size = CDUIPrintingDialog::FitSize(c.panelW, c.panelH, c.paperW, c.paperH);
        EXPECT_EQ(size.cx, c.w) << c.paperW;
        EXPECT_EQ(size.cy, c.h) << c.paperW;
    }
    // The panel's centre is (210, 270). Half of 353 is 176 in integers, and each edge moves in by
    // one pixel, so the result runs from 35 to 385 across and from 21 to 519 down.
    const ui::Rect r = CDUIPrintingDialog::PlaceIn({10, 20, 410, 520}, 353, 500);
    EXPECT_EQ(r.left, 10 + 200 - 176 + 1);
    EXPECT_EQ(r.top, 20 + 250 - 250 + 1);
    EXPECT_EQ(r.right, 10 + 200 + 176 - 1);
    EXPECT_EQ(r.bottom, 20 + 250 + 250 - 1);
}

TEST_F(PrintingDialogWindow, PrintsThreeCopiesAndSkipsPng) {
    std::vector<std::string> files = pages;
    const fs::path png = home.root() / "pages" / "image10003.png";
    cv::imwrite(png.string(), cv::Mat(50, 50, CV_8UC3, cv::Scalar(0, 255, 0)));
    // Placed between the two JPEGs, so skipping it must not end the job early or lose the page
    // after it.
    files.insert(files.begin() + 1, png.string());
    CDUIPrintingDialog dialog;
    dialog.SetPrintFiles("", files);
    std::string copies, pagesText;
    const unsigned result = Run(dialog, [&] {
        uit::Find(dialog, "Edit_PrintNum")->SetText("3");
        Send(dialog, "PrintBtn", "click");
        // Holds as soon as the click returns, before any event is processed; the close button is
        // off so the dialog cannot be closed under the running job.
        EXPECT_TRUE(dialog.IsPrinting());
        EXPECT_FALSE(uit::Find(dialog, "closebtn")->IsEnabled());
        // The PNG gives no page and no progress step; the last JPEG is the list's third entry.
        uit::RunUntil(
            [&] {
                // Both labels are needed: the copy label alone says nothing about how far the
                // pages of that copy have come.
                return uit::Find(dialog, "Label_progress1")->GetText().ends_with("3/3") &&
                       uit::Find(dialog, "Label_progress2")->GetText().ends_with("3/3");
            },
            std::chrono::seconds(20));
        copies = uit::Find(dialog, "Label_progress1")->GetText();
        pagesText = uit::Find(dialog, "Label_progress2")->GetText();
        Save(dialog, "print-dialog-printing.png");
    });
    // The action sends no click to close, so the 1 comes from the dialog ending by itself after
    // the last copy.
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(pagesText, "页数：3/3");
    EXPECT_EQ(copies, "份数：3/3");
    EXPECT_EQ(dialog.GetPrintResult().jobsDone, 3);
    // Three copies of the two JPEG pages; the PNG adds none.
    EXPECT_EQ(dialog.GetPrintResult().pagesPrinted, 6);
    // Each copy is a print job of its own and so a file of its own, numbered from 1.
    for (int c = 1; c <= 3; ++c)
        EXPECT_TRUE(fs::exists(out / ("PrintDoc" + std::to_string(c) + ".pdf"))) << c;
    EXPECT_FALSE(fs::exists(out / "PrintDoc4.pdf"));
}

TEST_F(PrintingDialogWindow, NoPrinterDisablesPrint) {
    // Set before the dialog is built, so that it finds no printers. TearDown still restores the
    // target saved in SetUp.
    printing::CurrentPrintTarget() = PdfTarget(out, {});
    CDUIPrintingDialog dialog;
    dialog.SetPrintFiles(pages[0], {});
    Run(dialog, [&] {
        EXPECT_FALSE(uit::Find(dialog, "PrintBtn")->IsEnabled());
        Send(dialog, "PrintCancel", "click");
    });
}

TEST_F(PrintingDialogWindow, RegistersPrintTabAndOpensForOnePage) {
    RegisterPrintingDialog();
    EXPECT_NE(FindBatchToolFactory("batch_Print"), nullptr);
    // The main window's "Printer" opener shows the dialog for the one page with the control's tooltip
    // as its title.
    std::string title;
    std::size_t listed = 0;
    // OpenPrintingDialog makes its dialog itself and returns only after it closes, so the test can
    // reach it only through this hook. The values are copied out here, and the cancel click lets
    // the call return.
    CDUIPrintingDialog::ShownHook() = [&](CDUIPrintingDialog& dialog) {
        title = uit::Find(dialog, "labTitle")->GetText();
        listed = dialog.GetPrintList().size();
        dialog.GetPaintManagerUI().SendNotify(uit::Find(dialog, "PrintCancel"), "click");
    };
    EXPECT_EQ(OpenPrintingDialog(nullptr, "打印", {pages[0]}, pages[0]), 2);
    // The hook refers to this test's locals and TearDown does not clear it, so it must be reset
    // before they go out of scope.
    CDUIPrintingDialog::ShownHook() = nullptr;
    EXPECT_EQ(title, "打印");
    EXPECT_EQ(listed, 1u);
}

} // namespace
