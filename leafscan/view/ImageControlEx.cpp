// The page view: loading, the display geometry (fit, zoom, pan), pointer events and painting.
#include "view/ImageControlEx.h"

#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "core/SharedValues.h"
#include "pagefile/ExifThumbnail.h"
#include "platform/sys/RegularFile.h"
#include "ui/PaintManager.h"
#include "view/MultipleRectControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <vector>

int g_nLastBoxLiftResult = 0;

namespace {

constexpr int kMargin = ImageControlEx::kFitMargin;
constexpr QRgb kFrameColour = 0x33000000;
constexpr const char* kWhere = "ImageControlEx::SetImageFile";

// A plain JPEG file (no EXIF turn, one or three components) read into memory with its header: the view
// decodes it straight into BGR, or grey when the file has one component.
struct JpegFile {
    std::vector<unsigned char> bytes;
    JpegFrameInfo frame;
};

std::optional<JpegFile> ReadJpeg(const std::string& path) {
    JpegFile file;
    leafscan::sys::FileError error = leafscan::sys::FileError::None;
    if (!leafscan::sys::ReadRegularFile(path, leafscan::sys::kMaxPageFileBytes, file.bytes, error) ||
        file.bytes.size() < 4 || file.bytes[0] != 0xFF || file.bytes[1] != 0xD8 ||
        !PictureBytesFit(file.bytes.data(), file.bytes.size()))
        return std::nullopt;
    QImageReader reader(QString::fromStdString(path));
    if (reader.transformation() != QImageIOHandler::TransformationNone)
        return std::nullopt;
    // Four-component (CMYK, YCCK) files are refused here: the general reader turns them into BGR.
    if (!ReadJpegFrameInfo(file.bytes.data(), file.bytes.size(), file.frame) || file.frame.width <= 0 ||
        file.frame.height <= 0)
        return std::nullopt;
    return file;
}

// The picture at num/8 of its size (8: the whole picture, accurate DCT); empty when it fails.
cv::Mat DecodeJpeg(const JpegFile& file, int num) {
    const cv::Size size = JpegEighthsSize(file.frame.width, file.frame.height, num);
    cv::Mat picture = PictureLevels::MakeLarge(size.height, size.width, file.frame.grey ? CV_8UC1 : CV_8UC3);
    if (DecodeJpegInto(file.bytes.data(), file.bytes.size(), picture, JpegColourOrder::Bgr,
                       num == 8 ? JpegDct::Accurate : JpegDct::Fast) != JpegDecodeResult::Whole)
        picture.release();
    return picture;
}

// The reduced decode shown first: the smallest of 1/8, 1/4 and 1/2 that covers at least four fifths of
// the fitted picture (it is blown up by at most a quarter for the tenth of a second until the whole
// picture replaces it), or 0 when the page is small or only the whole picture would do. Even the
// smallest scaled decode reads the whole file, so one is worth it only when the page is large.
int FirstPictureScale(const JpegFile& file, int fitWidth, int fitHeight) {
    if (fitWidth <= 0 || fitHeight <= 0 || 1LL * file.frame.width * file.frame.height < 8'000'000LL)
        return 0;
    for (int num : {1, 2, 4}) {
        const cv::Size size = JpegEighthsSize(file.frame.width, file.frame.height, num);
        if (5 * size.width >= 4 * fitWidth && 5 * size.height >= 4 * fitHeight)
            return num;
    }
    return 0;
}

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
    return CContainerUI::GetInterface(name);
}

// ---- loading ----

int ImageControlEx::LevelMinSide() const {
    // Levels go down to below the panel the view fills (a screen's worth before it has a place).
    const ui::Rect room = ParentRect();
    const int side = std::max(room.GetWidth(), room.GetHeight());
    return side >= 64 ? side : 2048;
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
        // One decode of the whole page: grey files stay one channel, colour ones become BGR. A large
        // page is first decoded reduced, which is quicker, and shown until the whole picture is in.
        cv::Mat picture;
        try {
            if (std::optional<JpegFile> file = ReadJpeg(request.path)) {
                if (const int num = FirstPictureScale(*file, request.fitWidth, request.fitHeight)) {
                    cv::Mat first = DecodeJpeg(*file, num);
                    if (!first.empty())
                        PostFirstPicture(request.id, std::move(first));
                }
                if (!Superseded(stop))
                    picture = DecodeJpeg(*file, 8);
            } else {
                picture = ReadPictureFile(request.path, cv::IMREAD_ANYCOLOR);
            }
            if (!picture.empty() && picture.channels() == 4)
                cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
        } catch (const cv::Exception& e) {
            g_Log.WriteError("[%s--%d]OpenCV Exception, errMsg = %s, errCode = %d", kWhere, __LINE__,
                             e.what(), e.code);
            picture.release();
        }
        // A newer request waits: this page is no longer wanted.
        if (Superseded(stop))
            continue;
        PictureLevels levels;
        levels.Build(picture, request.minSide);
        QCoreApplication* app = QCoreApplication::instance();
        if (stop.stop_requested() || app == nullptr)
            return;
        QMetaObject::invokeMethod(
            app,
            [this, life = std::weak_ptr<char>(m_life), id = request.id, picture = std::move(picture),
             levels = std::move(levels)]() mutable {
                // Taken only by the control that asked, and only for its newest request.
                if (life.expired() || id != m_nRequest)
                    return;
                m_nShownRequest = id;
                m_first.release();
                if (picture.empty()) {
                    // The header was readable, the picture is not.
                    g_Log.WriteError("[%s--%d]Invalid Image", kWhere, __LINE__);
                    m_bDecodeFailed = true;
                    m_shown.release();
                    m_source.release();
                    m_levels.Clear();
                    m_srcLevels.Clear();
                    // An edit made while it was awaited has nothing to change.
                    m_edit = {};
                    m_bModified = false;
                    SetVisible(false);
                } else {
                    m_nFileChannels = picture.channels();
                    m_shown = picture;
                    m_source = picture;
                    m_levels = std::move(levels);
                    m_srcLevels = m_levels;
                    // An edit made while the picture was awaited is previewed now.
                    if (m_edit.kind != EditKind::None) {
                        try {
                            RebuildPreview();
                        } catch (const cv::Exception& e) {
                            g_Log.WriteError("[%s--%d]OpenCV Exception, errMsg = %s, errCode = %d", kWhere,
                                             __LINE__, e.what(), e.code);
                        }
                    }
                    // The owner's snapshot of this page, asked for before the picture was in.
                    if (m_bSnapshotPending)
                        m_saved = m_shown;
                }
                m_bSnapshotPending = false;
                Invalidate();
            },
            Qt::QueuedConnection);
    }
}

bool ImageControlEx::Superseded(const std::stop_token& stop) {
    std::lock_guard lock(m_decodeLock);
    return stop.stop_requested() || m_pending.has_value();
}

void ImageControlEx::PostFirstPicture(unsigned long long id, cv::Mat first) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(
        app,
        [this, life = std::weak_ptr<char>(m_life), id, first = std::move(first)]() mutable {
            // Only while the whole picture of that request is not in yet.
            if (life.expired() || id != m_nRequest || m_nShownRequest == id)
                return;
            m_first = std::move(first);
            Invalidate();
        },
        Qt::QueuedConnection);
}

void ImageControlEx::RequestDecode() {
    {
        std::lock_guard lock(m_decodeLock);
        const ui::Rect fit = FitRect();
        m_pending = DecodeRequest{++m_nRequest, m_strFile, LevelMinSide(), fit.GetWidth(), fit.GetHeight()};
    }
    m_decodeWake.notify_one();
}

int ImageControlEx::SetImageFile(const std::string& path) {
    m_rcImage = {};
    m_bSnapshotPending = false;
    m_scaled = {};
    m_first.release();
    m_shown.release();
    m_source.release();
    m_levels.Clear();
    m_srcLevels.Clear();
    m_preview.release();
    m_edit = {};
    m_bZoomed = false;
    m_bDecodeFailed = false;
    m_nFileChannels = 0;
    // Only the header is read here; the picture comes from the decoding thread. A special file, a bomb
    // or a damaged page never reaches the reader.
    PictureError refused = PictureError::None;
    const bool fits = !path.empty() && PictureFileFits(path, &refused);
    QImageReader reader(QString::fromStdString(fits ? path : std::string()));
    reader.setAutoTransform(true);
    const QSize size = fits ? reader.size() : QSize();
    if (!size.isValid()) {
        if (!path.empty())
            g_Log.WriteError("[%s--%d]Invalid Image (%s)", kWhere, __LINE__, PictureErrorText(refused));
        ++m_nRequest;
        m_strFile.clear();
        m_strSrcFile.clear();
        m_nHeaderWidth = m_nHeaderHeight = -1;
        SetVisible(false);
        Invalidate();
        return 0;
    }
    const bool grey = reader.imageFormat() == QImage::Format_Grayscale8 ||
                      reader.imageFormat() == QImage::Format_Grayscale16 ||
                      reader.imageFormat() == QImage::Format_Mono;
    m_strFile = path;
    m_strSrcFile = path;
    m_nHeaderWidth = size.width();
    m_nHeaderHeight = size.height();
    m_bModified = false;
    RequestDecode();
    SetVisible(true);
    Invalidate();
    return grey ? 1 : 3;
}

bool ImageControlEx::WaitFor(const std::function<bool()>& ready, int timeoutMs) {
    // The waiting thread sleeps in its event loop, woken by the decode's answer or by a timer every few
    // milliseconds: spinning would take the processor from the decode it waits for.
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(5);
    while (!ready() && !m_strFile.empty() && !(m_nShownRequest == m_nRequest && m_bDecodeFailed) &&
           clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return ready();
}

bool ImageControlEx::WaitForPageShown(int timeoutMs) {
    return WaitFor([this] { return IsPageShown(); }, timeoutMs);
}

bool ImageControlEx::WaitForImage(int timeoutMs) {
    return WaitFor([this] { return HasImage(); }, timeoutMs);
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
    m_bSnapshotPending = false;
    m_scaled = {};
    m_first.release();
    m_shown.release();
    m_source.release();
    m_levels.Clear();
    m_srcLevels.Clear();
    m_preview.release();
    m_edit = {};
    m_strFile.clear();
    m_strSrcFile.clear();
    m_nHeaderWidth = m_nHeaderHeight = -1;
    m_nFileChannels = 0;
    m_rcImage = {};
    m_bZoomed = false;
    m_bModified = false;
    Invalidate();
}

cv::Mat ImageControlEx::DecodePageFile(const std::string& path) {
    cv::Mat picture;
    try {
        if (std::optional<JpegFile> file = ReadJpeg(path))
            picture = DecodeJpeg(*file, 8);
        if (picture.empty())
            picture = ReadPictureFile(path, cv::IMREAD_ANYCOLOR);
        if (!picture.empty() && picture.channels() == 4)
            cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
    } catch (const cv::Exception& e) {
        g_Log.WriteError("[%s--%d]OpenCV Exception, errMsg = %s, errCode = %d", kWhere, __LINE__, e.what(),
                         e.code);
        picture.release();
    }
    return picture;
}

void ImageControlEx::SetDecodedImage(const std::string& path, cv::Mat picture, PictureLevels levels) {
    // A decode still on its way for an older request is not taken after this.
    m_nShownRequest = ++m_nRequest;
    m_preview.release();
    m_edit = {};
    m_rcImage = {};
    m_bZoomed = false;
    m_bModified = false;
    m_strFile = path;
    m_strSrcFile = path;
    if (picture.empty()) {
        m_shown.release();
        m_source.release();
        m_levels.Clear();
        m_srcLevels.Clear();
        m_nFileChannels = 0;
        m_nHeaderWidth = m_nHeaderHeight = -1;
        m_bDecodeFailed = true;
        Invalidate();
        return;
    }
    if (levels.IsEmpty())
        levels.Build(picture, LevelMinSide());
    m_bDecodeFailed = false;
    m_nFileChannels = picture.channels();
    m_nHeaderWidth = picture.cols;
    m_nHeaderHeight = picture.rows;
    m_shown = picture;
    m_source = picture;
    m_levels = std::move(levels);
    m_srcLevels = m_levels;
    SetVisible(true);
    Invalidate();
}

int ImageControlEx::GetImageWidth() const {
    if (m_strFile.empty())
        return -1;
    return m_shown.empty() ? m_nHeaderWidth : ShownSize().width;
}

int ImageControlEx::GetImageHeight() const {
    if (m_strFile.empty())
        return -1;
    return m_shown.empty() ? m_nHeaderHeight : ShownSize().height;
}

std::size_t ImageControlEx::HeldPictureBytes() const {
    std::vector<const uchar*> seen;
    std::size_t bytes = 0;
    auto count = [&](const cv::Mat& m) {
        if (m.empty() || std::find(seen.begin(), seen.end(), m.datastart) != seen.end())
            return;
        seen.push_back(m.datastart);
        bytes += static_cast<std::size_t>(m.dataend - m.datastart);
    };
    count(m_first);
    count(m_scaled.pixels);
    count(m_scaled.source);
    count(m_shown);
    count(m_source);
    count(m_preview);
    count(m_saved);
    for (const PictureLevels* levels : {&m_levels, &m_srcLevels})
        for (int i = 0; i < levels->Count(); ++i)
            count(levels->Level(i));
    return bytes;
}

// ---- modes ----

void ImageControlEx::SetMode(int mode) {
    // The rectangles take the pointer in their own mode and let it through in view mode; other modes
    // leave them as they are.
    if (CMultipleRectControl* rects = GetRectControl()) {
        if (mode == 15)
            rects->SetActive(1);
        else if (mode == 0)
            rects->SetActive(0);
    }
    if (mode == m_nMode)
        return;
    m_nPreviousMode = m_nMode;
    m_nMode = mode;
}

CMultipleRectControl* ImageControlEx::GetRectControl() const {
    for (int i = 0; i < GetCount(); ++i) {
        ui::CControlUI* child = GetItemAt(i);
        if (child->GetName() == "MultipleRectControl")
            return static_cast<CMultipleRectControl*>(child->GetInterface("MultipleRectControl"));
    }
    return nullptr;
}

void ImageControlEx::ClearRects() {
    if (CMultipleRectControl* rects = GetRectControl())
        rects->ClearRects();
}

void ImageControlEx::PlaceRectControl(const ui::Rect& drawn) {
    CMultipleRectControl* rects = GetRectControl();
    if (rects != nullptr && !drawn.IsEmpty() && !(rects->GetPos() == drawn))
        rects->SetPos(drawn, false);
}

// ---- geometry ----

ui::Rect ImageControlEx::ParentRect() const {
    if (m_pParent != nullptr && !m_pParent->GetPos().IsEmpty())
        return m_pParent->GetPos();
    return m_rcItem;
}

void ImageControlEx::SetPos(ui::Rect rc, bool needInvalidate) {
    // A zoomed picture moves with the control; a control of a new size shows the page fitted again.
    if (m_bZoomed) {
        if (rc.GetWidth() == m_rcItem.GetWidth() && rc.GetHeight() == m_rcItem.GetHeight())
            m_rcZoom = m_rcZoom.Offset(rc.left - m_rcItem.left, rc.top - m_rcItem.top);
        else
            m_bZoomed = false;
    }
    // The children keep their place on the picture: they move with the control; the several-rectangles
    // child covers the drawn picture.
    const int dx = rc.left - m_rcItem.left, dy = rc.top - m_rcItem.top;
    // A new size fits the picture anew; the box is placed on it again from its ratios.
    if ((rc.GetWidth() != m_rcItem.GetWidth() || rc.GetHeight() != m_rcItem.GetHeight()) &&
        m_pBand != nullptr && m_pBand->IsVisible())
        m_bBoxZoomed = true;
    CControlUI::SetPos(rc, needInvalidate);
    // The band moves with the control below; its box in picture pixels stays the same.
    if (!m_boxBandAt.IsEmpty())
        m_boxBandAt = m_boxBandAt.Offset(dx, dy);
    for (int i = 0; i < GetCount(); ++i) {
        ui::CControlUI* child = GetItemAt(i);
        // A hidden box control is parked at an empty rectangle (an empty band means "no box yet" to the
        // crop tool): it has no place on the picture to keep.
        const bool parked = !child->IsVisible() && child->GetPos().IsEmpty();
        if (child->GetName() != "MultipleRectControl" && !parked && (dx != 0 || dy != 0))
            child->SetPos(child->GetPos().Offset(dx, dy), false);
    }
    PlaceRectControl(CurrentImageRect());
}

ui::Rect ImageControlEx::FitRect() const {
    const ui::Rect room = m_rcItem.Deflate({kMargin, kMargin, kMargin, kMargin});
    const cv::Size size = ShownSize();
    if (size.width <= 0 || size.height <= 0 || room.IsEmpty())
        return {};
    // A small page is shown at its own size, never blown up.
    const double scale =
        std::min({1.0 * room.GetWidth() / size.width, 1.0 * room.GetHeight() / size.height, 1.0});
    const int w = std::max(1, static_cast<int>(size.width * scale + 0.5));
    const int h = std::max(1, static_cast<int>(size.height * scale + 0.5));
    const int x = room.left + (room.GetWidth() - w) / 2;
    const int y = room.top + (room.GetHeight() - h) / 2;
    return {x, y, x + w, y + h};
}

ui::Rect ImageControlEx::CurrentImageRect() const {
    return m_bZoomed ? m_rcZoom : FitRect();
}

cv::Size ImageControlEx::ShownSize() const {
    if (m_shown.empty())
        return {std::max(m_nHeaderWidth, 0), std::max(m_nHeaderHeight, 0)};
    if (m_edit.kind == EditKind::Rotate) {
        const double c = std::fmod(std::abs(m_edit.angle), 180.0) * CV_PI / 180.0;
        const int w = m_source.cols, h = m_source.rows;
        return {static_cast<int>(h * std::abs(std::sin(c)) + w * std::abs(std::cos(c)) + 1),
                static_cast<int>(h * std::abs(std::cos(c)) + w * std::abs(std::sin(c)) + 1)};
    }
    return m_shown.size();
}

void ImageControlEx::ZoomAt(double factor, ui::Point pt) {
    if (!m_rcItem.Contains(pt) || !IsPageShown() || factor <= 0)
        return;
    const ui::Rect r = CurrentImageRect();
    const ui::Rect fit = FitRect();
    if (r.IsEmpty() || fit.IsEmpty())
        return;
    const cv::Size size = ShownSize();
    // The bounds: 16 display pixels per picture pixel, one eighth of the fitted width.
    const double maxWidth = kMaxZoom * size.width;
    const double minWidth = std::max(1.0, fit.GetWidth() * kMinZoomOfFit);
    double newWidth = std::clamp(r.GetWidth() * factor, minWidth, std::max(minWidth, maxWidth));
    const double f = newWidth / r.GetWidth();
    const double newHeight = r.GetHeight() * f;
    const double rx = 1.0 * (pt.x - r.left) / r.GetWidth();
    const double ry = 1.0 * (pt.y - r.top) / r.GetHeight();
    const int left = static_cast<int>(pt.x - rx * newWidth);
    const int top = static_cast<int>(pt.y - ry * newHeight);
    m_rcZoom = {left, top, left + static_cast<int>(newWidth), top + static_cast<int>(newHeight)};
    m_bZoomed = true;
    m_bBoxZoomed = m_pBand != nullptr;
    Invalidate();
}

void ImageControlEx::ShowAtScale(double scale) {
    const cv::Size size = ShownSize();
    if (scale <= 0 || size.width <= 0 || m_rcItem.IsEmpty()) {
        ResetZoom();
        return;
    }
    scale = std::min(scale, kMaxZoom);
    const int w = std::max(1, static_cast<int>(size.width * scale));
    const int h = std::max(1, static_cast<int>(size.height * scale));
    const ui::Point c = m_rcItem.Center();
    m_rcZoom = {c.x - w / 2, c.y - h / 2, c.x - w / 2 + w, c.y - h / 2 + h};
    m_bZoomed = true;
    m_bBoxZoomed = m_pBand != nullptr;
    Invalidate();
}

void ImageControlEx::ResetZoom() {
    m_bZoomed = false;
    m_bBoxZoomed = m_pBand != nullptr;
    Invalidate();
}

// ---- pointer events ----

void ImageControlEx::DoEvent(ui::TEventUI& event) {
    if (m_nMode == 13 && !m_bPanEnabled &&
        (event.Type == ui::UIEVENT_BUTTONDOWN || event.Type == ui::UIEVENT_BUTTONUP ||
         event.Type == ui::UIEVENT_MOUSEMOVE)) {
        OnPenEvent(event);
        return;
    }
    // Several boxes: the rectangle child has the pointer.
    if (m_nMode != 15) {
        if (event.Type == ui::UIEVENT_BUTTONDOWN) {
            OnButtonDown(event);
            return;
        }
        if (event.Type == ui::UIEVENT_BUTTONUP) {
            OnButtonUp(event);
            return;
        }
        if (event.Type == ui::UIEVENT_MOUSEMOVE) {
            OnMouseMove(event);
            return;
        }
        if (event.Type == ui::UIEVENT_SCROLLWHEEL) {
            ZoomAt(ui::LoWord(event.wParam) == 0 ? 1.1 : 1 / 1.1, event.ptMouse);
            return;
        }
    }
    if (event.Type == ui::UIEVENT_SETCURSOR && m_rcItem.Contains(event.ptMouse)) {
        UpdateCursor();
        return;
    }
    CContainerUI::DoEvent(event);
}

void ImageControlEx::OnButtonDown(const ui::TEventUI& event) {
    if (!IsEnabled())
        return;
    if (ParentRect().Contains(event.ptMouse) && CurrentImageRect().Contains(event.ptMouse)) {
        if ((m_nMode == 1 || m_nMode == 2) && m_pBand != nullptr) {
            if (!m_pBand->IsVisible()) {
                m_pBand->SetVisible(true);
                m_bBoxNotLifted = true;
            }
            m_nHitPart = HitTestBox(event.ptMouse.x, event.ptMouse.y);
        }
        if (m_nMode != 3)
            m_bPressed = true;
        m_ptLast = event.ptMouse;
        m_ptPress = event.ptMouse;
        if (m_nMode == 2)
            m_bModified = true;
        BeginDrawObject(event.ptMouse);
    }
    // A press on the box belongs to the band; any other commits the box.
    if (m_nHitPart != 0)
        return;
    CommitBoxOnPress();
}

void ImageControlEx::OnButtonUp(const ui::TEventUI& event) {
    const bool wasPressed = m_bPressed;
    m_bPressed = false;
    m_ptLast = event.ptMouse;
    m_nHitPart = 0;
    if (m_nMode == 2 && m_pBand != nullptr && m_pBand->GetPos() == ui::Rect{}) {
        // A click without a drag selects the whole picture.
        m_pBand->SetPos(CurrentImageRect());
        m_pBand->SetVisible(true);
        m_bRederiveBox = true;
        Invalidate();
    }
    if (m_nDrawState == 7 && m_nMode == 1 && m_bBoxNotLifted && m_pBand != nullptr && m_pBand->IsVisible() &&
        !m_pBand->GetPos().IsEmpty()) {
        LiftIntoResult();
        m_bBoxNotLifted = false;
        m_bLiftedThisPress = true;
        m_rcBandAtLift = m_pBand->GetPos();
    }
    if (!wasPressed && m_nDrawState != 7)
        return;
    if (m_nDrawState == 5) {
        if (auto* pen = dynamic_cast<CDrawPen*>(m_pDrawObject.get())) {
            pen->AddPoint(event.ptMouse);
            pen->UpdateBounds();
            InvalidateObjectArea(pen);
        }
        m_nDrawState = 0;
    } else if (m_nDrawState == 6) {
        if (m_pDrawObject)
            m_pDrawObject->SetPoints(m_ptDrawStart, event.ptMouse);
        m_nDrawState = 0;
    }
}

void ImageControlEx::BeginDrawObject(ui::Point pt) {
    const int tool = m_nDrawTool;
    try {
        if (tool == 0) {
            if (m_nDrawState == 0)
                m_nDrawState = 7;
        } else if (tool == 2 || tool == 6 || tool == 7) {
            auto pen = std::make_unique<CDrawPen>();
            pen->SetPenStyle(m_drawColour, m_nPenStyle, static_cast<int>(m_fPenWidth), 1.0F, 0);
            pen->AddPoint(pt);
            SetCurrentDrawObject(std::move(pen));
            m_nDrawState = 5;
        } else if (tool == 10 || tool == 12 || tool == 14 || tool == 15 || tool == 16) {
            const int kind = tool == 10 ? 2 : tool == 12 ? 4 : tool == 14 ? 5 : tool == 15 ? 6 : 7;
            auto shape = std::make_unique<CDrawShape>(kind, ui::Point{}, ui::Point{});
            shape->SetShapeStyle(m_drawColour, m_drawColour, m_nShapeLineWidth, m_nShapeFillStyle,
                                 m_fPenWidth, 0);
            SetCurrentDrawObject(std::move(shape));
            m_nDrawState = 6;
        } else {
            m_nDrawState = 0;
        }
    } catch (...) {
    }
    if (tool != 3 && tool != 9)
        m_ptDrawStart = pt;
}

bool ImageControlEx::InvalidateObjectArea(const CDrawObject* object) {
    if (object == nullptr)
        return false;
    const ui::Rect& r = object->GetRect();
    const ui::Rect normal{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                          std::max(r.top, r.bottom)};
    // A line's rectangle may be a single row or column: overlap is tested with closed edges.
    const bool overlaps =
        normal.left <= kCanvasWidth && normal.right >= 0 && normal.top <= kCanvasHeight && normal.bottom >= 0;
    if (overlaps)
        Invalidate();
    return overlaps;
}

void ImageControlEx::OnMouseMove(const ui::TEventUI& event) {
    // The window sends the release to the control that had the press, wherever it happens, so the
    // pressed state ends there.
    if (!IsPageShown() || !m_rcItem.Contains(event.ptMouse))
        return;
    // Over the band (and near it) the band has the cursor.
    const bool overBand = m_pBand != nullptr && m_pBand->IsVisible() &&
                          m_pBand->GetPos().Deflate({-10, -10, -10, -10}).Contains(event.ptMouse);
    if (m_nHitPart == 9) {
        if (m_pManager != nullptr)
            m_pManager->SetCursor(ui::UICURSOR_ARROW);
    } else if (!(overBand && !m_bPressed)) {
        UpdateCursor();
    }
    if (!m_bPressed)
        return;
    // Box edge drag: the band resizes itself; a drawn box is lifted first in mode 1.
    if (m_nHitPart != 0) {
        if (!m_bLiftedThisPress) {
            if (m_nMode == 1 && m_bBoxNotLifted) {
                LiftIntoResult();
                m_bBoxNotLifted = false;
                m_rcBandAtLift = m_pBand != nullptr ? m_pBand->GetPos() : ui::Rect{};
            }
            m_bLiftedThisPress = true;
        }
        Invalidate();
        return;
    }
    // Box drawing.
    if ((m_nMode == 1 || m_nMode == 2) && m_pBand != nullptr) {
        const ui::Rect drawn = CurrentImageRect();
        const ui::Point a = m_ptPress, b = event.ptMouse;
        ui::Rect box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
        box = box.Intersect(drawn);
        m_pBand->SetVisible(true);
        m_pBand->SetPos(box);
        SaveBoxRatios();
        m_bBoxNotLifted = true;
        Invalidate();
        return;
    }
    // Annotation drawing grows the current object.
    if (m_nDrawState == 5) {
        if (auto* pen = dynamic_cast<CDrawPen*>(m_pDrawObject.get())) {
            pen->AddPoint(event.ptMouse);
            pen->UpdateBounds();
            InvalidateObjectArea(pen);
        }
        return;
    }
    if (m_nDrawState == 6 && m_pDrawObject) {
        InvalidateObjectArea(m_pDrawObject.get());
        m_pDrawObject->SetPoints(m_ptDrawStart, event.ptMouse);
        InvalidateObjectArea(m_pDrawObject.get());
        return;
    }
    const ui::Rect parent = ParentRect();
    const ui::Point p = event.ptMouse;
    const bool awayFromEdges = p.x - parent.left > kPanEdge && parent.right - p.x > kPanEdge &&
                               p.y - parent.top > kPanEdge && parent.bottom - p.y > kPanEdge;
    if (!awayFromEdges || !m_bPanEnabled || m_nMode == 1 || m_nMode == 2 || m_nMode == 13)
        return;
    const ui::Rect r = CurrentImageRect();
    m_rcZoom = r.Offset(p.x - m_ptLast.x, p.y - m_ptLast.y);
    m_bZoomed = true;
    m_bBoxZoomed = m_pBand != nullptr;
    m_ptLast = p;
    Invalidate();
}

void ImageControlEx::UpdateCursor() {
    if (m_pManager == nullptr)
        return;
    if (m_nMode == 13 && !m_bPanEnabled) {
        m_pManager->SetCursor(PenCursorFor(m_nPenWidth));
        return;
    }
    const int cursor = m_nMode == 0                   ? ui::UICURSOR_SIZEALL
                       : m_nMode == 1 || m_nMode == 2 ? ui::UICURSOR_CROSS
                                                      : ui::UICURSOR_ARROW;
    m_pManager->SetCursor(cursor);
}

// ---- painting ----

void ImageControlEx::DoPaint(QPainter& painter, const ui::Rect& paint) {
    m_rcPaint = paint;
    CContainerUI::DoPaint(painter, paint);
}

void ImageControlEx::PaintPicture(QPainter& painter, const cv::Mat& picture, const ui::Rect& r,
                                  const ui::Rect& visible) {
    const double sx = 1.0 * picture.cols / r.GetWidth();
    const double sy = 1.0 * picture.rows / r.GetHeight();
    if (sx <= 0.5) {
        // Blown up: each picture pixel covers several display pixels, drawn as they are, which is quick.
        m_scaled = {};
        const QRectF source((visible.left - r.left) * sx, (visible.top - r.top) * sy, visible.GetWidth() * sx,
                            visible.GetHeight() * sy);
        painter.drawImage(QRectF(visible.left, visible.top, visible.GetWidth(), visible.GetHeight()),
                          PictureLevels::Wrap(picture), source);
        return;
    }
    const ui::Rect want = visible.Offset(-r.left, -r.top);
    const cv::Size drawn(r.GetWidth(), r.GetHeight());
    ScaledPart& part = m_scaled;
    const bool same = part.source.data == picture.data && part.source.size() == picture.size() &&
                      part.drawn == drawn && !part.pixels.empty();
    if (!same || !(part.area.Intersect(want) == want)) {
        // All of the picture that is on screen now, and a margin for the next pan steps.
        const ui::Rect onScreen = r.Intersect(m_rcItem).Intersect(ParentRect()).Offset(-r.left, -r.top);
        const ui::Rect area = ui::Rect{onScreen.left - kScaledMargin, onScreen.top - kScaledMargin,
                                       onScreen.right + kScaledMargin, onScreen.bottom + kScaledMargin}
                                  .Intersect({0, 0, drawn.width, drawn.height});
        part = {};
        part.pixels = PictureLevels::ScalePart(
            picture, drawn, cv::Rect(area.left, area.top, area.GetWidth(), area.GetHeight()));
        if (part.pixels.empty())
            return;
        // A colour part made here is kept in the window's own pixel layout, so that copying it is a plain
        // copy of rows; the picture's own pixels (drawn at their size) are not copied for it.
        if (part.pixels.channels() == 3 && part.pixels.datastart != picture.datastart)
            cv::cvtColor(part.pixels, part.pixels, cv::COLOR_BGR2BGRA);
        part.source = picture;
        part.drawn = drawn;
        part.area = area;
    }
    const QImage pixels = part.pixels.channels() == 4
                              ? QImage(part.pixels.data, part.pixels.cols, part.pixels.rows,
                                       static_cast<qsizetype>(part.pixels.step), QImage::Format_RGB32)
                              : PictureLevels::Wrap(part.pixels);
    painter.drawImage(
        QPoint(visible.left, visible.top), pixels,
        QRect(want.left - part.area.left, want.top - part.area.top, want.GetWidth(), want.GetHeight()));
}

void ImageControlEx::PaintBkImage(QPainter& painter) {
    CControlUI::PaintBkImage(painter);
    // While a task wait dialog is open its worker may be changing the page: no picture until then.
    if (m_strFile.empty() || !IsPageShown() || g_bWaitDialogOpen.load() > 0)
        return;
    const ui::Rect r = CurrentImageRect();
    m_rcImage = r;
    if (r.IsEmpty())
        return;
    // Children paint after this: the rectangles are placed on the picture as it is drawn now.
    PlaceRectControl(r);
    // Only the part of the picture inside the paint rectangle, the control and its parent is drawn,
    // from the smallest level that is not smaller than the drawn picture.
    ui::Rect visible = r.Intersect(m_rcItem).Intersect(ParentRect());
    if (!m_rcPaint.IsEmpty())
        visible = visible.Intersect(m_rcPaint);
    painter.save();
    if (!m_bZoomed) {
        painter.setPen(QColor::fromRgba(kFrameColour));
        painter.drawRect(r.left - 1, r.top - 1, r.GetWidth() + 1, r.GetHeight() + 1);
    }
    if (!visible.IsEmpty()) {
        const cv::Mat* picture = &m_preview;
        if (m_shown.empty()) {
            picture = &m_first;
        } else if (m_preview.empty()) {
            const int level = m_levels.Pick(r.GetWidth(), r.GetHeight());
            picture = &m_levels.Level(level);
        }
        PaintPicture(painter, *picture, r, visible);
    }
    painter.restore();
    PaintBox(painter);
}
