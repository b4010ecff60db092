// The colour-mode pane of the main window: its mode and intensity options, the mode the shown page
// has, and the conversion of the shown page into another mode (the task behind the save wait dialog,
// the workers on the dialog's thread, the outcome installed on the window's thread). It sees the
// window through its controls, its handle and IColourModeHost.
#pragma once

#include "mainwindow/ColorConvertPage.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PageList;

class CMyDuiListviewUI;
class IAuxProcessMainWindow;
class ImageControlEx;
struct ImageItemInfo;

namespace ui {
class CControlUI;
class CPaintManagerUI;
class CWindowWnd;
} // namespace ui

// What a conversion asks of the window that shows the page.
class IColourModeHost {
public:
    virtual ~IColourModeHost() = default;
    // The page view a conversion is shown in, and the list whose thumbnail follows.
    virtual ImageControlEx* ColourPageView() = 0;
    virtual CMyDuiListviewUI* ColourPageList() = 0;
    // The list index of the page the window works on, and its change to the converted page.
    virtual int ColourPageIndex() const = 0;
    virtual void SetColourPageIndex(int index) = 0;
    // The save wait dialog's owner: it runs the conversion steps on the dialog's thread.
    virtual IAuxProcessMainWindow& ColourDialogOwner() = 0;
    // The adjustment steps start afresh, and the view fitted (imported: with the hint that imported
    // pictures keep their colours) or laid out again.
    virtual void ResetAdjustSteps() = 0;
    virtual void FitImageView(bool imported) = 0;
    virtual void RelayoutAfterColourMode() = 0;
    // The box tool is open: a new intensity cuts its box again.
    virtual bool BoxToolOpen() const = 0;
    // The copies of the record in the naming groups take its new mode and level.
    virtual void ReplaceNamingEntries(const ImageItemInfo& record) = 0;
};

class ColourModePanel {
public:
    // window and controls are the main window's; both outlive the panel.
    ColourModePanel(IColourModeHost& host, PageList& pages, ui::CWindowWnd& window,
                    ui::CPaintManagerUI& controls);
    ColourModePanel(const ColourModePanel&) = delete;
    ColourModePanel& operator=(const ColourModePanel&) = delete;

    // The skin is built: the mode options, the intensity levels and their links.
    void FindControls();
    // The mode options and, for the modes that have them, the intensity levels of the shown page, with
    // mode selected; pages of a fixed scan style keep theirs.
    void UpdateColorModeToolbar(int mode);
    // A click: a mode or intensity option posts its conversion (its own copy of the name).
    void OnOptionClick(ui::CControlUI* sender);
    // The conversion of the shown page the option names, behind the save wait dialog.
    void ApplyColorMode(const std::string& optionName);
    // The worker of a colour mode (intensity: the job's intensity in the job's mode), on the dialog's
    // thread; it hands the outcome to the window's thread before it returns.
    void RunColorConvertWorker(int mode, bool intensity);
    void RunIntensityWorker();
    // WM_MAIN_COLOR_CONVERT_RESULT: installs the outcome the worker left.
    void OnColorConvertOutcome();

    // The mode the shown page has (-1 while its base files were missing when it was shown).
    int ShownMode() const { return m_nColorMode; }
    void SetShownMode(int mode) { m_nColorMode = mode; }
    // The selected option of "grpColorModule", null when none.
    ui::CControlUI* SelectedModeOption() const;
    // Conversions that did not complete (a failing call), for the tests.
    int FailedConversions() const { return m_nFailedConversions; }
    // The name the last option click posted with WM_MAIN_COLOR_MODE_CHANGED.
    const std::string& PostedOption() const { return m_strPostedColorMode; }
    const std::map<int, ui::CControlUI*>& ModeOptions() const { return m_mapColorModeOptions; }

private:
    // What ApplyColorMode reads on this thread for the worker: the page, the view's file, the modes.
    struct ColorConvertJob {
        int index = -1;
        std::string target;
        int currentMode = 0;
        int intensity = 0;
        int minSide = 0;
    };

    IColourModeHost& m_host;
    PageList& m_pages; // the main window's, which outlives the panel
    ui::CWindowWnd& m_window;
    ui::CPaintManagerUI& m_pm;

    int m_nColorMode = 0;
    int m_nColorIntensity = 0;
    int m_nFailedConversions = 0;
    std::string m_strPostedColorMode;
    std::vector<ui::CControlUI*> m_vecColorModeOptions; // "grpColorModule"
    std::vector<ui::CControlUI*> m_vecBWIntensity, m_vecSealIntensity, m_vecShadingIntensity;
    std::vector<ui::CControlUI*> m_vecBWLink, m_vecSealLink, m_vecShadingLink;
    std::map<int, ui::CControlUI*> m_mapColorModeOptions;

    // The job of the running conversion and the outcome its worker hands over.
    std::mutex m_colorLock;
    ColorConvertJob m_colorJob;
    std::unique_ptr<ColorConvertOutcome> m_colorOutcome;
};
