// The display modes of the page view and the small tool-pane operations beside them.
#include "core/SharedValues.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowUtils.h"
#include "ui/Container.h"
#include "ui/Option.h"
#include "view/CorrectionControls.h"
#include "view/ImageControlEx.h"

#include <array>
#include <cstdio>
#include <utility>

namespace {

// The buttons of modes 0, 1, 2 and 3.
constexpr std::array<const char*, 4> kModeButtons = {"t4_121", "t4_lr", "t4_ud", "t4_screen"};

} // namespace

void MainWindow::SetDisplayMode(const std::string& optionName) {
    static const std::pair<const char*, int> kModes[] = {
        {"Display_lr", 1}, {"Display_ud", 2}, {"Display_screen", 3}, {"Display_121", 0}};
    // -1 marks a name outside the table. 0 could not, as it is the value of "Display_121".
    int mode = -1;
    for (const auto& [name, value] : kModes)
        if (optionName == name)
            mode = value;
    if (mode < 0)
        return;
    // The switch (pending edits first, the tools back to the arrow, one button shown), then the mode is
    // stored for the next start.
    ResetRotateControls();
    ChangeDisplayType(mode);
    WritePicShowType(mode);
}

// Enables the buttons of all modes, then leaves one visible. forceMode2 overrides the mode: (0,
// true) shows "t4_ud", the button at index 2.
void MainWindow::EnableDisplayButtons(int mode, bool forceMode2) {
    for (const char* name : kModeButtons)
        if (ui::CControlUI* button = m_pm.FindControl(name))
            button->SetEnabled(true);
    const int shown = forceMode2 ? 2 : mode;
    // A mode outside 0 to 3 still gets the buttons enabled, but their visibility stays as it was.
    if (shown < 0 || shown > 3)
        return;
    for (int i = 0; i < 4; ++i)
        if (ui::CControlUI* button = m_pm.FindControl(kModeButtons[static_cast<size_t>(i)]))
            button->SetVisible(i == shown);
}

// Half the size is laid out on each side of the middle: 600 in an area 0 to 800 gives 100 to 700.
// A size of 1000 gives -100 to 900, so a larger view overhangs evenly. Halves are whole numbers:
// 51 in 0 to 101 gives 25 to 75.
ui::Rect MainWindow::CenterInArea(const ui::Rect& area, ui::Size size) {
    const int W = area.GetWidth();
    const int H = area.GetHeight();
    return {area.left + W / 2 - size.cx / 2, area.top + H / 2 - size.cy / 2, area.left + W / 2 + size.cx / 2,
            area.top + H / 2 + size.cy / 2};
}

namespace {

ui::CControlUI* ViewArea(ui::CPaintManagerUI& pm, int listMode) {
    return pm.FindControl(listMode == 1 ? "VideoPanel" : "imgpanel");
}

} // namespace

// List mode 1 moves "VideoView" within the video panel, any other mode moves the page view within
// the image panel. Nothing moves if either control is missing.
void MainWindow::CenterPageView(ui::Size size) {
    ui::CControlUI* area = ViewArea(m_pm, m_nListMode);
    ui::CControlUI* view = m_nListMode == 1 ? m_pm.FindControl("VideoView") : m_pImageCtrl;
    if (area != nullptr && view != nullptr)
        view->SetPos(CenterInArea(area->GetPos(), size));
}

// Uses the same area as the page view, so the same size puts this view exactly over it.
void MainWindow::CenterLaserLineView(ui::Size size) {
    ui::CControlUI* area = ViewArea(m_pm, m_nListMode);
    ui::CControlUI* view = m_pLaserCtrl;
    if (area != nullptr && view != nullptr)
        view->SetPos(CenterInArea(area->GetPos(), size));
}

void MainWindow::CenterEdgeCurveView(ui::Size size) {
    ui::CControlUI* area = ViewArea(m_pm, m_nListMode);
    ui::CControlUI* view = m_pEdgeCtrl;
    if (area != nullptr && view != nullptr)
        view->SetPos(CenterInArea(area->GetPos(), size));
}

// The size acts as a radius: 10 gives a control of 20 by 20 with the picture RoundSize10.png. The
// longest int still fits the 64-character buffer.
void MainWindow::ShowRoundSize(int size) {
    ui::CControlUI* round = m_pm.FindControl("ShowRoundSize");
    if (round == nullptr)
        return;
    round->SetFixedWidth(2 * size);
    round->SetFixedHeight(2 * size);
    char image[64];
    std::snprintf(image, sizeof image, "../Round/RoundSize%d.png", size);
    round->SetBkImage(image);
}

// Both controls are visible only while g_bOverseas is 0. The result is 0 in either case and
// carries no information.
int MainWindow::UpdateFormulaButton() {
    for (const char* name : {"t2_Formula", "t2_Formula_padding"})
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetVisible(g_bOverseas == 0);
    return 0;
}
