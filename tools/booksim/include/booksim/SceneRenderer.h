// Renders a synthetic scene as the scanner's camera sees it: scan pictures at any 4:3 size, the
// companion laser picture, preview frames, and page-turn sequences, each with its ground truth.
#pragma once

#include "booksim/GroundTruth.h"
#include "booksim/LaserCalibration.h"
#include "booksim/SceneOptions.h"

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace booksim {

// The size of the device's preview stream and of the laser picture that comes with every still.
inline const cv::Size kPreviewSize{1536, 1152};
inline const cv::Size kLaserPictureSize{1536, 1152};

struct RenderedScene {
    cv::Mat capture;                // BGR, options.captureSize
    cv::Mat laser;                  // BGR, kLaserPictureSize; empty when the scene has no laser
    std::vector<cv::Mat> flatPages; // BGR, one per page in GroundTruth::pages order
    GroundTruth truth;
    DeviceGeometry device; // the scanner the scene was captured with (its laser calibration's optics)
    // Per page (truth order): the share of its top and its bottom edge the capture shows.
    std::vector<std::array<double, 2>> edgesSeen;
};

struct PageTurnSequence;

class SceneRenderer {
public:
    // Lays out the pages and draws their content; cheap views can then be rendered many times.
    // Text is drawn with Qt: a QGuiApplication must exist or is created (see ensureGuiApplication).
    explicit SceneRenderer(const SceneOptions& options);
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    const SceneOptions& options() const;
    const GroundTruth& truth() const; // in options().captureSize pixels
    const std::vector<cv::Mat>& flatPages() const;
    const DeviceGeometry& device() const;

    // The scan picture at `size` (the capture size when empty). Safe to call from several threads.
    cv::Mat renderScan(cv::Size size = {}) const;
    // The laser picture: the dimmed view with the three lines; empty without laser.
    cv::Mat renderLaser() const;
    // One frame of the preview stream; `frameIndex` varies the sensor noise from frame to frame.
    cv::Mat renderPreview(int frameIndex = 0) const;
    // Per page (truth order): the share of its top and its bottom edge the capture shows, inside the
    // picture and hidden neither by the paper in front of it nor by a finger.
    std::vector<std::array<double, 2>> edgesSeen() const;

    struct Impl;

private:
    friend PageTurnSequence renderPageTurn(const SceneOptions&, int, int, int, cv::Size);
    std::unique_ptr<Impl> impl_;
};

// Everything of one scene in one call.
RenderedScene renderScene(const SceneOptions& options);

struct PageTurnFrame {
    cv::Mat image;                // BGR preview frame
    bool stable = true;           // no hand and no page in motion
    double turnDegrees = 0;       // angle of the turning page around the gutter (0..180)
    std::optional<cv::Rect> hand; // the hand's bounding box in the frame
};

struct PageTurnSequence {
    std::vector<PageTurnFrame> frames;
    GroundTruth before, after; // truth of the two stable spreads, in frame pixels
};

// A hand turning the right page of an open book over to the left: `stableBefore` still frames,
// `turning` frames of the page in motion, then `stableAfter` frames of the next spread.
PageTurnSequence renderPageTurn(const SceneOptions& options, int stableBefore, int turning, int stableAfter,
                                cv::Size frameSize = kPreviewSize);

// One flat page as a flatbed scanner sees it at `dpi`: the page alone, evenly lit, with the scene's
// content options (script, language, columns, figures, marks), sensor noise and JPEG quality, and its
// truth in the picture's pixels. The page is pageMm in size (A4 unless given).
struct FlatPageScan {
    cv::Mat image; // BGR
    PageTruth truth;
    int dpi = 300;
};
FlatPageScan renderFlatPage(const SceneOptions& options, int dpi, cv::Size2d pageMm = {210, 297});

// JPEG bytes of a picture (quality 1..100).
std::vector<unsigned char> encodeJpeg(const cv::Mat& image, int quality);

// Creates the offscreen QGuiApplication text drawing needs, unless an application object exists.
// Call it from the main thread before rendering from other threads.
void ensureGuiApplication();

} // namespace booksim
