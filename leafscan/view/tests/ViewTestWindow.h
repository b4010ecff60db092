// A window whose whole client area is a panel holding one page view, for the page view's tests.
#pragma once

#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx.h"

#include <string>

class ViewTestWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "ViewTestWindow"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="800,600"><Container name="panel" bkcolor="#FF1F2329"/></Window>)", this, &m_pm));
        view = new ImageControlEx(this);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(view);
        return 0;
    }
    ImageControlEx* view = nullptr;
};
