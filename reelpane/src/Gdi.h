// The overlay's drawing helper: an anti-aliased painter over a picture, and the stretch of a BGR
// picture (top-down, rows `stride` bytes apart) into a rectangle of it.
#pragma once

#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>

class CGdi {
public:
    explicit CGdi(QImage& target);
    QPainter& Painter() { return painter_; }
    void Blit(const std::uint8_t* bgr, int width, int height, std::size_t stride, const QRect& destination);

    // A QImage over a BGR picture without copying it.
    static QImage Wrap(const std::uint8_t* bgr, int width, int height, std::size_t stride);

private:
    QPainter painter_;
};
