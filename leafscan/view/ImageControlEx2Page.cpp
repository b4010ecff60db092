// The page and print previews of the preview control: the picture placed on a sheet of the paper's
// colour by an alignment and a scale mode, and the colour-mode preview read from its temporary file.
#include "core/AppStartup.h"
#include "view/ImageControlEx2.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

cv::Scalar PaperScalar(unsigned int colour) {
    // COLORREF order: red in the low byte; the pictures are BGR.
    return {static_cast<double>((colour >> 16) & 0xFF), static_cast<double>((colour >> 8) & 0xFF),
            static_cast<double>(colour & 0xFF)};
}

// Copies `picture` resized to `size` into `page` at (x, y), clipped to the page.
void PlaceResized(cv::Mat& page, const cv::Mat& picture, cv::Size size, int x, int y, int interpolation) {
    if (size.width <= 0 || size.height <= 0 || picture.empty())
        return;
    cv::Mat resized;
    if (size == picture.size())
        resized = picture;
    else
        cv::resize(picture, resized, size, 0, 0, interpolation);
    const cv::Rect target = cv::Rect(x, y, size.width, size.height) & cv::Rect(0, 0, page.cols, page.rows);
    if (target.empty())
        return;
    resized(cv::Rect(target.x - x, target.y - y, target.width, target.height)).copyTo(page(target));
}

} // namespace

int ImageControlEx2::AlignOffset(int free, int align) {
    switch (align) {
    case 1:
        return free / 2;
    case 2:
        return free;
    default:
        return 0;
    }
}

void ImageControlEx2::SetPaperSize(int width, int height) {
    if (width == 0 && height == 0)
        m_szPage = m_matSource.empty() ? cv::Size() : m_szSource;
    else
        m_szPage = {width, height};
}

void ImageControlEx2::ResetImageFile(const std::string& path) {
    m_strFile = path;
    m_matSource = cv::imread(path, cv::IMREAD_COLOR);
    m_szSource = m_matSource.size();
    m_dReduction = 1.0;
    m_fScale = 0.0f; // the shown pictures keep their content
    Invalidate();
}

void ImageControlEx2::RenderPage() {
    const int pageW = static_cast<int>(static_cast<float>(m_szPage.width) * m_fScale);
    const int pageH = static_cast<int>(static_cast<float>(m_szPage.height) * m_fScale);
    if (pageW <= 0 || pageH <= 0) {
        m_matPreview = cv::Mat();
        return;
    }
    cv::Mat page(pageH, pageW, CV_8UC3, PaperScalar(m_crPaper));
    m_matPreview = page;
    if (m_matScaled.empty())
        return;
    const int sw = m_matScaled.cols;
    const int sh = m_matScaled.rows;
    switch (m_nScaleMode) {
    case 1:
    case 2: {
        cv::Size size(sw, sh);
        if (m_nScaleMode == 2 || pageW < sw || pageH < sh) {
            const double f = std::min(static_cast<double>(pageW) / sw, static_cast<double>(pageH) / sh);
            size = {static_cast<int>(sw * f), static_cast<int>(sh * f)};
        }
        const int x = AlignOffset(pageW - size.width, m_nAlignHor);
        const int y = AlignOffset(pageH - size.height, m_nAlignVer);
        PlaceResized(page, m_matScaled, size, x, y, cv::INTER_AREA);
        break;
    }
    case 3:
        // The full source, not the scaled copy, so the stretch loses nothing to the display scale.
        PlaceResized(page, m_matSource.empty() ? m_matScaled : m_matSource, {pageW, pageH}, 0, 0,
                     cv::INTER_AREA);
        break;
    default:
        break; // 0 and unknown modes: a blank page
    }
}

void ImageControlEx2::RenderPrintPage() {
    if (m_matScaled.empty() || m_szPage.width <= 0 || m_szPage.height <= 0)
        return;
    const ui::CControlUI* parent = GetParent();
    const double boxW = parent != nullptr ? parent->GetFixedWidth() : GetPos().GetWidth();
    const double boxH = parent != nullptr ? parent->GetFixedHeight() : GetPos().GetHeight();
    const double s = std::min(boxW / m_szPage.width, boxH / m_szPage.height);
    const int pw = static_cast<int>(m_szPage.width * s);
    const int ph = static_cast<int>(m_szPage.height * s);
    if (pw <= 0 || ph <= 0) {
        m_matPreview = cv::Mat();
        return;
    }
    const int sw = m_matScaled.cols;
    const int sh = m_matScaled.rows;
    switch (m_nScaleMode) {
    case 0: {
        // Actual size: the page's own pixels at the sheet's scale; what overhangs is cut off.
        const cv::Size msize(static_cast<int>(m_szSource.width * s), static_cast<int>(m_szSource.height * s));
        if (msize.width <= 0 || msize.height <= 0)
            return;
        cv::Mat m;
        cv::resize(m_matSource, m, msize, 0, 0, cv::INTER_LINEAR);
        const int w = std::min(m.cols, pw);
        const int h = std::min(m.rows, ph);
        cv::Mat page(ph, pw, CV_8UC3, cv::Scalar::all(255));
        const int x = AlignOffset(pw - w, m_nAlignHor);
        const int y = AlignOffset(ph - h, m_nAlignVer);
        m(cv::Rect(0, 0, w, h)).copyTo(page(cv::Rect(x, y, w, h)));
        m_matPreview = page;
        break;
    }
    case 1: {
        const double f = std::min(static_cast<double>(pw) / sw, static_cast<double>(ph) / sh);
        const cv::Size size(static_cast<int>(sw * f), static_cast<int>(sh * f));
        cv::Mat page(ph, pw, CV_8UC3, cv::Scalar::all(255));
        PlaceResized(page, m_matScaled, size, AlignOffset(pw - size.width, m_nAlignHor),
                     AlignOffset(ph - size.height, m_nAlignVer), cv::INTER_AREA);
        m_matPreview = page;
        break;
    }
    case 2: {
        cv::Mat page(ph, pw, CV_8UC3, cv::Scalar::all(255));
        PlaceResized(page, m_matScaled, {pw, ph}, 0, 0, cv::INTER_AREA);
        m_matPreview = page;
        break;
    }
    default:
        break; // the preview is unchanged
    }
}

void ImageControlEx2::LoadModalPreview() {
    const cv::Mat preview = cv::imread(g_strTempFolder + "ModalPreView.jpg", cv::IMREAD_COLOR);
    if (!preview.empty())
        m_matPreview = preview;
}
