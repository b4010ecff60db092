// The firmware update of the firmware page: the check of the connected scanner's firmware with the
// service, and on the user's confirmation the image download (its size and SHA-256 as announced), the
// transfer to the scanner (which checks the digest again), the restart wait, the completion poll and
// a new read of the firmware version, which must be the offered one.
#pragma once

#include "online/OnlineFlows.h"
#include "online/OnlineFlowsOptions.h"
#include "online/OnlineWorkers.h"
#include "online/ServiceConventions.h"

#include <cstdint>
#include <mutex>
#include <string>

struct FirmwareOffer {
    std::string message;
    int update = 0;
    std::string url;
    std::string version;
    std::int64_t size = -1;
    std::string sha256;
    // The model flag of the scanner the offer was asked for (the check's "hf"), not read from the answer.
    std::string modelFlag;
};
bool ParseFirmwareOffer(const std::string& json, FirmwareOffer& offer);
inline constexpr std::uint64_t kFirmwareMaxBytes = std::uint64_t(64) << 20;
inline constexpr const char* kFirmwareFileName = "UPDATE.BRN";

// The check's query: domestic, lang, fv, sn, hf.
std::string FirmwareCheckUrl(const ServiceIdentity& identity, const std::string& firmwareVersion,
                             const std::string& modelFlag);

// The firmware version last read from the scanner, process-wide.
std::string CurrentFirmwareVersionText();
void RememberFirmwareVersion(const std::string& version);

// The steps of the update, for its waits.
inline constexpr int kRestartPauses = 180;
inline constexpr std::chrono::milliseconds kFirmwarePause{500};
inline constexpr int kPollsBeforeDisconnectNotice = 31;
inline constexpr std::chrono::minutes kCompletionPollLimit{10};

class CUiRelay;

class CFirmwareUpdate {
public:
    CFirmwareUpdate(IUpdatePages& pages, const CUiRelay& relay, OnlineFlowsOptions options);
    ~CFirmwareUpdate();

    void StartCheck();
    void StartUpdate();
    std::string OfferedVersion() const;
    bool WaitForWorkers(std::chrono::milliseconds timeout) const;

    struct Shared {
        mutable std::mutex lock;
        FirmwareOffer offer;
    };

private:
    IUpdatePages& pages_;
    const CUiRelay& relay_;
    OnlineFlowsOptions options_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    COnlineWorker check_;
    COnlineWorker update_;
};
