// Bilinear resampling of 8-bit BGR pictures row by row, the unroll's inner loop: the same bytes as
// cv::remap with INTER_LINEAR and BORDER_REPLICATE, with 256-bit rows where the processor has them.
#pragma once

#include <functional>

#include <opencv2/core.hpp>

namespace mocv::detail {

// dst[i] = src sampled at (xs[i], ys[i]) for i < n: positions rounded to 1/32 pixel, neighbours
// beyond the picture replicated from its border. src is CV_8UC3; dst holds 3 n bytes.
void remap_bilinear_row(const cv::Mat& src, const float* xs, const float* ys, int n, uchar* dst);

// Positions that run in steps of eight: pixel 8 c + k (k < 8) of a row lies at
// (x + float(k) * dx, y + float(k) * dy) of run c, each a float sum rounded once.
inline constexpr int kBilinearRun = 8;
struct BilinearRun {
    float x, y, dx, dy;
};

// The positions of the first n pixels of the runs (run_positions), written out.
void run_positions(const BilinearRun* runs, int n, float* xs, float* ys);

// The runs of a row that lies the share f of the way from grid row a to grid row b, each a row of
// `points` (x, y) positions kBilinearRun pixels apart: run i starts at p(i) = a(i) + (b(i) - a(i)) f and
// steps by (p(i + 1) - p(i)) / kBilinearRun (points - 1 runs).
void runs_between(const float* a, const float* b, float f, int points, BilinearRun* runs);

// remap_bilinear_row at the run_positions of `runs` (n pixels, ceil(n / 8) runs), made on the fly.
void remap_bilinear_runs(const cv::Mat& src, const BilinearRun* runs, int n, uchar* dst);

// dst = src resized to size with bilinear weights (positions as cv::resize with INTER_LINEAR puts them,
// rounded to 1/32 pixel), through the rows for CV_8UC3 and cv::resize otherwise. For reductions to no
// less than a third, where the bilinear weights still read most source rows.
void resize_bilinear(const cv::Mat& src, cv::Mat& dst, cv::Size size);

// The same, handing each pair of rows of dst (rows y and y + 1, or the last row alone when the height
// is odd) to done(rows, y) as soon as they are made, on the thread that made them: a pass over the
// reduced copy then reads its rows while they are still in the cache.
using ResizedRows = std::function<void(const cv::Mat& rows, int y)>;
void resize_bilinear(const cv::Mat& src, cv::Mat& dst, cv::Size size, const ResizedRows& done);

} // namespace mocv::detail
