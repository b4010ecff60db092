// The capture devices attached to this machine through V4L2, each scanner with its extension unit
// over the UVC driver, and the camera layer's log lines in the daily log.
#pragma once

#include "camera/CaptureDevice.h"
#include "camera/v4l2/VideoSystem.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

// Every video capture node under `sysRoot` as a capture device, in node order; `scannerAttached` is
// set when one of them carries a scanner product id. A node whose USB descriptors hold the scanner's
// extension unit answers the extension-unit commands; others refuse them.
std::vector<std::shared_ptr<camera::CaptureDevice>>
AttachedCaptureDevices(const std::shared_ptr<camera::v4l2::VideoSystem>& system,
                       const std::vector<std::uint16_t>& scannerIds, bool& scannerAttached,
                       const std::filesystem::path& sysRoot = "/sys",
                       const std::filesystem::path& devRoot = "/dev");

// Sends the camera layer's log lines to g_Log (once per process; later calls do nothing).
void RouteCameraLogToDailyLog();
