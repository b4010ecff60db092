// The overlay's drawing helper.
#include "Gdi.h"

CGdi::CGdi(QImage& target) : painter_(&target) {
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
}

// The image only points at bgr, so that buffer must outlive it; because the data is const, Qt
// makes a copy before any write to the image.
QImage CGdi::Wrap(const std::uint8_t* bgr, int width, int height, std::size_t stride) {
    return {bgr, width, height, static_cast<qsizetype>(stride), QImage::Format_BGR888};
}

void CGdi::Blit(const std::uint8_t* bgr, int width, int height, std::size_t stride,
                const QRect& destination) {
    const QImage source = Wrap(bgr, width, height, stride);
    if (destination.size() == source.size()) {
        painter_.setCompositionMode(QPainter::CompositionMode_Source);
        painter_.drawImage(destination.topLeft(), source);
    } else {
        painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter_.setCompositionMode(QPainter::CompositionMode_Source);
        painter_.drawImage(destination, source);
    }
    // Painter() hands out this same painter, so source-over is put back here; otherwise later
    // strokes would replace the pixels beneath them instead of blending.
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}
