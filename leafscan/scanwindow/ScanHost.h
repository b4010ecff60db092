// What the scanning window and the main window that opens it ask of each other. The window sees its
// opener only as an IScanHost; the opener drives the open window only as an IScanWindow.
#pragma once

#include "core/PageNaming.h"
#include "ui/UiDefs.h"

#include <string>
#include <vector>

class CSkinFrame;
namespace ui {
class CWindowWnd;
}

// The scanning window as the main window drives it while it is open.
class IScanWindow {
public:
    virtual ~IScanWindow() = default;
    virtual ui::HWND GetScanWindowHandle() const = 0;
    // What Escape asks: close as the window's own close button would.
    virtual void SimulateClose() = 0;
};

// The window that opened the scanning window: its page list, its naming groups and the controls of
// its own that the scanning window changes.
class IScanHost {
public:
    virtual ~IScanHost() = default;
    // The host's handle, whose keyboard hook is paused while a picker of the scanning window is open.
    virtual ui::HWND HostWindow() const = 0;
    // The naming groups of the host's page list.
    virtual const std::vector<CRulesAndCount>& NameGroups() const = 0;
    // The naming starts afresh: the default groups only.
    virtual void ResetNameGroups() = 0;
    // The page list is read again from the folder (a new storage folder of the run); returns once done.
    virtual void ReloadFileList(const std::string& folder) = 0;
    // The tip of the empty page list, or the list.
    virtual void ShowListTip(bool show) = 0;
    // Alt+F4 was pressed (the host's key filter flags it); it never closes the scanning window.
    virtual bool AltF4Pending() const = 0;
    virtual void ClearAltF4() = 0;
    // The host's close button stays disabled while the run's pages are handed over.
    virtual void DisableCloseButton() = 0;
    // The pop-up of the exposure label options, over the scanning window.
    virtual CSkinFrame* ShowExpLabelOptionFrame() = 0;
    // The settings dialog, opened from the scanning window (which it then stays above).
    virtual void OpenSettingsFromScan(ui::CWindowWnd& scanWindow) = 0;
};
