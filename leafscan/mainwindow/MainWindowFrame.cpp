// The splitter between the side menu and the page area.
#include "core/ConctrlIni.h"
#include "mainwindow/MainWindow.h"

#include <algorithm>

namespace {

bool Inside(ui::CPaintManagerUI& pm, const char* name, ui::Point p) {
    ui::CControlUI* c = pm.FindControl(name);
    return c != nullptr && c->IsVisible() && c->GetPos().Contains(p);
}

} // namespace

ui::LRESULT MainWindow::OnLButtonDown(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    const ui::Point p{ui::XFromLParam(lParam), ui::YFromLParam(lParam)};
    if (Inside(m_pm, "MouseArea", p)) {
        m_bMenuDragging = 1;
        m_nMenuDragX = p.x;
        ui::CControlUI* menu = m_pm.FindControl("TelescopicMenu");
        m_nMenuDragWidth = menu != nullptr ? menu->GetWidth() : SideMenuWidth();
    }
    return ui::WindowImplBase::OnLButtonDown(uMsg, wParam, lParam, bHandled);
}

ui::LRESULT MainWindow::OnMouseMove(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    const ui::Point p{ui::XFromLParam(lParam), ui::YFromLParam(lParam)};
    if (Inside(m_pm, "MouseArea", p) || m_bMenuDragging != 0)
        m_pm.SetCursor(ui::UICURSOR_SIZEWE);
    if (m_bMenuDragging != 0) {
        const int w =
            std::clamp(m_nMenuDragWidth + (p.x - m_nMenuDragX), kMinSideMenuWidth, kMaxSideMenuWidth);
        ui::CControlUI* background = m_pm.FindControl("background");
        const int h = background != nullptr ? background->GetHeight() : 0;
        if (ui::CControlUI* menu = m_pm.FindControl("TelescopicMenu"))
            menu->SetFixedWidth(w);
        if (ui::CControlUI* mask = m_pm.FindControl("TelescopicMenuMask"))
            mask->SetFloatPos({w - 30, kTitleBarHeight, w, h});
        if (ui::CControlUI* splitter = m_pm.FindControl("MouseArea"))
            splitter->SetFloatPos({w + 1, kTitleBarHeight, w + 7, h});
        m_pm.NeedUpdate();
    }
    return ui::WindowImplBase::OnMouseMove(uMsg, wParam, lParam, bHandled);
}

ui::LRESULT MainWindow::OnLButtonUp(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    if (m_bMenuDragging != 0) {
        // Released on the splitter or anywhere else: the width stays for the next start.
        m_bMenuDragging = 0;
        m_pm.SetCursor(ui::UICURSOR_ARROW);
        ui::CControlUI* menu = m_pm.FindControl("TelescopicMenu");
        if (menu != nullptr)
            g_ConfigIni.WriteInt("TelescopicMenu", "TelescopicMenuWidth", menu->GetFixedWidth());
    }
    return ui::WindowImplBase::OnLButtonUp(uMsg, wParam, lParam, bHandled);
}
