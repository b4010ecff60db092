// Internals shared by the still renderer and the page-turn sequence: the scene's state, the coarse
// ray grid of one view and the per-pixel composition of page, stack side and mat.
#pragma once

#include "BookGeometry.h"
#include "booksim/SceneRenderer.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace booksim::detail {

struct GridSample {
    float ax = -1e6f, ay = -1e6f; // atlas pixel (full resolution)
    float shade = 1;              // light on the surface times the scene's illumination
    float wall = 0;               // 1 where the ray ends on the side of the page stack
    // What the ray ends on: the mat, a page, the stack's side, or the mat beside the stack. The fanned
    // edges beside a page are a few pixels wide, their sheets finer than a pixel: compose() casts
    // several rays of each pixel there.
    enum Kind : unsigned char { Mat, Page, Wall, BesideStack } kind = Mat;
};

// Rays are cast every `step` pixels and interpolated in between: the surface is smooth at that scale.
struct Grid {
    cv::Size size;
    int step = 8;
    int w = 0, h = 0;
    std::vector<GridSample> s;
};

Grid buildGrid(cv::Size size, int step, const std::function<GridSample(double u, double v)>& cast);

struct ComposeParams {
    const cv::Mat* atlas = nullptr; // BGRA
    double atlasScale = 1;          // multiplies the grid's atlas coordinates
    cv::Vec3f mat{36, 34, 33};      // BGR of the mat
    cv::Vec3f wallColour{196, 206, 214};
    const cv::Mat* matLow = nullptr; // CV_32F, low-frequency variation of the mat (multiplier)
    float noiseSigma = 2;
    std::uint64_t noiseSeed = 1;
    int frame = 0;
    float dim = 1; // overall exposure (the laser picture is taken darker)
    // The ray of one pixel, for cells at the stack's side (empty: the grid is interpolated everywhere).
    std::function<GridSample(double u, double v)> exact;
};

cv::Mat compose(const Grid& grid, const ComposeParams& params);

struct FingerShape {
    std::string side;
    cv::Vec3d a, b; // world: outside end, fingertip
    double radius = 8;
};

void drawFinger(cv::Mat& image, const Camera& cam, const FingerShape& f, std::vector<cv::Point2d>* outline,
                float dim);

} // namespace booksim::detail

namespace booksim {

struct SceneRenderer::Impl {
    SceneOptions opt;
    DeviceGeometry device;
    detail::Camera camera; // at the capture size
    detail::BookSurface surface;
    double ppm = 1;  // atlas pixels per mm
    int pageWpx = 0; // one page in atlas pixels
    cv::Mat atlas;   // BGRA, pages side by side (left page first)
    std::vector<cv::Mat> flat;
    GroundTruth truth;
    std::vector<detail::FingerShape> fingers;
    cv::Mat matLow;
    double illumGx = 0, illumGy = 0, illumFall = 0;

    mutable std::mutex cacheMutex;
    mutable std::map<std::pair<int, int>, std::shared_ptr<const detail::Grid>> grids;
    mutable std::map<int, std::shared_ptr<const cv::Mat>> levels;
    // The preview only changes by its sensor noise: the noise-free frame is kept, and each frame
    // adds a window of a larger noise field (positive and negative parts, for saturating adds).
    mutable std::shared_ptr<const cv::Mat> previewBase;
    mutable std::shared_ptr<const std::array<cv::Mat, 2>> previewNoise;

    explicit Impl(const SceneOptions& options);
    double illumination(const cv::Vec3d& world) const;
    // The share of the lamp's light that the shadow bands leave at a point of the mat.
    double bandLight(const cv::Vec3d& world) const;
    // Colours the picture by the scene's light colour (lamp and other light, shadows in the latter).
    void colourLight(cv::Mat& image, const detail::Camera& cam) const;
    // Whether the whole document, the fan of page edges beside it included, is in a camera's picture.
    bool inView(const detail::Camera& cam) const;
    detail::GridSample staticSample(const detail::Camera& cam, double u, double v,
                                    double* lambda = nullptr) const;
    std::shared_ptr<const detail::Grid> gridFor(cv::Size size) const;
    // The atlas reduced to suit a view of `size`, and the factor its coordinates shrink by.
    std::shared_ptr<const cv::Mat> atlasFor(cv::Size size, double* scale) const;
    cv::Mat render(cv::Size size, int frame, float dim, bool noise = true) const;
    cv::Mat previewFrame(int frame) const;
    void drawLasers(cv::Mat& image) const;
};

int gridStepFor(cv::Size size);
cv::Mat jpegRoundTrip(const cv::Mat& image, int quality);

} // namespace booksim
