// The main window's start-up registration.
#include "mainwindow/MainWindowModule.h"

#include "common/CustomMessages.h"
#include "core/Startup.h"
#include "dialogs/SetupWindow.h"
#include "mainwindow/MainWindow.h"

namespace {

// Runs on the single-instance listener's thread: only a post crosses to the window.
void RaiseMainWindow() {
    ui::PostMessage(g_hMainWnd.load(), WM_MAIN_RAISE_WINDOW, 0, 0);
}

} // namespace

void RegisterMainWindowModule() {
    SetMainWindowOpener(&OpenMainWindowAtStartup);
}

bool OpenMainWindowAtStartup(bool startInVideoMode) {
    if (MainWindow::CreateAtStartup(startInVideoMode) == nullptr) {
        ShowStartupError("The main window could not be built: the program's skin files are incomplete or "
                         "damaged. Please reinstall Leafscan.");
        return false;
    }
    g_pfnRaiseMainWindow = &RaiseMainWindow;
    return true;
}
