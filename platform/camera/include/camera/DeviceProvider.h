// The capture devices of the machine as the whole process sees them. The program installs its default
// list at start-up (the attached scanner, else the simulated one); tests and benchmarks put a list of
// their own in front of it. Everything that opens a camera, in the program and in the libraries it
// loads, asks here, so they all find the same devices.
#pragma once

#include "camera/CaptureDevice.h"

#include <functional>
#include <memory>
#include <vector>

namespace camera {

using CaptureDeviceList = std::vector<std::shared_ptr<CaptureDevice>>;
using CaptureDeviceProvider = std::function<CaptureDeviceList()>;

// The list used while no other is set (null: no devices).
void SetDefaultCaptureDeviceProvider(CaptureDeviceProvider provider);
// A list in front of the default; null goes back to the default.
void SetCaptureDeviceProvider(CaptureDeviceProvider provider);
// The devices in enumeration order. The provider runs outside the lock, so it may enumerate itself.
CaptureDeviceList EnumerateCaptureDevices();

} // namespace camera
