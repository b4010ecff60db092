// The problem report exchange with the maker's service: temporary object-store credentials, the put of
// the report archive under a key that names the scanner and the time, and the report form. Leafscan's
// report thread and Faultpost's upload both call these; nothing here touches a window.
#pragma once

#include "platform/cloud/ObjectStore.h"

#include <ctime>
#include <filesystem>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

struct ServiceIdentity;
struct WebServiceSettings;

// Result codes of the credential request and the upload.
enum ReportResult : int {
    kReportOk = 0,
    kReportNoBuffer = 4,       // kept for its number; the form buffer here cannot fail
    kReportNoTransfer = 5,     // the HTTP layer could not start a request
    kReportTransferFailed = 6, // no answer
    kReportBadStatus = 7,      // an answer that is neither 200 nor 201
    kReportNotJson = 8,        //
    kReportMissingMember = 9,  // "body", "status" or a credential missing or of the wrong type
    kReportRefused = 10,       // "status" is not "200"
    kReportBadCode = 11,       // "code" is not 1000
    kReportNoHttpLayer = 12,   // kept for its number; the object-store layer needs no set-up here
    kReportPutFailed = 13,     // the store refused or failed the put
    kReportNoCredentials = 14, // the credential request failed (any of 4 to 11), or no client identifier
};

// The credential request against the endpoint with the configured client identifier: 0, or 4 to 11;
// 14 at once, without a request, when no client identifier is configured. Every credential found is
// copied out, also when another is missing. Connect 10 s, total 30 s.
int get_sts_token4oss_putfile(const std::string& url, std::string& accessKeyId, std::string& accessKeySecret,
                              std::string& securityToken, std::stop_token stop = {});
// The put of one file under the key with the credentials: 0, or 13.
int put_object_from_file_by_sts(const std::string& key, const std::string& file,
                                const std::string& accessKeyId, const std::string& accessKeySecret,
                                const std::string& securityToken, std::stop_token stop = {});
// The whole upload of one archive: credentials, put, credentials cleared. 0, 13 or 14.
int upload_file_to_oss_by_sts(const std::string& key, const std::string& file, std::stop_token stop = {});

// The answer of a credential request: kReportOk with the credentials, or the request's result code.
struct ReportCredentials {
    int result = kReportNoCredentials;
    leafscan::cloud::TemporaryCredentials credentials;
};
// The credential request of an upload on a thread of its own, so that it runs while the archive is
// packed.
std::future<ReportCredentials> RequestReportCredentials(std::stop_token stop = {});
// What an upload's caller already has: the archive's Content-MD5 (empty: the upload reads the archive
// for it) and credentials asked for while the archive was packed (not valid: the upload asks). The
// credentials serve one put; a later attempt asks again.
struct PreparedReportUpload {
    std::string contentMd5;
    std::future<ReportCredentials> credentials;
};
// upload_file_to_oss_by_sts with what was prepared.
int upload_file_to_oss_by_sts(const std::string& key, const std::string& file, PreparedReportUpload& prepared,
                              std::stop_token stop = {});

// "%d-%d-%d-%d-%d-%d" of the local time: year, month, day, hour, minute, second, no leading zeros.
std::string FormatReportTime(const std::tm& local);
// "client-failure-file/<serial>/<time>/ProcessingErrorFile.zip".
std::string MakeReportObjectKey(const std::string& serialCode, const std::string& timeText);
inline constexpr const char* kReportArchiveName = "ProcessingErrorFile.zip";

// The report record the report window fills and the report thread sends.
struct SignUploadInfo {
    std::string sourcePicture;                  // "signSources.jpg"
    std::string linesPicture;                   // "signLines.jpg"
    std::vector<std::string> processedPictures; // "signDest.jpg", or "signDest1.jpg" [+ "signDest2.jpg"]
    std::string deviceData;                     // config.data of the user data folder
    std::string dayLog;
    std::string pagecraftLog;
    std::string visionLog;
    // The form's values, keys "objectName" to "errorType".
    std::string objectName; // the archive's key (type 2), empty for type 1
    std::string serialCode;
    std::string softwareVersion; // main version "." build version
    std::string firmwareVersion; // empty when it could not be read
    std::string osName;
    std::string language;
    std::string domestic; // "0" overseas, "1" home market
    std::string content;
    std::string firstName;
    std::string lastName;
    std::string email;
    std::string type; // "1" suggestion, "2" processing-error report
    std::string errorType;
};

// The record's members 8 to 14 and 19 as the report thread fills them: the archive's key for type 2
// (from the serial code and the packing time), serial code, versions, OS name, language, market, type.
void FillReportIdentity(SignUploadInfo& record, const ServiceIdentity& identity, int reportType,
                        const std::string& firmwareVersion, const std::string& timeText);
// What the archive of a processing-error report holds, in order: the source and lines pictures, the
// device data, the three logs (each when set), then the processed pictures.
std::vector<std::filesystem::path> ReportArchiveItems(const SignUploadInfo& record);

// The report form of the record in Leafscan's order. Every value is percent-encoded (UTF-8), so no
// text the user typed can add or change a field; "fv" and "content" are left out when empty, an empty
// first name becomes "Leafscan" and an empty last name the default of the report type.
std::string BuildReportForm(const SignUploadInfo& record);
// The default last name of a report type: "User_Suggestion" (1), "VivurUzi_Error" (2), "Crash_Report" (3).
const char* DefaultLastName(const std::string& type);

// Posts the form with the service's headers to the base chosen by the record's OS name: 1 delivered
// (status 200 or 201), 0 not.
int SendReportForm(const SignUploadInfo& record, int overseas, std::stop_token stop = {});

// One queued report as the report thread sends it: for type 2 the archive goes up first (three tries
// one after the other), then the form. 0 delivered, 1 failed (logged).
int DeliverReport(const SignUploadInfo& record, int reportType, const std::filesystem::path& archive,
                  int overseas, std::stop_token stop = {});
inline constexpr int kReportUploadAttempts = 3;
