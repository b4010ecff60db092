// The page and print previews of the preview control: the picture placed on a sheet of the paper's
// colour by an alignment and a scale mode, and the colour-mode preview read from its temporary file.
#include "core/PictureFile.h"
#include "core/Startup.h"
#include "view/ImageControlEx2.h"
#include "view/PaperLayout.h"
#include "view/PrintLayout.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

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

void ImageControlEx2::SetPaperSize(int width, int height) {
    if (width == 0 && height == 0)
        m_szPage = m_matSource.empty() ? cv::Size() : m_szSource;
    else
        m_szPage = {width, height};
}

void ImageControlEx2::ResetImageFile(const std::string& path) {
    m_strFile = path;
    m_matSource = ReadPictureFile(path, cv::IMREAD_COLOR);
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
    // The same layout the standard paper batch puts the page on, at the display scale.
    const standard::Layout layout = standard::LayoutOnPaper(pageW, pageH, m_matScaled.cols, m_matScaled.rows,
                                                            m_nScaleMode, m_nAlignHor, m_nAlignVer);
    if (!layout.valid)
        return; // 0 and unknown modes: a blank page
    const cv::Rect& r = layout.picture;
    if (m_nScaleMode == standard::kStretch)
        // The full source, not the scaled copy, so the stretch loses nothing to the display scale.
        PlaceResized(page, m_matSource.empty() ? m_matScaled : m_matSource, r.size(), r.x, r.y,
                     cv::INTER_AREA);
    else
        PlaceResized(page, m_matScaled, r.size(), r.x, r.y, cv::INTER_AREA);
}

void ImageControlEx2::RenderPrintPage() {
    if (m_matScaled.empty() || m_szPage.width <= 0 || m_szPage.height <= 0)
        return;
    // The container's fixed size; a side it leaves free is taken from its laid-out size.
    const ui::CControlUI* parent = GetParent();
    const ui::Rect laid = parent != nullptr ? parent->GetPos() : GetPos();
    const double boxW =
        parent != nullptr && parent->GetFixedWidth() > 0 ? parent->GetFixedWidth() : laid.GetWidth();
    const double boxH =
        parent != nullptr && parent->GetFixedHeight() > 0 ? parent->GetFixedHeight() : laid.GetHeight();
    const double s = std::min(boxW / m_szPage.width, boxH / m_szPage.height);
    const int pw = static_cast<int>(m_szPage.width * s);
    const int ph = static_cast<int>(m_szPage.height * s);
    if (pw <= 0 || ph <= 0) {
        m_matPreview = cv::Mat();
        return;
    }
    if (m_nScaleMode < 0 || m_nScaleMode > 2)
        return; // the preview is unchanged
    const auto mode = static_cast<printing::ScaleMode>(m_nScaleMode);
    cv::Mat page(ph, pw, CV_8UC3, cv::Scalar::all(255));
    if (mode == printing::ScaleMode::ActualSize) {
        // The print job's own placement with the sheet as the printable area: one page pixel is one
        // sheet pixel, so the preview's "device" has s pixels per page pixel.
        const int r = 1000;
        const float d = static_cast<float>(s * r);
        const printing::Placement p = printing::PlacePicture(
            pw, ph, d, d, r, m_szSource.width, m_szSource.height, mode, m_nAlignHor, m_nAlignVer);
        if (p.width <= 0 || p.height <= 0 || m_matSource.empty())
            return;
        // The drawn part of the page, in the pixels of the (possibly reduced) source.
        const double k = m_dReduction > 0 ? 1.0 / m_dReduction : 1.0;
        const cv::Rect part = cv::Rect(0, 0, std::max(1, static_cast<int>(std::lround(p.sourceWidth * k))),
                                       std::max(1, static_cast<int>(std::lround(p.sourceHeight * k)))) &
                              cv::Rect(0, 0, m_matSource.cols, m_matSource.rows);
        PlaceResized(page, m_matSource(part), {p.width, p.height}, p.x, p.y, cv::INTER_LINEAR);
    } else {
        const printing::Placement p = printing::PlacePicture(
            pw, ph, 1.0f, 1.0f, 1, m_matScaled.cols, m_matScaled.rows, mode, m_nAlignHor, m_nAlignVer);
        PlaceResized(page, m_matScaled, {p.width, p.height}, p.x, p.y, cv::INTER_AREA);
    }
    m_matPreview = page;
}

void ImageControlEx2::LoadModalPreview() {
    const cv::Mat preview = ReadPictureFile(g_strTempFolder + "ModalPreView.jpg", cv::IMREAD_COLOR);
    if (!preview.empty())
        m_matPreview = preview;
}
