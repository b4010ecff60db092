// The scanner's private command channel on the camera's extension unit: property address, control
// numbers, frame bytes and lengths. The device side (the simulated scanner) and the host side use
// these same values; a sequence of frames belongs to the command that sends it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ExtenUnitProtocol {

// Property address of every command: set {63610682-5070-49AB-B8CC-B3855E8D221D}, node 2.
inline constexpr std::array<std::uint8_t, 16> kPropertySet = {0x82, 0x06, 0x61, 0x63, 0x70, 0x50, 0xAB, 0x49,
                                                              0xB8, 0xCC, 0xB3, 0x85, 0x5E, 0x8D, 0x22, 0x1D};
inline constexpr std::uint32_t kFlagsSet = 0x10000002; // SET with topology
inline constexpr std::uint32_t kFlagsGet = 0x10000001; // GET with topology
inline constexpr std::uint32_t kNodeId = 2;
inline constexpr int kCommandTimeoutMs = 4000; // the open-camera transport gives up after this

// Control numbers.
inline constexpr int XU_STILL_PIC = 10;
inline constexpr int XU_STILL_SIZE = 11;
inline constexpr int XU_FILE_VALIDATE = 13;
inline constexpr int XU_DEVICE_ID = 14;
inline constexpr int XU_EXPOSURE = 15;
inline constexpr int XU_FOCUS_IQ = 18;
inline constexpr int XU_RECORD_LIGHT = 19;
inline constexpr int XU_KEY_SNAPSHOT = 20;
inline constexpr int XU_FW_UPDATE = 21;
inline constexpr int XU_STILL_RESOLUTION = 23;
inline constexpr int XU_LASER_DATA = 24;
inline constexpr int XU_DEVICE_TIME = 25;
inline constexpr int XU_PROBE27 = 27;
inline constexpr int XU_FW_VERSION = 29;
inline constexpr int XU_POWER_FREQUENCY = 30;
inline constexpr int XU_PROD_TYPE = 31;

// Frame conventions: lead byte, end byte; the rest of a buffer is zero.
inline constexpr std::uint8_t kLead = 0x7A;
inline constexpr std::uint8_t kEnd = 0xA7;

// Buffer lengths per command.
inline constexpr std::size_t kLenStillPic = 5;
inline constexpr std::size_t kLenStillSize = 256;
inline constexpr std::size_t kLenFileValidate = 5;
inline constexpr std::size_t kLenDeviceId = 21;
inline constexpr std::size_t kLenDeviceIdHead = 255;
inline constexpr std::size_t kLenExposureMode = 5;
inline constexpr std::size_t kLenExposureValue = 256;
inline constexpr std::size_t kLenFocusMode = 6;
inline constexpr std::size_t kLenIqQuery = 5;
inline constexpr std::size_t kLenIqSwitch = 256;
inline constexpr std::size_t kLenRecordLight = 5;
inline constexpr std::size_t kLenKeySnapshot = 256;
inline constexpr std::size_t kLenFwFrame = 4096;
inline constexpr std::size_t kLenBuzzer = 6; // control 21, device families other than 0
inline constexpr std::size_t kLenStillResolution = 8;
inline constexpr std::size_t kLenLaserBlockSmall = 1024;
inline constexpr std::size_t kLenLaserBlockLarge = 4096;
inline constexpr std::size_t kLenDeviceTime = 256;
inline constexpr std::size_t kLenProbe27 = 1;
inline constexpr std::size_t kLenFwVersion = 64;
inline constexpr std::size_t kLenBuzzerFamily0 = 30; // control 29, device family 0
inline constexpr std::size_t kLenPowerFrequency = 4;
inline constexpr std::size_t kLenProdTypeCamera = 64;
inline constexpr std::size_t kLenProdTypeOwn = 256;

// Request frames (leading bytes; the rest of the buffer is zero).
inline constexpr std::array<std::uint8_t, 5> kStillPicRequest = {0x7A, 0x10, 0xA9, 0x00,
                                                                 0xA7}; // also control 11
inline constexpr std::array<std::uint8_t, 5> kValidateOk = {0x7A, 0x20, 0xA9, 0x00, 0xA7};
inline constexpr std::array<std::uint8_t, 5> kValidateFail = {0x7A, 0x30, 0xA9, 0x00, 0xA7};
inline constexpr std::array<std::uint8_t, 5> kDeviceIdRequest = {0x7A, 0xFF, 0x00, 0x10, 0xA7};
inline constexpr std::array<std::uint8_t, 5> kDeviceIdRead = {0x7A, 0x30, 0x00, 0x10, 0xA7};
inline constexpr std::size_t kDeviceIdOffset = 5; // reply bytes 5..20: the 16-character identifier
inline constexpr std::size_t kDeviceIdChars = 16;
inline constexpr std::uint8_t kExposureModeSub = 0x10; // 7A 10 a m b
inline constexpr std::uint8_t kExposureAuto = 0x02;
inline constexpr std::uint8_t kExposureManual = 0x00;
inline constexpr std::array<std::uint8_t, 3> kExposureValueHead = {0x7A, 0x30, 0xB9}; // then lo hi A7
inline constexpr std::uint8_t kFocusModeSub = 0x21; // 7A 21 type position 00 A7
inline constexpr std::array<std::uint8_t, 5> kIqQuery = {0x7A, 0x90, 0x00, 0x00, 0xA7};
inline constexpr std::uint8_t kIqSwitchSub = 0x90; // 7A 90 s 00 A7
inline constexpr std::array<std::uint8_t, 5> kRecordLightOn = {0x7A, 0x40, 0xBD, 0xB2, 0xA7};
inline constexpr std::array<std::uint8_t, 5> kRecordLightOff = {0x7A, 0x50, 0xBD, 0xB2, 0xA7};
inline constexpr std::array<std::uint8_t, 3> kKeySnapshotHead = {0x7A, 0x10, 0x9E}; // then s A7
inline constexpr std::uint8_t kKeySnapshotAnswer0 = 0x14;                           // read-back: byte 0
inline constexpr std::uint8_t kKeySnapshotAnswer1 = 0x10;                           // byte 1
inline constexpr std::uint8_t kKeySnapshotOn = 0x10; // byte 2 when the switch is on
inline constexpr std::array<std::uint8_t, 4> kBuzzerTail = {0xB8, 0x0B, 0x32, 0xA7}; // 7A s B8 0B 32 A7
inline constexpr std::uint8_t kStillResolutionSub = 0x21;                            // 7A 21 t wh wl hh hl A7
inline constexpr std::uint8_t kLaserSizeRequest = 0x10;  // 00 10: ask for the data's length
inline constexpr std::uint8_t kLaserStartRequest = 0x20; // 00 20: start the transfer
inline constexpr std::array<std::uint8_t, 3> kDeviceTimeHead = {0x7A, 0x30, 0xC3}; // yh yl mo d h mi s A7
inline constexpr std::array<std::uint8_t, 2> kFwVersionRequest = {0x7A, 0x10};
inline constexpr std::array<std::uint8_t, 5> kBuzzerFamily0On = {0x7A, 0x40, 0x00, 0x32, 0xFA};
inline constexpr std::array<std::uint8_t, 5> kBuzzerFamily0Off = {0x7A, 0x50, 0x00, 0x32, 0xFA};
inline constexpr std::array<std::uint8_t, 5> kBuzzerFamily0Query = {0x7A, 0x80, 0xBD, 0xB2, 0xA7};
inline constexpr std::array<std::uint8_t, 4> kPowerFrequency50 = {0x7A, 0x10, 0xA8, 0xA7};
inline constexpr std::array<std::uint8_t, 4> kPowerFrequency60 = {0x7A, 0x20, 0xB8, 0xA7};
inline constexpr std::size_t kModelFlagChars = 5;
inline constexpr std::size_t kFwVersionChars = 62; // a version text never fills the whole reply

// Firmware update frames on control 21 (all 4096 bytes).
inline constexpr std::size_t kFwHeader = 7;
inline constexpr std::size_t kFwDataPerFrame = kLenFwFrame - kFwHeader; // 4089 = 0x0FF9
inline constexpr std::array<std::uint8_t, 7> kFwStart = {0x30, 0x20, 0x00, 0x01, 0x0F, 0xF9, 0x01};
inline constexpr std::array<std::uint8_t, 7> kFwData = {0x00, 0x30, 0x00, 0x01, 0x0F, 0xF9, 0x01};
// The last data frame: r0 30 r1 00 0F F9 01, r0/r1 the low/high byte of the remaining length.
inline constexpr std::array<std::uint8_t, 4> kFwCrcHead = {0x7A, 0x10, 0x1F,
                                                           0xFF}; // then the CRC, high byte first
inline constexpr std::array<std::uint8_t, 6> kFwCrcAccepted = {0x7A, 0x10, 0x1F, 0x30, 0x40, 0xFF};
inline constexpr std::array<std::uint8_t, 4> kFwInstall = {0x7A, 0x50, 0x1F, 0xFF};
inline constexpr std::array<std::uint8_t, 4> kFwRedo = {0x7A, 0x40, 0x1F, 0xFF};
inline constexpr std::array<std::uint8_t, 5> kFwCompletionQuery = {0x7A, 0x50, 0x1F, 0xFF, 0xA7};

// The laser calibration record the device delivers on control 24.
inline constexpr std::size_t kLaserDataSize = 41508;

// Still-picture protocol: the laser picture of families 1 and higher is always this wide.
inline constexpr int kLaserPictureWidth = 1536;
inline constexpr int kPreviewWidth = 1536;
inline constexpr int kPreviewHeight = 1152;

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, inverted in and out); equals zlib's crc32(crc, ...).
inline std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace ExtenUnitProtocol
