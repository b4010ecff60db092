// The ground truth of a synthetic scene: where pages, edges, seam, laser lines, holes, fingers and
// marks are in the capture, and how the flat pages look. Written to and read from JSON.
#pragma once

#include "booksim/SceneOptions.h"

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace booksim {

using Quad = std::array<cv::Point2d, 4>;

struct TextLineTruth {
    cv::Rect2d flat; // in pixels of the flat page image
    Quad image; // the rectangle's corners in the capture (top-left, top-right, bottom-right, bottom-left)
    std::string text; // what the line says (UTF-8)
};

struct HoleTruth {
    cv::Point2d flatCenter;
    double flatRadius = 0;
    cv::Point2d imageCenter;
};

struct MarkTruth {
    std::string kind;   // "pen", "handwriting" or "seal"
    std::string colour; // "blue", "red", "green" or "black"
    cv::Rect2d flat;    // bounding box in the flat page image
    cv::Rect2d image;   // bounding box in the capture
};

struct LaserLineTruth {
    int plane = 0; // index of the light plane (0 is the top one)
    // On the page, in capture pixels: from the page's left to its right, or from its top to its
    // bottom where the line runs along the page's height (a document turned by a quarter).
    std::vector<cv::Point2d> points;
};

struct PageTruth {
    std::string side; // "left", "right" or "sheet"
    int pageNumber = 0;
    bool blank = false;
    // The page's own top-left, top-right, bottom-right and bottom-left corner (by its content), in the
    // capture.
    Quad corners;
    // The page's top and bottom edge from its own left to its right corner, in the capture.
    std::vector<cv::Point2d> topEdge, bottomEdge;
    cv::Size flatSize;      // size of the flat page image in pixels
    double flatPxPerMm = 0; // its resolution
    std::string flatImage;  // file name of the flat page image when written beside the JSON
    std::vector<TextLineTruth> textLines;
    std::vector<HoleTruth> holes;
    std::vector<MarkTruth> marks;
    std::vector<LaserLineTruth> laserLines;
};

struct FingerTruth {
    std::string side;                 // page side the finger holds
    std::vector<cv::Point2d> outline; // closed polygon in the capture
};

struct CameraTruth {
    double fx = 0, fy = 0, cx = 0, cy = 0; // pinhole intrinsics in capture pixels
    cv::Matx33d rotation;                  // world to camera
    cv::Vec3d center;                      // camera centre in world millimetres (z up from the mat)
};

struct LaserPlaneTruth {
    cv::Vec3d normal;  // unit normal in world coordinates
    double offset = 0; // plane: normal . X = offset (millimetres)
};

struct GroundTruth {
    std::uint64_t seed = 0;
    SceneKind kind = SceneKind::OpenBook;
    cv::Size imageSize;      // the capture size all image coordinates refer to
    cv::Size laserImageSize; // the companion laser picture (same view, scaled)
    int quarterTurns = 0;
    double rotationDegrees = 0; // total counter-clockwise rotation of the document on the mat
    CameraTruth camera;
    std::vector<LaserPlaneTruth> laserPlanes;
    bool hasSeam = false;
    std::array<cv::Point2d, 2> seam{}; // top and bottom end of the gutter (by the pages' content)
    std::vector<PageTruth> pages;
    std::vector<FingerTruth> fingers;

    // The same truth in the pixels of a picture of another size of the same view (preview, laser picture).
    GroundTruth scaledTo(cv::Size size) const;
};

std::string to_json(const GroundTruth& truth);
// Reads what to_json wrote; on malformed input returns nothing and says why in `error`.
std::optional<GroundTruth> from_json(const std::string& text, std::string* error = nullptr);

const char* toString(SceneKind kind);

} // namespace booksim
