// The windows of other parts that the main window's print, formula and account controls open, as one
// set of functions the program fills where those windows exist. An empty function means the window
// is not in this build: its control is hidden and the click logs it. The hooks let tests answer the
// text-recognition windows the main window runs modally.
#pragma once

#include "ui/UiDefs.h"

#include <functional>
#include <string>
#include <vector>

class MainWindow;
class COcrPromptWindowBefore;
class CPdfListWindow;

struct MainWindowOpeners {
    // The printing dialog over the files (caption, files, the shown page's path); 1 when it printed.
    std::function<int(ui::HWND owner, const std::string& caption, const std::vector<std::string>& files,
                      const std::string& shownFile)>
        printingDialog;
    // The formula box tool on the shown page (the rectangle control added to the page view).
    std::function<void(MainWindow&)> formulaBoxTool;
    // Recognises the boxed formulas; false when nothing was started.
    std::function<bool(MainWindow&)> formulaStart;
    // Leaves the formula boxes (the rectangle control removed from the page view).
    std::function<void(MainWindow&)> formulaBoxesLeft;
    // The formula web window on a page: 1 login, 2 registration, 3 user centre.
    std::function<void(MainWindow&, int pageKind)> formulaWebWindow;
};
MainWindowOpeners& MainWindowOpenerSet();

// Sees the option window once it is built, before its modal loop.
std::function<void(COcrPromptWindowBefore&)>& OcrPromptShownHook();
// Sees the page-order window once it is built, before its modal loop.
std::function<void(CPdfListWindow&)>& OcrPageOrderShownHook();
// The export types the quick recognition offers.
const std::vector<int>& QuickOcrExportTypes();
// The formats a recognition tool of the scanner menu offers ("batch_txt", "batch_ocr", "batch_ocr_excel",
// "pdf_double"); null for any other name.
const std::vector<int>* BatchOcrExportTypes(const std::string& tool);

class CFormulaTaskWindow;
// Sees the formula task window once it is built, before its modal loop.
std::function<void(CFormulaTaskWindow&)>& FormulaTaskShownHook();
class CFormulaWebWindow;
// Sees the formula web window once it is built, before its modal loop.
std::function<void(CFormulaWebWindow&)>& FormulaWebWindowShownHook();
