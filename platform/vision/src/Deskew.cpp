// Straightening a page by its text lines: the angle whose row projection of the ink is sharpest.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "FlattenModel.h"
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
namespace detail {
namespace {
constexpr size_t kMaxInkPoints = 60000;
// The points the scan over the whole range of turns reads.
constexpr size_t kCoarseInkPoints = 8000;

// The paper level around each pixel of a grey page. Area averaging by an uneven factor is slow: the
// page is brought to twice the field's size bilinearly and then halved by area, which the closing and
// blurring of the field cannot tell apart.
cv::Mat paper_field(const cv::Mat& grey) {
    constexpr int kFieldLongSide = 256;
    const int l = std::max(grey.cols, grey.rows);
    if (l <= 2 * kFieldLongSide)
        return background_field(grey, kFieldLongSide, 0.03);
    const double f = double(kFieldLongSide) / l;
    const cv::Size target(std::max(1, cvRound(grey.cols * f)), std::max(1, cvRound(grey.rows * f)));
    cv::Mat twice, small, out;
    cv::resize(grey, twice, target * 2, 0, 0, cv::INTER_LINEAR);
    cv::resize(twice, small, target, 0, 0, cv::INTER_AREA);
    cv::resize(background_field(small, kFieldLongSide, 0.03), out, grey.size(), 0, 0, cv::INTER_LINEAR);
    return out;
}

} // namespace

namespace {

#if defined(__GNUC__) && defined(__x86_64__)
// Sixteen marks at a time: 510 grey - 299 paper from (grey, paper) word pairs in one multiply-add,
// ink where it is below zero or the paper is 0. Returns the marks done.
__attribute__((target("avx2"))) int ink_marks_wide(const uchar* grey, const uchar* paper, uchar* marks, int n) {
    const __m256i weights = _mm256_set1_epi32(int(uint32_t(510) | (uint32_t(uint16_t(-299)) << 16)));
    const __m256i zero = _mm256_setzero_si256();
    const __m128i one = _mm_set1_epi8(1);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i g = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + i)));
        const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(paper + i)));
        // Marks 0-3 and 8-11 (lo), 4-7 and 12-15 (hi); packing puts them back in order.
        const __m256i lo = _mm256_cmpgt_epi32(zero, _mm256_madd_epi16(_mm256_unpacklo_epi16(g, p), weights));
        const __m256i hi = _mm256_cmpgt_epi32(zero, _mm256_madd_epi16(_mm256_unpackhi_epi16(g, p), weights));
        const __m256i ink = _mm256_or_si256(_mm256_packs_epi32(lo, hi), _mm256_cmpeq_epi16(p, zero));
        // Bytes 0-7 of each half are the marks in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(ink, ink), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(marks + i),
                         _mm_and_si128(_mm256_castsi256_si128(bytes), one));
    }
    return i;
}
#endif

} // namespace

void ink_marks(const uchar* grey, const uchar* paper, uchar* marks, int n) {
    int i = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (use_wide_rows())
        i = ink_marks_wide(grey, paper, marks, n);
#endif
    for (; i < n; ++i)
        marks[i] = uchar(ink_on_paper(grey[i], paper[i]));
}

// Ink pixels of a page (centred coordinates of a reduced copy) for the projection search.
std::vector<cv::Point2f> ink_points(const cv::Mat& img, int longSide, double* scale) {
    // Reduced first and turned grey after: the colour conversion then reads a fraction of the page.
    cv::Mat reduced, small;
    const int l = std::max(img.cols, img.rows);
    if (l > longSide && l < 4 * longSide) {
        // Area averaging by an uneven factor is slow; bilinear keeps the strokes the search needs.
        const double f = double(longSide) / l;
        cv::resize(img, reduced,
                   cv::Size(std::max(1, cvRound(img.cols * f)), std::max(1, cvRound(img.rows * f))), 0, 0,
                   cv::INTER_LINEAR);
        *scale = double(reduced.cols) / img.cols;
    } else {
        *scale = reduce(img, reduced, longSide);
    }
    small = as_grey(reduced, "deskew_page_by_text_line");
    const cv::Mat bg = paper_field(small);
    // Ink is a pixel below 150 of its paper level scaled to 255 (ink_on_paper). The outer 3 % often
    // holds the page border or mat rather than text.
    const int mx = small.cols * 3 / 100, my = small.rows * 3 / 100;
    std::vector<cv::Point> nz;
    const int x0 = mx, x1 = small.cols - mx;
    std::vector<uchar> row(size_t(std::max(0, x1 - x0)) + 8, 0);
    for (int y = my; y < small.rows - my; ++y) {
        const uchar* g = small.ptr<uchar>(y) + x0;
        const uchar* b = bg.ptr<uchar>(y) + x0;
        // The row's marks without branches, many at a time; then its ink read eight marks at once,
        // each mark of a word (a byte of 0 or 1, the bytes past the row's end 0) found from the lowest
        // set bit, in the order of the columns.
        ink_marks(g, b, row.data(), x1 - x0);
        for (int i = 0; i < x1 - x0; i += 8) {
            uint64_t word;
            std::memcpy(&word, row.data() + i, sizeof word);
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            for (; word != 0; word &= word - 1)
                nz.emplace_back(x0 + i + __builtin_ctzll(word) / 8, y);
#else
            if (word == 0)
                continue;
            for (int k = i; k < std::min(i + 8, x1 - x0); ++k)
                if (row[size_t(k)])
                    nz.emplace_back(x0 + k, y);
#endif
        }
    }
    // Some tens of thousands of ink points fix the projection's peaks as well as all of them.
    const size_t step = std::max<size_t>(1, nz.size() / kMaxInkPoints);
    std::vector<cv::Point2f> pts;
    pts.reserve(nz.size() / step + 1);
    const float cx = small.cols * 0.5f, cy = small.rows * 0.5f;
    for (size_t i = 0; i < nz.size(); i += step)
        pts.emplace_back(nz[i].x - cx, nz[i].y - cy);
    return pts;
}

namespace {

// Ink points split into their coordinates, so that the bins of a turn are computed many at a time.
struct InkCoords {
    std::vector<float> x, y;
    std::vector<int> bin; // scratch: each point's bin at the turn being scored
    std::vector<int> hist;
};

// Sharpness of the row projection of the points turned by deg degrees: the sum of squared bin counts.
double projection_score(InkCoords& pts, double deg, int bins) {
    const double a = deg * CV_PI / 180.0;
    const float s = float(std::sin(a)), c = float(std::cos(a));
    const float off = bins * 0.5f;
    const size_t n = pts.x.size();
    const float* xs = pts.x.data();
    const float* ys = pts.y.data();
    int* bin = pts.bin.data();
    for (size_t i = 0; i < n; ++i)
        bin[i] = int(ys[i] * c - xs[i] * s + off);
    // Ink points come row by row, so neighbours fall in the same bin: four histograms filled in turn
    // keep each count from waiting on the one before. Every bin lies inside: a point's turned row is
    // within its distance from the centre, at most maxR, of the middle, and the bins reach maxR + 1.5
    // either way (the float rounding of the turn moves it by a thousandth of a bin at most).
    constexpr size_t kWays = 4;
    pts.hist.assign(size_t(bins) * kWays, 0);
    int* hist = pts.hist.data();
    const auto add = [&](int b, size_t way) { ++hist[way * size_t(bins) + size_t(b)]; };
    size_t i = 0;
    for (; i + kWays <= n; i += kWays)
        for (size_t k = 0; k < kWays; ++k)
            add(bin[i + k], k);
    for (; i < n; ++i)
        add(bin[i], 0);
    double sum = 0;
    for (size_t b = 0; b < size_t(bins); ++b) {
        int h = 0;
        for (size_t k = 0; k < kWays; ++k)
            h += hist[k * size_t(bins) + b];
        sum += double(h) * h;
    }
    return sum;
}

} // namespace

// Skew of the text lines in degrees (positive: lines fall to the right), 0 when there is no clear text.
double text_skew(const cv::Mat& img, double maxAngle, bool refine) {
    double scale = 1;
    const std::vector<cv::Point2f> pts = ink_points(img, 1400, &scale);
    if (pts.size() < 400)
        return 0;
    float maxR = 0;
    for (const auto& p : pts)
        maxR = std::max(maxR, std::hypot(p.x, p.y));
    const int bins = int(2 * maxR) + 4;
    const auto coordsOf = [&](size_t every) {
        InkCoords c;
        for (size_t i = 0; i < pts.size(); i += every) {
            c.x.push_back(pts[i].x);
            c.y.push_back(pts[i].y);
        }
        c.bin.resize(c.x.size());
        return c;
    };
    InkCoords ink = coordsOf(1);
    // The scan over the whole range only has to land near the peak: a share of the points does,
    // and the searches around it read them all. A share's score is, but for the count noise that
    // each point adds once, the whole's over the share squared: scaled back so, the test for text
    // below compares what the whole set of points would score.
    const size_t every = std::max<size_t>(1, pts.size() / kCoarseInkPoints);
    InkCoords sparse = every > 1 ? coordsOf(every) : InkCoords{};
    InkCoords& coarse = every > 1 ? sparse : ink;
    const double share = double(ink.x.size()) / double(coarse.x.size());
    const auto coarseScore = [&](double a) {
        const double sc = projection_score(coarse, a, bins);
        return share * share * (sc - double(coarse.x.size())) + double(ink.x.size());
    };
    double best = -1, bestA = 0, sum = 0;
    int n = 0;
    for (double a = -maxAngle; a <= maxAngle + 1e-9; a += 0.2, ++n) {
        const double sc = coarseScore(a);
        sum += sc;
        if (sc > best) {
            best = sc;
            bestA = a;
        }
    }
    // Text lines make one angle stand out; a picture or noise scores about the same at every angle.
    if (best < 1.15 * sum / n)
        return 0;
    // Around the coarse best: a search at 0.05 degrees, then (refining) at 0.01 around its best. A
    // coarse best read from a share may be the step beside the whole's: the first search reaches a
    // step further.
    const double reach = (refine ? 0.25 : 0.1) + (every > 1 ? 0.1 : 0.0);
    double fb = -1, fa = bestA;
    const auto search = [&](double centre, double span, double step) {
        for (double a = centre - span; a <= centre + span + 1e-9; a += step) {
            const double sc = projection_score(ink, a, bins);
            if (sc > fb) {
                fb = sc;
                fa = a;
            }
        }
    };
    search(bestA, reach, 0.05);
    const double step = refine ? 0.01 : 0.05;
    if (refine)
        search(fa, 0.05, step);
    if (refine) {
        const double l = projection_score(ink, fa - step, bins), m = fb,
                     h = projection_score(ink, fa + step, bins);
        const double den = l - 2 * m + h;
        if (den < 0)
            fa += std::clamp(0.5 * (l - h) / den, -0.5, 0.5) * step;
    }
    return std::clamp(fa, -maxAngle, maxAngle);
}

} // namespace detail

float deskew_page_by_text_line(cv::Mat& img, float maxAngle, int fillPaper, int expandCanvas, int refine) {
    if (img.empty())
        MOCV_RAISE(MOCV_ERR_EMPTY_IMAGE, "empty input picture");
    if (img.depth() != CV_8U || (img.channels() != 1 && img.channels() != 3))
        MOCV_RAISE(MOCV_ERR_BAD_PIXEL_TYPE, "deskew takes 8-bit grey or BGR pictures");
    if (!(maxAngle > 0 && maxAngle <= 45))
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "maximum angle must lie in (0, 45]");
    const double skew = detail::text_skew(img, maxAngle, refine != 0);
    // Below a tenth of a degree the projection's peak is flat: such a turn is noise, and another
    // resampling of the page would only soften it.
    if (std::abs(skew) < detail::kMinTurnDegrees)
        return 0.f;
    // Turning the picture counter-clockwise by the lines' fall brings them level.
    const cv::Point2f centre((img.cols - 1) * 0.5f, (img.rows - 1) * 0.5f);
    cv::Mat M = cv::getRotationMatrix2D(centre, skew, 1.0);
    cv::Size size = img.size();
    if (expandCanvas) {
        const cv::Rect2f box = cv::RotatedRect(centre, cv::Size2f(img.size()), float(-skew)).boundingRect2f();
        size = cv::Size(int(std::ceil(box.width)), int(std::ceil(box.height)));
        M.at<double>(0, 2) += size.width * 0.5 - centre.x - 0.5;
        M.at<double>(1, 2) += size.height * 0.5 - centre.y - 0.5;
    }
    cv::Scalar fill = cv::Scalar::all(255);
    if (fillPaper) {
        const cv::Scalar p = detail::paper_colour(detail::as_bgr(img, __func__));
        fill = img.channels() == 1 ? cv::Scalar(0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]) : p;
    }
    cv::Mat out;
    cv::warpAffine(img, out, M, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, fill);
    img = out;
    return float(skew);
}

} // namespace mocv
