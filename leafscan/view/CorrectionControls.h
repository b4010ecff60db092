// The two manual correction views of the main window's image panel: the laser-line view
// (ImageControlEx3) and the edge-curve view (ImageControlEx4). Both stay hidden until the manual
// correction tools are built.
#pragma once

#include "ui/Control.h"

namespace ui {
class CWindowWnd;
}

class ImageControlEx3 : public ui::CControlUI {
public:
    explicit ImageControlEx3(ui::CWindowWnd* owner) : m_pOwner(owner) { SetVisible(false); }
    std::string GetClass() const override { return "ImageControlEx3"; }
    ui::CWindowWnd* GetOwner() const { return m_pOwner; }

private:
    ui::CWindowWnd* m_pOwner;
};

class ImageControlEx4 : public ui::CControlUI {
public:
    explicit ImageControlEx4(ui::CWindowWnd* owner) : m_pOwner(owner) { SetVisible(false); }
    std::string GetClass() const override { return "ImageControlEx4"; }
    ui::CWindowWnd* GetOwner() const { return m_pOwner; }

private:
    ui::CWindowWnd* m_pOwner;
};
