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

    // Written by the owner's correction pane. The selected line: 0 the seam, 1 to 6 laser lines 0 to
    // 5, -1 none. The line tool: 1 move, 2 redraw (clicks add points), -1 or 0 none.
    void SetSelectedLine(int line) { m_nSelectedLine = line; }
    int GetSelectedLine() const { return m_nSelectedLine; }
    void SetLineTool(int tool) { m_nLineTool = tool; }
    int GetLineTool() const { return m_nLineTool; }
    // Draws the seam and the lines again; until the lines are drawn, only a repaint.
    void DrawLaserLines() { Invalidate(); }

private:
    ui::CWindowWnd* m_pOwner;
    int m_nSelectedLine = -1;
    int m_nLineTool = 0;
};

class ImageControlEx4 : public ui::CControlUI {
public:
    explicit ImageControlEx4(ui::CWindowWnd* owner) : m_pOwner(owner) { SetVisible(false); }
    std::string GetClass() const override { return "ImageControlEx4"; }
    ui::CWindowWnd* GetOwner() const { return m_pOwner; }

private:
    ui::CWindowWnd* m_pOwner;
};
