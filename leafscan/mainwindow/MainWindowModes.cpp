// The main window's side of its video, colour and manual correction modes: the switch between the
// scanner and the video mode, the playback pictures handed on from their message, the colour
// conversion and manual correction steps the wait dialogs run, and what each mode asks of the window.
#include "core/PageNaming.h"
#include "core/PageRecord.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/VideoList.h"
#include "reelpane/QuomMediaPacket.h"
#include "scan/PageOperations.h"
#include "ui/Container.h"
#include "view/CorrectionControls.h"
#include "view/ImageControlEx.h"

namespace {

void Show(ui::CControlUI* c, bool show) {
    if (c != nullptr && c->IsVisible() != show)
        c->SetVisible(show);
}

} // namespace

void MainWindow::SetVideoMode(bool on) {
    if ((m_nListMode == 1) == on)
        return;
    m_nListMode = on ? 1 : 0;
    if (!on && m_video.IsPlaying())
        m_video.ResetPlayTime();
    // The side menu's splitter and fade go with the menu.
    for (const char* name : {"TelescopicMenu", "horScannerStyle", "MouseArea", "TelescopicMenuMask"})
        Show(m_pm.FindControl(name), !on);
    Show(m_pm.FindControl("horVideoStyle"), on);
    m_bStartInVideoMode = on ? 1 : 0;
    m_pm.NeedUpdate();
    // The page view's display mode applies again once the display modes are built; until then the
    // relayout places the views.
    SetTimer(TIMER_MAIN_RELAYOUT, 50);
}

void MainWindow::OnVideoPlayTimeMessage() {
    // The packet travels in its holder, which frees it unless it is handed back.
    auto holder = TakePayload<QuomPacketHolder>();
    if (holder && m_video.HasPlayer())
        m_video.OnVideoPlayTime(holder->Take());
}

void MainWindow::OpenBoothFromVideoList() {
    OpenVideoBooth(*this);
}

void MainWindow::RelayoutAfterPlayback() {
    RefreshViewLayout(0);
}

// ---- the colour mode ----

void MainWindow::AuxProcess_ColorConvert_COLOR_WL() {
    m_colour.RunColorConvertWorker(COLOR_WL, false);
}
void MainWindow::AuxProcess_ColorConvert_CRED() {
    m_colour.RunColorConvertWorker(CRED, false);
}
void MainWindow::AuxProcess_ColorConvert_WHITE_PB() {
    m_colour.RunColorConvertWorker(WHITE_PB, false);
}
void MainWindow::AuxProcess_ColorConvert_GRAY() {
    m_colour.RunColorConvertWorker(GRAY, false);
}
void MainWindow::AuxProcess_ColorConvert_BW() {
    m_colour.RunColorConvertWorker(BW, false);
}
void MainWindow::AuxProcess_ColorConvert_AUTO() {
    m_colour.RunColorConvertWorker(AUTO, false);
}
void MainWindow::AuxProcess_ColorConvert_UNCHANGED() {
    m_colour.RunColorConvertWorker(UNCHANGED, false);
}
void MainWindow::AuxProcess_ColorConvert_PICTURE() {
    m_colour.RunColorConvertWorker(PICTURE, false);
}
void MainWindow::AuxProcess_ColorConvert_ANCI() {
    m_colour.RunColorConvertWorker(ANCI, false);
}

void MainWindow::FitImageView(bool imported) {
    if (m_pImageCtrl == nullptr)
        return;
    m_pImageCtrl->ResetZoom();
    RefreshViewLayout(imported ? 1 : 0);
}

void MainWindow::AuxProcess_ColorConvertWithIntensity() {
    m_colour.RunIntensityWorker();
}

void MainWindow::ResetAdjustSteps() {
    ResetAdjustValues(true, true, true);
}

void MainWindow::RelayoutAfterColourMode() {
    RefreshViewLayout(0);
}

void MainWindow::ReplaceNamingEntries(const ImageItemInfo& record) {
    for (CRulesAndCount& group : m_vecNameGroups)
        for (ImageItemInfo& entry : group.files)
            if (entry.csDst == record.csDst)
                entry = record;
}

// ---- the manual correction mode ----

void MainWindow::AuxProcess_Save() {
    m_manual.AuxProcess_Save();
}
void MainWindow::AuxProcess_SaveCutBorder() {
    m_manual.AuxProcess_SaveCutBorder();
}
void MainWindow::AuxProcess_Preview() {
    m_manual.AuxProcess_Preview();
}
void MainWindow::AuxProcess_PreviewCutBorder() {
    m_manual.AuxProcess_PreviewCutBorder();
}

ManualCorrectionControls MainWindow::CorrectionControls() const {
    ManualCorrectionControls c;
    c.pageView = m_pImageCtrl;
    c.laserView = m_pLaserCtrl;
    c.edgeView = m_pEdgeCtrl;
    c.viewPanel = m_pImgPanel;
    c.pageList = m_pListPic;
    c.toolTab = m_pToolTab;
    c.laserPane = m_pAuxPane;
    c.edgePane = m_pAuxPaneEdge;
    c.borderPane = m_pAuxPane2;
    c.activePane = m_pActiveAuxPane;
    c.scannerMenu = m_pScannerMenu;
    c.edgeLineOptions = &m_vecEdgeLineOptions;
    return c;
}

std::optional<std::string> MainWindow::CorrectionPagePath(int index) const {
    if (index < 0 || index >= static_cast<int>(m_vsPathList.size()))
        return std::nullopt;
    return m_vsPathList[static_cast<std::size_t>(index)];
}

void MainWindow::SelectCorrectedPage(int index, int previous) {
    SelectTreeNode(index, previous, m_pListPic);
}

void MainWindow::RelayoutAfterCorrection() {
    RefreshViewLayout(0);
}

void MainWindow::ShowPageColourMode(int mode) {
    m_colour.SetShownMode(mode);
    m_colour.UpdateColorModeToolbar(m_colour.ShownMode());
}

const ui::CWindowWnd* MainWindow::ModalWaitWindow() const {
    return m_bWaitWindowModal != 0 ? m_pWaitWindow.get() : nullptr;
}
