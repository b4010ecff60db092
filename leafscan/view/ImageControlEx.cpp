// The page view: loading and fitted painting of one page.
#include "view/ImageControlEx.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

int g_nLastBoxLiftResult = 0;

namespace {

constexpr int kMargin = 16;
constexpr QRgb kFrameColour = 0x33000000;

} // namespace

ImageControlEx::ImageControlEx(ui::CWindowWnd* owner) : m_pOwner(owner) {
    m_decoder = std::jthread([this](const std::stop_token& stop) { DecodeLoop(stop); });
}

ImageControlEx::~ImageControlEx() {
    // The thread stops and is joined here: at most the decode in progress is waited for.
    m_decoder.request_stop();
    m_decodeWake.notify_all();
}

void* ImageControlEx::GetInterface(std::string_view name) {
    if (name == "ImageControlEx")
        return this;
    return CControlUI::GetInterface(name);
}

ui::Size ImageControlEx::DecodeTarget() const {
    // The room of the panel the view fills, or a screen's worth before the view has a place.
    ui::Rect room = m_rcItem;
    if ((room.IsEmpty() || room.GetWidth() < 64) && m_pParent != nullptr)
        room = m_pParent->GetPos();
    if (room.GetWidth() < 64 || room.GetHeight() < 64)
        return {kFallbackViewSide, kFallbackViewSide};
    // The part the picture is fitted into, so that painting needs no second scaling.
    return {room.GetWidth() - 2 * kMargin, room.GetHeight() - 2 * kMargin};
}

void ImageControlEx::DecodeLoop(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        DecodeRequest request;
        {
            std::unique_lock lock(m_decodeLock);
            if (!m_decodeWake.wait(lock, stop, [this] { return m_pending.has_value(); }))
                return;
            request = std::move(*m_pending);
            m_pending.reset();
        }
        QImageReader reader(QString::fromStdString(request.path));
        reader.setAutoTransform(true);
        const QSize full = reader.size();
        // The JPEG decoder scales while it decodes: a page decoded at the view's size costs a fraction
        // of its full decode.
        if (full.isValid() && (full.width() > request.target.cx || full.height() > request.target.cy))
            reader.setScaledSize(full.scaled(request.target.cx, request.target.cy, Qt::KeepAspectRatio));
        QImage image = reader.read();
        QCoreApplication* app = QCoreApplication::instance();
        if (stop.stop_requested() || app == nullptr)
            return;
        QMetaObject::invokeMethod(
            app,
            [this, life = std::weak_ptr<char>(m_life), id = request.id, image = std::move(image)]() mutable {
                // Taken only by the control that asked, and only for its newest request.
                if (life.expired() || id != m_nRequest)
                    return;
                m_nShownRequest = id;
                m_nRequestedFor = id;
                m_scaled = QImage();
                if (image.isNull()) {
                    // The header was readable, the picture is not.
                    m_image = QImage();
                    SetVisible(false);
                } else {
                    m_image = std::move(image);
                }
                Invalidate();
            },
            Qt::QueuedConnection);
    }
}

void ImageControlEx::RequestDecode() {
    {
        std::lock_guard lock(m_decodeLock);
        m_pending = DecodeRequest{++m_nRequest, m_strFile, DecodeTarget()};
    }
    m_decodeWake.notify_one();
}

int ImageControlEx::SetImageFile(const std::string& path) {
    m_rcImage = {};
    m_scaled = QImage();
    // Only the header is read here; the picture comes from the decoding thread.
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    const QSize size = path.empty() ? QSize() : reader.size();
    if (!size.isValid()) {
        ++m_nRequest;
        m_image = QImage();
        m_strFile.clear();
        m_strSrcFile.clear();
        m_nImageWidth = m_nImageHeight = -1;
        SetVisible(false);
        Invalidate();
        return 0;
    }
    m_image = QImage();
    m_strFile = path;
    m_strSrcFile = path;
    m_nImageWidth = size.width();
    m_nImageHeight = size.height();
    m_bModified = false;
    RequestDecode();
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
    ++m_nRequest;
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
    const double scale =
        std::min({1.0 * room.GetWidth() / m_image.width(), 1.0 * room.GetHeight() / m_image.height(),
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
    // A view grown past the decoded picture has the file read again at the new size; the picture it
    // has is shown scaled meanwhile.
    if (!m_strFile.empty() && m_nRequestedFor == m_nRequest && m_image.width() < m_nImageWidth &&
        (fit.GetWidth() > m_image.width() * 11 / 10 || fit.GetHeight() > m_image.height() * 11 / 10)) {
        const unsigned long long showing = m_nRequest;
        RequestDecode();
        m_nRequestedFor = showing;
    }
    const bool asDecoded = m_image.width() == fit.GetWidth() && m_image.height() == fit.GetHeight();
    if (!asDecoded &&
        (m_scaled.isNull() || m_scaled.width() != fit.GetWidth() || m_scaled.height() != fit.GetHeight()))
        m_scaled =
            m_image.scaled(fit.GetWidth(), fit.GetHeight(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.save();
    painter.setPen(QColor::fromRgba(kFrameColour));
    painter.drawRect(fit.left - 1, fit.top - 1, fit.GetWidth() + 1, fit.GetHeight() + 1);
    painter.drawImage(fit.left, fit.top, asDecoded ? m_image : m_scaled);
    painter.restore();
}
