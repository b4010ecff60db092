#include "export/PNGWindow.h"

#include "core/Translation.h"
#include "mainwindow/BatchTools.h"
#include "mainwindow/MainWindow.h"

const PictureCopyKind CPNGWindow::kPng{"PNGDialog.xml", "UI_PNG_Dialog", ".png", 9};

void RegisterPngTool() {
    RegisterBatchToolFactory("batch_PNG", [](MainWindow& owner, const BatchToolEntry& tool) {
        BatchToolResult result;
        CPNGWindow window(&owner);
        if (window.Create(owner.GetHWND(), TranslateText(tool.caption), ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
            return result;
        window.CenterWindow();
        result.result = window.ShowModal();
        result.report = window.GetReport();
        result.pagesTotal = window.GetTotal();
        return result;
    });
}
