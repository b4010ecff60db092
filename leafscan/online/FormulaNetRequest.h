// The formula service's account channel: logins (password, mobile code, and the automatic login with
// the kept account when the service says the token expired), the account information, and the web
// pages' own requests. Callers are on the user-interface thread, so SendRequest only queues: one
// worker sends the requests one at a time in order, handles the replies and tells the main window by
// posted messages.
#pragma once

#include "ui/UiDefs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The [FormulaService] settings.
struct FormulaServiceSettings {
    std::string accountHost;               // "https://host", the login is accountHost + "/api/v1/login"
    std::string serviceHost;               // the account information and recognition host
    std::string webRoot;                   // the account pages, with a trailing "/"
    std::string recognizePath;             // the recognition path on serviceHost
    std::string appKey;                    // the 12-character application identifier
    std::vector<std::string> forwardHosts; // hosts the pages may send the web view to
};
FormulaServiceSettings ReadFormulaServiceSettings();
inline constexpr const char* kFormulaServiceSection = "FormulaService";
inline constexpr const char* kFormulaLoginPath = "/api/v1/login";
inline constexpr const char* kFormulaUserInfoPath = "/api/userInfo/getInfo";

// The request kind in force: 1 login page, 2 registration page, 3 user centre, 5 account information,
// 8 automatic login. Written by the web window and the main window on the user-interface thread; a
// request carries the value it was queued with.
extern std::atomic<int> g_nFormulaValueType;

// The account information of the logged-in user, and the last reply script for the web page.
extern std::mutex g_csFormulaUserInfo;
extern std::map<std::string, std::string> g_mapFormulaUserInfo; // under g_csFormulaUserInfo
extern std::string g_strFormulaJsScript;                        // under g_csFormulaUserInfo
std::map<std::string, std::string> FormulaUserInfoSnapshot();
std::string FormulaJsScript();

// The service header lines in their order, lines with an empty value left out. The login lines
// ("T-ID", "U-ID") only with withLogin: they go to the formula service's own hosts and nowhere else.
std::vector<std::string> BuildFormulaServiceHeaders(std::size_t bodyLength, const std::string& appKey,
                                                    bool withLogin = true);
// True for an https address on the origin of the account host, the service host or the web root.
bool IsFormulaServiceAddress(const std::string& url, const FormulaServiceSettings& settings);

// The form of a request: the members of param's "param" object in name order, integers as decimal
// text, strings as they are, booleans as "true"/"false", other values empty; then the kind's own pairs.
// Every name and value is percent-encoded. url receives param's "url".
std::string BuildFormulaForm(const std::string& param, int kind, std::string& url);

// The script a page callback receives: "return <callback>(<reply>)" with the reply parsed and written
// again (a reply that is not JSON as a JSON string); empty when the callback is not "quom." and a name.
std::string BuildFormulaReplyScript(const std::string& callback, const std::string& reply);

class CFormulaNetRequest {
public:
    // The one channel of the program.
    static CFormulaNetRequest& Channel();
    CFormulaNetRequest();
    ~CFormulaNetRequest();
    CFormulaNetRequest(const CFormulaNetRequest&) = delete;
    CFormulaNetRequest& operator=(const CFormulaNetRequest&) = delete;

    // Queues the request under the kind in force and returns at once; 0. An account information
    // request is dropped while another one still waits.
    int SendRequest(std::string method, std::string option, std::string param, std::string callback);
    // Where the messages go (the main window); none: they are dropped.
    void SetNotifyWindow(ui::HWND window);
    // Tests: waits at most the time until nothing is queued or running.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // Ends the worker after the request that runs (program end).
    void Stop();

    struct Request {
        std::string method, option, param, callback;
        int kind = 0;
    };

private:
    void Run(std::stop_token stop);
    // Sends one request and handles its reply; autoLogin says whether an expired token may still start
    // the automatic login for it.
    void NetRequestThread(const Request& request, bool autoLogin, std::stop_token stop);
    void ProcessNetRequestContent(const std::string& reply, const Request& request, bool autoLogin,
                                  std::stop_token stop);
    // The automatic login; true when the service took the kept account.
    bool AutoLogin(std::stop_token stop);
    void Post(ui::UINT message);

    std::mutex lock_;
    std::condition_variable_any wake_;
    std::deque<Request> queue_;
    bool busy_ = false;
    std::atomic<ui::HWND> window_{nullptr};
    std::jthread worker_;
};

// Ends the program's channel, if it was ever used (program end, before the windows go).
void StopFormulaChannel();
