// The simulated device's calibration record: its size, its layout and its agreement with the laser picture.
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(LaserCalibration, RecordHasTheDeviceSizeAndReadsBack) {
    const auto bytes = booksim::makeLaserCalibration({4608, 3456});
    ASSERT_EQ(bytes.size(), booksim::kLaserCalibrationSize);
    std::string error;
    const auto cal = booksim::parseLaserCalibration(bytes, &error);
    ASSERT_TRUE(cal) << error;
    for (int k = 0; k < 3; ++k) {
        const auto& s = cal->sections[std::size_t(k)];
        EXPECT_EQ(s.captureSize, cv::Size(4608, 3456));
        EXPECT_EQ(s.laserSize, cv::Size(1536, 1152));
        EXPECT_LT(s.lowerRow, s.upperRow);
        EXPECT_NEAR(cv::norm(s.cameraNormal), 1.0, 1e-5);
        // A surface above the mat moves the line towards the top of the picture.
        EXPECT_LT(s.rowAt50mm[768], s.rowOnMat[768]);
        if (k > 0) {
            EXPECT_GT(s.rowOnMat[768], cal->sections[std::size_t(k - 1)].rowOnMat[768]);
        }
    }
    // The bounds sit where the record's layout says: the first two floats of each section.
    float lower;
    std::memcpy(&lower, &bytes[13832], 4);
    EXPECT_EQ(lower, cal->sections[1].lowerRow);
}

TEST(LaserCalibration, RefusesOtherRecords) {
    auto bytes = booksim::makeLaserCalibration({4000, 3000});
    std::string error;
    auto shorter = bytes;
    shorter.pop_back();
    EXPECT_FALSE(booksim::parseLaserCalibration(shorter, &error));
    EXPECT_FALSE(error.empty());
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(booksim::parseLaserCalibration(longer, &error));
    auto noTrailer = bytes;
    noTrailer[41496] = 'X';
    EXPECT_FALSE(booksim::parseLaserCalibration(noTrailer, &error));
    auto swapped = bytes;
    std::memset(&swapped[8 + 4], 0, 4); // section 0 claims plane 0; make it claim nothing sensible
    swapped[8 + 4 + 3] = 0x40;          // 2.0f
    EXPECT_FALSE(booksim::parseLaserCalibration(swapped, &error));
    EXPECT_FALSE(booksim::parseLaserCalibration(std::vector<unsigned char>(booksim::kLaserCalibrationSize, 0),
                                                &error));
}

// Beside the document the lines lie on the mat: the record's mat rows must match the picture, for the
// nominal head and for a scene under another camera with that scanner's own record.
TEST(LaserCalibration, MatRowsMatchTheRenderedLaserPicture) {
    booksim::CameraVariation other;
    other.heightMm = 480;
    other.offsetMm = {12, -18};
    other.tiltDegrees = 3;
    other.tiltTowardsDegrees = 60;
    other.focalScale = 0.95;
    for (const auto& camera : {std::optional(booksim::CameraVariation{}), std::optional(other)}) {
        SCOPED_TRACE(camera->heightMm == booksim::kNominalCameraHeight ? "nominal head" : "other camera");
        booksim::SceneOptions o;
        o.kind = booksim::SceneKind::FlatSheet;
        o.captureSize = {800, 600};
        o.noiseSigma = 0;
        o.camera = camera;
        const booksim::SceneRenderer r(o);
        const auto bytes =
            camera ? booksim::makeLaserCalibration(r.device()) : booksim::makeLaserCalibration(o.captureSize);
        const auto cal = booksim::parseLaserCalibration(bytes);
        ASSERT_TRUE(cal);
        EXPECT_NEAR(cal->sections[0].captureIntrinsics[0], r.truth().camera.fx, 1e-2);
        const cv::Mat laser = r.renderLaser();
        for (const int column : {30, 1500}) {
            for (int k = 0; k < 3; ++k) {
                const float row = cal->sections[std::size_t(k)].rowOnMat[std::size_t(column)];
                ASSERT_GE(row, 0.f);
                // The brightest red within a few rows of the expected one sits on it.
                int best = -1, bestRed = -1;
                for (int y = int(row) - 6; y <= int(row) + 6; ++y) {
                    const cv::Vec3b v = laser.at<cv::Vec3b>(y, column);
                    if (v[2] > bestRed) {
                        bestRed = v[2];
                        best = y;
                    }
                }
                EXPECT_GT(bestRed, 150) << "plane " << k << " column " << column;
                EXPECT_LE(std::abs(best - row), 1.5f) << "plane " << k << " column " << column;
            }
        }
    }
}

// Varied scenes are taken with cameras over the range of real heads, each keeping the whole book in
// view, and their truth names the camera they were taken with.
TEST(LaserCalibration, VariedScenesTakeCamerasOfRealHeads) {
    double lowest = 1e9, highest = 0, maxTilt = 0, minFocal = 1e9, maxFocal = 0;
    for (std::uint64_t seed = 1; seed <= 16; ++seed) {
        booksim::SceneOptions o;
        o.seed = seed;
        o.captureSize = {640, 480};
        o.variedGeometry = true;
        const booksim::SceneRenderer r(o);
        const booksim::CameraTruth& c = r.truth().camera;
        const double height = c.center[2];
        EXPECT_GE(height, 380);
        EXPECT_LE(height, 520);
        lowest = std::min(lowest, height);
        highest = std::max(highest, height);
        // The nominal view direction looks 40 mm back onto the mat's centre.
        const cv::Vec3d view(c.rotation(2, 0), c.rotation(2, 1), c.rotation(2, 2));
        const cv::Vec3d nominal =
            cv::normalize(cv::Vec3d(0, -booksim::kNominalCameraBack, -booksim::kNominalCameraHeight));
        const double tilt = std::acos(std::min(1.0, view.dot(nominal))) * 180 / CV_PI;
        EXPECT_LE(tilt, 4.0 + 1e-6);
        maxTilt = std::max(maxTilt, tilt);
        const double focal = c.fx / (booksim::kNominalFocalPerWidth * 640);
        minFocal = std::min(minFocal, focal);
        maxFocal = std::max(maxFocal, focal);
        EXPECT_LE(std::hypot(c.center[0], c.center[1] - booksim::kNominalCameraBack), 30.0 + 1e-6);
        for (const auto& page : r.truth().pages)
            for (const auto& corner : page.corners)
                EXPECT_TRUE(cv::Rect2d(0, 0, 640, 480).contains(corner)) << "seed " << seed;
    }
    EXPECT_GT(highest - lowest, 60);
    EXPECT_GT(maxTilt, 2.0);
    EXPECT_GT(maxFocal - minFocal, 0.05);
}

} // namespace
