// Painting of the live preview: the newest frame (a damaged one replaced by the last good frame), the
// page-turn detector of automatic capture, the page outlines, and the guides of the scan styles.
#include "device/PreviewCameraControl.h"

#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/PictureOps.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "ui/PaintManager.h"
#include "ui/RenderEngine.h"

#include "camera/JpegPreviewDecoder.h"

#include <pagecraft/Pagecraft.h>

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTransform>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxFailedCopies = 15;
constexpr int kFrameCounterLimit = 10000;
const cv::Scalar kOutlineColour(2, 163, 255, 255); // blue, green, red
constexpr std::uint32_t kPromptColour = 0xEDB071;
constexpr std::uint32_t kHintColour = 0xFF973A;

QRect ToQRect(const ui::Rect& r) {
    return QRect(r.left, r.top, r.GetWidth(), r.GetHeight());
}

using camera::JpegPreviewDecoder;

// A page found in a frame decoded at 1/reduction, in frame pixels.
void ToFramePixels(KpPageCorners& page, int reduction) {
    for (auto& p : page.Points) {
        p.x = JpegPreviewDecoder::toWholePixels(p.x, reduction);
        p.y = JpegPreviewDecoder::toWholePixels(p.y, reduction);
    }
}

// Frame pixels to the pixels of the picture shown, which has sx by sy of its pixels to a frame pixel.
cv::Point ToShown(const KpPoint2f& p, double sx, double sy) {
    return {static_cast<int>(std::lround((p.x + 0.5) * sx - 0.5)),
            static_cast<int>(std::lround((p.y + 0.5) * sy - 0.5))};
}

// A record no detection ever filled has four points at the origin; it draws nothing.
bool HasOutline(const KpPageCorners& page) {
    for (const auto& p : page.Points)
        if (p.x != 0.0f || p.y != 0.0f)
            return true;
    return false;
}

// The outline of a page found in frame pixels, drawn into the picture shown.
void DrawOutline(cv::Mat& shown, const KpPageCorners& page) {
    if (!HasOutline(page))
        return;
    const double sx = static_cast<double>(shown.cols) / PreviewCameraControl::kPreviewWidth;
    const double sy = static_cast<double>(shown.rows) / PreviewCameraControl::kPreviewHeight;
    for (int i = 0; i < 4; ++i)
        cv::line(shown, ToShown(page.Points[i], sx, sy), ToShown(page.Points[(i + 1) % 4], sx, sy),
                 kOutlineColour, 2, cv::LINE_AA);
}

// The picture shown, still in planes, converted straight into the 32-bit pixels the painter paints on, at
// `target`: one pass over the view instead of a conversion into a picture of our own and the
// painter's copy of it. Only where that gives what drawImage would: a raster painter on a picture of
// its own with 32-bit pixels and one pixel per unit, moved by whole pixels only, fully opaque and
// painting over, with the target wholly inside the picture, the painter's clip and the system clip.
// False, with nothing painted, anywhere else.
bool PaintPlanesInPlace(QPainter& painter, const QRect& target, const PreparedPreview& picture) {
    QPaintEngine* engine = painter.paintEngine();
    const cv::Size size = picture.ShownSize();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || target.width() != size.width ||
        target.height() != size.height)
        return false;
    QPaintDevice* device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        !image->isDetached() || image->devicePixelRatio() != 1.0 || painter.opacity() != 1.0 ||
        (painter.compositionMode() != QPainter::CompositionMode_SourceOver &&
         painter.compositionMode() != QPainter::CompositionMode_Source))
        return false;
    const QTransform& t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return false;
    const QRect onDevice = target.translated(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
    if (!image->rect().contains(onDevice))
        return false;
    if (painter.hasClipping() && !(QRegion(target) - painter.clipRegion()).isEmpty())
        return false;
    if (const QRegion system = engine->systemClip();
        !system.isEmpty() && !(QRegion(onDevice) - system).isEmpty())
        return false;
    const qsizetype line = image->bytesPerLine();
    std::uint8_t* at = image->bits() + onDevice.y() * line + onDevice.x() * 4;
    return picture.ConvertShown(at, static_cast<std::size_t>(line)) == JpegPreviewDecoder::kOk;
}

} // namespace

void PreviewCameraControl::LoadOverlayImages() {
    const std::string skin = AppFolders::Instance().GetExeFolder() + "skin/";
    // A missing image stays null and is drawn as nothing.
    m_bookHintImage.load(QString::fromStdString(skin + "MulPage.png"));
    m_markerImage.load(QString::fromStdString(skin + "SplitPage.png"));
    m_darkImage.load(QString::fromStdString(skin + "black.png"));
}

void PreviewCameraControl::PaintBkImage(QPainter& painter) {
    // Only while the camera's stream runs.
    if (!m_pCamera || !m_pCamera->opened)
        return;
    PaintCameraFrame(painter);
}

void PreviewCameraControl::PaintCameraFrame(QPainter& painter) {
    std::unique_lock lock(m_paintLock, std::try_to_lock);
    if (!lock.owns_lock())
        return;

    // The control's size in device pixels decides how far the frame may be reduced in its decode; the
    // detectors read the reduced frame and give their results in frame pixels.
    const ui::Rect& pos = GetPos();
    const qreal ratio = ui::CRenderEngine::PaintRatio(painter);
    const cv::Size view(static_cast<int>(std::lround(pos.GetWidth() * ratio)),
                        static_cast<int>(std::lround(pos.GetHeight() * ratio)));
    const int reduction =
        JpegPreviewDecoder::reductionFor(kPreviewWidth, kPreviewHeight, view.width, view.height);
    const bool viewable = view.width > 0 && view.height > 0;

    // The camera's delivering thread decodes, resizes and converts every new sample for this view, so
    // the paint normally only draws. A repaint without a new sample draws the last good frame again.
    // The paint decodes itself only when nothing was made ready for this view yet (a stream's first
    // frame, a new size) or the newest sample did not decode.
    PreparedTake take = PreparedTake::Nothing;
    if (m_pCamera && viewable) {
        m_pCamera->SetPreparedView(view, reduction);
        take = m_pCamera->TakePreparedFrame(m_incoming, view, reduction);
    }
    const bool lastGoodFits = !m_lastGood.Empty() && m_lastGood.reduction == reduction &&
                              m_lastGood.ShownSize() == view && m_pCamera &&
                              m_pCamera->NothingToDecodeFor(view, reduction);
    bool fresh = take == PreparedTake::Fresh;
    if (fresh) {
        ++m_nPreparedTaken;
    } else if (take == PreparedTake::Failed || !lastGoodFits) {
        if (!m_pCamera || !m_pCamera->CopyPreviewFrame(m_incoming.frame, reduction)) {
            // A stream that stopped delivering is closed and opened again by the start timer.
            if (m_nFailedCopies >= kMaxFailedCopies) {
                m_clock->SetTimer(this, kCameraStartTimer, 40);
                m_nFailedCopies = 0;
            }
            ++m_nFailedCopies;
            g_Log.WriteError("[%s--%d]QueryFrame Failed", __func__, __LINE__);
            // Painted again a little later (a new frame repaints at once): an immediate repaint
            // would spin and count a just-started stream as stalled before its first frame is due.
            m_clock->SetTimer(this, kRepaintTimer, kRepaintDelayMs);
            return;
        }
        ++m_nPaintDecodes;
        m_incoming.reduction = reduction;
        fresh = true;
        if (m_incoming.frame.empty() || m_incoming.frame.data == nullptr) {
            if (m_pCamera) {
                g_Log.WriteError("[%s--%d]Current Frame Is Not Continuous", __func__, __LINE__);
                m_pCamera->CloseCamera();
            }
            g_bCameraClosed = 1;
            return;
        }
        m_incoming.PictureFromFrame();
        if (viewable)
            MakePreparedPicture(m_incoming, view);
    }
    m_nFailedCopies = 0;

    if (fresh) {
        // A frame the delivering thread prepared was tested there already.
        if (m_incoming.Damaged()) {
            ++m_nBadFrames;
            g_Log.WriteError("[%s--%d]BadFrame Detected", __func__, __LINE__);
            // Until one good frame was seen there is nothing to show in its place.
            if (m_lastGood.Empty())
                return;
        } else {
            // The two take turns: the good frame becomes the last good one, and the older buffers are
            // refilled in place next time instead of fresh copies being made.
            std::swap(m_incoming, m_lastGood);
        }
    }
    {
        std::lock_guard shared(m_sharedLock);
        const cv::Size frameSize = m_lastGood.FrameSize();
        m_frameWidth = frameSize.width * m_lastGood.reduction;
        m_frameHeight = frameSize.height * m_lastGood.reduction;
    }

    // The detectors read blue-green-red rows; those are made of the picture only when one runs.
    if (m_bAutoCapture) {
        const cv::Mat& frame = m_lastGood.Frame();
        if (!m_bPageTurnStarted) {
            g_Log.WriteInfo("[%s--%d]Begin PageTurn Detecting", __func__, __LINE__);
            if (KP_PageTurningDetect_Init(frame, g_nDeviceType) != 0)
                return;
            m_bPageTurnStarted = 1;
        }
        if (KP_PageTurningDetect_Update(frame) != 0) {
            if (IScanPreviewWindow* wnd = m_pScanWindow ? m_pScanWindow : g_pScanPreviewWindow)
                wnd->GetPhoto();
        }
    }

    // The picture shown is the frame at the control's device pixels with a fourth byte, painted 1:1;
    // the outlines go into a copy of it, so the frame the detectors and the last good frame share stays
    // clean. A last good frame kept from another view size (a damaged frame came after a resize) is
    // made again for this one. A picture still in its planes is converted straight into the painter's
    // pixels where the painter allows it.
    if (!viewable)
        return;
    if (m_lastGood.ShownSize() != view)
        MakePreparedPicture(m_lastGood, view);
    const int style = g_ScanStyle.load();
    const cv::Mat* shownMat = nullptr;
    if (style == 2 || style == 4) {
        m_lastGood.Shown().copyTo(m_shown);
        DetectAndDrawOutlines(m_lastGood.Frame(), m_shown);
        shownMat = &m_shown;
    } else if (m_lastGood.shownInPlanes && PaintPlanesInPlace(painter, ToQRect(pos), m_lastGood)) {
        ++m_nPaintedInPlace;
    } else {
        shownMat = &m_lastGood.Shown();
    }
    if (shownMat != nullptr) {
        const QImage shown(shownMat->data, shownMat->cols, shownMat->rows,
                           static_cast<qsizetype>(shownMat->step), QImage::Format_RGB32);
        painter.drawImage(ToQRect(pos), shown);
    }

    if (m_nCaptureMode != 0)
        DrawGuides(painter, m_lastGood);
}

void PreviewCameraControl::DetectAndDrawOutlines(const cv::Mat& frame, cv::Mat& shown) {
    const int style = g_ScanStyle.load();
    const bool several = g_bScanMultTarget.load() != 0 && style == 2;
    const KpMultiPageCorners multiBefore = m_multiPage;
    const KpPageCorners singleBefore = m_singlePage;
    if (m_nFrameCounter % 2 == 0) {
        int result;
        if (several) {
            m_multiPage = KpMultiPageCorners{};
            result = KP_DetectMultiPage(&frame, &m_multiPage, g_nDeviceType);
        } else {
            result = KP_DetectSinglePage(&frame, &m_singlePage, 100, g_bCornerWhiteByCut.load() ? 1 : 0,
                                         g_nDeviceType);
        }
        // A failed detection keeps the last outline on the screen.
        if (result != 0) {
            m_multiPage = multiBefore;
            m_singlePage = singleBefore;
        } else if (several) {
            const std::uint32_t count = std::min<std::uint32_t>(m_multiPage.Count, KP_MAX_PAGES);
            for (std::uint32_t i = 0; i < count; ++i)
                ToFramePixels(m_multiPage.Pages[i], m_lastGood.reduction);
        } else {
            ToFramePixels(m_singlePage, m_lastGood.reduction);
        }
    }
    if (several) {
        const std::uint32_t count = std::min<std::uint32_t>(m_multiPage.Count, KP_MAX_PAGES);
        for (std::uint32_t i = 0; i < count; ++i)
            DrawOutline(shown, m_multiPage.Pages[i]);
    } else {
        DrawOutline(shown, m_singlePage);
    }
    if (++m_nFrameCounter > kFrameCounterLimit)
        m_nFrameCounter = 0;
}

ui::Rect PreviewCameraControl::MarkerHomeRect() const {
    const ui::Rect& pos = GetPos();
    const int w = m_markerImage.width();
    const int cx = (pos.left + pos.right) / 2;
    return {cx - w / 2, pos.top - 20, cx - w / 2 + w, pos.bottom + 20};
}

std::string PreviewCameraControl::LabelText(const char* name) const {
    IScanPreviewWindow* wnd = m_pScanWindow ? m_pScanWindow : g_pScanPreviewWindow;
    ui::CControlUI* label = wnd ? wnd->FindControl(name) : nullptr;
    return label ? label->GetText() : std::string();
}

QFont PreviewCameraControl::PromptFont(int height) const {
    auto it = m_fonts.find(height);
    if (it != m_fonts.end())
        return it->second;
    ui::TFontInfo info;
    info.sFontName = "微软雅黑";
    info.iSize = height;
    QFont font = ui::CPaintManagerUI::MakeFont(info);
    font.setWeight(QFont::Medium);
    return m_fonts.emplace(height, font).first->second;
}

void PreviewCameraControl::DrawPrompt(QPainter& painter, const ui::Rect& rect, const std::string& text,
                                      int height, std::uint32_t rgb, bool wordWrap) {
    if (text.empty())
        return;
    painter.save();
    painter.setFont(PromptFont(height));
    painter.setPen(QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    int flags = Qt::AlignHCenter | Qt::AlignTop;
    if (wordWrap)
        flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    painter.drawText(ToQRect(rect), flags, QString::fromStdString(text));
    painter.restore();
}

void PreviewCameraControl::DrawGuides(QPainter& painter, PreparedPreview& lastGood) {
    const int style = g_ScanStyle.load();
    const ui::Rect& pos = GetPos();
    if (style == 1 && g_bHalfBookMode.load() != 0) {
        if (m_rcMarker.IsEmpty())
            m_rcMarker = MarkerHomeRect();
        float top[2] = {0, 0}, bottom[2] = {0, 0};
        KP_DetectMiddleLine(lastGood.Frame(), top, bottom);
        for (float* p : {top, bottom}) {
            p[0] = JpegPreviewDecoder::toWholePixels(p[0], m_lastGood.reduction);
            p[1] = JpegPreviewDecoder::toWholePixels(p[1], m_lastGood.reduction);
        }
        {
            std::lock_guard shared(m_sharedLock);
            m_middleLine[0] = top[0];
            m_middleLine[1] = top[1];
            m_middleLine[2] = bottom[0];
            m_middleLine[3] = bottom[1];
        }
        const int m = static_cast<int>((top[0] + bottom[0]) / 2);
        // No centre found leaves the marker where it was.
        if (m > 0) {
            const int width = m_rcMarker.GetWidth();
            const int left = static_cast<int>(static_cast<double>(pos.GetWidth()) * m / kPreviewWidth +
                                              pos.left - m_markerImage.width() / 2.0);
            m_rcMarker.left = left;
            m_rcMarker.right = left + width;
        }
        DrawMiddleLineMarker(painter);
    } else if (style == 1) {
        DrawBookHint(painter);
    } else {
        m_bBookHint = 1;
    }

    const int h = pos.GetHeight() / 20;
    const ui::Rect first{pos.left, pos.top + h / 2, pos.right, pos.bottom + h};
    if (style == 4) {
        const int side = g_bSynthSecondHalf.load();
        if (side == 0)
            DrawPrompt(painter, first, TranslateText("请放置正面，进行扫描"), 35, kPromptColour, false);
        else if (side == 1)
            DrawPrompt(painter, first, TranslateText("请放置反面，再次扫描"), 35, kPromptColour, false);
    } else if (style == 5) {
        const ui::Rect second{pos.left, pos.top + h / 2 + 50, pos.right, pos.bottom + h + 160};
        if (g_SMStyle.load() == 1)
            DrawPrompt(painter, first, LabelText("LabelTemp4"), 35, kPromptColour, false);
        else
            DrawPrompt(painter, second, LabelText("LabelTemp7"), 24, kPromptColour, false);
    }
}

void PreviewCameraControl::DrawMiddleLineMarker(QPainter& painter) {
    if (m_markerImage.isNull())
        return;
    if (m_rcMarker.IsEmpty()) {
        m_rcMarker = MarkerHomeRect();
        painter.drawImage(ToQRect(m_rcMarker), m_markerImage);
    }
    painter.drawImage(ToQRect(m_rcMarker), m_markerImage);
}

void PreviewCameraControl::DrawBookHint(QPainter& painter) {
    const ui::Rect& pos = GetPos();
    if (m_bBookHint) {
        const double cx = (pos.left + pos.right) / 2.0, cy = (pos.top + pos.bottom) / 2.0;
        const double w = pos.GetWidth() * 0.8776, h = pos.GetHeight() * 1.069;
        const QRectF target(cx - w / 2, cy - h / 2, w, h);
        if (!m_bookHintImage.isNull())
            painter.drawImage(target, m_bookHintImage);
        const ui::Rect text{pos.left + 20, pos.bottom - 60, pos.left + 20 + pos.GetWidth(), pos.bottom - 10};
        DrawPrompt(painter, text, TranslateText("将书籍适当居中"), 20, kHintColour, true);
        // The hint shows for three seconds from its first paint, not from the latest one.
        if (!m_bookHintTimerArmed) {
            m_clock->SetTimer(this, kBookHintTimer, 3000);
            m_bookHintTimerArmed = true;
        }
    } else if (!m_markerImage.isNull()) {
        painter.drawImage(ToQRect(MarkerHomeRect()), m_markerImage);
    }
    const int cx = (pos.left + pos.right) / 2;
    if (m_nSynthesisSide == 1 && !m_darkImage.isNull())
        painter.drawImage(QRect(cx + 2, pos.top, pos.right - cx - 2, pos.GetHeight()), m_darkImage);
    else if (m_nSynthesisSide == 2 && !m_darkImage.isNull())
        painter.drawImage(QRect(pos.left, pos.top, cx - pos.left, pos.GetHeight()), m_darkImage);
}
