// The software update flow: its two workers talk to the pages only through the relay, and the
// progress messages go straight to the pages' window.
#include "online/SoftwareUpdate.h"

#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/TextConvert.h"
#include "core/Translation.h"
#include "online/HttpConnect.h"
#include "online/OnlineJson.h"
#include "online/UiRelay.h"
#include "platform/ipc/Process.h"
#include "platform/net/WebUrl.h"
#include "platform/sys/Folders.h"

#include <QCoreApplication>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Asks the service for a newer version, downloads the package and starts the updater.
// StartUpdateCheck and StartDownload each copy the identity first and call AskForOffer on a
// worker; what they tell the pages from there is posted through the relay. The download asks again
// instead of using the check's result, so it depends on no earlier check. Two signals stop it: the
// worker's stop token and g_KeepSoftwareDownload, which StartDownload sets and StopDownload
// clears. After a good download RunInstallerAndExit runs on the relay's thread.
constexpr const char* kCheckPath = "leafscan/v1/v_n.do";

std::string CurrentVersionText(const std::string& mainVersion) {
    return TranslateText("当前版本 ：") + mainVersion;
}

// The offer holds the service's values only when parsed is true; otherwise it has its defaults.
struct CheckAnswer {
    bool answered = false; // a transfer completed
    bool parsed = false;   // status 200/201 and a JSON object
    SoftwareOffer offer;
};

// Runs on a worker and returns when the transfer has ended. The caller's name serves the log lines
// only.
CheckAnswer AskForOffer(const ServiceIdentity& id, std::stop_token stop, const char* caller) {
    CheckAnswer a;
    const std::string url = SoftwareCheckUrl(id);
    g_Log.WriteInfo("[%s--%d]PostUrl:%s", caller, __LINE__, UrlForLog(url).c_str());
    std::string response;
    long status = 0;
    // A result of 1 means only that a transfer completed; an error status such as 404 is sorted
    // out by IsServiceAnswer below.
    if (CurlHttpGetSettingsNet(url, response, status, 10, 30, std::move(stop)) != 1) {
        g_Log.WriteError("[%s--%d]Network Error:Send Http Error,http_code = %ld", caller, __LINE__, status);
        return a;
    }
    a.answered = true;
    // The log takes at most 500 bytes of the answer, however long it is.
    g_Log.WriteInfo("[%s--%d]ResponseContent:%.500s", caller, __LINE__, response.c_str());
    if (!IsServiceAnswer(status)) {
        g_Log.WriteError("[%s--%d]Network Error:Send Http Request Failed", caller, __LINE__);
        return a;
    }
    if (!ParseSoftwareOffer(response, a.offer)) {
        g_Log.WriteError("[%s--%d]Json Reader Parse Error", caller, __LINE__);
        return a;
    }
    a.parsed = true;
    return a;
}

} // namespace

OnlineFlowsOptions DefaultOnlineFlowsOptions() {
    OnlineFlowsOptions o;
    o.updaterPath = [] { return leafscan::sys::helperProgram("patchwell"); };
    // exit only tells the event loop to end and then returns, so RunInstallerAndExit still reaches
    // its return.
    o.exitForUpdate = [] { QCoreApplication::exit(0); };
    return o;
}

// On false the offer is left as it was. True says only that the text was an object: "{}" passes
// too, so callers must still test the version and the download data.
bool ParseSoftwareOffer(const std::string& json, SoftwareOffer& offer) {
    rapidjson::Document d;
    if (!ParseJsonObject(json, d))
        return false;
    offer.version = JsonText(d, "version");
    offer.packageUrl = JsonText(d, "package_url");
    offer.message = JsonText(d, "msg");
    offer.online = JsonInt(d, "online");
    offer.size = JsonSize(d, "size");
    offer.sha256 = JsonText(d, "sha256");
    return true;
}

// The size is tested for being positive before the cast, so a missing size (-1) never turns into a
// huge unsigned number. With kPackageMaxBytes a size of 1073741824 passes and 1073741825 does not.
bool IsDownloadableOffer(const std::string& url, std::int64_t size, const std::string& sha256,
                         std::uint64_t maxBytes) {
    return leafscan::net::IsCleanWebUrl(url, true) && size > 0 &&
           static_cast<std::uint64_t>(size) <= maxBytes && leafscan::net::IsSha256Text(sha256);
}

// Values that may hold "&" or spaces are escaped so that they cannot split the query;
// DomesticValue gives only "0" or "1" and needs no escaping.
std::string SoftwareCheckUrl(const ServiceIdentity& id) {
    const std::string query = "os=" + UrlEncode(id.osName) + "&domestic=" + DomesticValue(id.overseas) +
                              "&lang=" + UrlEncode(id.language) + "&sv=" + UrlEncode(id.mainVersion) +
                              "&sn=" + UrlEncode(id.serialCode);
    return ServiceUrl(ServiceBaseForOsName(id.web, id.osName), kCheckPath, query);
}

// The exit is requested only after the updater has really started, so on false the program keeps
// running and the caller can show the failure.
bool RunInstallerAndExit(const OnlineFlowsOptions& options) {
    const fs::path updater = options.updaterPath ? options.updaterPath() : fs::path();
    // Testing for an executable file first gives a missing updater its own log line, apart from a
    // failed start.
    if (updater.empty() || ::access(updater.c_str(), X_OK) != 0) {
        g_Log.WriteError("[%s--%d]The updater %s is not there; Leafscan stays", __func__, __LINE__,
                         updater.empty() ? "(none)" : updater.c_str());
        return false;
    }
    leafscan::ipc::SpawnOptions spawn;
    spawn.silent = true;
    const leafscan::ipc::SpawnResult started = leafscan::ipc::spawnProcess(updater, {}, spawn);
    if (!started.ok()) {
        g_Log.WriteError("[%s--%d]The updater could not be started, errno = %d; Leafscan stays", __func__,
                         __LINE__, started.error);
        return false;
    }
    g_Log.WriteInfo("[%s--%d]Updater started (pid %d); Leafscan ends", __func__, __LINE__,
                    static_cast<int>(started.pid));
    // The exit call may be left empty; the result is then still true and the program goes on.
    if (options.exitForUpdate)
        options.exitForUpdate();
    return true;
}

CSoftwareUpdate::CSoftwareUpdate(IUpdatePages& pages, const CUiRelay& relay, OnlineFlowsOptions options)
    : pages_(pages), relay_(relay), options_(std::move(options)) {
    if (options_.downloadFolder.empty())
        options_.downloadFolder = AppFolders::Instance().GetQuomTempPath();
}

CSoftwareUpdate::~CSoftwareUpdate() = default; // the workers go to the exit list, asked to stop

// Each worker gets the full time, so with 5 seconds the call can take up to 10. If the check times
// out, the download is not waited for.
bool CSoftwareUpdate::WaitForWorkers(std::chrono::milliseconds timeout) const {
    return check_.WaitFor(timeout) && download_.WaitFor(timeout);
}

void CSoftwareUpdate::StartUpdateCheck() {
    const ServiceIdentity id = CurrentServiceIdentity();
    IUpdatePages* pages = &pages_;
    // A test build ("-" in its version) is never offered an update, nor is one checked without leave.
    if (id.allowNetwork != 1 || id.mainVersion.find('-') != std::string::npos) {
        pages->ShowSoftwareVersion(CurrentVersionText(id.mainVersion), false);
        return;
    }
    if (pages->IsVersionPageShown())
        pages->ShowSoftwareVersion("正在检测是否需要更新...", false);
    const ui::HWND relay = relay_.Handle();
    // The worker captures copies and the pages pointer, not this object. The posted call compares
    // against the same installed version that was sent to the service.
    check_ = COnlineWorker([id, relay, pages](const std::stop_token& stop) {
        const CheckAnswer a = AskForOffer(id, stop, "UpdateJudge");
        if (stop.stop_requested())
            return;
        CUiRelay::Post(relay, [a, id, pages] {
            // The user may have left the page during the request, so it is asked again here, on
            // the window's thread.
            if (pages->IsVersionPageShown()) {
                if (a.parsed) {
                    // The message is shown for every parsed answer; the flag also needs a higher
                    // version and online equal to 1. With 3.9.0 installed, an offer of 3.10.0 with
                    // online 0 shows its message with false.
                    const bool offered = IsNewerVersion(a.offer.version, id.mainVersion);
                    pages->ShowSoftwareVersion(a.offer.message, offered && a.offer.online == 1);
                } else {
                    pages->ShowSoftwareVersion(CurrentVersionText(id.mainVersion), false);
                }
                pages->SetBusy(false);
            }
        });
    });
}

void CSoftwareUpdate::StartDownload() {
    const ServiceIdentity id = CurrentServiceIdentity();
    IUpdatePages* pages = &pages_;
    const ui::HWND relay = relay_.Handle();
    const ui::HWND window = pages_.PagesWindow();
    const OnlineFlowsOptions options = options_;
    // Set before the worker starts, because an earlier StopDownload left it false and the worker
    // would then end without a word.
    g_KeepSoftwareDownload = true;
    download_ = COnlineWorker([id, relay, window, pages, options](std::stop_token stop) {
        // Reports a failure to the page unless the download was stopped, by the token or by the
        // flag. It captures by reference and so may only run inside this worker.
        auto fail = [&] {
            if (!stop.stop_requested() && g_KeepSoftwareDownload.load())
                CUiRelay::Post(relay, [pages] { pages->ShowSoftwareUpdateFailed(); });
        };
        const CheckAnswer a = AskForOffer(id, stop, "SoftVerUpdate");
        if (!a.parsed)
            return fail();
        const SoftwareOffer& o = a.offer;
        // This answer is a new one and may differ from what the page showed, so the version is
        // judged again before anything is fetched.
        if (!IsNewerVersion(o.version, id.mainVersion)) {
            g_Log.WriteError("[%s--%d]No newer version is offered (%s installed, %s offered)",
                             "SoftVerUpdate", __LINE__, id.mainVersion.c_str(), o.version.c_str());
            return fail();
        }
        if (!IsDownloadableOffer(o.packageUrl, o.size, o.sha256, kPackageMaxBytes)) {
            // Without an https address, a size and a digest nothing tells a package from anything else.
            g_Log.WriteError(
                "[%s--%d]Offer refused: the package needs an https address, a size and a SHA-256",
                "SoftVerUpdate", __LINE__);
            return fail();
        }
        g_Log.WriteInfo("[%s--%d]Need To Update Software---CurrentVer=%s---NewVer=%s---UpdatePackage=%s",
                        "SoftVerUpdate", __LINE__, id.mainVersion.c_str(), o.version.c_str(),
                        UrlForLog(o.packageUrl).c_str());
        CHttpConnect client(ServiceHttpOptions(id.web, std::chrono::seconds(10), std::chrono::seconds(0)));
        client.SetNotifyWindow(window);
        client.SetNotifyMessage(WM_SOFT_UPDATE_PROGRESS);
        // The announced size and digest must be set before DownloadFile, together with the window,
        // the message and the stop token.
        client.SetDownloadCheck({o.size, o.sha256}, kPackageMaxBytes);
        client.SetStopToken(stop);
        const fs::path package = options.downloadFolder / kPackageFileName;
        const bool downloaded =
            client.DownloadFile(Utf8ToUnicode(o.packageUrl), Utf8ToUnicode(package.string()));
        if (!downloaded)
            g_Log.WriteError("[%s--%d]Download Package Failed---ErrLog=%s (%s)", "SoftVerUpdate", __LINE__,
                             client.ErrorText().c_str(), client.DownloadDetail().c_str());
        // The user stopped it (or the dialog closed): nothing more happens.
        if (stop.stop_requested() || !g_KeepSoftwareDownload.load())
            return;
        // Comes after the stop test, so a download broken off by the user is logged but not shown
        // as a failure.
        if (!downloaded)
            return fail();
        // Starting the updater ends the program, so it is posted to the user-interface thread. If
        // the relay is gone, the call is dropped and no updater starts.
        CUiRelay::Post(relay, [pages, options] {
            if (!RunInstallerAndExit(options))
                pages->ShowSoftwareUpdateFailed();
        });
    });
}

// Both signals are given: the flag is read by the worker's own tests, the token also by the
// requests. The next StartDownload sets the flag again.
void CSoftwareUpdate::StopDownload() {
    g_KeepSoftwareDownload = false;
    download_.RequestStop();
}
