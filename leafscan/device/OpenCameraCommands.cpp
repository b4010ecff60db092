// Device commands of the open camera: each builds its request frame, sends it through the camera's
// bounded command channel and turns the answer into its result.
#include "common/ExtenUnitProtocol.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "device/CameraDS.h"
#include "device/ExtenUnitDevice.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace xu = ExtenUnitProtocol;

namespace {

// Builds a zero-filled buffer of the command's length with the head at its front. Callers write
// their values behind the head, and bytes they leave alone go out as 0. A head longer than the
// buffer is cut off.
template <std::size_t N>
std::vector<std::uint8_t> Frame(std::size_t length, const std::array<std::uint8_t, N>& head) {
    std::vector<std::uint8_t> buffer(length, 0);
    for (std::size_t i = 0; i < N && i < length; ++i)
        buffer[i] = head[i];
    return buffer;
}

// Lowest byte first: 10 27 00 00 (hex) gives 0x2710, which is 10000. The top byte is cast before
// its shift because a value of 0x80 or more would not fit a signed int.
std::uint32_t Le32(const std::uint8_t* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

} // namespace

// True means that the capture was requested or taken from the stream, not that a picture has
// arrived from the device.
bool CCameraDS::GetStillPic() {
    if (g_bCameraClosed)
        return false;
    // A device whose still pictures cannot be received here (the UVC driver takes no still-image
    // transfer) can still serve a model without lasers: the pair's second picture would be the laser
    // picture, which a stream frame cannot replace, so laser models get no still this way.
    if (m_pDeviceFilter && !m_pDeviceFilter->hasStillPin()) {
        // When the stream capture itself fails, control falls through to the same error as for a
        // laser model.
        if (g_bNoLaser && FirmVendorType >= 1 && m_pDeviceFilter->captureStreamStill(DeviceScanImageW))
            return true;
        g_Log.WriteError("[%s--%d]No still picture path on this device (laser model or no still size)",
                         __func__, __LINE__);
        return false;
    }
    auto frame = Frame(xu::kLenStillPic, xu::kStillPicRequest);
    const int r = sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_STILL_PIC, frame.data(), frame.size());
    // A negative result is a failure, while 1 is a timeout and is accepted below. Most other
    // commands here treat any nonzero result as failure, because repeating them does not take a
    // second picture.
    if (r < 0) {
        g_Log.WriteError("[%s--%d]CMD for Get_Still_Pic Sent Failed, errcode = 0x%lx", __func__, __LINE__,
                         static_cast<unsigned long>(static_cast<unsigned>(r)));
        return false;
    }
    // The device may deliver the pair after a late answer; asking again would capture twice.
    if (r == 1)
        g_Log.WriteError("[%s--%d]CMD for Get_Still_Pic timed out; counted as sent", __func__, __LINE__);
    return true;
}

// A missing device and a failed query both give 0, so a caller cannot tell them from a device that
// reports state 0. The buffer starts zeroed, so a non-negative result that filled nothing also
// reads as 0.
std::int32_t CCameraDS::QueryStillPicState() {
    if (!m_pDeviceFilter)
        return 0;
    std::vector<std::uint8_t> buffer(xu::kLenStillPic, 0);
    if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_STILL_PIC, buffer.data(), buffer.size()) < 0)
        return 0;
    return static_cast<std::int32_t>(Le32(buffer.data()));
}

void CCameraDS::GetStillFileSize(int& largeSize, int& smallSize) {
    // Cleared first, so each early return leaves both sizes at 0 instead of the caller's old
    // values.
    largeSize = smallSize = 0;
    if (g_bCameraClosed)
        return;
    auto buffer = Frame(xu::kLenStillSize, xu::kStillPicRequest);
    if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_STILL_SIZE, buffer.data(), buffer.size()) != 0)
        return;
    // The large picture's size is in bytes 0 to 3 and the small one's in bytes 4 to 7, so the
    // reply must hold at least eight bytes.
    largeSize = static_cast<int>(Le32(buffer.data()));
    smallSize = static_cast<int>(Le32(buffer.data() + 4));
}

bool CCameraDS::SendFileValiteOrder(bool flag) {
    if (g_bCameraClosed) {
        g_Log.WriteError("[%s--%d]Leafscan Has Been Closed", __func__, __LINE__);
        return false;
    }
    auto frame = Frame(xu::kLenFileValidate, flag ? xu::kValidateOk : xu::kValidateFail);
    // A timeout counts as failure here, unlike in GetStillPic.
    if (sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_FILE_VALIDATE, frame.data(), frame.size()) != 0) {
        g_Log.WriteError("[%s--%d]CMD for File_Validate Sent Failed", __func__, __LINE__);
        return false;
    }
    return true;
}

// Gives 0 on success, 1 without a device, 3 when the request was not sent and 2 when the reply
// could not be read. deviceId changes on success alone. With skipRequest the reply is read
// directly, without request or pause.
int CCameraDS::ReadDeviceIDFromFw(std::string& deviceId, bool skipRequest) {
    if (!m_pDeviceFilter)
        return 1;
    if (!skipRequest) {
        auto request = Frame(xu::kLenDeviceId, xu::kDeviceIdRequest);
        if (sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_DEVICE_ID, request.data(), request.size()) != 0)
            return 3;
        // Gives the device time to prepare the answer before it is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The read carries its own head in the buffer, which the reply then replaces.
    auto reply = Frame(xu::kLenDeviceId, xu::kDeviceIdRead);
    if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_DEVICE_ID, reply.data(), reply.size()) != 0)
        return 2;
    deviceId = ParseDeviceIdReply(reply.data(), reply.size());
    return 0;
}

// Reads the identifier selector without a request first and picks bytes 5 and 6 of the reply. Both
// outputs keep their values when the read fails.
bool CCameraDS::ReadDeviceIdHead(char& first, char& second) {
    std::vector<std::uint8_t> buffer(xu::kLenDeviceIdHead, 0);
    if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_DEVICE_ID, buffer.data(), buffer.size()) != 0)
        return false;
    first = static_cast<char>(buffer[5]);
    second = static_cast<char>(buffer[6]);
    return true;
}

bool CCameraDS::SetExposureMode(bool automatic, std::uint8_t a, std::uint8_t b) {
    if (g_bCameraClosed)
        return false;
    std::vector<std::uint8_t> frame = {xu::kLead, xu::kExposureModeSub, a,
                                       automatic ? xu::kExposureAuto : xu::kExposureManual, b};
    return sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_EXPOSURE, frame.data(), frame.size()) == 0;
}

bool CCameraDS::SetExposureValue(int value) {
    if (g_bCameraClosed)
        return false;
    auto frame = Frame(xu::kLenExposureValue, xu::kExposureValueHead);
    // The value travels low byte first: 300 is 0x012C and goes out as 2C 01. Bits above the lowest
    // sixteen are dropped.
    frame[3] = static_cast<std::uint8_t>(value & 0xFF);
    frame[4] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    frame[5] = xu::kEnd;
    return sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_EXPOSURE, frame.data(), frame.size()) == 0;
}

// Type and position are each cut to one byte, so a position of 256 would go out as 0. The result
// is 0 when the command was accepted and 3 otherwise.
int CCameraDS::SetDeviceFocusMode(int type, int position) {
    std::vector<std::uint8_t> frame = {
        xu::kLead, xu::kFocusModeSub, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(position),
        0x00,      xu::kEnd};
    if (sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_FOCUS_IQ, frame.data(), frame.size()) == 0) {
        g_Log.WriteInfo("[%s--%d]SetDeviceFocusMode OK, nType= %d, nPosition= %d", __func__, __LINE__, type,
                        position);
        return 0;
    }
    g_Log.WriteError("[%s--%d]Failure: Send CMD To FW For SetDeviceFocusMode", __func__, __LINE__);
    return 3;
}

bool CCameraDS::IsSupportIQSwitch() {
    auto buffer = Frame(xu::kLenIqQuery, xu::kIqQuery);
    if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_FOCUS_IQ, buffer.data(), buffer.size()) != 0) {
        g_Log.WriteError("[%s--%d]Failure: Send CMD To FW For Get IsSupportIQSwitch", __func__, __LINE__);
        return false;
    }
    // False can thus mean either that the device answered something other than 1 or that the query
    // failed.
    return buffer[2] == 1;
}

bool CCameraDS::SetIQSwitch(int mode) {
    if (g_bCameraClosed)
        return false;
    std::vector<std::uint8_t> frame(xu::kLenIqSwitch, 0);
    frame[0] = xu::kLead;
    frame[1] = xu::kIqSwitchSub;
    // Any mode other than 1 switches it off; byte 3 stays 0 from the buffer's initial fill.
    frame[2] = mode == 1 ? 1 : 0;
    frame[4] = xu::kEnd;
    return sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_FOCUS_IQ, frame.data(), frame.size()) == 0;
}

// Sets the state and reads it back; true means that the device now reports the requested state, so
// a confirmed switch-off is true as well.
bool CCameraDS::SetKeyPush4Snapshot(bool on) {
    if (g_bCameraClosed)
        return false;
    auto frame = Frame(xu::kLenKeySnapshot, xu::kKeySnapshotHead);
    frame[3] = on ? 1 : 0;
    frame[4] = xu::kEnd;
    // The result is not looked at, because the read-back below decides. The same buffer serves
    // both transfers, the answer replacing the request.
    sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_KEY_SNAPSHOT, frame.data(), frame.size());
    if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_KEY_SNAPSHOT, frame.data(), frame.size()) != 0)
        return false;
    // The two marker bytes are tested before the state, otherwise an unrelated answer would be
    // taken for "off".
    if (frame[0] != xu::kKeySnapshotAnswer0 || frame[1] != xu::kKeySnapshotAnswer1)
        return false;
    const bool isOn = frame[2] == xu::kKeySnapshotOn;
    return isOn == on;
}

bool CCameraDS::SetDeviceTimer() {
    if (g_bCameraClosed)
        return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills this local structure, so a time conversion on another thread cannot change
    // it midway.
    localtime_r(&now, &local);
    const int year = local.tm_year + 1900;
    auto frame = Frame(xu::kLenDeviceTime, xu::kDeviceTimeHead);
    // The year goes high byte first, the reverse of the exposure value: 2025 is 0x07E9 and goes
    // out as 7 and 233.
    frame[3] = static_cast<std::uint8_t>(year >> 8);
    frame[4] = static_cast<std::uint8_t>(year & 0xFF);
    // std::tm counts months from 0, so January is sent as 1.
    frame[5] = static_cast<std::uint8_t>(local.tm_mon + 1);
    frame[6] = static_cast<std::uint8_t>(local.tm_mday);
    frame[7] = static_cast<std::uint8_t>(local.tm_hour);
    frame[8] = static_cast<std::uint8_t>(local.tm_min);
    frame[9] = static_cast<std::uint8_t>(local.tm_sec);
    frame[10] = xu::kEnd;
    sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_DEVICE_TIME, frame.data(), frame.size());
    // Success rests on the read alone; the time that comes back is not compared with the one sent.
    return sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_DEVICE_TIME, frame.data(), frame.size()) == 0;
}

bool CCameraDS::SetPowerFrequency(int mode) {
    if (g_bCameraClosed)
        return false;
    // Only mode 2 selects the 60 frame; every other value falls back to 50.
    auto frame = Frame(xu::kLenPowerFrequency, mode == 2 ? xu::kPowerFrequency60 : xu::kPowerFrequency50);
    return sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_POWER_FREQUENCY, frame.data(), frame.size()) == 0;
}

// Gives 3 on a failed read and leaves modelFlag as it was.
int CCameraDS::GetDeviceModelFlag(std::string& modelFlag) {
    std::vector<std::uint8_t> buffer(xu::kLenProdTypeCamera, 0);
    if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_PROD_TYPE, buffer.data(), buffer.size()) != 0)
        return 3;
    modelFlag = ParseModelFlagReply(buffer.data(), buffer.size());
    return 0;
}

// Works in the same two steps as ReadDeviceIDFromFw, but with its own codes: 5 without a device, 4
// when the request was not sent, 3 when the reply could not be read. version changes on success
// alone.
int CCameraDS::ReadFirmVersion(std::string& version) {
    if (!m_pDeviceFilter)
        return 5;
    auto request = Frame(xu::kLenFwVersion, xu::kFwVersionRequest);
    if (sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_FW_VERSION, request.data(), request.size()) != 0)
        return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::uint8_t> reply(xu::kLenFwVersion, 0);
    if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_FW_VERSION, reply.data(), reply.size()) != 0)
        return 3;
    version = ParseFwVersionReply(reply.data(), reply.size());
    return 0;
}

// False stands for "off" as well as for a missing device or a failed read.
bool CCameraDS::GetBuzzerStatus() {
    if (!m_pDeviceFilter)
        return false;
    if (FirmVendorType == 0) {
        auto frame = Frame(xu::kLenBuzzerFamily0, xu::kBuzzerFamily0Query);
        // Family 0 uses the selector that also serves the firmware version, so the query goes out
        // before the read. Its answer has the state in byte 2, that of the other families in byte
        // 1.
        sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_FW_VERSION, frame.data(), frame.size());
        if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_FW_VERSION, frame.data(), frame.size()) != 0)
            return false;
        return frame[2] == 1;
    }
    std::vector<std::uint8_t> frame = {
        xu::kLead, 0x00, xu::kBuzzerTail[0], xu::kBuzzerTail[1], xu::kBuzzerTail[2], xu::kBuzzerTail[3]};
    const int r = sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_FW_UPDATE, frame.data(), frame.size());
    if (r != 0) {
        g_Log.WriteError("[%s--%d]CMD for Get BuzzerStatus Sent Failed,hr = %ld", __func__, __LINE__,
                         static_cast<long>(r));
        return false;
    }
    return frame[1] == 1;
}

// Reports whether the command was accepted; the state is not read back. GetBuzzerStatus does that.
bool CCameraDS::SetBuzzerOpened(bool on) {
    if (!m_pDeviceFilter)
        return false;
    if (FirmVendorType == 0) {
        // Family 0 gets up to eleven attempts with a 20 ms pause after each, the successful one
        // included, so a complete failure blocks the caller for at least 220 ms. The other
        // families are asked once.
        for (int attempt = 0; attempt < 11; ++attempt) {
            auto frame = Frame(xu::kLenBuzzerFamily0, on ? xu::kBuzzerFamily0On : xu::kBuzzerFamily0Off);
            const int r = sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_FW_VERSION, frame.data(), frame.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (r == 0)
                return true;
        }
        return false;
    }
    std::vector<std::uint8_t> frame = {xu::kLead,          static_cast<std::uint8_t>(on ? 1 : 0),
                                       xu::kBuzzerTail[0], xu::kBuzzerTail[1],
                                       xu::kBuzzerTail[2], xu::kBuzzerTail[3]};
    const int r = sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_FW_UPDATE, frame.data(), frame.size());
    g_Log.WriteInfo("[%s--%d]CMD for Set BuzzerStatus, hr = %ld", __func__, __LINE__, static_cast<long>(r));
    return r == 0;
}

int CCameraDS::GetLaserData1KB(const std::string& path) {
    // The three numbers are the failure codes of the size request, the size read and the start
    // request. They differ from those of the 4 KB variant, so a logged code tells both the step
    // and the block size: 2530 is a failed size read here, 2438 there.
    return LaserData(path, xu::kLenLaserBlockSmall, 2523, 2530, 2541);
}

int CCameraDS::GetLaserData4KB(const std::string& path) {
    return LaserData(path, xu::kLenLaserBlockLarge, 2431, 2438, 2449);
}

// The device is asked for the data size, then told to start, and then read block by block into the
// file. Besides the three codes passed in, 1 means that the file could not be opened, 2 that its
// length is wrong and 100 that an exception occurred. A partial file stays on disk, so the caller
// has to delete it after a failure, as LaserCalibrationFile::Prepare does.
int CCameraDS::LaserData(const std::string& path, std::size_t block, int notSent1, int notSent2,
                         int notSent3) {
    std::vector<std::uint8_t> buffer(block, 0);
    buffer[1] = xu::kLaserSizeRequest;
    if (sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_LASER_DATA, buffer.data(), block) != 0)
        return notSent1;
    // The buffer is reused for every transfer and cleared in between, so no bytes of an earlier
    // one are sent or taken for an answer.
    std::fill(buffer.begin(), buffer.end(), 0);
    if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_LASER_DATA, buffer.data(), block) != 0)
        return notSent2;
    // The size comes as two bytes, low one first: 00 10 (hex) is 4096. It can therefore be at most
    // 65535.
    std::size_t remaining = buffer[0] + 256u * buffer[1];
    std::fill(buffer.begin(), buffer.end(), 0);
    buffer[1] = xu::kLaserStartRequest;
    if (sendExtenUnitSetCmd(m_pDeviceFilter, xu::XU_LASER_DATA, buffer.data(), block) != 0)
        return notSent3;
    // Rounded up so that a partial last block is counted: 2500 bytes in blocks of 1024 make 3,
    // read as 1024, 1024 and 452.
    const std::size_t blocks = (remaining + block - 1) / block;
    try {
        // This mode empties an existing file, so leftovers of an earlier transfer cannot add to
        // the length measured below.
        std::FILE* file = std::fopen(path.c_str(), "w+b");
        if (file == nullptr) {
            g_Log.WriteError("[%s--%d]---Open  LaserData File:%s  Failed---LastError:%d", __func__, __LINE__,
                             path.c_str(), errno);
            return 1;
        }
        for (std::size_t i = 0; i < blocks; ++i) {
            std::fill(buffer.begin(), buffer.end(), 0);
            const std::size_t n = remaining > block ? block : remaining;
            // A failed block ends the loop without a code of its own; the file is then too short,
            // which the length test reports as 2.
            if (sendExtenUnitGetCmd(m_pDeviceFilter, xu::XU_LASER_DATA, buffer.data(), n) != 0)
                break;
            std::fwrite(buffer.data(), 1, n, file);
            remaining -= n;
        }
        std::fflush(file);
        // Writing began in an empty file, so the position after the last write is its length. It
        // is compared with the fixed expected size, not with the size the device announced, so a
        // device announcing another size is refused too.
        const long length = std::ftell(file);
        std::fclose(file);
        if (length != static_cast<long>(xu::kLaserDataSize)) {
            g_Log.WriteError("[%s--%d]--- Get Laser Date size error,size is %ld", __func__, __LINE__, length);
            return 2;
        }
        return 0;
    } catch (...) {
        g_Log.WriteError("[%s--%d]---GetLaserData4KB Failed---LastError:%d", __func__, __LINE__, errno);
        return 100;
    }
}
