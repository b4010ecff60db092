// The main window in English: empty, with pages, in video mode, and what it opens.
#include "EnglishFixture.h"

using namespace english;

TEST_F(EnglishMainWindow, TheMainWindowEmptyWithPagesAndInVideoMode) {
    ASSERT_TRUE(OpenWindow());
    watch->Check(*window, "empty");
    Shot("EnglishMainEmpty");
    Import(3);
    window->PageListView()->GetNodeAt(1)->SetChecked(true, false);
    uit::RunUntilIdle();
    watch->Check(*window, "with pages");
    Shot("EnglishMainPages");
    uit::Click(*window, "optVideo");
    uit::RunUntilIdle();
    watch->Check(*window, "video mode");
    Shot("EnglishMainVideo");
    watch->ExpectTour("main window");
    ExpectEnglish();
}

TEST_F(EnglishMainWindow, ItsPopupsDialogsAndPageTools) {
    // A scanner that also takes local files: inserting asks where the pages come from.
    g_nCurrentModel = 48;
    ASSERT_TRUE(OpenWindow());
    Import(3);
    watch->Dismiss({"InformationDialog.xml", "InsertSelDialog.xml", "MainHelp.xml", "ReportErrorPic.xml",
                    "UploadMsgDlg.xml", "MainTaskDialog.xml"});
    // The row's own menu, then its commands that open windows.
    ui::CControlUI* row = window->PageListView()->GetNodeAt(0);
    ASSERT_NE(row, nullptr);
    uit::ContextMenu(*window, row->GetPos().Center());
    uit::RunUntilIdle();
    watch->CheckOpenWindows("row menu");
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = dynamic_cast<CPictureListMenu*>(ui::CWindowWnd::FromWidget(w)))
            menu->SendMessage(ui::WM_KILLFOCUS, 0, 0);
    uit::RunUntilIdle();
    for (const char* command : {"TreeNode_Details", "TreeNode_Insert"}) {
        window->RunPictureListCommand(command);
        uit::RunUntilIdle();
    }
    // The tool-bar popups, read open and closed without a choice; the colour-mode one is no button's,
    // and is opened as its owner would.
    new CSkinFrame(window->GetHWND(), Find("Toolbar_ColorMode"), "ToolbarColorMode.xml", 1,
                   CSkinFrame::kColorModes, &window->Pages());
    for (const char* button : {"Toolbar_ColorMode", "t4_lr"}) {
        window->GetPaintManager()->SendNotify(Find(button), ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
        watch->CheckOpenWindows(std::string("popup of ") + button);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* frame = dynamic_cast<CSkinFrame*>(ui::CWindowWnd::FromWidget(w)))
                frame->SendMessage(ui::WM_KILLFOCUS, 0, 0);
        uit::RunUntilIdle();
    }
    // The page tools, each open and left again.
    const std::pair<const char*, const char*> tools[] = {
        {"t2_rect", "FrameSelectCancelBtn"},        {"t2_cut", "CutCancelBtn"},
        {"t2_Rotate", "RotateCancelBtn"},           {"t2_Parameter", "ParameterCancelBtn"},
        {"t2_NoiseManual", "NoiseManualCancelBtn"}, {"t2_Formula", "FormulaCancelBtn"},
    };
    for (const auto& [tool, cancel] : tools) {
        uit::Click(*window, tool);
        uit::RunUntilIdle();
        watch->Check(*window, tool);
        if (ui::CControlUI* c = Find(cancel); c != nullptr && c->IsVisible())
            window->GetPaintManager()->SendNotify(c, ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
    // The colour mode of the shown page: its pane, and a conversion behind its wait window.
    window->GetPaintManager()->SendNotify(Find("Toolbar_ColorMode"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    watch->Check(*window, "colour mode pane");
    if (auto* grey = dynamic_cast<ui::COptionUI*>(Find("pic_gray")))
        grey->Selected(true);
    uit::RunUntilIdle();
    window->GetPaintManager()->SendNotify(Find("QuitColormode"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    // Leaving the adjustments asks first.
    window->GetPaintManager()->SendNotify(Find("t2_Parameter"), ui::DUI_MSGTYPE_CLICK);
    answers = {kMsgResultCancel};
    window->GetPaintManager()->SendNotify(Find("ParameterReset"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    window->GetPaintManager()->SendNotify(Find("ParameterCancelBtn"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    // The side buttons: help, the two reports, the task window.
    for (const char* button : {"btnHelp", "SignUpload", "ReportQuestion", "MainTaskNoneBtn"}) {
        if (ui::CControlUI* c = Find(button))
            window->GetPaintManager()->SendNotify(c, ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
    watch->ExpectTour("popups and page tools");
    ExpectEnglish();
}
