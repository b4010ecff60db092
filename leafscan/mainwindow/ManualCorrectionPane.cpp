// The manual correction panes: the seam and laser-line tools, the edge items, the crop-border pane,
// and the preview and save steps run behind the task wait dialogs.
#include "mainwindow/ManualCorrection.h"

#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "lists/DlgAuxProcess.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/EdgeCurveCorrection.h"
#include "mainwindow/MainWindowUtils.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/AuxPreviewWindow.h"
#include "view/CorrectionControls.h"
#include "view/ImageControlEx.h"

#include <algorithm>

namespace {

// Text colours of the line tool buttons: the tool in use is shown in kActiveTool, the other in
// kInactiveTool, and the two pane headers go grey while either tool is in use.
constexpr const char* kActiveTool = "#FFFFA302";
constexpr const char* kInactiveTool = "#FF454545";
constexpr const char* kGreyHeader = "#FF808080";

bool IsLaserLineOption(const std::string& name, int& line) {
    // "Adjust_LaserLine11" to "Adjust_LaserLine62": line 1 to 6, side 1 or 2.
    if (name.size() != 18 || name.rfind("Adjust_LaserLine", 0) != 0 || name[16] < '1' || name[16] > '6' ||
        (name[17] != '1' && name[17] != '2'))
        return false;
    line = name[16] - '0';
    return true;
}

// The edge item of an edge-line option, 0 for another name.
int EdgeItemOf(const std::string& name) {
    // The names are matched exactly, including their uneven capitals ("optLineleft",
    // "optLineBottomright"). Each item number is a single bit, but this pane works with one item
    // at a time and never combines them.
    static const std::pair<const char*, int> kItems[] = {
        {"optLineTopLeft", 2},     {"optLineTopRight", 4},     {"optLineleft", 8},  {"optLineright", 16},
        {"optLineBottomLeft", 32}, {"optLineBottomright", 64}, {"optLinemiddle", 1}};
    for (const auto& [option, item] : kItems)
        if (name == option)
            return item;
    return 0;
}

// Null goes in and comes out as null, so the result of FindControl can be passed straight in and
// tested once.
ui::COptionUI* AsOption(ui::CControlUI* c) {
    return c != nullptr ? static_cast<ui::COptionUI*>(c->GetInterface("Option")) : nullptr;
}

} // namespace

std::function<void(ui::CWindowWnd&, const cv::Mat&)>& ManualCorrectionController::EffectPreviewShownHook() {
    // One hook shared by the whole program, empty until something is assigned through the returned
    // reference; ShowPreviewWindow tests it before calling.
    static std::function<void(ui::CWindowWnd&, const cv::Mat&)> hook;
    return hook;
}

// Nothing is returned: the outcome is in m_nAuxResult and the other m_nAux fields after the call.
// Task 1 is the laser lines or edge curves, task 2 the crop border, for both kinds.
void ManualCorrectionController::RunAuxTaskDialog(int kind, std::uint32_t task) {
    // Cleared before the dialog is made, so a dialog that cannot be created reads as a failed task
    // and not as the previous run's success.
    m_nAuxResult = 0;
    IAuxProcessMainWindow* owner = &m_host.CorrectionDialogOwner();
    std::unique_ptr<ui::WindowImplBase> dialog;
    // Any kind other than 1 takes the save dialog.
    if (kind == 1) {
        auto preview = std::make_unique<CDlgAuxProcessPreview>("DlgChangeOneModal.xml", owner);
        preview->SetPreviewType(task);
        dialog = std::move(preview);
    } else {
        auto save = std::make_unique<CDlgAuxProcessSave>("DlgChangeOneModal.xml", owner);
        save->SetTaskType(task);
        dialog = std::move(save);
    }
    const char* title = kind == 1 ? "辅助处理预览" : "保存辅助处理结果";
    // Created without the visible style, so that it can be centred before ShowModal puts it on
    // screen.
    if (dialog->Create(m_window.GetHWND(), TranslateText(title), ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE,
                       0x100) == nullptr) {
        g_Log.WriteError("[%s--%d]The wait dialog could not be made: %s",
                         "ManualCorrectionController::RunAuxTaskDialog", __LINE__,
                         dialog->GetSkinError().c_str());
        return;
    }
    dialog->CenterWindow();
    // Blocks until the dialog closes. That is what lets the callers read the worker's fields on
    // the next line.
    dialog->ShowModal();
}

namespace {

// Works for both preview window classes because they share the same constructor, SetImage and
// creation calls. The window lives on the stack, so it is gone once its modal loop has returned.
template <class Window>
void ShowPreviewWindow(ui::CWindowWnd* owner, const cv::Mat& picture,
                       const std::function<void(ui::CWindowWnd&, const cv::Mat&)>& hook) {
    Window window("AuxPreviewDialog.xml", owner);
    window.SetImage(picture);
    if (window.Create(owner->GetHWND(), TranslateText("效果预览"), ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE,
                      0x100) == nullptr) {
        g_Log.WriteError("[%s--%d]The effect preview could not be made: %s",
                         "ManualCorrectionController::ShowEffectPreview", __LINE__,
                         window.GetSkinError().c_str());
        return;
    }
    window.CenterWindow();
    // The hook must run before ShowModal, which does not return until the window is closed; at
    // this point the window exists and is already centred.
    if (hook)
        hook(window, picture);
    window.ShowModal();
}

} // namespace

void ManualCorrectionController::ShowEffectPreview(const cv::Mat& picture, bool edge) {
    // An empty picture opens no window at all.
    if (picture.empty())
        return;
    if (edge)
        ShowPreviewWindow<CAuxPreviewWindow_Edge>(&m_window, picture, EffectPreviewShownHook());
    else
        ShowPreviewWindow<CAuxPreviewWindow>(&m_window, picture, EffectPreviewShownHook());
}

// Brings the window in line with the files just written. partner is true for a spread, whose other
// page then gets a new thumbnail too; a crop border concerns the one page alone.
void ManualCorrectionController::RefreshAfterCorrectionSave(bool partner) {
    const int current = m_host.CorrectionPageIndex();
    int paired = -1;
    {
        // The list is held only while it is read. The pair is looked up here and kept in paired,
        // so the view and host calls below run without the lock; -1 means there is no second page
        // to refresh.
        auto lock = m_pages.Hold();
        if (current < 0 || current >= static_cast<int>(m_pages.Records().size()))
            return;
        int other = 0;
        if (partner && m_pages.PairedPageIndex(current, other))
            paired = other;
    }
    int shared = 0;
    {
        auto lock = m_pages.Hold();
        shared = m_pages.Selection();
    }
    const ManualCorrectionControls shown = m_host.CorrectionControls();
    // With page 5 shown and 3 selected in the list, the call is SelectCorrectedPage(5, 3): 5 takes
    // the selection and 3 loses its highlight. Nothing happens when both already agree.
    if (shared != current && shown.pageList != nullptr)
        m_host.SelectCorrectedPage(current, shared);
    m_host.ResetAdjustSteps();
    // The view is given the path again so that it loads the corrected picture, and the layout
    // follows only after that. A page without a path keeps the view as it is.
    if (const std::optional<std::string> path = m_host.CorrectionPagePath(current);
        shown.pageView != nullptr && path) {
        shown.pageView->SetImageFile(*path);
        m_host.RelayoutAfterCorrection();
    }
    if (shown.pageList != nullptr) {
        shown.pageList->RefreshItemThumb(current, true);
        if (paired >= 0)
            shown.pageList->RefreshItemThumb(paired, true);
    }
}

bool ManualCorrectionController::OnAuxPaneClick(const std::string& name, bool& ends) {
    // Stays false except for the edge delete button pressed with nothing to delete; the return
    // value alone tells whether the name was one of the panes'.
    ends = false;
    const ManualCorrectionControls controls = m_host.CorrectionControls();
    ImageControlEx3* laser = controls.laserView;
    if (name == "auxProcess") {
        m_host.ArmRelayoutTimer(false);
        const int current = m_host.CorrectionPageIndex();
        bool book = false, edgeRecord = false;
        {
            // The two flags are copied out under the lock, which is released before the mode is
            // entered. An index outside the list leaves both false, and the entry then takes the
            // single-page branch below.
            auto lock = m_pages.Hold();
            if (current >= 0 && current < static_cast<int>(m_pages.Records().size())) {
                const ImageItemInfo& page = m_pages.Records()[static_cast<std::size_t>(current)];
                book = page.nScanStyle == 1;
                edgeRecord = page.bEdgeDewarp == 1;
            }
        }
        // Lets the view end the mode by itself. The handler holds this controller's pointer, so it
        // must not be called after the controller is gone.
        if (laser != nullptr)
            laser->SetExitHandler([this] { ExitAuxProcess(); });
        // A spread goes to the laser lines only if lasers are in use and the record was not
        // flattened by its edges; with bEdgeDewarp 1 it takes the edge branch even when g_bNoLaser
        // is 0. The pane is set before the mode is entered. A single page sets no pane here.
        if (book && g_bNoLaser == 0 && !edgeRecord) {
            m_host.SetActiveCorrectionPane(controls.laserPane);
            EnterAuxProcess();
        } else if (book) {
            if (laser != nullptr)
                laser->SetPageIndex(current);
            m_host.SetActiveCorrectionPane(controls.edgePane);
            EnterAuxProcess_EdgeDewarp();
        } else {
            EnterAuxProcess();
        }
        return true;
    }
    if (name == "DragLineBtn") {
        for (const char* header : {"Adjust_MidLine1", "Adjust_LaserLine1"})
            if (ui::CControlUI* c = m_pm.FindControl(header))
                c->SetAttribute("textcolor", kGreyHeader);
        if (ui::CControlUI* c = m_pm.FindControl("DragLineBtn"))
            c->SetAttribute("textcolor", kActiveTool);
        if (ui::CControlUI* c = m_pm.FindControl("DeleteLineBtn"))
            c->SetAttribute("textcolor", kInactiveTool);
        if (ui::CControlUI* c = m_pm.FindControl("DragLineInfo"))
            c->SetVisible(true);
        if (ui::CControlUI* c = m_pm.FindControl("DeleteLineInfo"))
            c->SetVisible(false);
        if (laser != nullptr) {
            // Sub mode 10 goes with line tool 1 for moving, 11 with tool 2 for deleting; the two
            // values must be changed together.
            laser->SetSubMode(10);
            laser->SetLineTool(1);
            laser->DrawLaserLines();
        }
        return true;
    }
    if (name == "DeleteLineBtn" || name == "DeleteLineBtn_Edge") {
        // The view in use decides what is deleted, not which of the two buttons was pressed.
        if (m_bAuxEdgeView) {
            if (m_nEdgeSelectedItem == 0 || !m_pEdgeCorrection) {
                ends = true;
                return true;
            }
            m_pEdgeCorrection->ClearItem(m_nEdgeSelectedItem);
            m_pEdgeCorrection->Draw();
            // Remembered so that choosing a different item can bring this one back. Until then
            // preview and save stay disabled, as the result lacks a curve.
            m_nEdgeClearedItem = m_nEdgeSelectedItem;
            SetControlsEnabled(m_pm, "AucProcessPreViewBtn", false);
            SetControlsEnabled(m_pm, "AucProcessSaveBtn", false);
            return true;
        }
        for (const char* header : {"Adjust_MidLine1", "Adjust_LaserLine1"})
            if (ui::CControlUI* c = m_pm.FindControl(header))
                c->SetAttribute("textcolor", kGreyHeader);
        if (ui::CControlUI* c = m_pm.FindControl("DragLineBtn"))
            c->SetAttribute("textcolor", kInactiveTool);
        if (ui::CControlUI* c = m_pm.FindControl("DeleteLineBtn"))
            c->SetAttribute("textcolor", kActiveTool);
        if (ui::CControlUI* c = m_pm.FindControl("DragLineInfo"))
            c->SetVisible(false);
        if (ui::CControlUI* c = m_pm.FindControl("DeleteLineInfo"))
            c->SetVisible(true);
        if (laser != nullptr) {
            laser->SetSubMode(11);
            laser->SetLineTool(2);
            // Deleting acts at once on the line already selected, whereas the move button only
            // prepares the view for dragging.
            laser->ClearSelectedLine();
        }
        return true;
    }
    if (name == "AucProcessPreViewBtn") {
        if (m_bAuxEdgeView) {
            if (!m_pEdgeCorrection)
                return true;
            RunAuxTaskDialog(1, 1);
            // Read once, so that FinishPreview and the choice between picture and message work
            // from the same value.
            const int previewed = m_nAuxResult;
            m_pEdgeCorrection->FinishPreview(previewed);
            if (previewed != 0)
                ShowEffectPreview(m_pEdgeCorrection->PreviewPicture(), true);
            else
                ShowMsgDialog(m_window.GetHWND(), TranslateText(ImageControlEx4::EdgeFailedText()), "",
                              kMsgIconInfo, 0, 0);
            return true;
        }
        // The checks run in this order before any dialog opens: a view must exist, its lines must
        // pass, then the step itself (0 for preview, 1 for save). A failed check still counts as a
        // handled click.
        if (laser == nullptr || laser->CheckLaserLines() == 0 || laser->CheckBeforeProcess(0) == 0)
            return true;
        RunAuxTaskDialog(1, 1);
        if (m_nAuxResult != 0)
            ShowEffectPreview(laser->GetPreviewMat(), false);
        else
            ShowMsgDialog(m_window.GetHWND(), TranslateText(ImageControlEx3::LaserFailedText()), "",
                          kMsgIconInfo, 0, 0);
        return true;
    }
    if (name == "AucProcessSaveBtn" || name == "AucProcessSaveBtn2") {
        const bool border = name == "AucProcessSaveBtn2";
        // Only laser lines are checked here; the crop border and the edge curves go straight to
        // the dialog.
        if (!border && !m_bAuxEdgeView &&
            (laser == nullptr || laser->CheckLaserLines() == 0 || laser->CheckBeforeProcess(1) == 0))
            return true;
        RunAuxTaskDialog(2, border ? 2 : 1);
        // The worker has ended by now, so its fields can be copied without a lock. Result and
        // success flag are taken before the finish step below, which may end the mode.
        const ManualCorrectionResult result{m_nAuxStatus, m_strAuxMessage, m_bAuxEndsMode};
        const bool saved = m_nAuxResult != 0;
        // The message, the view's reset and the end of the mode happen here, on this thread.
        if (!border && m_bAuxEdgeView) {
            if (m_pEdgeCorrection)
                m_pEdgeCorrection->FinishSave(result);
        } else if (laser != nullptr) {
            laser->FinishManualSave(result);
        }
        if (saved) {
            // The refresh comes after the finish step, and a failed save skips both it and the
            // unlocking of the tools.
            RefreshAfterCorrectionSave(!border);
            for (const char* tool : {"t2_rect", "t2_cut", "t2_Rotate", "t2_Parameter", "t2_NoiseManual",
                                     "Toolbar_ColorMode", "ParameterReset"})
                SetControlsEnabled(m_pm, tool, true);
        }
        return true;
    }
    if (name == "AucProcessCancelBtn" || name == "AucProcessCancelBtn2") {
        ExitAuxProcess();
        return true;
    }
    if (name == "AucProcessPreViewBtn2") {
        // A crop border has no lines to check, so the preview task starts directly.
        RunAuxTaskDialog(1, 2);
        if (m_nAuxResult != 0 && laser != nullptr)
            ShowEffectPreview(laser->GetPreviewMat(), false);
        return true;
    }
    return false;
}

bool ManualCorrectionController::OnAuxPaneSelect(ui::TNotifyUI& msg, bool& ends) {
    const std::string& name = msg.pSender->GetName();
    const ManualCorrectionControls controls = m_host.CorrectionControls();
    ImageControlEx3* laser = controls.laserView;
    // Selections stop here by default, and only optMovePt lets its notification go on. For a name
    // not handled, ends is still true on return, so the caller must look at the return value
    // first.
    ends = true;
    int line = 0;
    if (name == "Adjust_MidLine1" || name == "Adjust_MidLine2") {
        if (laser != nullptr) {
            laser->SetSelectedLine(0);
            laser->SetLineTool(1);
            laser->SetSubMode(10);
            laser->DrawLaserLines();
        }
        // Whichever of the two headers was clicked, Adjust_MidLine1 ends up as the selected one;
        // the laser headers below follow the same pattern.
        if (ui::CControlUI* c = m_pm.FindControl("Adjust_MidLine1"))
            c->SetAttribute("selected", "true");
        // The two headers sit in groups of their own: the one not in use shows unselected.
        for (const char* other : {"Adjust_MidLine2", "Adjust_LaserLine1", "Adjust_LaserLine2"})
            if (ui::CControlUI* c = m_pm.FindControl(other))
                c->SetAttribute("selected", "false");
        // Builds the twelve names from "Adjust_LaserLine11" to "Adjust_LaserLine62"; one that the
        // skin does not have is skipped.
        for (int l = 1; l <= 6; ++l)
            for (int side = 1; side <= 2; ++side)
                if (ui::CControlUI* c =
                        m_pm.FindControl("Adjust_LaserLine" + std::to_string(l) + std::to_string(side))) {
                    c->SetAttribute("selected", "false");
                    c->SetVisible(false);
                }
        for (const char* tool : {"DragLineBtn", "DeleteLineBtn"})
            if (ui::CControlUI* c = m_pm.FindControl(tool)) {
                c->SetAttribute("textcolor", kInactiveTool);
                c->SetVisible(false);
            }
        if (ui::CControlUI* c = m_pm.FindControl("Adjust_MidLine3"))
            c->SetVisible(true);
        for (const char* hidden : {"Adjust_LaserLine3", "DragLineInfo", "DeleteLineInfo"})
            if (ui::CControlUI* c = m_pm.FindControl(hidden))
                c->SetVisible(false);
        return true;
    }
    if (name == "Adjust_LaserLine1" || name == "Adjust_LaserLine2") {
        if (ui::CControlUI* c = m_pm.FindControl("Adjust_LaserLine1"))
            c->SetAttribute("selected", "true");
        for (const char* other : {"Adjust_LaserLine2", "Adjust_MidLine1", "Adjust_MidLine2"})
            if (ui::CControlUI* c = m_pm.FindControl(other))
                c->SetAttribute("selected", "false");
        // Without a view the value is -1, so the pane's controls are still switched over.
        const int selected = laser != nullptr ? laser->GetSelectedLine() : -1;
        if (selected == 0 || selected == -1) {
            if (laser != nullptr) {
                laser->SetLineTool(-1);
                laser->SetSelectedLine(-1);
                laser->DrawLaserLines();
            }
            if (ui::CControlUI* c = m_pm.FindControl("Adjust_MidLine3"))
                c->SetVisible(false);
            if (ui::CControlUI* c = m_pm.FindControl("Adjust_LaserLine3"))
                c->SetVisible(true);
            for (int l = 1; l <= 6; ++l)
                for (int side = 1; side <= 2; ++side)
                    if (ui::CControlUI* c =
                            m_pm.FindControl("Adjust_LaserLine" + std::to_string(l) + std::to_string(side)))
                        c->SetVisible(true);
            // Shown but disabled, since there is no line yet to move or delete;
            // SelectLaserLinePair enables them once one is chosen.
            for (const char* tool : {"DragLineBtn", "DeleteLineBtn"})
                if (ui::CControlUI* c = m_pm.FindControl(tool)) {
                    c->SetVisible(true);
                    c->SetEnabled(false);
                }
        }
        return true;
    }
    if (IsLaserLineOption(name, line)) {
        // Its partner option's own notification comes here too: only the one that became selected acts.
        if (ui::COptionUI* option = AsOption(msg.pSender); option != nullptr && option->IsSelected())
            SelectLaserLinePair(line);
        return true;
    }
    if (name == "optMovePt") {
        ui::COptionUI* move = AsOption(msg.pSender);
        // Keeps optMovePt selected exactly while another option of the "bookclip" group is.
        // Clicked on with no item chosen it goes off again; clicked off while an item is chosen it
        // comes back on. The option itself is left out of the count.
        bool anyItem = false;
        if (const auto* group = m_pm.GetOptionGroup("bookclip"))
            for (ui::CControlUI* c : *group)
                if (ui::COptionUI* o = AsOption(c); o != nullptr && o != move && o->IsSelected())
                    anyItem = true;
        if (move != nullptr && move->IsSelected() && !anyItem)
            move->Selected(false, false);
        else if (move != nullptr && !move->IsSelected() && anyItem)
            move->Selected(true, false);
        ends = false;
        return true;
    }
    if (const std::vector<std::string>* edgeLines = controls.edgeLineOptions;
        edgeLines != nullptr && std::find(edgeLines->begin(), edgeLines->end(), name) != edgeLines->end()) {
        // The name counts as handled even if nothing is done: outside the edge view, with no pane
        // shown, or for an option that has just lost its selection.
        if (m_bAuxEdgeView && IsAuxProcessShown())
            if (ui::COptionUI* option = AsOption(msg.pSender); option != nullptr && option->IsSelected())
                OnEdgeLineOptionSelected(name);
        return true;
    }
    return false;
}

void ManualCorrectionController::OnEdgeLineOptionSelected(const std::string& name) {
    const int item = EdgeItemOf(name);
    if (item == 0)
        return;
    // Keeps to the rule of the optMovePt branch: with an edge item chosen, the move option is on.
    if (ui::COptionUI* move = AsOption(m_pm.FindControl("optMovePt")); move != nullptr && !move->IsSelected())
        move->Selected(true, false);
    m_nEdgeSelectedItem = item;
    // Only the four top and bottom items can be cleared; the middle (1), left (8) and right (16)
    // items leave the delete button disabled.
    SetControlsEnabled(m_pm, "DeleteLineBtn_Edge", item == 2 || item == 4 || item == 32 || item == 64);
    if (!m_pEdgeCorrection)
        return;
    // Example: item 2 was cleared and 32 is chosen now, so 2 is restored, the memory goes back to
    // 0 and both buttons work again. Choosing 2 once more restores nothing, and the buttons stay
    // disabled.
    if (m_nEdgeClearedItem != 0 && m_nEdgeClearedItem != item) {
        // The cleared item's detected curve comes back, and with it a result to preview and save.
        m_pEdgeCorrection->RestoreItem(m_nEdgeClearedItem);
        m_nEdgeClearedItem = 0;
        SetControlsEnabled(m_pm, "AucProcessPreViewBtn", true);
        SetControlsEnabled(m_pm, "AucProcessSaveBtn", true);
    }
    m_pEdgeCorrection->SelectItem(item);
    m_pEdgeCorrection->Draw();
}

void ManualCorrectionController::SelectLaserLinePair(int line) {
    // Both options of the chosen line are shown selected.
    if (line >= 1 && line <= 6)
        for (int option = 1; option <= 2; ++option)
            if (ui::CControlUI* c =
                    m_pm.FindControl("Adjust_LaserLine" + std::to_string(line) + std::to_string(option)))
                c->SetAttribute("selected", "true");
    // The correction view adjusts this line now; no line tool until the move or delete button.
    if (ImageControlEx3* laser = m_host.CorrectionControls().laserView) {
        // A number outside 1 to 6 leaves the view's selected line unchanged, but the redraw, the
        // tool reset and the button changes still happen.
        if (line >= 1 && line <= 6)
            laser->SetSelectedLine(line);
        laser->DrawLaserLines();
        laser->SetLineTool(-1);
    }
    // The move and delete buttons are enabled, their hints hidden.
    for (const char* name : {"DragLineBtn", "DeleteLineBtn"})
        if (ui::CControlUI* c = m_pm.FindControl(name)) {
            // Undoes the disabling done when the laser header was selected.
            c->SetEnabled(true);
            c->SetAttribute("textcolor", kInactiveTool);
        }
    for (const char* name : {"DragLineInfo", "DeleteLineInfo"})
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetVisible(false);
}

void ManualCorrectionController::SaveCorrectionBeforeLeaving() {
    const ManualCorrectionControls controls = m_host.CorrectionControls();
    // The active pane is either the laser or the edge pane, so despite the variable's name this
    // covers both kinds of spread correction.
    const bool laserPane = controls.activePane != nullptr && controls.activePane->IsVisible();
    const bool borderPane = controls.borderPane != nullptr && controls.borderPane->IsVisible();
    if (!laserPane && !borderPane)
        return;
    ImageControlEx3* laser = controls.laserView;
    const int current = m_host.CorrectionPageIndex();
    const std::string path = m_host.CorrectionPagePath(current).value_or(std::string());
    // The question comes only for changes in the laser view whose target file is the page now
    // shown; a mismatch or a page without a path goes straight to the exit, as does the edge view.
    if (!m_bAuxEdgeView && laser != nullptr && laser->IsModified() != 0 && !path.empty() &&
        laser->GetTargetFile() == path) {
        const unsigned answer = ShowMsgDialog(m_window.GetHWND(), TranslateText("是否保存对当前文件的更改？"),
                                              "", kMsgIconQuestion, 1, 0);
        // Any other answer drops the changes, because the mode is left below in every case.
        if (answer == kMsgResultOk) {
            const bool border = laser->GetEditMode() == 2;
            // The laser lines are checked here, on this thread, as the save button does.
            if (border || (laser->CheckLaserLines() != 0 && laser->CheckBeforeProcess(1) != 0)) {
                // Edit mode 2 is the crop border, saved by task 2 without line checks; otherwise
                // task 1 saves the laser lines.
                RunAuxTaskDialog(2, border ? 2 : 1);
                const bool saved = m_nAuxResult != 0;
                laser->FinishManualSave({m_nAuxStatus, m_strAuxMessage, m_bAuxEndsMode});
                if (saved) {
                    // Asked for again, because the first copy was taken before the question and
                    // the save dialog ran.
                    const ManualCorrectionControls shown = m_host.CorrectionControls();
                    if (shown.pageList != nullptr) {
                        shown.pageList->RefreshItemThumb(current, true);
                        int partner = 0;
                        bool paired = false;
                        {
                            // The pair is looked up under the lock and its thumbnail refreshed
                            // after the release. A crop border never looks for a partner.
                            auto lock = m_pages.Hold();
                            paired = !border && m_pages.PairedPageIndex(current, partner);
                        }
                        if (paired)
                            shown.pageList->RefreshItemThumb(partner, true);
                    }
                    // Unlike RefreshAfterCorrectionSave, this path does not move the list's
                    // selection back to the corrected page, since the user is on the way to
                    // another one.
                    if (shown.pageView != nullptr) {
                        shown.pageView->SetImageFile(path);
                        m_host.RelayoutAfterCorrection();
                    }
                }
            }
        }
    }
    // Reached after a save, a refusal, a failed check or no question at all; only the early return
    // for hidden panes skips it.
    ExitAuxProcess();
}
