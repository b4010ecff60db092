// The manual correction mode of the main window: a spread corrected by its laser lines or by its edge
// curves, a single page by its crop border. It enters and leaves the mode, answers the correction
// panes' controls, runs the preview and save steps behind the task wait dialogs (their bodies on the
// dialog's worker) and places the shown correction view. It holds the mode's state and sees the
// window through its handle, its controls and IManualCorrectionHost.
#pragma once

#include "ui/UiDefs.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CMyDuiListviewUI;
class IAuxProcessMainWindow;
class IEdgeCurveCorrection;
class ImageControlEx;
class ImageControlEx3;
class ImageControlEx4;
class PageList;
struct ManualCorrectionResult;

namespace cv {
class Mat;
}

namespace ui {
class CControlUI;
class CPaintManagerUI;
class CWindowWnd;
struct TNotifyUI;
} // namespace ui

// The window's controls the mode works with, as the window found them at its initialisation; null
// where there is none (before the initialisation, or a skin without it).
struct ManualCorrectionControls {
    ImageControlEx* pageView = nullptr;   // the page view, hidden while a correction view is shown
    ImageControlEx3* laserView = nullptr; // laser lines of a spread, crop border of a single page
    ImageControlEx4* edgeView = nullptr;  // edge curves of a spread
    ui::CControlUI* viewPanel = nullptr;  // "imgpanel", the area the views are placed in
    CMyDuiListviewUI* pageList = nullptr;
    ui::CControlUI* toolTab = nullptr;    // "ToolTab", hidden while a correction pane is shown
    ui::CControlUI* laserPane = nullptr;  // "ToolPane_AuxProcess"
    ui::CControlUI* edgePane = nullptr;   // "ToolPane_AuxProcess_Edge"
    ui::CControlUI* borderPane = nullptr; // "ToolPane_AuxProcess2"
    // The laser or the edge pane: the one a spread's correction shows.
    ui::CControlUI* activePane = nullptr;
    // The scanner menu's options, locked with the other tools while the mode lasts.
    const std::vector<ui::CControlUI*>* scannerMenu = nullptr;
    // The options of the edge pane's seven edge lines.
    const std::vector<std::string>* edgeLineOptions = nullptr;
};

// What the manual correction mode asks of the window it lives in beyond its handle and controls.
class IManualCorrectionHost {
public:
    virtual ~IManualCorrectionHost() = default;
    virtual ManualCorrectionControls CorrectionControls() const = 0;
    // The pane a spread's correction shows from now on (the laser or the edge pane).
    virtual void SetActiveCorrectionPane(ui::CControlUI* pane) = 0;
    // The record the mode is entered for (the list's selection as the last click left it), and the
    // list index of the page the window shows.
    virtual int CorrectionRecordIndex() const = 0;
    virtual int CorrectionPageIndex() const = 0;
    // The path-list entry of a page; none for an index outside the list.
    virtual std::optional<std::string> CorrectionPagePath(int index) const = 0;
    // The display type of the page view (0 one to one, 1 fit width, 2 fit height, 3 fit the panel):
    // the one chosen, and its application to the views.
    virtual int PicShowType() const = 0;
    virtual void SetPicShowType(int type) = 0;
    // The views placed again shortly (the relayout timer).
    virtual void ArmRelayoutTimer(bool placeArrow) = 0;
    // The correction view of that size centred in the view area.
    virtual void CenterLaserLineView(ui::Size size) = 0;
    virtual void CenterEdgeCurveView(ui::Size size) = 0;
    // After a save: the list's selection put on the corrected page (previous loses its highlight),
    // the adjustment steps started afresh, and the page view laid out again once it has the page.
    virtual void SelectCorrectedPage(int index, int previous) = 0;
    virtual void ResetAdjustSteps() = 0;
    virtual void RelayoutAfterCorrection() = 0;
    // Leaving the mode: the colour-mode pane shows the page's mode again.
    virtual void ShowPageColourMode(int mode) = 0;
    // The owner of the task wait dialogs: they run the mode's steps on their worker.
    virtual IAuxProcessMainWindow& CorrectionDialogOwner() = 0;
    // The wait window that is inside its modal loop, null when none is.
    virtual const ui::CWindowWnd* ModalWaitWindow() const = 0;
};

class ManualCorrectionController {
public:
    // pages, window and controls are the main window's; all outlive the controller.
    ManualCorrectionController(IManualCorrectionHost& host, PageList& pages, ui::CWindowWnd& window,
                               ui::CPaintManagerUI& controls);
    ~ManualCorrectionController();
    ManualCorrectionController(const ManualCorrectionController&) = delete;
    ManualCorrectionController& operator=(const ManualCorrectionController&) = delete;

    // The record CorrectionRecordIndex in the laser-line view (spreads by laser lines, single pages by
    // their crop border) or in the edge-curve view (spreads flattened by their edges).
    void EnterAuxProcess();
    void EnterAuxProcess_EdgeDewarp();
    // Leaves the mode: the view in use reset and hidden, the page view and the locked tools back.
    void ExitAuxProcess();
    // Closes the wait window of the slot; one still inside its modal loop is left to that loop's caller.
    void CloseAuxProcessWindow(std::unique_ptr<ui::CWindowWnd>& slot);
    // A correction pane is shown.
    bool IsAuxProcessShown() const;
    // The edge-flattening model, or record CorrectionRecordIndex flattened by its edges.
    bool IsAuxEdgeMode() const;
    // The correction of the current page saved directly (leaving it for another page), after the question.
    void SaveCorrectionBeforeLeaving();
    // The shown correction view fitted into the panel by the display type, only when larger than it.
    void RefreshCorrectionLayout();
    // Makes laser line 1 to 6 the one the laser-line correction adjusts (its two options selected,
    // the drag and delete tools enabled).
    void SelectLaserLinePair(int line);

    // The correction panes' clicks and selections; false for a name not theirs. ends: the
    // notification goes no further.
    bool OnAuxPaneClick(const std::string& name, bool& ends);
    bool OnAuxPaneSelect(ui::TNotifyUI& msg, bool& ends);

    // The task bodies, run by the wait dialogs on their worker; what they leave is read once the
    // dialog has returned.
    void AuxProcess_Save();
    void AuxProcess_SaveCutBorder();
    void AuxProcess_Preview();
    void AuxProcess_PreviewCutBorder();

    // The effect preview of the last preview step (tests see it here before it is shown modally).
    static std::function<void(ui::CWindowWnd& window, const cv::Mat& picture)>& EffectPreviewShownHook();

private:
    void OnEdgeLineOptionSelected(const std::string& name);
    void SetAuxLockedControls(bool enable);
    // The correction view takes the page view's place: the tool tab and the page view hidden, the
    // given pane of the controls shown (and, with hideToolPanes, the page tools' panes hidden).
    void ShowCorrectionPane(ui::CControlUI* ManualCorrectionControls::*pane, bool hideToolPanes);
    // Runs work on a worker behind the plain wait dialog; returns when it has ended.
    void RunBehindPlainWait(const std::function<void()>& work);
    // Runs a task of the preview (kind 1) or save (kind 2) dialog modally.
    void RunAuxTaskDialog(int kind, std::uint32_t task);
    void ShowEffectPreview(const cv::Mat& picture, bool edge);
    void RefreshAfterCorrectionSave(bool partner);
    void RecordAuxResult(const ManualCorrectionResult& result);

    IManualCorrectionHost& m_host;
    PageList& m_pages;
    ui::CWindowWnd& m_window;
    ui::CPaintManagerUI& m_pm;

    // Set by the task bodies on the wait dialog's worker, read after the dialog has returned.
    std::atomic<int> m_nAuxResult{0};
    int m_nAuxStatus = 0;
    std::string m_strAuxMessage;
    bool m_bAuxEndsMode = false;
    // Imported book pages whose device calibration could not be loaded: their flatten fails.
    bool m_bAuxConfigMissing = false;
    bool m_bAuxCalibrationBorrowed = false; // an imported spread's calibration replaced the device's
    // The mode works in the edge-curve view (set on entry; the laser-line view otherwise).
    bool m_bAuxEdgeView = false;
    // The edge item cleared last (0 none) and the one selected (0 none).
    int m_nEdgeClearedItem = 0;
    int m_nEdgeSelectedItem = 0;
    std::unique_ptr<IEdgeCurveCorrection> m_pEdgeCorrection;
};
