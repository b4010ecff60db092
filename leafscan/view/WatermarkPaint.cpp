/*
 * Blends a text or picture watermark into a BGR picture in place. DrawWatermark checks the picture
 * and scale, then hands over to DrawPicture or DrawText by the template's type. Both get a corner
 * from the placement functions, cut the mark to the page and write through a view of the page's
 * pixels. Level text is blended straight from the rendered rows, while turned text is first warped
 * into the page box it covers. Rendered texts sit in a small mutex-guarded cache, the only state
 * shared between calls.
 */
#include "view/WatermarkPaint.h"

#include "core/PictureOps.h"

#include <QByteArray>
#include <QList>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace watermark {

namespace {

// The colour is 0x00BBGGRR, so the high byte comes first to match the picture's BGR channel order:
// 0x00FF0000 gives (255, 0, 0), pure blue.
cv::Scalar ColourOf(std::uint32_t colour) {
    return cv::Scalar(double((colour >> 16) & 0xFF), double((colour >> 8) & 0xFF), double(colour & 0xFF));
}

// Blends the colour into the picture by the coverage layer (0..255) x opacity, as text drawing does.
void BlendCoverage(cv::Mat& picture, const cv::Mat& coverage, const cv::Scalar& colour, double opacity) {
    const int channels = picture.channels();
    for (int y = 0; y < picture.rows; ++y) {
        const uchar* cov = coverage.ptr<uchar>(y);
        uchar* dst = picture.ptr<uchar>(y);
        for (int x = 0; x < picture.cols; ++x, dst += channels) {
            if (cov[x] == 0)
                continue;
            // Coverage 128 at opacity 0.5 gives a = 0.251; a page value of 200 under colour 0
            // becomes 149.8, truncated to 149.
            const double a = cov[x] / 255.0 * opacity;
            for (int c = 0; c < channels; ++c) {
                const int value = static_cast<int>(dst[c] + a * (colour[c] - dst[c]));
                dst[c] = static_cast<uchar>(std::clamp(value, 0, 255));
            }
        }
    }
}

// The rendered text of a batch: every page of a batch draws the same text at the same size, so it is
// rendered once and kept (a few recent texts, shared by the batch's workers).
struct TextKey {
    QByteArray text, face;
    int size = 0;
    float opacity = 1.0F;
    bool level = true; // true: the renderer's rows for a level text; false: one coverage channel
    bool operator==(const TextKey& o) const {
        return text == o.text && face == o.face && size == o.size && opacity == o.opacity && level == o.level;
    }
};

std::shared_ptr<const cv::Mat> TextCoverage(const TextKey& key) {
    static std::mutex lock;
    static std::deque<std::pair<TextKey, std::shared_ptr<const cv::Mat>>> recent;
    constexpr std::size_t kKept = 4;
    {
        // The lock is not held while rendering, so two workers may render the same new text at
        // once. Both results are equal and a lookup takes the first match, so the duplicate only
        // uses up a slot.
        const std::lock_guard<std::mutex> hold(lock);
        for (const auto& [k, v] : recent)
            if (k == key)
                return v;
    }
    cv::Mat rows =
        RenderTextCoverage(key.text.constData(), key.size, key.face.constData(), false, false, key.opacity);
    if (rows.empty())
        return nullptr; // not kept: nothing could be drawn now, perhaps later
    auto made = std::make_shared<cv::Mat>();
    if (key.level) {
        *made = std::move(rows);
    } else {
        // The first channel's coverage as it lands on a black single-channel canvas.
        made->create(rows.size(), CV_8UC1);
        // The rendered rows hold three bytes per pixel; one of them is enough for the
        // single-channel layer that is warped later.
        for (int y = 0; y < rows.rows; ++y) {
            const uchar* src = rows.ptr<uchar>(y);
            uchar* dst = made->ptr<uchar>(y);
            for (int x = 0; x < rows.cols; ++x, src += 3)
                dst[x] = static_cast<uchar>(std::clamp(static_cast<int>(src[0] / 255.0 * 255.0), 0, 255));
        }
    }
    const std::lock_guard<std::mutex> hold(lock);
    // Newest first, and a hit does not move its entry, so the oldest rendered text is dropped. A
    // worker still drawing with it keeps it alive through its shared_ptr.
    recent.emplace_front(key, made);
    if (recent.size() > kKept)
        recent.pop_back();
    return made;
}

bool DrawText(cv::Mat& picture, const WatermarkTemplate& tpl, double scale, std::string& reason) {
    const QString text = tpl.text.trimmed();
    if (text.isEmpty()) {
        reason = "empty text";
        return false;
    }
    const int W = picture.cols, H = picture.rows;
    const int n = WeightedLength(text);
    // The size is worked out on the full page and then scaled, so a preview matches the page. With
    // W = 1000, scale 0.5 and n = 10, the page is 2000 wide, its text size 300 and the drawn size
    // 150.
    const int pageWidth = scale == 1.0 ? W : static_cast<int>(std::lround(W / scale));
    const int size = ScaledTextSize(PageTextSize(tpl.size, pageWidth, n), scale);
    // A weight unit is half a character height wide, so n = 10 at size 150 gives a box 750 wide.
    const int tw = n * size / 2, th = size;
    const double opacity = (100 - std::clamp(tpl.transparency, 0, 100)) / 100.0;
    const cv::Scalar colour = ColourOf(tpl.colour);
    TextKey key{text.toUtf8(), tpl.font.toUtf8(), size, static_cast<float>(opacity), true};
    if (tpl.format <= 0) {
        const cv::Point at = HorizontalTextPosition(W, H, tw, th, tpl.alignHor, tpl.alignVer);
        // Text placed wholly past the right or bottom edge counts as success and leaves the page
        // as it is, and so does text that renders to nothing.
        if (at.x > W || at.y > H)
            return true;
        if (const auto rows = TextCoverage(key))
            BlendTextCoverage(picture, *rows, at.x, at.y, colour);
        return true;
    }
    // The text's coverage lies level on a diagonal canvas D x D, is turned about the canvas centre and
    // cut at the page's offset. Only the text's own rows are turned, into the page box they cover, and
    // blended there: neither the canvas nor the rest of the page is touched.
    const int D = static_cast<int>(std::sqrt(double(W) * W + double(H) * H));
    const cv::Point at = DiagonalTextPosition(W, H, D, tw, th, tpl.alignHor, tpl.alignVer);
    if (at.x > D || at.y > D)
        return true;
    // The opacity is left to BlendCoverage. Rendering at 1 avoids applying it twice and lets
    // templates that differ only in transparency share one cached text.
    key.opacity = 1.0F;
    key.level = false;
    const auto coverage = TextCoverage(key);
    if (!coverage)
        return true;
    // The corner can be negative when the text is longer than the canvas, so only the part on the
    // canvas is used.
    const cv::Rect onCanvas = cv::Rect(at.x, at.y, coverage->cols, coverage->rows) & cv::Rect(0, 0, D, D);
    if (onCanvas.empty())
        return true;
    const cv::Mat source =
        (*coverage)(cv::Rect(onCanvas.x - at.x, onCanvas.y - at.y, onCanvas.width, onCanvas.height));
    const cv::Point2f centre(static_cast<float>(D / 2), static_cast<float>(D / 2));
    cv::Mat m = cv::getRotationMatrix2D(centre, tpl.format, 1.0);
    // Moves the result from canvas to page coordinates, the page lying centred on the canvas: a
    // 300 x 400 page has D = 500 and offsets 100 and 50.
    m.at<double>(0, 2) -= (D - W) / 2;
    m.at<double>(1, 2) -= (D - H) / 2;
    // From the source's own corner instead of the canvas's.
    m.at<double>(0, 2) += m.at<double>(0, 0) * onCanvas.x + m.at<double>(0, 1) * onCanvas.y;
    m.at<double>(1, 2) += m.at<double>(1, 0) * onCanvas.x + m.at<double>(1, 1) * onCanvas.y;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    // The corners are taken one pixel outside the source, so the box also holds the soft edge that
    // linear interpolation adds.
    for (const cv::Point2d c :
         {cv::Point2d(-1, -1), cv::Point2d(source.cols + 1, -1), cv::Point2d(-1, source.rows + 1),
          cv::Point2d(source.cols + 1, source.rows + 1)}) {
        const double x = m.at<double>(0, 0) * c.x + m.at<double>(0, 1) * c.y + m.at<double>(0, 2);
        const double y = m.at<double>(1, 0) * c.x + m.at<double>(1, 1) * c.y + m.at<double>(1, 2);
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
        maxY = std::max(maxY, y);
    }
    // Bounds the values before the conversion, since a double beyond the range of int has no
    // defined result.
    const auto clampCoord = [](double v) { return static_cast<int>(std::clamp(v, -1e8, 1e8)); };
    const cv::Rect covered(cv::Point(clampCoord(std::floor(minX)) - 2, clampCoord(std::floor(minY)) - 2),
                           cv::Point(clampCoord(std::ceil(maxX)) + 3, clampCoord(std::ceil(maxY)) + 3));
    const cv::Rect box = covered & cv::Rect(0, 0, W, H);
    if (box.empty())
        return true;
    // The warp writes into an image of the box's size, so the transform must start at the box's
    // corner.
    m.at<double>(0, 2) -= box.x;
    m.at<double>(1, 2) -= box.y;
    cv::Mat cut;
    // Pixels outside the source get coverage 0, which BlendCoverage skips.
    cv::warpAffine(source, cut, m, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat region = picture(box);
    BlendCoverage(region, cut, colour, opacity);
    return true;
}

bool DrawPicture(cv::Mat& picture, const WatermarkTemplate& tpl, const cv::Rect& box, const cv::Mat& mark,
                 std::string& reason) {
    if (mark.empty() || box.width < 1 || box.height < 1) {
        reason = mark.empty() ? "watermark picture unreadable" : "watermark box empty";
        return false;
    }
    const int W = picture.cols, H = picture.rows;
    const cv::Point at = PicturePosition(W, H, box.width, box.height, tpl.pictureAlign, box.x, box.y);
    const cv::Rect placed(at.x, at.y, box.width, box.height);
    // The mark may hang over the page's edges. It is scaled to the whole box first and cut
    // afterwards, so cutting does not change its proportions.
    const cv::Rect visible = placed & cv::Rect(0, 0, W, H);
    if (visible.width < 1 || visible.height < 1) {
        reason = "watermark outside the page";
        return false;
    }
    // addWeighted needs both inputs with the same channel count, so grey and four-channel marks
    // become BGR; an alpha channel is dropped, not applied.
    cv::Mat colourMark;
    if (mark.channels() == 1)
        cv::cvtColor(mark, colourMark, cv::COLOR_GRAY2BGR);
    else if (mark.channels() == 4)
        cv::cvtColor(mark, colourMark, cv::COLOR_BGRA2BGR);
    else
        colourMark = mark;
    cv::Mat scaled;
    cv::resize(colourMark, scaled, box.size(), 0, 0, cv::INTER_AREA);
    const cv::Mat part =
        scaled(cv::Rect(visible.x - placed.x, visible.y - placed.y, visible.width, visible.height));
    cv::Mat region = picture(visible);
    // Here a is the page's share, the reverse of the opacity in DrawText: at transparency 30, page
    // 200 and mark 100 give 0.3 x 200 + 0.7 x 100 = 130.
    const double a = std::clamp(tpl.transparency, 0, 100) / 100.0;
    cv::Mat blended;
    cv::addWeighted(region, a, part, 1.0 - a, 0.0, blended);
    cv::Mat keyed;
    // Near-white pixels of the scaled mark, with all three channels at 240 or more, count as
    // background and leave the page untouched; (250, 250, 239) is still drawn.
    cv::inRange(part, cv::Scalar(240, 240, 240), cv::Scalar(255, 255, 255), keyed);
    cv::Mat keep;
    cv::bitwise_not(keyed, keep);
    blended.copyTo(region, keep);
    return true;
}

} // namespace

// Counts code points, not UTF-16 units, so a character stored as a surrogate pair adds 2, not 4.
int WeightedLength(const QString& text) {
    int n = 0;
    for (const char32_t c : text.toUcs4())
        n += c > 0xFF ? 2 : 1;
    return n;
}

// The automatic size makes the text about three quarters of the page width: 2000 x 1.5 / 10 = 300,
// and 10 half-heights of 150 are 1500. A very long text can truncate to 0, which ScaledTextSize
// raises to 1.
int PageTextSize(int templateSize, int pageWidth, int weightedLength) {
    if (templateSize == 0)
        return weightedLength > 0 ? static_cast<int>(pageWidth * 1.5 / weightedLength) : 1;
    return std::max(templateSize, 1);
}

int ScaledTextSize(int pageSize, double scale) {
    return std::max(1, static_cast<int>((pageSize + 0.5) * scale));
}

cv::Point HorizontalTextPosition(int W, int H, int tw, int th, int alignHor, int alignVer) {
    cv::Point p(W / 2 - tw / 2, H / 2 - th / 2);
    // This guards the array indexes below; one alignment out of range centres the text both ways.
    if (alignHor < 0 || alignHor > 2 || alignVer < 0 || alignVer > 2)
        return p;
    const int xs[3] = {static_cast<int>(W * 0.025), W / 2 - tw / 2, static_cast<int>(W * 0.95 - tw)};
    const int ys[3] = {static_cast<int>(th * 0.025), H / 2 - th / 2, static_cast<int>(H * 0.975 - th)};
    return {xs[alignHor], ys[alignVer]};
}

cv::Point DiagonalTextPosition(int W, int H, int D, int tw, int th, int alignHor, int alignVer) {
    if (alignHor < 0 || alignHor > 2 || alignVer < 0 || alignVer > 2)
        return {D / 2 - tw / 2, D / 2 - th / 2};
    const double k = 0.7072;
    // k is about sin 45°, so (tw + th) x k is the side of the square around text turned by 45°. P
    // and Q are the margins left above and beside it when centred: H = 1000, tw = 400, th = 100
    // give P = 323.2.
    const double P = (H - (tw + th) * k) * 0.5;
    const double Q = (W - (tw + th) * k) * 0.5;
    double x = 0, y = 0;
    // The horizontal alignment picks the group of three, so 5 is centre bottom, unlike the
    // row-by-row grid of PicturePosition, where 5 is the right of the middle row.
    switch (alignHor * 3 + alignVer) {
    case 0:
        // On a 1000 x 1000 page (D = 1414) with tw = 400 and th = 100 this gives (507, 200). The
        // text's centre lies 457 above the canvas centre, and the 45° turn brings it to about
        // (177, 177) on the page, so its surrounding square touches the top-left corner.
        x = (H - tw * 0.5 * 1.414) * k;
        y = tw / 2;
        break;
    case 1:
        x = (P + th * k) * k;
        y = (P + tw * k) * k;
        break;
    case 2:
        x = th * k;
        y = H * k - th * 0.5;
        break;
    case 3:
        x = D - (Q + th * k) * k - tw;
        y = (Q + tw * k) * k;
        break;
    case 4:
        x = D / 2 - tw / 2;
        y = D / 2 - th / 2;
        break;
    case 5:
        x = (Q + th * k) * k;
        y = D - (Q + tw * k) * k - th;
        break;
    case 6:
        x = D - th * 0.5 - tw;
        y = (W - th * k) * k;
        break;
    case 7:
        x = D - P * k - th * 0.5 - tw;
        y = D - (P + tw * k) * k - th;
        break;
    default:
        x = D - (H - tw * k) * k - tw;
        y = D - tw * 0.5 - th;
        break;
    }
    return {static_cast<int>(x), static_cast<int>(y)};
}

// A mark larger than the page gets negative offsets when centred or aligned right or bottom;
// DrawPicture cuts off the overhang.
cv::Point PicturePosition(int W, int H, int w, int h, int align, int left, int top) {
    switch (align) {
    case 0:
        return {0, 0};
    case 1:
        return {(W - w) / 2, 0};
    case 2:
        return {W - w, 0};
    case 3:
        return {0, (H - h) / 2};
    case 4:
        return {(W - w) / 2, (H - h) / 2};
    case 5:
        return {W - w, (H - h) / 2};
    case 6:
        return {0, H - h};
    case 7:
        return {(W - w) / 2, H - h};
    case 8:
        return {W - w, H - h};
    default:
        return {left, top};
    }
}

bool DrawWatermark(cv::Mat& picture, const WatermarkTemplate& tpl, const cv::Rect& box,
                   const cv::Mat& watermarkPicture, double scale, std::string& reason) {
    // Written as a negation so that a NaN scale is refused too; DrawText divides by the scale.
    if (picture.empty() || picture.type() != CV_8UC3 || !(scale > 0.0)) {
        reason = "unusable picture";
        return false;
    }
    if (tpl.type == 0)
        return DrawPicture(picture, tpl, box, watermarkPicture, reason);
    if (tpl.type == 1)
        return DrawText(picture, tpl, scale, reason);
    return true; // any other kind: the page as it is
}

} // namespace watermark
