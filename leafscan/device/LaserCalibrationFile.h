// The laser calibration file config.data of the user data folder: its validity for the connected
// device, the fetch from the device, and the hand-over to the two loads that flatten by laser lines.
// The file is kept across runs and never deleted at exit: every camera start checks it against the
// connected device's identifier, so a stale file is replaced then.
#pragma once

#include <functional>
#include <string>

class CCameraDS;

namespace LaserCalibrationFile {

inline constexpr const char* kFileName = "config.data";
inline constexpr const char* kSection = "DEVICE";
inline constexpr const char* kKey = "DeviceID";
inline constexpr const char* kNoDeviceId = "FFFFFFFFFFFFFFFF";

// Why a cached file does not serve the device; the checks run in this order.
enum class Validity { Valid, NoIdentifier, UnsetIdentifier, CannotOpen, WrongLength, OtherDevice };

// The user data folder's file ("%s%s"); empty when the folder is not available.
std::string Path();
Validity Check(const std::string& path, const std::string& deviceId);

// The page-processing library's load and the pipe servers' load (path, capture width, height); each
// answers 0 or its failure code, which is logged.
struct Loads {
    std::function<int(const std::string& path, int width, int height)> library;
    std::function<int(const std::string& path, int width, int height)> pipes;
};

// Makes sure config.data belongs to the device (fetching it in 1 KB blocks on families 1 and
// higher, 4 KB blocks on family 0) and hands it to both loads. 0 only when the camera is closed;
// 1 otherwise, also when the device could not deliver the data.
int Prepare(CCameraDS& camera, const std::string& deviceId, int captureWidth, int captureHeight,
            const Loads& loads);

// The page-processing library holds one laser calibration for the whole process. The device's is
// loaded through LoadIntoLibrary, which remembers it; a calibration loaded for another capture (an
// imported spread's own) is undone by RestoreLibrary, which loads the device's again or, when none
// was loaded, leaves the library without one. Both answer the library's code (0: loaded/released).
int LoadIntoLibrary(const std::string& path, int width, int height);
int RestoreLibrary();

} // namespace LaserCalibrationFile
