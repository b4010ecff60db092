// The page view: loading and fitted painting of one page.
#include "view/ImageControlEx.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>

int g_nLastBoxLiftResult = 0;

namespace {

constexpr int kMargin = 16;
constexpr QRgb kFrameColour = 0x33000000;

} // namespace

ImageControlEx::ImageControlEx(ui::CWindowWnd* owner) : m_pOwner(owner) {}

void* ImageControlEx::GetInterface(std::string_view name) {
    if (name == "ImageControlEx")
        return this;
    return CControlUI::GetInterface(name);
}

int ImageControlEx::SetImageFile(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && std::max(full.width(), full.height()) > kMaxDecodedSide)
        reader.setScaledSize(full.scaled(kMaxDecodedSide, kMaxDecodedSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    m_scaled = QImage();
    m_rcImage = {};
    if (image.isNull()) {
        m_image = QImage();
        m_strFile.clear();
        m_strSrcFile.clear();
        m_nImageWidth = m_nImageHeight = -1;
        SetVisible(false);
        Invalidate();
        return 0;
    }
    m_image = std::move(image);
    m_strFile = path;
    m_strSrcFile = path;
    m_nImageWidth = full.isValid() ? full.width() : m_image.width();
    m_nImageHeight = full.isValid() ? full.height() : m_image.height();
    m_bModified = false;
    SetVisible(true);
    Invalidate();
    return 1;
}

int ImageControlEx::ReloadImage() {
    if (m_strFile.empty())
        return 0;
    const std::string source = m_strSrcFile;
    const int loaded = SetImageFile(std::string(m_strFile));
    if (loaded != 0)
        m_strSrcFile = source;
    return loaded;
}

void ImageControlEx::ClearImage() {
    m_image = QImage();
    m_scaled = QImage();
    m_strFile.clear();
    m_strSrcFile.clear();
    m_nImageWidth = m_nImageHeight = -1;
    m_rcImage = {};
    m_bModified = false;
    Invalidate();
}

void ImageControlEx::SetMode(int mode) {
    if (mode == m_nMode)
        return;
    m_nPreviousMode = m_nMode;
    m_nMode = mode;
}

void ImageControlEx::SetPos(ui::Rect rc, bool needInvalidate) {
    if (rc != m_rcItem)
        m_scaled = QImage();
    CControlUI::SetPos(rc, needInvalidate);
}

ui::Rect ImageControlEx::FitRect() const {
    const ui::Rect room = m_rcItem.Deflate({kMargin, kMargin, kMargin, kMargin});
    if (m_image.isNull() || room.IsEmpty())
        return {};
    const double scale = std::min({1.0 * room.GetWidth() / m_image.width(),
                                   1.0 * room.GetHeight() / m_image.height(),
                                   // A small page is shown at its own size, never blown up.
                                   1.0 * std::max(m_nImageWidth, 1) / m_image.width()});
    const int w = std::max(1, static_cast<int>(m_image.width() * scale + 0.5));
    const int h = std::max(1, static_cast<int>(m_image.height() * scale + 0.5));
    const int x = room.left + (room.GetWidth() - w) / 2;
    const int y = room.top + (room.GetHeight() - h) / 2;
    return {x, y, x + w, y + h};
}

void ImageControlEx::PaintBkImage(QPainter& painter) {
    CControlUI::PaintBkImage(painter);
    const ui::Rect fit = FitRect();
    m_rcImage = fit;
    if (fit.IsEmpty())
        return;
    if (m_scaled.isNull() || m_scaled.width() != fit.GetWidth() || m_scaled.height() != fit.GetHeight())
        m_scaled = m_image.scaled(fit.GetWidth(), fit.GetHeight(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.save();
    painter.setPen(QColor::fromRgba(kFrameColour));
    painter.drawRect(fit.left - 1, fit.top - 1, fit.GetWidth() + 1, fit.GetHeight() + 1);
    painter.drawImage(fit.left, fit.top, m_scaled);
    painter.restore();
}
