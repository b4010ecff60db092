// Dark areas printed to the edge of a page: their layout, their fills and their painting.
#include "DarkBleed.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace booksim::detail {
namespace {

// Outlines that run along the border lie this far outside the page, so no hairline of paper stays.
constexpr double kBeyond = 3;

using Rng = std::mt19937_64;

double uni(Rng& rng, double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng);
}
int pick(Rng& rng, int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

// A rectangle in page fractions (0 and 1 are the borders) as an outline in pixels.
std::vector<cv::Point2d> rectOutline(double u0, double v0, double u1, double v1, cv::Size size) {
    const double W = size.width, H = size.height;
    const double x0 = u0 <= 0 ? -kBeyond : u0 * W, x1 = u1 >= 1 ? W + kBeyond : u1 * W;
    const double y0 = v0 <= 0 ? -kBeyond : v0 * H, y1 = v1 >= 1 ? H + kBeyond : v1 * H;
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The rectangle of page fractions that covers corner `c` (0 top left, clockwise) by w x h.
std::vector<cv::Point2d> cornerRect(int c, double w, double h, cv::Size size) {
    const bool right = c == 1 || c == 2, bottom = c == 2 || c == 3;
    return rectOutline(right ? 1 - w : 0, bottom ? 1 - h : 0, right ? 1 : w, bottom ? 1 : h, size);
}

// A rectangle hanging from side `s` (0 top, 1 right, 2 bottom, 3 left): `from`..`from + along` along
// the side, `depth` into the page.
std::vector<cv::Point2d> sideRect(int s, double from, double along, double depth, cv::Size size) {
    switch (s) {
    case 0:
        return rectOutline(from, 0, from + along, depth, size);
    case 1:
        return rectOutline(1 - depth, from, 1, from + along, size);
    case 2:
        return rectOutline(from, 1 - depth, from + along, 1, size);
    default:
        return rectOutline(0, from, depth, from + along, size);
    }
}

// A corner area whose inner boundary is a quarter ellipse or a slanted cut: a cut-out photograph.
std::vector<cv::Point2d> shapedCorner(Rng& rng, int c, cv::Size size) {
    const double W = size.width, H = size.height;
    std::vector<cv::Point2d> local; // from the top-left corner, in pixels
    if (pick(rng, 2) == 0) {
        const double rx = uni(rng, 0.65, 1.05) * W, ry = uni(rng, 0.6, 1.0) * H;
        local.emplace_back(-kBeyond, -kBeyond);
        for (int i = 0; i <= 48; ++i) {
            const double a = CV_PI / 2 * i / 48;
            local.emplace_back(rx * std::cos(a), ry * std::sin(a));
        }
        for (auto& p : local) {
            p.x = std::min(p.x, W + kBeyond);
            p.y = std::min(p.y, H + kBeyond);
        }
        // The arc's ends lie on the border: push them out with the rest of the border.
        local[1].y = -kBeyond;
        local.back().x = -kBeyond;
    } else {
        const double a = uni(rng, 0.7, 1.0) * W, b = uni(rng, 0.65, 1.0) * H;
        local = {{-kBeyond, -kBeyond},
                 {a, -kBeyond},
                 {a * uni(rng, 0.45, 0.8), b * uni(rng, 0.45, 0.8)},
                 {-kBeyond, b}};
    }
    // Mirror the shape into its corner.
    for (auto& p : local) {
        if (c == 1 || c == 2)
            p.x = W - p.x;
        if (c == 2 || c == 3)
            p.y = H - p.y;
    }
    return local;
}

// One page's areas by one of the layouts a magazine or picture book uses.
std::vector<DarkArea> pageLayout(Rng& rng, cv::Size size) {
    std::vector<DarkArea> out;
    auto add = [&](std::vector<cv::Point2d> outline, bool rectangular) {
        DarkArea a;
        a.outline = std::move(outline);
        const int f = pick(rng, 10);
        a.fill = !rectangular || f < 5 ? DarkFill::Photo : f < 8 ? DarkFill::Panel : DarkFill::TitleBlock;
        out.push_back(std::move(a));
    };
    const double r = uni(rng, 0, 1);
    if (r < 0.2) {
        add(cornerRect(pick(rng, 4), uni(rng, 0.45, 0.95), uni(rng, 0.45, 0.9), size), true);
    } else if (r < 0.36) {
        const double along = uni(rng, 0.35, 0.8);
        add(sideRect(pick(rng, 4), uni(rng, 0.08, 0.92 - along), along, uni(rng, 0.4, 0.9), size), true);
    } else if (r < 0.5) {
        // A band from one side to the opposite one: the page's light parts fall apart in two.
        const double t = uni(rng, 0.3, 0.65), from = uni(rng, 0.1, 0.9 - t);
        add(pick(rng, 2) ? rectOutline(0, from, 1, from + t, size) : rectOutline(from, 0, from + t, 1, size),
            true);
    } else if (r < 0.62) {
        // A band across one end: one side lies wholly in the dark.
        const int s = pick(rng, 4);
        add(sideRect(s, 0, 1, uni(rng, 0.3, 0.7), size), true);
    } else if (r < 0.8) {
        // A corner block and a block on a side that the first does not touch.
        const int c = pick(rng, 4);
        add(cornerRect(c, uni(rng, 0.35, 0.65), uni(rng, 0.35, 0.6), size), true);
        const int s = (c + 2 + pick(rng, 2)) % 4; // corner c touches sides c and (c + 3) % 4
        const double along = uni(rng, 0.3, 0.55);
        add(sideRect(s, uni(rng, 0.08, 0.92 - along), along, uni(rng, 0.25, 0.5), size), true);
    } else {
        add(shapedCorner(rng, pick(rng, 4), size), false);
    }
    return out;
}

// A photograph over the page's lower part, printed to its bottom edge: across the whole width, to one
// side with a margin at the other, or with margins at both.
std::vector<DarkArea> lowerHalfLayout(Rng& rng, cv::Size size) {
    const double top = uni(rng, 0.4, 0.58);
    const int reach = pick(rng, 4); // 0 both sides, 1 left only, 2 right only, 3 neither
    const double left = reach == 0 || reach == 1 ? 0 : uni(rng, 0.05, 0.12);
    const double right = reach == 0 || reach == 2 ? 1 : 1 - uni(rng, 0.05, 0.12);
    DarkArea a;
    a.outline = rectOutline(left, top, right, 1, size);
    a.fill = DarkFill::Photo;
    a.lightParts = pick(rng, 2) == 0;
    return {a};
}

bool acceptable(const std::vector<DarkArea>& areas, cv::Size size) {
    int sides = 0;
    const double share = darkCoverage(areas, size, &sides);
    const int touched = ((sides >> 0) & 1) + ((sides >> 1) & 1) + ((sides >> 2) & 1) + ((sides >> 3) & 1);
    return share >= 0.3 && share <= 0.7 && touched >= 1 && touched <= 3;
}

std::vector<cv::Point> fixedPoints(const std::vector<cv::Point2d>& pts, double scale) {
    std::vector<cv::Point> out;
    out.reserve(pts.size());
    for (const auto& p : pts)
        out.emplace_back(int(std::lround(p.x * scale * 16)), int(std::lround(p.y * scale * 16)));
    return out;
}

cv::Mat areaMask(const std::vector<DarkArea>& areas, cv::Size size, double scale) {
    cv::Mat m = cv::Mat::zeros(size, CV_8U);
    for (const auto& a : areas) {
        const std::vector<std::vector<cv::Point>> polys{fixedPoints(a.outline, scale)};
        cv::fillPoly(m, polys, cv::Scalar(255), cv::LINE_AA, 4);
    }
    return m;
}

// Grey texture of a low-key photograph around `level` (float, `size`): large soft shapes, a light
// gradient, grain and now and then a few small highlights; with `lightParts` also a few large soft
// parts up to mid-grey.
cv::Mat photoTexture(Rng& rng, cv::Size size, double level, double pxPerMm, bool lightParts) {
    const double s = 0.25; // the shapes are made at a quarter of the size
    const cv::Size small(std::max(2, int(size.width * s)), std::max(2, int(size.height * s)));
    cv::Mat grid(2 + pick(rng, 5), 2 + pick(rng, 5), CV_32F);
    const double lowAmp = uni(rng, 3, 8);
    for (int y = 0; y < grid.rows; ++y)
        for (int x = 0; x < grid.cols; ++x)
            grid.at<float>(y, x) = float(uni(rng, -lowAmp, lowAmp));
    cv::Mat field;
    cv::resize(grid, field, small, 0, 0, cv::INTER_CUBIC);
    const double ga = uni(rng, 0, 2 * CV_PI), gAmp = uni(rng, -8, 8);
    cv::Mat shapes = cv::Mat::zeros(small, CV_32F);
    for (int i = 0, n = 3 + pick(rng, 7); i < n; ++i) {
        const cv::Point c(int(uni(rng, 0, small.width)), int(uni(rng, 0, small.height)));
        const cv::Size ax(std::max(1, int(uni(rng, 0.05, 0.4) * small.width)),
                          std::max(1, int(uni(rng, 0.05, 0.4) * small.height)));
        const double v = uni(rng, -16, 16);
        if (pick(rng, 3) == 0)
            cv::rectangle(shapes, c - cv::Point(ax), c + cv::Point(ax), cv::Scalar(v), cv::FILLED);
        else
            cv::ellipse(shapes, c, ax, uni(rng, 0, 180), 0, 360, cv::Scalar(v), cv::FILLED);
    }
    if (lightParts)
        for (int i = 0, n = 2 + pick(rng, 3); i < n; ++i) {
            const cv::Point c(int(uni(rng, 0, small.width)), int(uni(rng, 0, small.height)));
            const cv::Size ax(std::max(1, int(uni(rng, 0.08, 0.25) * small.width)),
                              std::max(1, int(uni(rng, 0.08, 0.3) * small.height)));
            cv::ellipse(shapes, c, ax, uni(rng, 0, 180), 0, 360, cv::Scalar(uni(rng, 60, 130)), cv::FILLED);
        }
    const double soft = std::max(0.6, uni(rng, 0.3, 2.5) * pxPerMm * s);
    cv::GaussianBlur(shapes, shapes, cv::Size(), soft);
    field += shapes;
    for (int y = 0; y < small.height; ++y) {
        auto* row = field.ptr<float>(y);
        for (int x = 0; x < small.width; ++x)
            row[x] += float(gAmp * ((x / double(small.width) - 0.5) * std::cos(ga) +
                                    (y / double(small.height) - 0.5) * std::sin(ga)));
    }
    if (pick(rng, 10) < 3) {
        for (int i = 0, n = 1 + pick(rng, 4); i < n; ++i) {
            const cv::Point c(int(uni(rng, 0.1, 0.9) * small.width), int(uni(rng, 0.1, 0.9) * small.height));
            cv::circle(field, c, std::max(1, int(uni(rng, 0.8, 2.5) * pxPerMm * s)),
                       cv::Scalar(uni(rng, 25, 60)), cv::FILLED, cv::LINE_AA);
        }
    }
    cv::Mat out;
    cv::resize(field, out, size, 0, 0, cv::INTER_LINEAR);
    cv::Mat grain(size, CV_32F);
    cv::randn(grain, 0, uni(rng, 2, 4));
    cv::blur(grain, grain, cv::Size(3, 3));
    out += grain;
    out += level;
    return out;
}

// Light lines of text in a box of the page: a heading for title blocks, body text for panels.
void lightText(QImage& image, Rng& rng, const cv::Rect2d& box, bool heading, double pxPerMm) {
    if (box.width < 10 * pxPerMm || box.height < 8 * pxPerMm)
        return;
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setClipRect(QRectF(box.x, box.y, box.width, box.height));
    const int v = 225 + pick(rng, 30);
    p.setPen(QColor(v, v, v - pick(rng, 12)));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(heading);
    font.setPixelSize(
        std::max(6, int(std::lround((heading ? uni(rng, 7, 13) : uni(rng, 3, 3.6)) * pxPerMm))));
    // A heading's longest word still fits the block.
    const double widest = QFontMetricsF(font).horizontalAdvance(QStringLiteral("merchants"));
    if (heading && widest > box.width)
        font.setPixelSize(std::max(6, int(font.pixelSize() * box.width / widest)));
    p.setFont(font);
    const QFontMetricsF fm(font);
    const int lines = heading ? 1 + pick(rng, 2) : 1000;
    double y = box.y + fm.ascent() + (heading ? uni(rng, 0, 0.3) * box.height : 0);
    for (int i = 0; i < lines && y + fm.descent() < box.y + box.height; ++i) {
        QString text;
        const int words = heading ? 2 + pick(rng, 2) : 12;
        for (int w = 0; w < words; ++w) {
            const QString word =
                QString::fromLatin1(latinWord(std::size_t(pick(rng, int(latinWordCount())))));
            const QString next = text.isEmpty() ? word : text + ' ' + word;
            if (fm.horizontalAdvance(next) > box.width)
                break;
            text = next;
        }
        if (heading && !text.isEmpty())
            text[0] = text[0].toUpper();
        p.drawText(QPointF(box.x, y), text);
        y += fm.height() * (heading ? 1.15 : 1.35);
    }
}

} // namespace

double darkCoverage(const std::vector<DarkArea>& areas, cv::Size size, int* sides) {
    // At most about 200 pixels across: enough for shares and sides.
    const double scale = std::min(1.0, 200.0 / std::max(1, size.width));
    const cv::Size small(std::max(1, int(std::lround(size.width * scale))),
                         std::max(1, int(std::lround(size.height * scale))));
    const cv::Mat m = areaMask(areas, small, scale) > 127;
    if (sides) {
        // A side counts as reached when at least 3 % of its border is covered.
        auto share = [&](const cv::Mat& line) { return cv::countNonZero(line) / double(line.total()); };
        *sides = (share(m.row(0)) >= 0.03 ? 1 : 0) | (share(m.col(m.cols - 1)) >= 0.03 ? 2 : 0) |
                 (share(m.row(m.rows - 1)) >= 0.03 ? 4 : 0) | (share(m.col(0)) >= 0.03 ? 8 : 0);
    }
    return cv::countNonZero(m) / double(m.total());
}

std::vector<std::vector<DarkArea>> layoutDarkAreas(std::uint64_t seed, cv::Size pageSize, int pages,
                                                   double matGrey, bool lowerHalf) {
    Rng rng(seed * 0x2545F4914F6CDD1Dull + 3);
    std::vector<std::vector<DarkArea>> out(std::size_t(std::max(0, pages)));
    if (lowerHalf)
        for (auto& page : out)
            page = lowerHalfLayout(rng, pageSize);
    if (!lowerHalf && pages == 2 && uni(rng, 0, 1) < 0.35) {
        // One picture across the gutter: it reaches the inner side of both pages over the same rows.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const double v0 = pick(rng, 2) ? 0.0 : uni(rng, 0.05, 0.3);
            const double v1 = pick(rng, 2) ? 1.0 : uni(rng, 0.65, 0.95);
            const double wl = uni(rng, 0.4, 0.95), wr = uni(rng, 0.4, 0.95);
            std::vector<DarkArea> left(1), right(1);
            left[0].outline = rectOutline(1 - wl, v0, 1, v1, pageSize);
            right[0].outline = rectOutline(0, v0, wr, v1, pageSize);
            if (acceptable(left, pageSize) && acceptable(right, pageSize)) {
                out[0] = std::move(left);
                out[1] = std::move(right);
                break;
            }
        }
    }
    for (auto& page : out) {
        for (int attempt = 0; page.empty() && attempt < 200; ++attempt) {
            std::vector<DarkArea> candidate = pageLayout(rng, pageSize);
            if (acceptable(candidate, pageSize))
                page = std::move(candidate);
        }
    }
    for (auto& page : out)
        for (auto& a : page)
            a.level = std::max(8.0, matGrey + uni(rng, -15, 15));
    return out;
}

void paintDarkAreas(PageDrawing& drawing, const std::vector<DarkArea>& areas, double pxPerMm,
                    std::uint64_t seed) {
    cv::Mat& page = drawing.bgra;
    if (areas.empty() || page.empty())
        return;
    Rng rng(seed * 0x9E3779B97F4A7C15ull + 17);
    const cv::Rect whole(0, 0, page.cols, page.rows);
    const cv::Mat mask = areaMask(areas, page.size(), 1.0);
    std::vector<cv::Mat> planes;
    cv::split(page, planes);
    const cv::Mat alpha = planes[3].clone();
    std::vector<std::pair<cv::Rect2d, bool>> textBoxes; // box, heading
    for (const auto& a : areas) {
        std::vector<cv::Point2f> outline(a.outline.begin(), a.outline.end());
        const cv::Rect box = cv::boundingRect(outline) & whole;
        if (box.empty())
            continue;
        const cv::Mat own = areaMask({a}, page.size(), 1.0)(box);
        cv::Mat grey;
        if (a.fill == DarkFill::Photo) {
            grey = photoTexture(rng, box.size(), a.level, pxPerMm, a.lightParts);
        } else {
            // Even ink, a faint gradient from the press.
            grey = cv::Mat(box.size(), CV_32F);
            const double g = uni(rng, -2.5, 2.5);
            for (int y = 0; y < grey.rows; ++y)
                grey.row(y).setTo(a.level + g * (2.0 * y / std::max(1, grey.rows - 1) - 1));
            const double m = a.fill == DarkFill::Panel ? 6 : 8;
            textBoxes.push_back({cv::Rect2d(box.x + m * pxPerMm, box.y + m * pxPerMm,
                                            box.width - 2 * m * pxPerMm, box.height - 2 * m * pxPerMm),
                                 a.fill == DarkFill::TitleBlock});
        }
        // The area's mean is its level; a tint moves the channels without moving the grey.
        grey += a.level - cv::mean(grey, own > 127)[0];
        const double tb = uni(rng, -6, 6), tg = uni(rng, -4, 4), tr = uni(rng, -6, 6);
        const double shift = 0.114 * tb + 0.587 * tg + 0.299 * tr;
        const double tint[3] = {tb - shift, tg - shift, tr - shift};
        for (int y = 0; y < box.height; ++y) {
            const auto* g = grey.ptr<float>(y);
            const auto* w = own.ptr<uchar>(y);
            auto* px = page.ptr<uchar>(box.y + y) + std::ptrdiff_t(4) * box.x;
            for (int x = 0; x < box.width; ++x, px += 4) {
                if (!w[x])
                    continue;
                const float k = w[x] / 255.f;
                for (int c = 0; c < 3; ++c)
                    px[c] = cv::saturate_cast<uchar>(px[c] * (1 - k) + float(g[x] + tint[c]) * k);
            }
        }
    }
    if (!textBoxes.empty()) {
        QImage image(page.data, page.cols, page.rows, int(page.step), QImage::Format_ARGB32);
        for (const auto& [box, heading] : textBoxes)
            lightText(image, rng, box, heading, pxPerMm);
        // Punched holes stay holes under light text.
        cv::split(page, planes);
        planes[3] = alpha;
        cv::merge(planes, page);
    }
    // A line that the print covers or touches is no longer a line of its own.
    cv::Mat reach;
    const int k = 2 * int(std::lround(pxPerMm)) + 1;
    cv::dilate(mask, reach, cv::getStructuringElement(cv::MORPH_RECT, {k, k}));
    std::erase_if(drawing.lines, [&](const TextLineTruth& line) {
        const cv::Rect r = cv::Rect(line.flat) & whole;
        return !r.empty() && cv::countNonZero(reach(r)) > 0;
    });
}

} // namespace booksim::detail
