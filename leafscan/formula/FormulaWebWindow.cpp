// The formula web window: the view, the bridge's actions and the back navigation.
#include "formula/FormulaWebWindow.h"

#include "common/CustomMessages.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SavedLogin.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/SystemHelpers.h"
#include "dialogs/MsgDialog.h"
#include "online/FormulaNetRequest.h"
#include "platform/ipc/Process.h"
#include "platform/net/WebUrl.h"
#include "platform/web/WebBridge.h"
#include "platform/web/WebView.h"

#include <QTimer>
#include <QWidget>

// Hosts the account pages in an embedded web view and carries out what those pages ask of the
// program. The "windowinit" notification leads to ShowWebWindow, which builds the view, wires its
// callbacks and loads the page of the window's kind. A call from the page arrives in OnJsToNative,
// where HandleBridgeCall turns it and a newly built state into actions and possibly a reply
// script; the actions run in order and the script returns to the page through RunPageScript. Code
// elsewhere can answer through NativeToRunJs, which finds the window by a file-level pointer.
// Changes in the back history are posted to the main window.
int g_nFormulaPageLoaded = 0;
std::string g_strForwardParam;

namespace {

namespace web = leafscan::web;

// Does not own the window. It is set once a view exists and cleared by the destructor, so a window
// whose engine did not start is never found by Current().
CFormulaWebWindow* g_pFormulaWebWindow = nullptr;

// Where the view may go and whom the pages may ask: the settings, read when asked.
web::BridgeState NavigationRules() {
    const FormulaServiceSettings settings = ReadFormulaServiceSettings();
    // Just the address rules are filled in here. CurrentBridgeState adds the login, language and
    // user values, so a caller of this function alone sees the defaults for those.
    web::BridgeState s;
    s.webRoot = settings.webRoot;
    for (const std::string& entry : settings.forwardHosts)
        s.forwardOrigins.push_back(web::OriginOfHostEntry(entry));
    s.requestOrigins = {web::OriginOf(settings.accountHost), web::OriginOf(settings.serviceHost)};
    return s;
}

// A command name as the log may show it: page text that is no plain command name is not written.
std::string CommandForLog(const std::string& tag) {
    // Up to 16 capital letters pass: "FORWARD" is logged as it stands, while "Forward" or "GO_1"
    // becomes "?".
    if (tag.empty() || tag.size() > 16)
        return "?";
    for (char c : tag)
        if (c < 'A' || c > 'Z')
            return "?";
    return tag;
}

// The callback a reply script calls ("return quom.f(...)" gives "quom.f"): all the log says of it,
// since the arguments carry the account's values.
std::string CallbackOf(const std::string& script) {
    const std::string prefix = "return ";
    // rfind from position 0 can match at the start alone, so this is a prefix test.
    if (script.rfind(prefix, 0) != 0)
        return "?";
    // For "return quom.f(1)" the prefix is 7 characters long and the bracket is at 13, so 13 - 7 =
    // 6 characters give "quom.f". Without a bracket the length is 0 and the check below gets an
    // empty name.
    const std::size_t open = script.find('(', prefix.size());
    const std::string callback =
        script.substr(prefix.size(), open == std::string::npos ? 0 : open - prefix.size());
    return web::IsPageCallback(callback) ? callback : "?";
}

// Keeps the path and the query out of the log, because they can carry account values; scheme, host
// and port are enough to tell which site was meant.
std::string OriginForLog(const std::string& url) {
    const web::Origin o = web::OriginOf(url);
    return o.scheme.empty() ? std::string("(no web page)")
                            : o.scheme + "://" + o.host + ":" + std::to_string(o.port);
}

} // namespace

// The result is appended to the web root with no separator added, so the root must bring its own
// trailing slash. Null means there is no page to load.
const char* FormulaWebPageOf(int pageKind) {
    switch (pageKind) {
    case 1:
        return "login/";
    case 2:
        return "register/";
    case 3:
        return "person/";
    default:
        return nullptr;
    }
}

// The view is not built here, because it needs the paint widget that ShowWebWindow gets from the
// paint manager. The value type is shared with the request channel and is set again before each
// request.
CFormulaWebWindow::CFormulaWebWindow(std::string skinFile, ui::HWND mainWindow, int pageKind)
    : m_strSkinFile(std::move(skinFile)), m_hMain(mainWindow), m_nPageKind(pageKind) {
    g_nFormulaValueType = pageKind;
    g_nFormulaPageLoaded = 0;
}

CFormulaWebWindow::~CFormulaWebWindow() {
    // Compared first so that a window which is no longer the registered one does not clear the
    // pointer to its successor.
    if (g_pFormulaWebWindow == this)
        g_pFormulaWebWindow = nullptr;
    // The view (and the page inside it) goes before the window it is placed in.
    m_pView.reset();
}

CFormulaWebWindow* CFormulaWebWindow::Current() {
    return g_pFormulaWebWindow;
}

// Returns a reference, so an assignment replaces the opener for the whole process until it is
// assigned again.
std::function<bool(const std::string&)>& CFormulaWebWindow::OpenHook() {
    static std::function<bool(const std::string&)> open = [](const std::string& url) {
        return leafscan::ipc::openWithDesktop(url);
    };
    return open;
}

// The stored function has to be callable: CurrentBridgeState calls it directly, for each call of a
// page.
std::function<bool()>& CFormulaWebWindow::NetworkCheck() {
    static std::function<bool()> check = [] { return CheckNetworkConnectionStatus(); };
    return check;
}

void CFormulaWebWindow::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        ShowWebWindow();
    } else if (msg.sType == ui::DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        const std::string& name = msg.pSender->GetName();
        if (name == "closebtn") {
            Close(ui::IDCANCEL);
            return;
        }
        if (name == "GoBack" || name == "GoBackLabel") {
            // The click is just forwarded; the view does not move here. Both names are handled so
            // that the label works like the button.
            ui::PostMessage(m_hMain, WM_MAIN_FORMULA_WEB_GO_BACK, 0, 0);
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

int CFormulaWebWindow::ShowWebWindow() {
    // A repeated call must not wire the callbacks or load the page twice. After a failed start
    // there is no view, so a later call tries again.
    if (m_pView)
        return 0;
    if (!web::WebView::EngineCanStart()) {
        g_Log.WriteError("[%s--%d]The web engine does not run for root: no account pages",
                         "CFormulaWebWindow::ShowWebWindow", __LINE__);
        ShowLoadState("WebAsRoot");
        return 0;
    }
    web::WebViewOptions options;
    // The rules are rebuilt for each question, so changed settings apply without a new view. The
    // function captures nothing of the window.
    options.allowNavigation = [](const std::string& url) {
        return web::IsAllowedNavigation(url, NavigationRules());
    };
    options.caBundle = ServiceCaBundle();
    std::string error;
    m_pView = web::CreateWebView(m_pm.GetPaintWidget(), std::move(options), &error);
    if (!m_pView) {
        g_Log.WriteError("[%s--%d]The web engine could not be loaded: %s", "CFormulaWebWindow::ShowWebWindow",
                         __LINE__, error.c_str());
        ShowLoadState("WebLoadFailed");
        return 0;
    }
    m_pView->SetGeometry(kViewX, kViewY, kViewWidth, kViewHeight);
    // The callbacks are set before Load so that no early event is missed. They capture this, which
    // holds because the window owns the view and destroys it in its destructor.
    m_pView->onCall = [this](const std::string& text, const std::string& pageUrl) {
        OnJsToNative(text, pageUrl);
    };
    m_pView->onLoadFinished = [this](bool ok) { OnLoadFinished(ok); };
    m_pView->onUrlChanged = [this](const std::string&) { OnUrlChanged(); };
    m_pView->onNavigationRefused = [this](const std::string& url, bool mainFrame, bool linkClicked) {
        g_Log.WriteInfo("[%s--%d]Navigation refused: %s (%s)", "CFormulaWebWindow", __LINE__,
                        OriginForLog(url).c_str(), mainFrame ? "page" : "frame");
        // A link of the web root's pages to another site opens in the browser; the view cannot tell
        // a click from a script, so pages of other origins get no such help.
        if (mainFrame && linkClicked && m_pView && web::IsBridgePage(m_pView->Url(), NavigationRules()))
            OpenOutside(url);
    };
    m_pView->onCertificateJudged = [](const std::string& url, bool accepted) {
        g_Log.WriteInfo("[%s--%d]Certificate of %s %s by the configured authorities", "CFormulaWebWindow",
                        __LINE__, OriginForLog(url).c_str(), accepted ? "accepted" : "refused");
    };
    g_pFormulaWebWindow = this;
    ShowLoadState("WebLoading");
    const char* page = FormulaWebPageOf(m_nPageKind);
    if (page == nullptr)
        return 0;
    g_nFormulaPageLoaded = m_nPageKind;
    const std::string url = ReadFormulaServiceSettings().webRoot + page;
    // False means that the load never began. A load that fails later is reported through
    // OnLoadFinished, which shows the same label.
    if (!m_pView->Load(url)) {
        g_Log.WriteError("[%s--%d]The account page is not an https page of the web root: %s",
                         "CFormulaWebWindow::ShowWebWindow", __LINE__, OriginForLog(url).c_str());
        ShowLoadState("WebLoadFailed");
    }
    return 0;
}

web::BridgeState CFormulaWebWindow::CurrentBridgeState() const {
    web::BridgeState s = NavigationRules();
    s.online = NetworkCheck()();
    // The exact text "true" turns this on; "True" or "1" counts as off. The saved name is read
    // just in that case and otherwise keeps its default.
    s.keepLogin = g_ConfigIni.ReadString("UserInfo", "IsSaveUser", "") == "true";
    if (s.keepLogin)
        ReadEncryptedUserFile(kSavedLoginNameFile, s.savedName);
    s.overseas = g_bOverseas != 0;
    s.uiLanguage = g_strLanguage;
    s.userInfo = FormulaUserInfoSnapshot();
    s.forwardParam = g_strForwardParam;
    return s;
}

// The call is judged by the address the page had when the call arrived, not by where the view is
// now.
void CFormulaWebWindow::OnJsToNative(const std::string& callText, const std::string& pageUrl) {
    const web::BridgeResult r = web::HandleBridgeCall(callText, pageUrl, CurrentBridgeState());
    // A refused call runs no action and gets no reply; the log names its origin and leaves out its
    // text.
    if (r.refused) {
        g_Log.WriteError("[%s--%d]jsContent refused: a call from %s", "jsToNative", __LINE__,
                         OriginForLog(pageUrl).c_str());
        return;
    }
    g_Log.WriteInfo("[%s--%d]jsContent:%s %s", "jsToNative", __LINE__, CommandForLog(r.tag).c_str(),
                    web::IsPageCallback(r.callback) ? r.callback.c_str() : "");
    for (const web::BridgeAction& a : r.actions) {
        switch (a.kind) {
        case web::BridgeAction::Kind::Request: {
            // The request goes under this window's page kind, whatever another exchange left behind.
            g_nFormulaValueType = m_nPageKind;
            CFormulaNetRequest& channel = CFormulaNetRequest::Channel();
            // The channel is shared, so the window to notify is set before each request.
            channel.SetNotifyWindow(m_hMain);
            channel.SendRequest(a.method, a.option, a.param, a.callback);
            break;
        }
        case web::BridgeAction::Kind::SetKeepLogin:
            // Writes the same two words that CurrentBridgeState compares with, so the page's next
            // call sees the new choice.
            g_ConfigIni.WriteString("UserInfo", "IsSaveUser", a.flag ? "true" : "false");
            break;
        case web::BridgeAction::Kind::SetForwardParam:
            g_strForwardParam = a.text;
            break;
        case web::BridgeAction::Kind::Navigate:
            if (m_pView)
                m_pView->Load(a.url);
            break;
        case web::BridgeAction::Kind::OpenBrowser:
            OpenOutside(a.url);
            break;
        case web::BridgeAction::Kind::Post:
            // Posted, not sent, so the main window handles it after this loop has ended and may
            // then close this window.
            ui::PostMessage(m_hMain, a.message, 0, 0);
            break;
        // The box gets copies of its values, and the timer is bound to the widget: if the widget
        // is destroyed first, the box is not shown.
        case web::BridgeAction::Kind::Warning:
            // Shown once the call has returned to the page: the box runs a loop of its own.
            QTimer::singleShot(0, GetWidget(), [main = m_hMain, text = a.text] {
                ShowMsgDialog(main, text, "", kMsgIconInfo, 0, 0);
            });
            break;
        }
    }
    // The script was made before the actions ran, so it reflects the earlier state. After a
    // Navigate action, RunPageScript checks the view's address again.
    if (!r.script.empty())
        RunPageScript(r.script);
}

// True means that the script was handed to the view; what it did in the page is not known here.
bool CFormulaWebWindow::RunPageScript(const std::string& script) {
    const std::string callback = CallbackOf(script);
    // An answer is for the page that asked: one that left the web root in the meantime gets none.
    if (!m_pView || !web::IsBridgePage(m_pView->Url(), NavigationRules())) {
        g_Log.WriteError("[%s--%d]Native To Run Js: %s dropped, the page is not of the web root",
                         "NativeToRunJs", __LINE__, callback.c_str());
        return false;
    }
    g_Log.WriteInfo("[%s--%d]Native To Run Js:%s", "NativeToRunJs", __LINE__, callback.c_str());
    m_pView->RunScript(script);
    return true;
}

void CFormulaWebWindow::OpenOutside(const std::string& url) {
    // Checked ahead of the hook, so a replaced opener is held to the same rule.
    if (!leafscan::net::IsCleanWebUrl(url)) {
        g_Log.WriteError("[%s--%d]Not opened: not a plain http or https address", "CFormulaWebWindow",
                         __LINE__);
        return;
    }
    // An empty hook counts as a failure to open and is not called.
    if (const auto& open = OpenHook(); !open || !open(url))
        g_Log.WriteError("[%s--%d]%s could not be opened in the browser", "CFormulaWebWindow", __LINE__,
                         OriginForLog(url).c_str());
}

void CFormulaWebWindow::OnLoadFinished(bool ok) {
    g_Log.WriteInfo("[%s--%d]Page of %s %s", "CFormulaWebWindow::OnWebDocumentReady", __LINE__,
                    OriginForLog(m_pView ? m_pView->Url() : std::string()).c_str(), ok ? "ready" : "failed");
    // A failed page is hidden so that the label takes its place; success passes null, which hides
    // all the labels.
    if (m_pView)
        m_pView->Show(ok);
    ShowLoadState(ok ? nullptr : "WebLoadFailed");
    OnUrlChanged();
}

void CFormulaWebWindow::OnUrlChanged() {
    if (!m_pView)
        return;
    // At the first page there is nothing to go back to (a first load that failed has no entry at all).
    const bool atRoot = !m_pView->CanGoBack();
    // Posts on a change alone. The flag starts true, so the first page posts nothing; going two
    // pages further posts WM_WEBVIEW_LEFT_ROOT once, and returning to the first posts
    // WM_WEBVIEW_AT_ROOT once.
    if (atRoot == m_bAtRoot)
        return;
    m_bAtRoot = atRoot;
    ui::PostMessage(m_hMain, atRoot ? WM_WEBVIEW_AT_ROOT : WM_WEBVIEW_LEFT_ROOT, 0, 0);
}

void CFormulaWebWindow::ShowGoBack(bool show) {
    for (const char* name : {"GoBack", "GoBackLabel"})
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetVisible(show);
}

void CFormulaWebWindow::GoBack() {
    // Asked again because the history may have changed since the button was shown.
    if (m_pView && m_pView->CanGoBack())
        m_pView->GoBack();
}

// At most one of the three labels is visible afterwards; null hides them all. A skin that lacks a
// label is tolerated.
void CFormulaWebWindow::ShowLoadState(const char* label) {
    for (const char* name : {"WebLoading", "WebLoadFailed", "WebAsRoot"})
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetVisible(label != nullptr && std::string(label) == name);
}

void NativeToRunJs(const std::string& script) {
    if (CFormulaWebWindow* window = CFormulaWebWindow::Current())
        window->RunPageScript(script);
    else
        g_Log.WriteInfo("[%s--%d]Native To Run Js: no web window is open", "NativeToRunJs", __LINE__);
}
