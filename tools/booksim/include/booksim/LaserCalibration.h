// The simulated scanner's fixed optics (camera pose and three laser light planes) and its
// calibration record `config.data` (41,508 bytes: three sections and a 12-byte trailer).
#pragma once

#include "booksim/GroundTruth.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace booksim {

inline constexpr std::size_t kLaserCalibrationSize = 41508;
inline constexpr std::size_t kLaserSectionValues = 3456; // 32-bit floats per section

struct DeviceGeometry {
    cv::Size captureSize;
    CameraTruth camera; // intrinsics in captureSize pixels
    std::array<LaserPlaneTruth, 3> planes;
};

// The simulated scanner: its camera (the nominal head unless given) for every capture size, and three
// light planes fixed to the mat.
DeviceGeometry simulatedDevice(cv::Size captureSize, const CameraVariation& camera = {});

// The record the simulated device sends on its laser-data control for that capture size (nominal
// head), and the record of a device with the given optics.
std::vector<unsigned char> makeLaserCalibration(cv::Size captureSize);
std::vector<unsigned char> makeLaserCalibration(const DeviceGeometry& device);

struct LaserCalibrationSection {
    float lowerRow = 0, upperRow = 0; // rows of the laser picture the line can reach (heights 0..80 mm)
    cv::Vec3f cameraNormal;           // plane in camera coordinates: normal . X = offset (mm)
    float cameraOffset = 0;
    cv::Vec4f laserIntrinsics; // fx, fy, cx, cy of the laser picture
    cv::Size laserSize;
    cv::Vec4f captureIntrinsics; // fx, fy, cx, cy of the capture
    cv::Size captureSize;
    std::vector<float> rowOnMat;  // per laser-picture column: row of the line on the mat, -1 when off
    std::vector<float> rowAt50mm; // the same 50 mm above the mat
};

struct LaserCalibration {
    std::array<LaserCalibrationSection, 3> sections;
};

// Reads a record made by makeLaserCalibration; nothing (and the reason) for anything else.
std::optional<LaserCalibration> parseLaserCalibration(const std::vector<unsigned char>& bytes,
                                                      std::string* error = nullptr);

} // namespace booksim
