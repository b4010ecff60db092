// The manual correction mode: entering it with the laser-line view (spreads flattened by laser lines,
// single pages by their crop border) or the edge-curve view, leaving it, the task bodies the wait
// dialogs run on their worker, and the fitting of the shown correction view.
#include "mainwindow/ManualCorrection.h"

#include "core/DailyLog.h"
#include "core/ImgSize.h"
#include "core/ModelTables.h"
#include "core/PageList.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "device/LaserCalibrationFile.h"
#include "dialogs/MsgDialog.h"
#include "lists/DlgAuxProcess.h"
#include "lists/WaitWindows.h"
#include "mainwindow/EdgeCurveCorrection.h"
#include "mainwindow/MainWindowUtils.h"
#include "pagecraft/Pagecraft.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"
#include "view/CorrectionControls.h"
#include "view/ImageControlEx.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The controls the mode disables while it lasts (besides the options of "Scanner_Menu").
constexpr const char* kLockedControls[] = {
    "batch_txt",    "AddFile",           "ProcessMode",    "t2_NoiseManual", "auxProcess",
    "btnBarcode",   "QuickOcr",          "t2_Formula",     "t4_lr",          "t4_ud",
    "t4_121",       "t4_screen",         "t2_rect",        "t2_cut",         "t2_Rotate",
    "t2_Parameter", "Toolbar_ColorMode", "ParameterReset", "Printer"};

// EnterAuxProcess has these panes hidden through ShowCorrectionPane; the edge-curve entry passes
// false and leaves them alone.
constexpr const char* kHiddenToolPanes[] = {"ToolPane_FrameSelect", "ToolPane_Cut",       "ToolPane_Rotate",
                                            "ToolPane_Parameter",   "ToolPane_ColorMode", "ToolPane_Formula"};

bool FileExists(const std::string& path) {
    // The error code overload reports failures as false instead of throwing. A directory or an
    // unreadable path therefore counts as no file.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// The fitted size of a correction view's picture in the panel: fitted only when larger than it.
ui::Size FitCorrectionPicture(int w, int h, int W, int H, int showType) {
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return {0, 0};
    // A picture that fits both ways keeps its own size, whatever the show type, so small pictures
    // are not enlarged.
    if (w <= W && h <= H)
        return {w, h};
    // Type 1 fills the panel's width and lets the height run past it: 2000 x 3000 in a panel of
    // 1000 x 800 becomes 1000 x 1500.
    if (showType == 1)
        return {W, static_cast<int>(1.0 * h * W / w)};
    // Type 2 fills the panel's height, with the width held to the panel's: the same 2000 x 3000
    // picture becomes 533 x 800.
    if (showType == 2)
        return {std::min(W, static_cast<int>(1.0 * w * H / h)), H};
    // The other types take the smaller of the two scales so that the whole picture is visible:
    // 4000 x 1000 in 1000 x 800 has scales 0.25 and 0.8 and becomes 1000 x 250.
    const double scale = std::min(1.0 * W / w, 1.0 * H / h);
    return {static_cast<int>(w * scale), static_cast<int>(h * scale)};
}

} // namespace

// Returns a reference, so a caller can assign a factory of its own. While it is empty,
// EnterAuxProcess_EdgeDewarp builds the correction with MakeEdgeCurveCorrection. The factory is
// consulted when the correction is first built, so it has to be set before that.
EdgeCurveCorrectionFactory& EdgeCurveCorrectionMaker() {
    static EdgeCurveCorrectionFactory factory;
    return factory;
}

ManualCorrectionController::ManualCorrectionController(IManualCorrectionHost& host, PageList& pages,
                                                       ui::CWindowWnd& window, ui::CPaintManagerUI& controls)
    : m_host(host), m_pages(pages), m_window(window), m_pm(controls) {}

ManualCorrectionController::~ManualCorrectionController() = default;

// The visibility of the two panes is itself the sign that the mode is on; no separate flag is
// kept. ExitAuxProcess depends on this and must ask before it hides them.
bool ManualCorrectionController::IsAuxProcessShown() const {
    const ManualCorrectionControls shown = m_host.CorrectionControls();
    return (shown.activePane != nullptr && shown.activePane->IsVisible()) ||
           (shown.borderPane != nullptr && shown.borderPane->IsVisible());
}

bool ManualCorrectionController::IsAuxEdgeMode() const {
    // Without the laser the answer does not depend on the record, so it is given before the list
    // is locked. Otherwise the record's own bEdgeDewarp decides, and an index outside the list
    // gives false.
    if (g_bNoLaser != 0)
        return true;
    const int selected = m_host.CorrectionRecordIndex();
    auto lock = m_pages.Hold();
    return selected >= 0 && selected < static_cast<int>(m_pages.Records().size()) &&
           m_pages.Records()[static_cast<std::size_t>(selected)].bEdgeDewarp == 1;
}

// The entries call this with false and ExitAuxProcess with true. Controls are looked up by name
// each time, and those the skin lacks are skipped.
void ManualCorrectionController::SetAuxLockedControls(bool enable) {
    if (const auto* menu = m_host.CorrectionControls().scannerMenu)
        EnableControls(*menu, enable);
    for (const char* name : kLockedControls)
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetEnabled(enable);
    m_pm.Invalidate();
}

// The pane is named by a pointer to member, so the laser-line, border and edge-curve entries share
// the same steps. It is applied to a fresh set of controls from the host, and a null pane is
// skipped.
void ManualCorrectionController::ShowCorrectionPane(ui::CControlUI* ManualCorrectionControls::*pane,
                                                    bool hideToolPanes) {
    const ManualCorrectionControls shown = m_host.CorrectionControls();
    if (shown.toolTab != nullptr)
        shown.toolTab->SetVisible(false);
    if (ui::CControlUI* c = shown.*pane)
        c->SetVisible(true);
    if (hideToolPanes)
        for (const char* name : kHiddenToolPanes)
            if (ui::CControlUI* hidden = m_pm.FindControl(name))
                hidden->SetVisible(false);
    // The page view gives its place to the correction pane; ExitAuxProcess makes it visible again.
    if (shown.pageView != nullptr)
        shown.pageView->SetVisible(false);
}

// Callers hand over work that refers to their local variables and use its results in the next
// statement, so this call must not return before the work has finished. Without a view panel the
// wait window gets an empty rectangle.
void ManualCorrectionController::RunBehindPlainWait(const std::function<void()>& work) {
    const ui::CControlUI* panel = m_host.CorrectionControls().viewPanel;
    RunBehindPlainWaitWindow(m_window.GetHWND(), panel != nullptr ? panel->GetPos() : ui::Rect{}, work, true);
}

namespace {

// What the entry's worker reads of the record.
struct EntryRecord {
    std::string source, lines, target, baseImport;
    int style = 0;
};

// The selected record's files and style; false (logged or told) when there is no record, no page is
// chosen or the capture and its line picture are gone.
bool ReadEntryRecord(const PageList& pages, int selected, int current, ui::HWND window, const char* where,
                     EntryRecord& page) {
    // The record is taken as a copy, so the worker can later read its paths without holding the
    // page list, and a change to the list does not pull them away.
    const std::optional<ImageItemInfo> r = pages.At(selected);
    if (!r) {
        g_Log.WriteError("[%s--%d]EnterAuxProcess Exception---m_sDelSel = %d", where, __LINE__, selected);
        return false;
    }
    page = {r->csSrc, r->csLines, r->csDst, r->csBaseImport, r->nScanStyle};
    // The two indexes have different roles: selected picks the record, while current is just
    // tested for a chosen page.
    if (current < 0) {
        ShowMsgDialog(window, TranslateText("您未选择需要处理的图片,请选择后重新操作。"), "", kMsgIconInfo, 0,
                      0);
        return false;
    }
    // Both files are required for either style, although a spread opens the line picture and a
    // single page opens the capture.
    if (!FileExists(page.source) || !FileExists(page.lines)) {
        ShowMsgDialog(window, TranslateText("您当前的图片没有基础数据，不能进行辅助处理。"), "", kMsgIconInfo,
                      0, 0);
        return false;
    }
    return true;
}

} // namespace

void ManualCorrectionController::EnterAuxProcess() {
    constexpr const char* kWhere = "ManualCorrectionController::EnterAuxProcess";
    EntryRecord page;
    const int index = m_host.CorrectionRecordIndex();
    // Each refusal up to the check of the controls returns before any state is changed, so a
    // failed entry leaves the page view as it was.
    if (!ReadEntryRecord(m_pages, index, m_host.CorrectionPageIndex(), m_window.GetHWND(), kWhere, page))
        return;
    // Only spreads and single pages have a correction view: nothing is entered or locked for the others.
    if (page.style != 1 && page.style != 2) {
        g_Log.WriteInfo("[%s--%d]No manual correction for scan style %d", kWhere, __LINE__, page.style);
        return;
    }
    const ManualCorrectionControls controls = m_host.CorrectionControls();
    if (controls.laserView == nullptr || controls.viewPanel == nullptr)
        return;
    m_host.SetPicShowType(2);
    // Preview, save, layout and exit read this flag to pick the view they work on, so it must be
    // set before the layout at the end of this method.
    m_bAuxEdgeView = false;
    ImageControlEx3* view = controls.laserView;
    m_bAuxConfigMissing = false;
    if (page.style == 1) {
        // An imported spread flattens with the calibration kept beside its capture.
        if (!page.baseImport.empty()) {
            const CImgSize size = GetModelCaptureSize(g_nSeries, g_nCurrentModel, 1);
            // The calibration is looked for in the folder of the capture: "/scan/src/1.jpg" leads
            // to "/scan/src/config.data".
            const std::string config = (fs::path(page.source).parent_path() / "config.data").string();
            // The library's one calibration is the capture's while the correction is shown; leaving puts
            // the device's back (a failed load has dropped it too).
            m_bAuxCalibrationBorrowed = m_bAuxCalibrationBorrowed || FileExists(config);
            // A missing file gets -1 without calling the library and is then handled like a load
            // that failed.
            const int r =
                FileExists(config) ? mocv_load_laser_config(config.c_str(), size.width, size.height) : -1;
            if (r != 0) {
                g_Log.WriteError("[%s--%d]mocv_load_laser_config Failed,iRet = %d---%s", kWhere, __LINE__, r,
                                 config.c_str());
                // The entry goes on, so the user still sees the line picture. The flag makes
                // AuxProcess_Preview do nothing and AuxProcess_Save answer with the laser failure
                // text instead of flattening with the wrong calibration.
                m_bAuxConfigMissing = true;
            }
        }
        // Mode 1 goes with the laser lines of a spread; the branch for single pages uses mode 2
        // with border points.
        view->SetEditMode(1);
        view->InitEditState();
        view->SetPageIndex(index);
        // The line picture's decoding and the library's line search run behind the wait dialog; the
        // view is hidden meanwhile, so nothing paints what they fill.
        RunBehindPlainWait([view, &page] {
            view->LoadImageFile(page.lines);
            view->AddDefaultLaserLine();
        });
        m_host.ArmRelayoutTimer(true);
        ShowCorrectionPane(&ManualCorrectionControls::activePane, true);
        view->SetAttribute("padding", "100,0,0,0");
        view->SetVisible(true);
        // The middle line's and the laser lines' options start hidden and unselected.
        for (const char* name : {"Adjust_MidLine3", "Adjust_LaserLine3", "DragLineBtn", "DragLineInfo",
                                 "DeleteLineBtn", "DeleteLineInfo"})
            if (ui::CControlUI* c = m_pm.FindControl(name))
                c->SetVisible(false);
        for (int line = 1; line <= 6; ++line)
            for (int side = 1; side <= 2; ++side)
                if (ui::CControlUI* c =
                        m_pm.FindControl("Adjust_LaserLine" + std::to_string(line) + std::to_string(side))) {
                    c->SetVisible(false);
                    c->SetAttribute("selected", "false");
                }
        // The view shows the page's lines, none selected.
        view->SetTargetFile(page.target);
        view->SetSelectedLine(-1);
        view->DrawLaserLines();
        // The first lines' options unselected, the move and delete buttons in their plain colour.
        for (const char* name : {"Adjust_MidLine1", "Adjust_LaserLine1"})
            if (ui::CControlUI* c = m_pm.FindControl(name))
                c->SetAttribute("selected", "false");
        for (const char* name : {"DragLineBtn", "DeleteLineBtn"})
            if (ui::CControlUI* c = m_pm.FindControl(name))
                c->SetAttribute("textcolor", "#FF454545");
    } else {
        const ui::Rect panel = controls.viewPanel->GetPos();
        view->SetEditMode(2);
        view->InitEditState();
        view->SetPageIndex(index);
        // The view is given the panel's size before the worker loads the picture and sets the
        // border points.
        view->SetViewSize(panel.GetWidth(), panel.GetHeight());
        RunBehindPlainWait([view, &page] {
            // A single page is edited on the capture itself, not on the line picture that a spread
            // uses.
            view->LoadImageFile(page.source);
            view->AddDefaultBorderPoints();
        });
        view->SetTargetFile(page.target);
        m_host.ArmRelayoutTimer(true);
        ShowCorrectionPane(&ManualCorrectionControls::borderPane, true);
        view->SetAttribute("padding", "0,0,0,0");
        view->SetVisible(true);
        view->DrawBorderPoints();
    }
    // The locked controls come back; the arrow tool is left unselected and disabled.
    SetAuxLockedControls(false);
    if (auto* arrow = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("t2_arrow"))) {
        arrow->Selected(true, false);
        arrow->SetEnabled(false);
        arrow->Selected(false, false);
    }
    // Comes last, because it needs the loaded picture's size and the flag that says which view is
    // in use.
    RefreshCorrectionLayout();
}

void ManualCorrectionController::EnterAuxProcess_EdgeDewarp() {
    constexpr const char* kWhere = "ManualCorrectionController::EnterAuxProcess_EdgeDewarp";
    EntryRecord page;
    const int index = m_host.CorrectionRecordIndex();
    if (!ReadEntryRecord(m_pages, index, m_host.CorrectionPageIndex(), m_window.GetHWND(), kWhere, page))
        return;
    // Edge curves are offered for spreads alone; a single page, which the laser-line entry
    // accepts, is turned away here.
    if (page.style != 1) {
        g_Log.WriteInfo("[%s--%d]No edge correction for scan style %d", kWhere, __LINE__, page.style);
        return;
    }
    const ManualCorrectionControls controls = m_host.CorrectionControls();
    ImageControlEx4* edgeView = controls.edgeView;
    if (edgeView == nullptr || controls.viewPanel == nullptr)
        return;
    // The correction object is built on the first entry and used again by later ones. Its exit
    // callback holds this controller's pointer, so the object must not be used after the
    // controller is gone.
    if (!m_pEdgeCorrection) {
        auto exit = [this] { ExitAuxProcess(); };
        m_pEdgeCorrection = EdgeCurveCorrectionMaker() ? EdgeCurveCorrectionMaker()(*edgeView, exit)
                                                       : MakeEdgeCurveCorrection(*edgeView, exit);
    }
    m_host.SetPicShowType(2);
    const ui::Rect panel = controls.viewPanel->GetPos();
    IEdgeCurveCorrection* edges = m_pEdgeCorrection.get();
    // Written by the worker through the reference capture and read once the wait call has
    // returned.
    bool ready = false;
    RunBehindPlainWait(
        [&] { ready = edges->Begin(index, page.source, page.target, panel.GetWidth(), panel.GetHeight()); });
    // When the view cannot take the page, its half-made state is dropped and the method returns
    // before panes are switched or tools locked. The show type has already been set by then.
    if (!ready) {
        g_Log.WriteError("[%s--%d]The edge-curve view cannot edit %s", kWhere, __LINE__, page.source.c_str());
        edges->Reset();
        return;
    }
    // An earlier page may have left an option of this group selected, so the whole group is
    // cleared. Members that are not options are passed over.
    if (const auto* group = m_pm.GetOptionGroup("bookclip"))
        for (ui::CControlUI* c : *group)
            if (auto* option = dynamic_cast<ui::COptionUI*>(c))
                option->Selected(false, false);
    // Both remembered items start at 0 for the new page, in step with the cleared options above.
    m_nEdgeClearedItem = 0;
    m_nEdgeSelectedItem = 0;
    // Set after Begin has succeeded, so a refused page does not send preview, save or exit to the
    // edge-curve view.
    m_bAuxEdgeView = true;
    m_host.ArmRelayoutTimer(true);
    ShowCorrectionPane(&ManualCorrectionControls::activePane, false);
    edgeView->SetAttribute("padding", "100,0,0,0");
    edgeView->SetVisible(true);
    edges->Draw();
    SetAuxLockedControls(false);
    if (auto* arrow = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("t2_arrow"))) {
        arrow->Selected(true, false);
        arrow->SetEnabled(false);
        arrow->Selected(false, false);
    }
    RefreshCorrectionLayout();
}

void ManualCorrectionController::ExitAuxProcess() {
    // Stands before the check for a visible pane, so the device's calibration comes back even when
    // no pane is shown. Clearing the flag keeps a second exit from restoring again.
    if (m_bAuxCalibrationBorrowed) {
        m_bAuxCalibrationBorrowed = false;
        LaserCalibrationFile::RestoreLibrary();
    }
    // The correction view in use is reset and hidden.
    const ManualCorrectionControls controls = m_host.CorrectionControls();
    // The flag still tells which entry was used. It is not changed here; the next entry sets it
    // anew.
    if (m_bAuxEdgeView) {
        if (m_pEdgeCorrection)
            m_pEdgeCorrection->Reset();
        if (controls.edgeView != nullptr)
            controls.edgeView->SetVisible(false);
    } else if (controls.laserView != nullptr) {
        controls.laserView->ResetEditState();
        controls.laserView->SetVisible(false);
    }
    // With no pane visible the mode was not on: the view has been reset, and the page view and its
    // tools are left untouched.
    if (!IsAuxProcessShown())
        return;
    // The correction panes give way to the page view.
    for (ui::CControlUI* pane : {controls.activePane, controls.borderPane})
        if (pane != nullptr)
            pane->SetVisible(false);
    if (controls.pageView != nullptr)
        controls.pageView->SetVisible(true);
    // Reaches every control of this name, while SetAuxLockedControls below handles one control for
    // each name.
    SetControlsEnabled(m_pm, "btnBarcode", true);
    m_host.ArmRelayoutTimer(true);
    // The page is shown again in its colour mode.
    const int current = m_host.CorrectionPageIndex();
    int colorMode = 0;
    bool valid = false;
    {
        // The mode is copied out under the lock, and the host is called after the block has
        // released it, so the list is not held while the page is shown.
        auto lock = m_pages.Hold();
        valid = current >= 0 && current < static_cast<int>(m_pages.Records().size());
        if (valid)
            colorMode = m_pages.Records()[static_cast<std::size_t>(current)].nColorMode;
    }
    // A page that no longer exists is logged, and the exit still goes on, since the tools would
    // otherwise stay locked.
    if (!valid) {
        g_Log.WriteError("[%s--%d]ExitAuxProcess Exception---m_sDelSel = %d",
                         "ManualCorrectionController::ExitAuxProcess", __LINE__, current);
    } else {
        m_host.ShowPageColourMode(colorMode);
    }
    // The arrow tool, disabled on entry, is the page view's tool again.
    SetAuxLockedControls(true);
    if (auto* arrow = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("t2_arrow"))) {
        arrow->SetEnabled(true);
        arrow->Selected(true, false);
    }
    // The type is the one the host reports now, not one remembered from the entry. Applying it
    // last lays out the page view after the panes have been exchanged and the tools unlocked.
    m_host.SetPicShowType(m_host.PicShowType());
}

void ManualCorrectionController::CloseAuxProcessWindow(std::unique_ptr<ui::CWindowWnd>& slot) {
    if (!slot)
        return;
    // Taken before the window is closed, while the host can still name it as the modal one.
    const bool modal = slot.get() == m_host.ModalWaitWindow();
    if (ui::IsWindow(slot->GetHWND()))
        slot->SendMessage(ui::WM_CLOSE, 0, 0);
    // WM_CLOSE may already have destroyed the window, so the handle is checked again and destroyed
    // directly just when it is still there.
    if (ui::IsWindow(slot->GetHWND()))
        slot->DestroyWindow();
    if (modal) {
        g_Log.WriteInfo(
            "[%s--%d][debug_add_filelist]Close aux process window in modal, defer delete to ShowModal return",
            "ManualCorrectionController::CloseAuxProcessWindow", __LINE__);
        // The object stays in the slot because its ShowModal call is still running; deleting it
        // here would pull it away under that call. A window that is not modal is deleted below.
        return;
    }
    slot.reset();
}

void ManualCorrectionController::RefreshCorrectionLayout() {
    const ManualCorrectionControls shown = m_host.CorrectionControls();
    if (shown.viewPanel == nullptr)
        return;
    const bool edge = m_bAuxEdgeView;
    // The common base serves for placing and repainting either view, while the sizes are read
    // through each view's own type.
    PreviewPictureControl* view = edge ? static_cast<PreviewPictureControl*>(shown.edgeView)
                                       : static_cast<PreviewPictureControl*>(shown.laserView);
    // The same flag picks the pointer here and in the size lines below, so this one check covers
    // those too.
    if (view == nullptr)
        return;
    // Each view's own size of its shown picture (the edge view's is its display picture in the edit mode).
    const int w = edge ? shown.edgeView->GetImageWidth() : shown.laserView->GetImageWidth();
    const int h = edge ? shown.edgeView->GetImageHeight() : shown.laserView->GetImageHeight();
    // A view without a loaded picture keeps its present place.
    if (w <= 0 || h <= 0)
        return;
    const ui::Rect panel = shown.viewPanel->GetPos();
    // The size follows the host's show type, and the host then centres the view that is in use
    // with it.
    const ui::Size size =
        FitCorrectionPicture(w, h, panel.GetWidth(), panel.GetHeight(), m_host.PicShowType());
    if (edge)
        m_host.CenterEdgeCurveView(size);
    else
        m_host.CenterLaserLineView(size);
    // A float child keeps its place relative to the panel through later layouts.
    const ui::Rect placed = view->GetPos();
    // The position read back is in window coordinates, so it is valid once the host has centred
    // the view. Subtracting the panel's corner makes it relative: a view at 260,90 in a panel at
    // 200,50 gets the float position 60,40.
    view->SetFloatPos(placed.Offset(-panel.left, -panel.top));
    view->Invalidate();
}

// ---- the task bodies (wait dialog's worker) ----

void ManualCorrectionController::RecordAuxResult(const ManualCorrectionResult& result) {
    // The status is stored twice: with the message and the end-of-mode flag as the full outcome,
    // and in m_nAuxResult, which the previews set too.
    m_nAuxStatus = result.status;
    m_strAuxMessage = result.message;
    m_bAuxEndsMode = result.endsMode;
    m_nAuxResult = result.status;
}

void ManualCorrectionController::AuxProcess_PreviewCutBorder() {
    // The body returns nothing, so the outcome travels through this member. Starting at 0 keeps
    // the result of an earlier run from being read when there is no laser view.
    m_nAuxResult = 0;
    if (ImageControlEx3* laser = m_host.CorrectionControls().laserView)
        m_nAuxResult = laser->PreViewCutBorder();
}

void ManualCorrectionController::AuxProcess_Preview() {
    m_nAuxResult = 0;
    // In the edge-curve mode the method ends here even without a correction object; it does not
    // fall back to the laser lines.
    if (m_bAuxEdgeView) {
        if (m_pEdgeCorrection)
            m_nAuxResult = m_pEdgeCorrection->Preview();
        return;
    }
    ImageControlEx3* laser = m_host.CorrectionControls().laserView;
    // Without the capture's calibration the flattening is not tried and the result stays 0.
    if (laser != nullptr && !m_bAuxConfigMissing)
        m_nAuxResult = laser->PreViewLaserLine();
}

void ManualCorrectionController::AuxProcess_SaveCutBorder() {
    m_nAuxResult = 0;
    // Clears the earlier message and flags as well, so the early return for a missing view does
    // not leave an old outcome behind.
    RecordAuxResult({0, {}, false});
    ImageControlEx3* laser = m_host.CorrectionControls().laserView;
    if (laser == nullptr)
        return;
    // The files are written without the list lock; it is taken afterwards for the short change of
    // the record.
    const ManualCorrectionResult result = laser->SaveCutBorder();
    // The record changes with its files only.
    if (result.status == 1) {
        const int current = m_host.CorrectionPageIndex();
        // The index is checked under the same lock as the write, so the list cannot shrink between
        // the two. If the page has gone, its record is skipped but the save still counts as done.
        auto lock = m_pages.Hold();
        if (current >= 0 && current < static_cast<int>(m_pages.Records().size()))
            m_pages.Records()[static_cast<std::size_t>(current)].nColorIntensity = 3;
    }
    RecordAuxResult(result);
}

void ManualCorrectionController::AuxProcess_Save() {
    m_nAuxResult = 0;
    RecordAuxResult({0, {}, false});
    ManualCorrectionResult result;
    if (m_bAuxEdgeView) {
        // Returning here leaves the cleared outcome from above: status 0 and an empty message.
        if (!m_pEdgeCorrection)
            return;
        result = m_pEdgeCorrection->Save();
    } else if (ImageControlEx3* laser = m_host.CorrectionControls().laserView) {
        // The failure is built here instead of calling the library. Its status 0 keeps the record
        // unchanged, and the text reaches the user's side through RecordAuxResult.
        if (m_bAuxConfigMissing)
            result = {0, ImageControlEx3::LaserFailedText(), false};
        else
            result = laser->SaveLaserLineImage();
    }
    // Shared by the edge-curve and laser saves: status 1 marks the current page's record with
    // nColorIntensity 3, as AuxProcess_SaveCutBorder does for single pages.
    if (result.status == 1) {
        const int current = m_host.CorrectionPageIndex();
        auto lock = m_pages.Hold();
        if (current >= 0 && current < static_cast<int>(m_pages.Records().size()))
            m_pages.Records()[static_cast<std::size_t>(current)].nColorIntensity = 3;
    }
    // Stored after the record has been changed, so the reported success already covers it.
    RecordAuxResult(result);
}
