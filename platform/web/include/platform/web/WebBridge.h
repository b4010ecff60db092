// The account pages' bridge as a pure function: one call text of jsToNative, the origin of the page
// that made it and the state it may read give the actions the window takes and the reply script. No
// web engine is needed to decide any of it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace leafscan::web {

// The scheme, host and port of a page or address ("https", "host", 443).
struct Origin {
    std::string scheme, host;
    int port = 0;
    bool operator==(const Origin&) const = default;
};
// The origin of an absolute http or https address; an empty scheme for anything else.
Origin OriginOf(const std::string& url);
// The origin a listed host stands for: "host" is https on port 443, an entry with a scheme is read as
// an address ("https://host:8443").
Origin OriginOfHostEntry(const std::string& entry);

// What a call may read.
struct BridgeState {
    std::string webRoot;                // https, with a trailing "/"
    std::vector<Origin> forwardOrigins; // where FORWARD "h5" may send the view (https only)
    std::vector<Origin> requestOrigins; // where GET and POST may go besides the web root (https only)
    bool online = true;                 // the network check
    bool keepLogin = false;             // UserInfo / IsSaveUser is "true"
    std::string savedName;              // the kept user name (read only when keepLogin)
    bool overseas = false;
    std::string uiLanguage;                      // "zho", "eng", ...
    std::map<std::string, std::string> userInfo; // the account map
    std::string forwardParam;                    // the last FORWARD's "param" text
};

struct BridgeAction {
    enum class Kind {
        Request,         // method, option, param, callback: to the formula channel
        SetKeepLogin,    // flag
        Navigate,        // url, in the web view
        OpenBrowser,     // url, outside
        SetForwardParam, // text
        Post,            // message: WM_MAIN_FORMULA_GET_USERINFO, WM_MAIN_FORMULA_USER_QUIT,
                         // WM_MAIN_FORMULA_CLOSE_WINDOW or WM_MAIN_SHOW_NETWORK_ERROR
        Warning,         // text: a message box over the main window
    };
    explicit BridgeAction(Kind k) : kind(k) {}
    Kind kind;
    std::string method, option, param, callback, url, text;
    bool flag = false;
    unsigned message = 0;
};

struct BridgeResult {
    std::vector<BridgeAction> actions;
    std::string script; // "return quom.x(...)" or empty
    std::string tag;    // the command as matched (upper case), for the log
    std::string callback;
    bool refused = false; // the page's origin is not the web root's
};

// The answer of jsToNative to the page, whatever the call did.
inline constexpr const char* kJsToNativeAnswer = "C ++ execution complete!";

// The web language code of a UI language code ("zh-Hans", "en", ...).
std::string WebLanguageCode(const std::string& uiLanguage);
// Query escaping: letters, digits and "-", "_", ".", "~" stay, space "+", the rest %XX.
std::string UrlEncode(const std::string& text);
// True for a callback path the program will call: "quom." and one name.
bool IsPageCallback(const std::string& path);

BridgeResult HandleBridgeCall(const std::string& callText, const std::string& pageUrl,
                              const BridgeState& state);

// The navigations the web view allows: the web root's origin, and the https origins FORWARD may go to.
bool IsAllowedNavigation(const std::string& url, const BridgeState& state);
// True when a page of that address may call the bridge and receive its answers: the web root's origin.
bool IsBridgePage(const std::string& pageUrl, const BridgeState& state);

} // namespace leafscan::web
