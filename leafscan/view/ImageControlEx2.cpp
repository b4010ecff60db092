/*
 * Decodes a page picture for a box, scales it to the display size, and paints it after serving any
 * pending render request. DecodeForBox touches no member state, while SetDecodedImage stores its
 * result and Rescale derives the scaled picture and the preview from it. Other code sets a request
 * code; the next paint, or ServeRenderRequest, acts on it and may replace the preview before
 * drawing. The matrices often share one pixel buffer, so a change made in place to one can show in
 * the others.
 */
#include "view/ImageControlEx2.h"

#include "common/CustomMessages.h"
#include "core/PictureFile.h"
#include "pagefile/ExifThumbnail.h"
#include "platform/sys/RegularFile.h"
#include "view/RubberBandControl.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::vector<unsigned char> bytes;
    leafscan::sys::FileError error = leafscan::sys::FileError::None;
    leafscan::sys::ReadRegularFile(path, leafscan::sys::kMaxPageFileBytes, bytes, error);
    return bytes;
}

} // namespace

ImageControlEx2::ImageControlEx2(OwnerKind kind, ui::CWindowWnd* owner) : m_kind(kind), m_pOwner(owner) {}

ImageControlEx2::~ImageControlEx2() = default;

// An empty path also gives -1 here, even with a picture loaded, whereas GetSrcSize tests the
// picture alone.
int ImageControlEx2::GetSrcWidth() const {
    return m_matSource.empty() || m_strFile.empty() ? -1 : m_szSource.width;
}
int ImageControlEx2::GetSrcHeight() const {
    return m_matSource.empty() || m_strFile.empty() ? -1 : m_szSource.height;
}

ImageControlEx2::Decoded ImageControlEx2::DecodeForBox(const std::string& path, int boxWidth, int boxHeight,
                                                       int margin, int coarsest, bool luminance) {
    Decoded result;
    const std::vector<unsigned char> bytes = ReadBytes(path);
    if (bytes.empty())
        return result;
    int width = 0, height = 0, colourspace = 0;
    // A box smaller than twice the margin still leaves one pixel, so the fit below stays positive.
    const int innerW = std::max(1, boxWidth - 2 * std::max(0, margin));
    const int innerH = std::max(1, boxHeight - 2 * std::max(0, margin));
    if (ReadJpegHeader(bytes.data(), bytes.size(), width, height, colourspace)) {
        // The strongest DCT reduction whose picture still covers the box in device pixels.
        const double fit =
            std::min(static_cast<double>(innerW) / width, static_cast<double>(innerH) / height);
        const int least = std::max(1, coarsest);
        // The size the decode must cover: the fitted size or the page divided by coarsest,
        // whichever is larger. For a 4000 x 6000 page in a 500 x 600 inner box, fit is 0.1 and
        // gives 400 x 600, but coarsest 8 raises it to 500 x 750 and coarsest 2 to 2000 x 3000.
        const cv::Size shown(std::max({1, static_cast<int>(width * fit), (width + least - 1) / least}),
                             std::max({1, static_cast<int>(height * fit), (height + least - 1) / least}));
        const tjscalingfactor f = CoveringScale(width, height, shown);
        const int w = TJSCALED(width, f);
        const int h = TJSCALED(height, f);
        cv::Mat decoded(h, w, luminance ? CV_8UC1 : CV_8UC3);
        const auto decode = luminance ? DecodeJpegToGrey : DecodeJpegToBgr;
        if (decode(bytes.data(), bytes.size(), decoded.data, w, static_cast<int>(decoded.step), h, 0) !=
            JpegDecodeResult::Failed) {
            result.picture = decoded;
            result.pageSize = {width, height};
            // Taken from the real widths, and TJSCALED rounds up: 4001 page pixels decoded to 501
            // give about 7.99, not 8.
            result.reduction = static_cast<double>(width) / w;
        }
    } else {
        // Box, coarsest and luminance play no part for other formats, and reduction stays 1.0.
        cv::Mat decoded = DecodePictureBytes(bytes, cv::IMREAD_COLOR);
        if (!decoded.empty()) {
            result.picture = decoded;
            result.pageSize = decoded.size();
        }
    }
    return result;
}

void ImageControlEx2::SetImageFile(const std::string& path, int boxWidth, int boxHeight, int fitPage) {
    SetDecodedImage(path, DecodeForBox(path, boxWidth, boxHeight, m_nMargin), boxWidth, boxHeight);
    if (fitPage == 1) {
        // The page previews scale the sheet, not the picture, into the box (a blank sheet too).
        const bool sheet = m_szPage.width > 0 && m_szPage.height > 0;
        // Replaces the scale just set by SetDecodedImage and ignores the margin: a 2000 x 3000
        // sheet in a 500 x 600 box gives 0.2.
        if (sheet)
            m_fScale = static_cast<float>(std::min(static_cast<double>(boxWidth) / m_szPage.width,
                                                   static_cast<double>(boxHeight) / m_szPage.height));
        else if (!m_matSource.empty())
            m_fScale = 1.0f;
        Rescale();
    }
}

void ImageControlEx2::SetDecodedImage(const std::string& path, Decoded decoded, int boxWidth, int boxHeight) {
    // Old pictures are dropped before the empty check, so a failed load cannot leave the previous
    // page on display.
    m_strFile = path;
    m_fScale = 1.0f;
    m_matScaled.release();
    m_matPreview.release();
    m_matSource = decoded.picture;
    m_szSource = decoded.pageSize;
    m_dReduction = decoded.reduction;
    if (m_matSource.empty())
        return;
    const int innerW = std::max(1, boxWidth - 2 * std::max(0, m_nMargin));
    const int innerH = std::max(1, boxHeight - 2 * std::max(0, m_nMargin));
    m_fScale = static_cast<float>(std::min(static_cast<double>(innerW) / m_szSource.width,
                                           static_cast<double>(innerH) / m_szSource.height));
    Rescale();
}

// Does not invalidate the control; the caller has to trigger the repaint.
void ImageControlEx2::SetScale(float scale) {
    m_fScale = scale;
    Rescale();
}

void ImageControlEx2::Rescale() {
    if (m_matSource.empty())
        return;
    // Uses the page size, not the decoded size, so a scale means the same at every reduction.
    // Starting from m_matSource each time keeps repeated scaling from adding up losses.
    const cv::Size target(static_cast<int>(m_szSource.width * m_fScale),
                          static_cast<int>(m_szSource.height * m_fScale));
    if (target.width > 0 && target.height > 0 && target != m_matSource.size())
        cv::resize(m_matSource, m_matScaled, target, 0, 0, cv::INTER_AREA);
    else
        m_matScaled = m_matSource;
    m_matPreview = m_matScaled;
}

void ImageControlEx2::SetPos(ui::Rect rc, bool needInvalidate) {
    CHorizontalLayoutUI::SetPos(rc, needInvalidate);
}

void ImageControlEx2::Refresh() {
    if (m_bInteractive != 0)
        Invalidate();
}

void ImageControlEx2::HandleRenderRequest() {
    const int code = m_nRenderRequest;
    if (code < 5 || code > 11)
        return;
    if (code == 6 && m_pCropBand != nullptr) {
        LayoutCropBand();
    } else if (code == 5) {
        RenderPage();
    } else if (code == 7 || code == 8) {
        RenderWatermark();
    } else if (code == 9) {
        if (!m_matScaled.empty())
            m_matPreview = m_matScaled;
    } else if (code == 10) {
        RenderPrintPage();
    } else if (code == 11) {
        LoadModalPreview();
    }
    // Moves the code out of the range 5 to 11 (6 becomes 36), so later paints do not serve it
    // again. A request 6 without a band is marked and reported as well.
    m_nRenderRequest = code + 30;
    if (m_hNotifyWnd != nullptr && m_uNotifyMsg != 0)
        ui::PostMessage(m_hNotifyWnd, WM_PREVIEW_RENDERED, reinterpret_cast<ui::WPARAM>(this), 0);
}

void ImageControlEx2::PaintBkImage(QPainter& painter) {
    HandleRenderRequest();
    const bool frameShown =
        !m_matPreview.empty() && m_pCropBand != nullptr && m_pCropBand->IsVisible() && m_bInteractive != 0;
    // Runs after the request, which may have moved the band or changed the preview, and before the
    // empty return, so the cut lines are updated even with nothing to draw.
    UpdateCutLines(frameShown);
    if (m_matPreview.empty())
        return;
    ui::Rect r = GetPos();
    if (m_nMargin > 0)
        r = r.Deflate({m_nMargin, m_nMargin, m_nMargin, m_nMargin});
    // QImage wraps the buffer without copying, so m_matPreview must stay unchanged until drawImage
    // returns, and it must hold three-channel BGR rather than a luminance decode.
    const QImage image(m_matPreview.data, m_matPreview.cols, m_matPreview.rows,
                       static_cast<int>(m_matPreview.step), QImage::Format_BGR888);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(r.left, r.top, r.GetWidth(), r.GetHeight()), image);
    if (m_pCropBand != nullptr && m_pCropBand->IsVisible())
        PaintCropOverlay(painter);
}
