#include "batch/PageTurn.h"

#include <algorithm>
#include <cstring>

namespace batch {

namespace {

// Tiles of 64 x 64 output pixels: the source rows read for a tile and the output rows written stay in
// the cache, where a plain transpose walks a whole column of the source for every output row.
template <int N> void QuarterTurnTiled(const cv::Mat& source, cv::Mat& turned, bool clockwise) {
    constexpr int kTile = 64;
    struct Pixel {
        unsigned char b[N];
    };
    const int rows = turned.rows;
    const int cols = turned.cols;
    const std::size_t sourceStep = source.step;
    for (int y0 = 0; y0 < rows; y0 += kTile) {
        const int y1 = std::min(rows, y0 + kTile);
        for (int x0 = 0; x0 < cols; x0 += kTile) {
            const int x1 = std::min(cols, x0 + kTile);
            for (int y = y0; y < y1; ++y) {
                auto* out = turned.ptr<Pixel>(y);
                if (clockwise) {
                    // turned(y, x) = source(rows_s - 1 - x, y)
                    const unsigned char* column = source.data + static_cast<std::size_t>(y) * N;
                    for (int x = x0; x < x1; ++x)
                        std::memcpy(&out[x],
                                    column + static_cast<std::size_t>(source.rows - 1 - x) * sourceStep, N);
                } else {
                    // turned(y, x) = source(x, cols_s - 1 - y)
                    const unsigned char* column =
                        source.data + static_cast<std::size_t>(source.cols - 1 - y) * N;
                    for (int x = x0; x < x1; ++x)
                        std::memcpy(&out[x], column + static_cast<std::size_t>(x) * sourceStep, N);
                }
            }
        }
    }
}

} // namespace

void TurnPage(const cv::Mat& source, PageTurn turn, cv::Mat& turned) {
    CV_Assert(source.dims == 2 && !source.empty() && turned.data != source.data);
    if (turn == PageTurn::Half) {
        turned.create(source.size(), source.type());
        cv::flip(source, turned, -1);
        return;
    }
    turned.create(source.cols, source.rows, source.type());
    const bool clockwise = turn == PageTurn::Clockwise;
    switch (source.elemSize()) {
    case 1:
        QuarterTurnTiled<1>(source, turned, clockwise);
        return;
    case 3:
        QuarterTurnTiled<3>(source, turned, clockwise);
        return;
    case 4:
        QuarterTurnTiled<4>(source, turned, clockwise);
        return;
    default:
        cv::rotate(source, turned, clockwise ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
        return;
    }
}

} // namespace batch
