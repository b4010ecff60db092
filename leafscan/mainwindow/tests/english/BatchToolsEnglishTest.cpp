// The batch tools and the exports in English: every tool's window shown, started and at work, what
// the main window tells afterwards, and the windows they open on the way.
#include "EnglishFixture.h"

using namespace english;

TEST_F(EnglishMainWindow, TheBatchToolsAndTheirNotices) {
    ASSERT_TRUE(OpenWindow());
    // Four pages, the last blank paper for the blank-page tool; two book spreads for edge clipping.
    Import(4, true);
    {
        auto lock = window->Pages().Hold();
        for (std::size_t i = 0; i < window->Pages().Records().size(); ++i) {
            window->Pages().Records()[i].nPagePairIndex = static_cast<unsigned>(i / 2 + 1);
            window->Pages().Records()[i].bRight = static_cast<int>(i % 2);
        }
    }
    const fs::path out = env.root() / "out";
    fs::create_directories(out);
    SetFolderDialogHook([&](ui::HWND, const std::string&, const std::string&) { return out.string(); });
    SetFileDialogHook([&](ui::HWND, const FileDialogRequest& request) {
        return std::vector<std::string>{
            (out / ("export." + (request.defaultSuffix.empty() ? "pdf" : request.defaultSuffix))).string()};
    });
    // The cutting tools' tips show as for a new user, and are read and closed.
    g_StartupSettings.ShowProCutDetail = 1;
    g_StartupSettings.ShowEdgeClippingDetail = 1;
    watch->Dismiss({"popDlgProCut.xml"});
    // Nothing checked: the hint of every tool.
    uit::Click(*window, "batch_flip");
    uit::RunUntilIdle();
    CheckAllPages();
    struct Tool {
        const char* button;
        const char* skin;
        const char* start;
    };
    const Tool tools[] = {
        {"batch_modal", "BatchModal.xml", "ScanCheckButton"},
        {"batch_flip", "BatchFlip.xml", "ScanCheckButton"},
        {"batch_HueContrast", "BatchHueContrast.xml", "ScanCheckButton"},
        {"batch_FillHole", "BatchFillHole.xml", "ScanCheckButton"},
        {"batch_EraseHandwritten", "BatchEraseHandwritten.xml", "ScanCheckButton"},
        {"batch_procut", "BatchProCut.xml", "ProCutButtonOK"},
        {"optBatchEdgeClipping", "BatchEdgeClipping.xml", "ProCutButtonOK"},
        {"batch_standard", "BatchStandard.xml", "StandardOKButton"},
        {"batch_Resize", "BatchResize.xml", "ScanCheckButton"},
        {"batch_blankpage", "BatchBlankPageCheck.xml", ""},
        {"batch_watermark", "BatchWatermark.xml", "WatermarkOK"},
        {"batch_rename", "BatchRename.xml", "RenameCheckButton"},
        {"pdf_quick", "QuickPDFDialog.xml", "StandardOKButton"},
        {"batch_TIFF", "BatchTIFF.xml", "ScanCheckButton"},
        {"batch_PNG", "PNGDialog.xml", "ButtonOK"},
        {"batch_BMP", "BMPDialog.xml", "ButtonOK"},
        {"batch_Print", "BatchPrint.xml", "PrintBtn"},
        {"batch_delete", "BatchDelete.xml", "ScanCheckButton"},
    };
    // The blank pages found: all checked, deleted (the delete window reads too), the window closed.
    watch->When("BatchBlankPage.xml", [this](ui::CWindowWnd& results) {
        const ui::HWND handle = results.GetHWND();
        QTimer::singleShot(0, results.GetWidget(), [this, handle] {
            ui::CWindowWnd* w = ui::CWindowWnd::FromHandle(handle);
            if (w == nullptr)
                return;
            ui::CPaintManagerUI* pm = w->GetPaintManager();
            pm->SendNotify(pm->FindControl("Check"), ui::DUI_MSGTYPE_CLICK);
            uit::RunUntilIdle();
            watch->Check(*w, "all checked");
            pm->SendNotify(pm->FindControl("DeleteBtn"), ui::DUI_MSGTYPE_CLICK);
            uit::RunUntilIdle();
            if ((w = ui::CWindowWnd::FromHandle(handle)) != nullptr) {
                watch->Check(*w, "deleted");
                w->Close(ui::IDCANCEL);
            }
        });
    });
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.button);
        CheckAllPages();
        std::function<void(ui::CWindowWnd&)> prepare;
        const std::string_view skin = tool.skin;
        if (skin == "BatchStandard.xml")
            prepare = [](ui::CWindowWnd& w) {
                // The scaling rule is the user's choice; without one the window does not start.
                dynamic_cast<ui::CComboUI*>(uit::Find(w, "Combo_Mate"))->SelectItem(2);
                uit::RunUntilIdle();
            };
        else if (skin == "BatchProCut.xml" || skin == "BatchEdgeClipping.xml")
            prepare = [this](ui::CWindowWnd&) {
                // Its tip comes a moment after the window.
                uit::RunUntil([&] { return watch->Seen().count("popDlgProCut.xml") != 0; },
                              std::chrono::seconds(5));
            };
        else if (skin == "BatchResize.xml")
            prepare = [](ui::CWindowWnd& w) { uit::Find(w, "edtFileSize")->SetText("200"); };
        else if (skin == "BatchWatermark.xml")
            prepare = [this](ui::CWindowWnd& w) {
                // The own watermark opens its editor, which the watch reads and closes.
                watch->Dismiss({"BatchWatermarkSet.xml"});
                w.GetPaintManager()->SendNotify(uit::Find(w, "Watermark7_2"), ui::DUI_MSGTYPE_CLICK);
                uit::RunUntilIdle();
                w.GetPaintManager()->SendNotify(uit::Find(w, "Watermark1_2"), ui::DUI_MSGTYPE_CLICK);
            };
        else if (skin == "QuickPDFDialog.xml" || skin == "BatchTIFF.xml")
            prepare = [this, skin](ui::CWindowWnd& w) {
                // The page order window first, read and confirmed as it opens.
                watch->When("PDF_PreviewDialog.xml", [](ui::CWindowWnd& order) {
                    order.GetPaintManager()->SendNotify(uit::Find(order, "ScanCheckButton"),
                                                        ui::DUI_MSGTYPE_CLICK);
                });
                if (auto* sort = dynamic_cast<ui::COptionUI*>(
                        uit::Find(w, skin == "BatchTIFF.xml" ? "TiffSortCheckBox" : "SortCheckBox")))
                    sort->Selected(true);
            };
        RunTool(tool.button, tool.skin, tool.start, prepare);
        RunTool(tool.button, tool.skin, tool.start, prepare);
    }
    watch->ExpectTour("batch tools");
    ExpectEnglish();
}
