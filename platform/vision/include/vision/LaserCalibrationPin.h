// Keeps the laser calibration loaded now for the calling thread's laser calls until the pin ends, so
// that a reload for another picture size by another thread never changes a flatten in the middle.
#pragma once

#include <memory>

namespace mocv {

class LaserCalibrationPin {
public:
    LaserCalibrationPin();  // takes the calibration loaded now (possibly none)
    ~LaserCalibrationPin(); // the thread's laser calls see the loaded calibration again
    LaserCalibrationPin(const LaserCalibrationPin&) = delete;
    LaserCalibrationPin& operator=(const LaserCalibrationPin&) = delete;

    bool empty() const; // no calibration was loaded when the pin was made

private:
    std::shared_ptr<const void> previous_;
    bool wasPinned_ = false;
    bool empty_ = true;
};

} // namespace mocv
