// The 8-connected parts of a binary mask found on its runs of set pixels instead of pixel by pixel: a
// page's mask is a few large blobs, so a few runs per row carry all of it.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <numeric>
#include <vector>

namespace mocv::detail {

struct MaskRuns {
    struct Run {
        int y, x0, x1; // row and columns [x0, x1) of set pixels
    };
    std::vector<Run> runs;     // row by row, left to right
    std::vector<int> part;     // for each run, its part: 0 .. area.size() - 1
    std::vector<int64_t> area; // pixels of each part
};

// The runs of non-zero pixels of an 8-bit one-channel mask and the 8-connected parts they make.
inline MaskRuns mask_runs(const cv::Mat& mask) {
    CV_Assert(mask.type() == CV_8UC1);
    MaskRuns r;
    std::vector<int> parent;
    const auto root = [&parent](int i) {
        while (parent[size_t(i)] != i) {
            parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
            i = parent[size_t(i)];
        }
        return i;
    };
    size_t prevBegin = 0, prevEnd = 0;
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        const size_t begin = r.runs.size();
        for (int x = 0; x < mask.cols;) {
            while (x < mask.cols && !m[x])
                ++x;
            if (x == mask.cols)
                break;
            const int x0 = x;
            while (x < mask.cols && m[x])
                ++x;
            r.runs.push_back({y, x0, x});
            parent.push_back(int(parent.size()));
        }
        // Runs of the row above that touch a run here, diagonally too: [x0 - 1, x1] against [a, b).
        size_t p = prevBegin;
        for (size_t i = begin; i < r.runs.size(); ++i) {
            const auto& cur = r.runs[i];
            while (p < prevEnd && r.runs[p].x1 < cur.x0)
                ++p;
            for (size_t q = p; q < prevEnd && r.runs[q].x0 <= cur.x1; ++q) {
                const int a = root(int(q)), b = root(int(i));
                if (a != b)
                    parent[size_t(std::max(a, b))] = std::min(a, b);
            }
        }
        prevBegin = begin;
        prevEnd = r.runs.size();
    }
    r.part.resize(r.runs.size());
    std::vector<int> index(r.runs.size(), -1);
    for (size_t i = 0; i < r.runs.size(); ++i) {
        const int top = root(int(i));
        if (index[size_t(top)] < 0) {
            index[size_t(top)] = int(r.area.size());
            r.area.push_back(0);
        }
        r.part[i] = index[size_t(top)];
        r.area[size_t(r.part[i])] += r.runs[i].x1 - r.runs[i].x0;
    }
    return r;
}

// Sets the runs of the parts `keep` marks to 255 and everything else to 0 in `out` (the mask's size).
inline void paint_parts(const MaskRuns& r, const std::vector<uchar>& keep, cv::Mat& out) {
    out.setTo(0);
    for (size_t i = 0; i < r.runs.size(); ++i)
        if (keep[size_t(r.part[i])]) {
            const auto& run = r.runs[i];
            uchar* o = out.ptr<uchar>(run.y);
            std::fill(o + run.x0, o + run.x1, uchar(255));
        }
}

} // namespace mocv::detail
