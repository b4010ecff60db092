// Annotation objects drawn over a picture: a free-hand stroke (CDrawPen) and the shapes line, arrow,
// rectangle, ellipse, rounded rectangle and triangle (CDrawShape), each spanned by its bounding
// rectangle. Plain objects drawn into any QPainter.
#pragma once

#include "ui/UiDefs.h"

#include <QBrush>
#include <QPen>

#include <cstdint>
#include <vector>

class QPainter;

class CDrawObject {
public:
    CDrawObject() = default;
    virtual ~CDrawObject() = default;
    virtual void Draw(QPainter&) {}
    virtual void Offset(int dx, int dy);
    // rectangle := (p1, p2), normalised.
    virtual void SetPoints(ui::Point p1, ui::Point p2);
    const ui::Rect& GetRect() const { return m_rect; }

protected:
    ui::Rect m_rect;
};

class CDrawPen : public CDrawObject {
public:
    // Style 0 a square-ended line of the width, 1 dashed one pixel wide, 2 dotted six pixels wide (the
    // outline pen); dash 0 solid, 1 dashed, 2 dotted for the stroke itself. Colours are 0xAARRGGBB.
    void SetPenStyle(std::uint32_t colour, int style, int width, float unused, int dash);
    void AddPoint(ui::Point p) { m_points.push_back(p); }
    std::vector<ui::Point>& Points() { return m_points; }
    // The smallest rectangle holding every point, grown by 200 on every side; empty without points.
    void UpdateBounds();
    void Draw(QPainter& painter) override;
    const QPen& OutlinePen() const { return m_outline; }

private:
    std::vector<ui::Point> m_points;
    QPen m_outline{Qt::NoPen};
    int m_nStyle = 0;
    std::uint32_t m_colour = 0;
    int m_nWidth = 1;
    int m_nDash = 0;
};

class CDrawShape : public CDrawObject {
public:
    enum Kind { kLine = 2, kArrow = 3, kRectangle = 4, kEllipse = 5, kRoundRect = 6, kTriangle = 7 };
    // A line keeps its first point as (left, top) and its second as (right, bottom); every other kind
    // is normalised.
    CDrawShape(int kind, ui::Point p1, ui::Point p2);
    void SetPoints(ui::Point p1, ui::Point p2) override;
    // Fill style 0 outline only, 1 outline and a fill of the fill colour, 2 a fill of the colour without
    // an outline, other values neither (for the rounded rectangle, drawn with this pen and brush).
    void SetShapeStyle(std::uint32_t colour, std::uint32_t fillColour, int width, int fillStyle, float unused,
                       int penStyle);
    void Draw(QPainter& painter) override;
    int Kind() const { return m_nKind; }

private:
    int m_nKind;
    QPen m_pen{Qt::NoPen};
    QBrush m_brush{Qt::NoBrush};
    int m_nWidth = 1;
    std::uint32_t m_colour = 0;
    int m_nDash = 0;
};
