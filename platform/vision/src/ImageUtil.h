// Helpers shared by the library's calls: raising coded errors, input checks, reduced analysis copies,
// paper-colour estimates and the library log.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/MocvException.h"

#define MOCV_RAISE(code, text) throw ::mocv::MOCV_Exception((code), (text), __func__, __FILE__, __LINE__)

namespace mocv::detail {

// Throws MOCV_ERR_EMPTY_IMAGE / MOCV_ERR_BAD_PIXEL_TYPE unless img is non-empty 8-bit with 1, 3 or 4
// channels; returns a 3-channel BGR view or copy.
cv::Mat as_bgr(const cv::Mat& img, const char* func);
// As as_bgr, but one grey channel.
cv::Mat as_grey(const cv::Mat& img, const char* func);

// A reduced copy whose long side is at most longSide (INTER_AREA); returns the factor reduced/original
// (1 when no reduction was needed; then dst shares src). Reductions below `sampleBelow` (at most a half)
// average a grid of twice the target's size sampled from the source instead of every source pixel.
double reduce(const cv::Mat& src, cv::Mat& dst, int longSide, double sampleBelow = 0.25);

// The 8-connected components of a binary picture with their stats and centroids, as
// cv::connectedComponentsWithStats gives them (the same labels, in the same order): through the
// block-based labelling, which on one thread takes about half the time of OpenCV's default for 32-bit
// labels with stats. Returns the number of labels, the background's included.
int components_with_stats(const cv::Mat& binary, cv::Mat& labels, cv::Mat& stats, cv::Mat& centroids);

// The paper colour of a page: the median of the brighter half of a reduced copy.
cv::Scalar paper_colour(const cv::Mat& bgr);
// Median of one 8-bit channel under an optional mask (255 when nothing is selected).
int median_u8(const cv::Mat& grey, const cv::Mat& mask = cv::Mat());
// Percentile 0..100 of one 8-bit channel under an optional mask.
int percentile_u8(const cv::Mat& grey, double pct, const cv::Mat& mask = cv::Mat());

// Row y of a mask (w pixels, any non-zero value marks) taken into each column's first and last marked
// row and its count of marked rows: first[x] becomes y where it is still unset (negative) and the pixel
// is marked, last[x] becomes y where the pixel is marked, and count[x] grows by one there.
void column_extents_row(const uchar* m, int y, int w, int* first, int* last, int* count);

// cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma) of a whole (not a view) 8-bit grey picture, the same
// bytes: OpenCV smooths 8-bit pictures with whole-number weights (256ths, read once from its own blur
// of a single bright pixel) in two exact passes and rounds once at the end, which this does with rows
// of plain sums the compiler runs many pixels at a time; far quicker for wide kernels. Views, other
// types and kernels it cannot read go to OpenCV.
void gaussian_blur_u8(const cv::Mat& src, cv::Mat& dst, double sigma);

// Background (paper) brightness field of a grey page: large-scale maximum filter then smoothing on a
// reduced copy, returned at the grey page's size as 8-bit. With floatBlur the smoothing runs in floats
// over the 8-bit blur's kernel width: several times faster for these wide kernels, and within a level
// of the 8-bit field.
cv::Mat background_field(const cv::Mat& grey, int analysisLongSide = 512, double blobFraction = 0.02,
                         bool floatBlur = false);

// Whether a grey level is ink on paper of level `paper`: below 150 once scaled so that the paper is
// 255, as cv::divide(grey, paper, n, 255) and n < 150 tell it (paper of level 0 gives 0, ink), in
// integers: round(255 g / p) < 150 is 510 g < 299 p, and no quotient lies on the rounding boundary.
inline bool ink_on_paper(int grey, int paper) {
    return (paper == 0) | (510 * grey < 299 * paper);
}

// The mean of an 8-bit grey picture under a mask less its mean outside it (each 0 when that part is
// empty), the means as cv::mean gives them, in one pass.
double mean_inside_less_outside(const cv::Mat& grey, const cv::Mat& mask);

// The grey picture of a BGR one with even sides at half size, as halving by area and then turning grey
// would give it (the same bytes), in one pass that writes no half-size colour picture.
void half_grey(const cv::Mat& bgr, cv::Mat& grey, bool parallel = true);

// out[x] = the largest of in[x - reach .. x + reach] within the n values (cv::dilate of the row by a
// window of 2 * reach + 1), in a few steps per value whatever the reach.
void window_max(const uchar* in, uchar* out, int n, int reach);

// The grey closing of grey by a square of 2 * reach + 1 (cv::morphologyEx MORPH_CLOSE with that
// rectangle and the default border), in a few passes per pixel whatever the reach. out is not grey.
void square_close(const cv::Mat& grey, cv::Mat& out, int reach);

// Per factor x factor block of the whole blocks of grey: the mean of grey & use and the mean of use (both
// 8-bit), the bytes that cv::resize INTER_AREA gives of the masked copy and of use.
void masked_block_means(const cv::Mat& grey, const cv::Mat& use, int factor, cv::Mat& meanGrey,
                        cv::Mat& meanUse);
// The same mean of grey alone (masked_block_means of grey and grey, without its second picture).
void block_means(const cv::Mat& grey, int factor, cv::Mat& mean);

// The sums of the normal equations of a least-squares fit over the samples `use` marks, taken sample
// after sample: accB[r] += terms[i][r] * value[i] and, for t >= r, acc[r][t] += terms[i][r] * terms[i][t]
// (acc[r][t] with t < r may be left as it was). With the 256-bit rows the sums stay in registers while
// the samples stream past; each is the same double as the plain loop's (normal_sums_portable, which
// fills the whole square).
void normal_sums(const std::vector<std::array<double, 10>>& terms, const std::vector<float>& value,
                 const std::vector<bool>& use, double acc[10][10], double accB[10]);
void normal_sums_portable(const std::vector<std::array<double, 10>>& terms, const std::vector<float>& value,
                          const std::vector<bool>& use, double acc[10][10], double accB[10]);

void log(int level, const std::string& text);

// Whether OpenCV's float Gaussian here is its 256-bit path with fused multiply-adds (the processor has
// both and OpenCV's optimised code is on), whose floats float_blur_rows gives.
bool opencv_blurs_floats_fused();
// Rows [rows.start, rows.end) of cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma) of a whole float picture
// of one channel, the same floats as OpenCV's fused path (opencv_blurs_floats_fused), on the 256-bit
// rows and in the plain loop alike; dst gets just those rows. It reads only the rows within the
// kernel's reach of them.
void float_blur_rows(const cv::Mat& src, cv::Mat& dst, double sigma, cv::Range rows);

// The colour filter's paper mean of block sums and counts (float, whole pictures): per block the sums'
// Gaussian of sigma 0.5 over the counts', 0 where the counts' blur is below `least`; where that is 0,
// the same of sigma 2.5.
cv::Mat paper_mean(const cv::Mat& sums, const cv::Mat& counts, float least);

// The colour filter's print areas on its block grid (`q`: the paper field over the fitted light, float;
// `wall`: the blocks of print rims, 8-bit): the walled print at a tenth below the paper and the walled
// print inside the page at four lower levels, each opened, as one 8-bit mask. `plain` labels every level
// from the start; otherwise what is the same across levels is made once, the lower levels' parts are
// joined level by level from the deepest one, and levels whose blocks are those of the level above are
// passed over. Both give the same bytes.
cv::Mat walled_print_areas(const cv::Mat& q, const cv::Mat& wall, bool plain = false);

// The opening of an 8-bit picture by a square of 2 * reach + 1, windows clipped by the border: the bytes
// of cv::morphologyEx's MORPH_OPEN with that rectangle. `out` must not share `mask`'s pixels.
void square_open(const cv::Mat& mask, cv::Mat& out, int reach);

// The number of nonzero bytes at line[from], line[from + step], ... (step 1 or -1) before a zero byte or
// the end of the line's n bytes, at most `most` (most >= 0); 0 from n going forward or from -1 going back.
int nonzero_run(const uchar* line, int n, int from, int step, int most);

// Whether filters may use their 256-bit rows on processors that have them (on by default). Tests turn
// them off to compare with the portable rows, which must give the same bytes.
bool wide_rows_enabled();
void set_wide_rows_enabled(bool enabled);
// Whether this processor runs the 256-bit rows (AVX2).
bool wide_rows_supported();
// Whether a filter takes its 256-bit rows now: enabled and supported.
inline bool use_wide_rows() {
    return wide_rows_enabled() && wide_rows_supported();
}

// Half the red excess 2r - g - b of each of n BGR pixels, 0 where it is negative: the laser lines'
// score. The 256-bit rows (when use_wide_rows) give the same floats as the portable ones.
void red_excess_row(const uchar* bgr, float* out, int n);

} // namespace mocv::detail
