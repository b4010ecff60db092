// The software update of the version page: the check when the page is shown, the package download
// on the update button (its size and SHA-256 as the service announced them over https) and the hand-
// over to the updater, after which Leafscan ends.
#pragma once

#include "online/OnlineFlows.h"
#include "online/OnlineFlowsOptions.h"
#include "online/OnlineWorkers.h"
#include "online/ServiceConventions.h"

#include <cstdint>
#include <stop_token>
#include <string>

// The service's answer to the version check.
struct SoftwareOffer {
    std::string version;
    std::string packageUrl;
    std::string message;
    int online = 0;
    std::int64_t size = -1;
    std::string sha256;
};
// Reads the answer; false when it is not a JSON object. A missing member reads as empty or 0 (size -1).
bool ParseSoftwareOffer(const std::string& json, SoftwareOffer& offer);
// An offer Leafscan may download: an https address, a size of 1 byte to 1 GiB and a SHA-256.
bool IsDownloadableOffer(const std::string& url, std::int64_t size, const std::string& sha256,
                         std::uint64_t maxBytes);
inline constexpr std::uint64_t kPackageMaxBytes = std::uint64_t(1) << 30;
inline constexpr const char* kPackageFileName = "Veranto.zip";

// The query of the version check: os, domestic, lang, sv, sn.
std::string SoftwareCheckUrl(const ServiceIdentity& identity);

class CUiRelay;

class CSoftwareUpdate {
public:
    CSoftwareUpdate(IUpdatePages& pages, const CUiRelay& relay, OnlineFlowsOptions options);
    ~CSoftwareUpdate(); // stops its workers

    void StartUpdateCheck();
    void StartDownload();
    void StopDownload();
    // For tests: the check or download worker ended (or none ran).
    bool WaitForWorkers(std::chrono::milliseconds timeout) const;

private:
    IUpdatePages& pages_;
    const CUiRelay& relay_;
    OnlineFlowsOptions options_;
    COnlineWorker check_;
    COnlineWorker download_;
};

// On the user-interface thread: starts the updater (no arguments, never through a shell). Started:
// the exit runs and true; missing or not started: logged, false.
bool RunInstallerAndExit(const OnlineFlowsOptions& options);
