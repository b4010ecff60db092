// Sending a firmware file (UPDATE.BRN) to the scanner over its command channel in 4096-byte frames,
// proving it with a CRC-32 the device checks, and telling the device to install it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/UiDefs.h"

struct FwUpdateArgs {
    ui::HWND hWnd = nullptr; // receives the progress messages, posted
    ui::UINT uMsg = 0;       // wParam: percentage; lParam: 2
    std::string path;        // the firmware file
    // SHA-256 of the file as 64 hexadecimal digits; when given, the file must match it before any frame
    // goes to the device. Empty: no digest check (the file's authenticity rests on its download).
    std::string expectedSha256;
};

// Result codes of CommandToFW4Update.
enum FwUpdateResult : int {
    kFwUpdateOk = 0,            // the install frame was sent
    kFwNoScanner = 1,           //
    kFwFileOpenFailed = 2,      // also a file too large to be firmware
    kFwDataFrameFailed = 3,     // a data frame other than the last
    kFwLastFrameFailed = 4,     //
    kFwCrcSendFailed = 5,       //
    kFwCrcReadFailed = 6,       //
    kFwInstallFailed = 7,       //
    kFwRedoFailed = 8,          //
    kFwDigestMismatch = 9,      // the file does not have the expected SHA-256 (or the digest is malformed)
    kFwCrcRetriesExhausted = 10 // the device rejected the CRC of every round
};

// How many times a CRC mismatch restarts the transfer before it gives up.
inline constexpr int kFwMaxCrcRedos = 3;
// Firmware files are a few megabytes; anything beyond this is not one.
inline constexpr std::size_t kFwMaxFileSize = 64u << 20;

int CommandToFW4Update(FwUpdateArgs args);
// 0 the completion query was sent, 1 no scanner, 2 not sent.
int QueryFWUpdateIsComplete();
std::uint32_t CalcCrc32(std::uint32_t initial, const std::uint8_t* data, std::size_t length);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits; empty when the digest fails.
std::string Sha256Hex(const std::uint8_t* data, std::size_t length);
