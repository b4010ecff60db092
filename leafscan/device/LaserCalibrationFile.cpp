// The laser calibration file: validity test, fetch under a temporary name, identity in the settings.
#include "device/LaserCalibrationFile.h"

#include "common/ExtenUnitProtocol.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "device/CameraDS.h"

#include <pagecraft/Pagecraft.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

namespace LaserCalibrationFile {

std::string Path() {
    const std::string folder = AppFolders::Instance().GetUserDataFolder();
    return folder.empty() ? std::string() : folder + kFileName;
}

// The identifier tests come before any file access. A device with an empty or unset identifier
// never reaches Valid, so Prepare fetches its data again on every start.
Validity Check(const std::string& path, const std::string& deviceId) {
    if (deviceId.empty())
        return Validity::NoIdentifier;
    if (deviceId == kNoDeviceId)
        return Validity::UnsetIdentifier;
    // Opening at the end makes tellg give the file size without reading the content.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return Validity::CannotOpen;
    if (static_cast<std::size_t>(in.tellg()) != ExtenUnitProtocol::kLaserDataSize)
        return Validity::WrongLength;
    // A missing entry reads as "", which cannot match because deviceId is not empty at this point.
    if (g_ConfigIni.ReadString(kSection, kKey, "") != deviceId)
        return Validity::OtherDevice;
    return Validity::Valid;
}

namespace {

struct LibraryRecord {
    std::string path;
    int width = 0, height = 0;
};
std::mutex g_libraryLock;
std::optional<LibraryRecord> g_library; // the device's calibration as last loaded, when that load held

// A load that was not supplied is skipped, and a failure of the first does not keep the second
// from running.
void Load(const Loads& loads, const std::string& path, int width, int height) {
    // The live view opens whatever the loads make of the file; a failed load is logged with its code.
    if (loads.library)
        if (const int r = loads.library(path, width, height); r != 0)
            g_Log.WriteError("[%s--%d]mocv_load_laser_config Failed,iRet = %d", "LoadLaserData", __LINE__, r);
    if (loads.pipes)
        if (const int r = loads.pipes(path, width, height); r != 0)
            g_Log.WriteError("[%s--%d]LoadLaserConfig4Pipe Failed,iRet = %d", "LoadLaserData", __LINE__, r);
}

} // namespace

int Prepare(CCameraDS& camera, const std::string& deviceId, int width, int height, const Loads& loads) {
    if (g_bCameraClosed)
        return 0;
    const std::string path = Path();
    if (path.empty())
        return 1;
    // With an error code these calls do not throw; a failed existence test reads as "no file" and
    // leads to a fetch.
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        const Validity v = Check(path, deviceId);
        if (v == Validity::Valid) {
            Load(loads, path, width, height);
            return 1;
        }
        g_Log.WriteInfo("[%s--%d]config.data does not serve device %s (reason %d): fetched again", __func__,
                        __LINE__, deviceId.c_str(), static_cast<int>(v));
        std::filesystem::remove(path, ec);
    }
    // Fetched under a temporary name, so that a broken transfer never leaves a file that looks whole.
    const std::string temp = path + ".part";
    const int r = g_nFirmVendorType >= 1 ? camera.GetLaserData1KB(temp) : camera.GetLaserData4KB(temp);
    if (r != 0) {
        // A transfer that broke off leaves its partial file behind, so it is removed here.
        std::filesystem::remove(temp, ec);
        g_Log.WriteError("[%s--%d]GetLaserData Failed,iRet = %d", __func__, __LINE__, r);
        return 1;
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        g_Log.WriteError("[%s--%d]GetLaserData Failed,iRet = %d", __func__, __LINE__, 1);
        return 1;
    }
    g_Log.WriteInfo("[%s--%d]GetLaserData OK: %s", __func__, __LINE__, path.c_str());
    // Recorded once the file is in place, since Check takes this entry as the owner of the file.
    g_ConfigIni.WriteString(kSection, kKey, deviceId);
    Load(loads, path, width, height);
    return 1;
}

int LoadIntoLibrary(const std::string& path, int width, int height) {
    std::lock_guard lock(g_libraryLock);
    const int r = mocv_load_laser_config(path.c_str(), width, height);
    // A failed load leaves the library without a calibration, so there is none to put back either.
    g_library = r == 0 ? std::optional<LibraryRecord>(LibraryRecord{path, width, height}) : std::nullopt;
    return r;
}

int RestoreLibrary() {
    std::lock_guard lock(g_libraryLock);
    if (!g_library)
        return mocv_release_laser_config();
    const int r = mocv_load_laser_config(g_library->path.c_str(), g_library->width, g_library->height);
    if (r != 0) {
        g_Log.WriteError("[%s--%d]mocv_load_laser_config Failed,iRet = %d---%s", __func__, __LINE__, r,
                         g_library->path.c_str());
        g_library.reset();
    }
    return r;
}

} // namespace LaserCalibrationFile
