// The manual correction panes of the main window: the seam and laser-line tools, the edge items, the
// crop-border pane, and the preview and save steps run behind the task wait dialogs.
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "lists/DlgAuxProcess.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/EdgeCurveCorrection.h"
#include "mainwindow/MainWindow.h"
#include "ui/Option.h"
#include "view/AuxPreviewWindow.h"
#include "view/CorrectionControls.h"
#include "view/ImageControlEx.h"

#include <algorithm>

namespace {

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
    static const std::pair<const char*, int> kItems[] = {
        {"optLineTopLeft", 2},     {"optLineTopRight", 4},     {"optLineleft", 8},  {"optLineright", 16},
        {"optLineBottomLeft", 32}, {"optLineBottomright", 64}, {"optLinemiddle", 1}};
    for (const auto& [option, item] : kItems)
        if (name == option)
            return item;
    return 0;
}

ui::COptionUI* AsOption(ui::CControlUI* c) {
    return c != nullptr ? static_cast<ui::COptionUI*>(c->GetInterface("Option")) : nullptr;
}

} // namespace

std::function<void(ui::CWindowWnd&, const cv::Mat&)>& MainWindow::EffectPreviewShownHook() {
    static std::function<void(ui::CWindowWnd&, const cv::Mat&)> hook;
    return hook;
}

void MainWindow::RunAuxTaskDialog(int kind, std::uint32_t task) {
    m_nAuxResult = 0;
    std::unique_ptr<ui::WindowImplBase> dialog;
    if (kind == 1) {
        auto preview = std::make_unique<CDlgAuxProcessPreview>("DlgChangeOneModal.xml", this);
        preview->SetPreviewType(task);
        dialog = std::move(preview);
    } else {
        auto save = std::make_unique<CDlgAuxProcessSave>("DlgChangeOneModal.xml", this);
        save->SetTaskType(task);
        dialog = std::move(save);
    }
    const char* title = kind == 1 ? "辅助处理预览" : "保存辅助处理结果";
    if (dialog->Create(GetHWND(), TranslateText(title), ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) ==
        nullptr) {
        g_Log.WriteError("[%s--%d]The wait dialog could not be made: %s", "MainWindow::RunAuxTaskDialog",
                         __LINE__, dialog->GetSkinError().c_str());
        return;
    }
    dialog->CenterWindow();
    dialog->ShowModal();
}

namespace {

template <class Window>
void ShowPreviewWindow(ui::CWindowWnd* owner, const cv::Mat& picture,
                       const std::function<void(ui::CWindowWnd&, const cv::Mat&)>& hook) {
    Window window("AuxPreviewDialog.xml", owner);
    window.SetImage(picture);
    if (window.Create(owner->GetHWND(), TranslateText("效果预览"), ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE,
                      0x100) == nullptr) {
        g_Log.WriteError("[%s--%d]The effect preview could not be made: %s", "MainWindow::ShowEffectPreview",
                         __LINE__, window.GetSkinError().c_str());
        return;
    }
    window.CenterWindow();
    if (hook)
        hook(window, picture);
    window.ShowModal();
}

} // namespace

void MainWindow::ShowEffectPreview(const cv::Mat& picture, bool edge) {
    if (picture.empty())
        return;
    if (edge)
        ShowPreviewWindow<CAuxPreviewWindow_Edge>(this, picture, EffectPreviewShownHook());
    else
        ShowPreviewWindow<CAuxPreviewWindow>(this, picture, EffectPreviewShownHook());
}

void MainWindow::RefreshAfterCorrectionSave(bool partner) {
    const int current = m_nCurIndex;
    int paired = -1;
    {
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
    if (shared != current && m_pListPic != nullptr)
        SelectTreeNode(current, shared, m_pListPic);
    ResetAdjustValues(true, true, true);
    if (m_pImageCtrl != nullptr && current < static_cast<int>(m_vsPathList.size())) {
        m_pImageCtrl->SetImageFile(m_vsPathList[static_cast<std::size_t>(current)]);
        RefreshViewLayout(0);
    }
    if (m_pListPic != nullptr) {
        m_pListPic->RefreshItemThumb(current, true);
        if (paired >= 0)
            m_pListPic->RefreshItemThumb(paired, true);
    }
}

bool MainWindow::OnAuxPaneClick(const std::string& name, Flow& flow) {
    flow = Flow::Continues;
    if (name == "auxProcess") {
        ArmRelayoutTimer(false);
        bool book = false, edgeRecord = false;
        {
            auto lock = m_pages.Hold();
            if (m_nCurIndex >= 0 && m_nCurIndex < static_cast<int>(m_pages.Records().size())) {
                const ImageItemInfo& page = m_pages.Records()[static_cast<std::size_t>(m_nCurIndex)];
                book = page.nScanStyle == 1;
                edgeRecord = page.bEdgeDewarp == 1;
            }
        }
        if (m_pLaserCtrl != nullptr)
            m_pLaserCtrl->SetExitHandler([this] { ExitAuxProcess(); });
        if (book && g_bNoLaser == 0 && !edgeRecord) {
            m_pActiveAuxPane = m_pAuxPane;
            EnterAuxProcess();
        } else if (book) {
            if (m_pLaserCtrl != nullptr)
                m_pLaserCtrl->SetPageIndex(m_nCurIndex);
            m_pActiveAuxPane = m_pAuxPaneEdge;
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
        if (m_pLaserCtrl != nullptr) {
            m_pLaserCtrl->SetSubMode(10);
            m_pLaserCtrl->SetLineTool(1);
            m_pLaserCtrl->DrawLaserLines();
        }
        return true;
    }
    if (name == "DeleteLineBtn" || name == "DeleteLineBtn_Edge") {
        if (m_bAuxEdgeView) {
            if (m_nEdgeSelectedItem == 0 || !m_pEdgeCorrection) {
                flow = Flow::Ends;
                return true;
            }
            m_pEdgeCorrection->ClearItem(m_nEdgeSelectedItem);
            m_pEdgeCorrection->Draw();
            m_nEdgeClearedItem = m_nEdgeSelectedItem;
            SetControlEnabled("AucProcessPreViewBtn", false);
            SetControlEnabled("AucProcessSaveBtn", false);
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
        if (m_pLaserCtrl != nullptr) {
            m_pLaserCtrl->SetSubMode(11);
            m_pLaserCtrl->SetLineTool(2);
            m_pLaserCtrl->ClearSelectedLine();
        }
        return true;
    }
    if (name == "AucProcessPreViewBtn") {
        if (m_bAuxEdgeView) {
            if (!m_pEdgeCorrection)
                return true;
            RunAuxTaskDialog(1, 1);
            const int previewed = m_nAuxResult;
            m_pEdgeCorrection->FinishPreview(previewed);
            if (previewed != 0)
                ShowEffectPreview(m_pEdgeCorrection->PreviewPicture(), true);
            else
                ShowMsgDialog(GetHWND(), TranslateText(ImageControlEx4::EdgeFailedText()), "", kMsgIconInfo,
                              0, 0);
            return true;
        }
        if (m_pLaserCtrl == nullptr || m_pLaserCtrl->CheckLaserLines() == 0 ||
            m_pLaserCtrl->CheckBeforeProcess(0) == 0)
            return true;
        RunAuxTaskDialog(1, 1);
        if (m_nAuxResult != 0)
            ShowEffectPreview(m_pLaserCtrl->GetPreviewMat(), false);
        else
            ShowMsgDialog(GetHWND(), TranslateText(ImageControlEx3::LaserFailedText()), "", kMsgIconInfo, 0,
                          0);
        return true;
    }
    if (name == "AucProcessSaveBtn" || name == "AucProcessSaveBtn2") {
        const bool border = name == "AucProcessSaveBtn2";
        if (!border && !m_bAuxEdgeView &&
            (m_pLaserCtrl == nullptr || m_pLaserCtrl->CheckLaserLines() == 0 ||
             m_pLaserCtrl->CheckBeforeProcess(1) == 0))
            return true;
        RunAuxTaskDialog(2, border ? 2 : 1);
        const ManualCorrectionResult result{m_nAuxStatus, m_strAuxMessage, m_bAuxEndsMode};
        const bool saved = m_nAuxResult != 0;
        // The message, the view's reset and the end of the mode happen here, on this thread.
        if (!border && m_bAuxEdgeView) {
            if (m_pEdgeCorrection)
                m_pEdgeCorrection->FinishSave(result);
        } else if (m_pLaserCtrl != nullptr) {
            m_pLaserCtrl->FinishManualSave(result);
        }
        if (saved) {
            RefreshAfterCorrectionSave(!border);
            for (const char* tool : {"t2_rect", "t2_cut", "t2_Rotate", "t2_Parameter", "t2_NoiseManual",
                                     "Toolbar_ColorMode", "ParameterReset"})
                SetControlEnabled(tool, true);
        }
        return true;
    }
    if (name == "AucProcessCancelBtn" || name == "AucProcessCancelBtn2") {
        ExitAuxProcess();
        return true;
    }
    if (name == "AucProcessPreViewBtn2") {
        RunAuxTaskDialog(1, 2);
        if (m_nAuxResult != 0 && m_pLaserCtrl != nullptr)
            ShowEffectPreview(m_pLaserCtrl->GetPreviewMat(), false);
        return true;
    }
    return false;
}

bool MainWindow::OnAuxPaneSelect(ui::TNotifyUI& msg, Flow& flow) {
    const std::string& name = msg.pSender->GetName();
    flow = Flow::Ends;
    int line = 0;
    if (name == "Adjust_MidLine1" || name == "Adjust_MidLine2") {
        if (m_pLaserCtrl != nullptr) {
            m_pLaserCtrl->SetSelectedLine(0);
            m_pLaserCtrl->SetLineTool(1);
            m_pLaserCtrl->SetSubMode(10);
            m_pLaserCtrl->DrawLaserLines();
        }
        if (ui::CControlUI* c = m_pm.FindControl("Adjust_MidLine1"))
            c->SetAttribute("selected", "true");
        // The two headers sit in groups of their own: the one not in use shows unselected.
        for (const char* other : {"Adjust_MidLine2", "Adjust_LaserLine1", "Adjust_LaserLine2"})
            if (ui::CControlUI* c = m_pm.FindControl(other))
                c->SetAttribute("selected", "false");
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
        const int selected = m_pLaserCtrl != nullptr ? m_pLaserCtrl->GetSelectedLine() : -1;
        if (selected == 0 || selected == -1) {
            if (m_pLaserCtrl != nullptr) {
                m_pLaserCtrl->SetLineTool(-1);
                m_pLaserCtrl->SetSelectedLine(-1);
                m_pLaserCtrl->DrawLaserLines();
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
        bool anyItem = false;
        if (const auto* group = m_pm.GetOptionGroup("bookclip"))
            for (ui::CControlUI* c : *group)
                if (ui::COptionUI* o = AsOption(c); o != nullptr && o != move && o->IsSelected())
                    anyItem = true;
        if (move != nullptr && move->IsSelected() && !anyItem)
            move->Selected(false, false);
        else if (move != nullptr && !move->IsSelected() && anyItem)
            move->Selected(true, false);
        flow = Flow::Continues;
        return true;
    }
    if (std::find(m_vecEdgeLineOptions.begin(), m_vecEdgeLineOptions.end(), name) !=
        m_vecEdgeLineOptions.end()) {
        if (m_bAuxEdgeView && IsAuxProcessShown())
            if (ui::COptionUI* option = AsOption(msg.pSender); option != nullptr && option->IsSelected())
                OnEdgeLineOptionSelected(name);
        return true;
    }
    return false;
}

void MainWindow::OnEdgeLineOptionSelected(const std::string& name) {
    const int item = EdgeItemOf(name);
    if (item == 0)
        return;
    if (ui::COptionUI* move = AsOption(m_pm.FindControl("optMovePt")); move != nullptr && !move->IsSelected())
        move->Selected(true, false);
    m_nEdgeSelectedItem = item;
    SetControlEnabled("DeleteLineBtn_Edge", item == 2 || item == 4 || item == 32 || item == 64);
    if (!m_pEdgeCorrection)
        return;
    if (m_nEdgeClearedItem != 0 && m_nEdgeClearedItem != item) {
        // The cleared item's detected curve comes back, and with it a result to preview and save.
        m_pEdgeCorrection->RestoreItem(m_nEdgeClearedItem);
        m_nEdgeClearedItem = 0;
        SetControlEnabled("AucProcessPreViewBtn", true);
        SetControlEnabled("AucProcessSaveBtn", true);
    }
    m_pEdgeCorrection->SelectItem(item);
    m_pEdgeCorrection->Draw();
}

void MainWindow::SaveCorrectionBeforeLeaving() {
    const bool laserPane = m_pActiveAuxPane != nullptr && m_pActiveAuxPane->IsVisible();
    const bool borderPane = m_pAuxPane2 != nullptr && m_pAuxPane2->IsVisible();
    if (!laserPane && !borderPane)
        return;
    const int current = m_nCurIndex;
    const std::string path = current >= 0 && current < static_cast<int>(m_vsPathList.size())
                                 ? m_vsPathList[static_cast<std::size_t>(current)]
                                 : std::string();
    if (!m_bAuxEdgeView && m_pLaserCtrl != nullptr && m_pLaserCtrl->IsModified() != 0 && !path.empty() &&
        m_pLaserCtrl->GetTargetFile() == path) {
        const unsigned answer =
            ShowMsgDialog(GetHWND(), TranslateText("是否保存对当前文件的更改？"), "", kMsgIconQuestion, 1, 0);
        if (answer == kMsgResultOk) {
            const bool border = m_pLaserCtrl->GetEditMode() == 2;
            // The laser lines are checked here, on this thread, as the save button does.
            if (border ||
                (m_pLaserCtrl->CheckLaserLines() != 0 && m_pLaserCtrl->CheckBeforeProcess(1) != 0)) {
                RunAuxTaskDialog(2, border ? 2 : 1);
                const bool saved = m_nAuxResult != 0;
                m_pLaserCtrl->FinishManualSave({m_nAuxStatus, m_strAuxMessage, m_bAuxEndsMode});
                if (saved) {
                    if (m_pListPic != nullptr) {
                        m_pListPic->RefreshItemThumb(current, true);
                        int partner = 0;
                        bool paired = false;
                        {
                            auto lock = m_pages.Hold();
                            paired = !border && m_pages.PairedPageIndex(current, partner);
                        }
                        if (paired)
                            m_pListPic->RefreshItemThumb(partner, true);
                    }
                    if (m_pImageCtrl != nullptr) {
                        m_pImageCtrl->SetImageFile(path);
                        RefreshViewLayout(0);
                    }
                }
            }
        }
    }
    ExitAuxProcess();
}
