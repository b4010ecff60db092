// Page corners found by the vision library against a simulated scene's truth, for the quality
// programs.
#pragma once

#include "booksim/SceneRenderer.h"
#include "vision/Mocv.h"

#include <algorithm>

namespace bench {

// The truth's corners in the library's order. Truth: TL, TR, BR, BL; the library: TL, BL, TR, BR.
inline mocv::PageQuad to_quad(const booksim::Quad& q) {
    auto p = [](const cv::Point2d& d) { return cv::Point2f(float(d.x), float(d.y)); };
    return {p(q[0]), p(q[3]), p(q[1]), p(q[2])};
}

// Mean corner distance, corners matched by position in the picture: the library orders a quad by the
// picture (top left first), the truth by the page's content, which differ on turned pages.
inline double corner_error(const mocv::PageQuad& a, const mocv::PageQuad& b) {
    const int cw[4] = {0, 2, 3, 1};
    double best = 1e18;
    for (int shift = 0; shift < 4; ++shift) {
        double s = 0;
        for (int i = 0; i < 4; ++i)
            s += cv::norm(a[cw[i]] - b[cw[(i + shift) % 4]]);
        best = std::min(best, s / 4);
    }
    return best;
}

inline double diagonal(const mocv::PageQuad& q) {
    return cv::norm(q[3] - q[0]);
}

} // namespace bench
