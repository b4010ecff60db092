// The crash report's upload: the e-mail check, the archive of the collected files, the scanner's
// firmware version, the upload of the archive with its retries and the report form. The thread works
// only on the texts the window copied when OK was pressed and answers with WM_FAULTPOST_RESULT.
#pragma once

#include "online/ProblemReportProtocol.h"
#include "ui/UiDefs.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

// Posted by the upload thread to the report window; wParam one of the three answers below.
inline constexpr ui::UINT WM_FAULTPOST_RESULT = ui::WM_USER + 100;
inline constexpr ui::WPARAM kFaultpostSent = 0;
inline constexpr ui::WPARAM kFaultpostBadEmail = 1;
inline constexpr ui::WPARAM kFaultpostFailed = 2;

// Faultpost's report results (the window's result field).
inline constexpr int kFaultpostResultNone = 0;
inline constexpr int kFaultpostResultSent = 1;
inline constexpr int kFaultpostResultFailed = 2;

inline constexpr int kFaultpostUploadAttempts = 4;
inline constexpr std::size_t kFaultpostContentChars = 1024;
inline constexpr const char* kFaultpostArchiveName = "DumpReportFile.zip";

// 1 to 256 characters matching the address pattern of the report form.
bool IsFaultpostEmail(const std::string& email);

// What one run sends, copied on the user-interface thread.
struct FaultpostReport {
    std::string email, content, firstName, lastName;
    std::filesystem::path archive;
    std::vector<std::filesystem::path> files;
    std::string language; // the process-wide UI language code
};

// The form's values besides the user's texts.
struct FaultpostFormValues {
    std::string objectName, serialCode, softwareVersion, firmwareVersion, osName, language, domestic;
};
// The report form in its order; every name and value percent-encoded, the problem text cut to its first
// 1024 characters before encoding and left out when empty, the defaults for empty names.
std::string BuildFaultpostForm(const FaultpostFormValues& values, const FaultpostReport& report);

// "MainVer" "." "BuildVer" of the version file of the program folder.
std::string GetSoftVersion();

// The version text between the first two double quotes of a 64-byte control-29 reply, when the first
// is not at byte 0; nothing otherwise.
bool ParseFaultpostFwReply(const std::uint8_t* reply, std::size_t length, std::string& version);
// 0 version written, 1 no scanner found, 2 no version text in the answer.
int ReadDeviceFirmwareVersion(std::string& version);

// What the thread calls, so that tests can count or fail an upload or the form. The upload is given what
// the packing prepared (the archive's digest, the credential request started beside it).
struct FaultpostUploadSteps {
    std::function<int(const std::string& key, const std::string& file, PreparedReportUpload& prepared,
                      std::stop_token)>
        upload;
    std::function<bool(const std::string& url, const std::string& body, std::stop_token)> sendForm;
    std::function<int(std::string& version)> readFirmware;
};
FaultpostUploadSteps DefaultFaultpostUploadSteps();
FaultpostUploadSteps& FaultpostUploadStepsHook();

// One run: the answer for WM_FAULTPOST_RESULT; result becomes kFaultpostResultFailed on a packing or
// upload failure and kFaultpostResultSent when the form was taken.
ui::WPARAM RunFaultpostUpload(const FaultpostReport& report, std::atomic<int>& result, std::stop_token stop);
// The last form this process sent, for the end-to-end test's record.
std::string LastFaultpostForm();
