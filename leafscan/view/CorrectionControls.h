// The two manual correction views: the laser-line view (ImageControlEx3) and the edge-curve view
// (ImageControlEx4). The main window keeps one of each hidden in its image panel until the manual
// correction tools are built; the effect preview windows host one to show a corrected picture. As
// display controls they hold a copy of one picture, draw it stretched over themselves through its
// display levels, and pass every event on to their parent.
#pragma once

#include "ui/Control.h"
#include "view/PictureLevels.h"

#include <opencv2/core.hpp>

namespace ui {
class CWindowWnd;
}

// What both views share as display controls.
class PreviewPictureControl : public ui::CControlUI {
public:
    ui::CWindowWnd* GetOwner() const { return m_pOwner; }
    ui::UINT GetControlFlags() const override { return 2; }
    // Keeps a deep copy of the picture (three-channel or grey 8-bit) and its display levels.
    void SetImageMat(const cv::Mat& picture);
    const cv::Mat& GetImageMat() const { return m_picture; }
    // The picture's size, -1 without a picture.
    int GetImageWidth() const { return m_picture.empty() ? -1 : m_picture.cols; }
    int GetImageHeight() const { return m_picture.empty() ? -1 : m_picture.rows; }
    // 0 shows only; the correction tools add their modes.
    int GetEditMode() const { return m_nEditMode; }
    void DoEvent(ui::TEventUI& event) override;
    void PaintBkImage(QPainter& painter) override;

protected:
    explicit PreviewPictureControl(ui::CWindowWnd* owner) : m_pOwner(owner) {}
    int m_nEditMode = 0;

private:
    ui::CWindowWnd* m_pOwner;
    cv::Mat m_picture;
    PictureLevels m_levels;
};

class ImageControlEx3 : public PreviewPictureControl {
public:
    explicit ImageControlEx3(ui::CWindowWnd* owner) : PreviewPictureControl(owner) { SetVisible(false); }
    std::string GetClass() const override { return "ImageControlEx3"; }

    // Written by the owner's correction pane. The selected line: 0 the seam, 1 to 6 laser lines 0 to
    // 5, -1 none. The line tool: 1 move, 2 redraw (clicks add points), -1 or 0 none.
    void SetSelectedLine(int line) { m_nSelectedLine = line; }
    int GetSelectedLine() const { return m_nSelectedLine; }
    void SetLineTool(int tool) { m_nLineTool = tool; }
    int GetLineTool() const { return m_nLineTool; }
    // Draws the seam and the lines again; until the lines are drawn, only a repaint.
    void DrawLaserLines() { Invalidate(); }

private:
    int m_nSelectedLine = -1;
    int m_nLineTool = 0;
};

class ImageControlEx4 : public PreviewPictureControl {
public:
    explicit ImageControlEx4(ui::CWindowWnd* owner) : PreviewPictureControl(owner) { SetVisible(false); }
    std::string GetClass() const override { return "ImageControlEx4"; }
};
