// The laser calibration as the flattens use it: three light planes and the camera, read from the
// device's config.data, shared as an immutable snapshot so that a reload never changes a running call.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace mocv::detail {

struct LaserPlane {
    float lowerRow = 0, upperRow = 0; // rows of the laser picture the line may reach (widened by 50)
    cv::Vec3d normal;                 // camera coordinates (mm): normal . X = offset
    double offset = 0;
    std::vector<float> rowOnMat, rowAt50mm; // per laser-picture column; negative: off the picture
};

struct LaserCalibrationData {
    std::array<LaserPlane, 3> planes; // 0 is the top line of the picture
    cv::Vec4d laserK;                 // fx, fy, cx, cy of the laser picture
    cv::Size laserSize;
    cv::Size loadedFor;     // picture size given to load_laser_config
    cv::Vec3d matNormal;    // unit normal of the mat plane (matNormal . X = matOffset), towards the camera
    double matOffset = 0;   // negative: the camera centre lies above the mat
    double matDistance = 0; // camera centre to the mat plane (mm)
    cv::Vec3d xAxis;        // unit direction along the lines on the mat (left to right in the picture)

    // The surface point of laser-picture pixel (u, v) on plane k's line (camera coordinates, mm).
    cv::Vec3d triangulate(int k, double u, double v) const;
    // Height of a point above the mat (mm).
    double height(const cv::Vec3d& p) const { return p.dot(matNormal) - matOffset; }
};

// Parses the 41,508-byte record; throws MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE with the reason.
std::shared_ptr<const LaserCalibrationData> parse_laser_calibration(const std::vector<unsigned char>& bytes,
                                                                    int width, int height);

// The calibration loaded now (null when none): a flatten takes it once and keeps it to its end.
std::shared_ptr<const LaserCalibrationData> laser_calibration_snapshot();

} // namespace mocv::detail
