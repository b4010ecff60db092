// The formula service's account pages (sign-in, registration, personal centre) in a modal window of
// the program: an embedded web view whose pages talk to the program through jsToNative. The window
// answers only pages of the configured web root; requests the pages ask for go through the formula
// channel, and closing, signing out and network errors are handed to the main window by messages.
#pragma once

#include "ui/WindowImplBase.h"

#include <functional>
#include <memory>
#include <string>

namespace leafscan::web {
class WebView;
struct BridgeState;
} // namespace leafscan::web

// The page kind the window was asked for and the page it has loaded (0 until then); the last
// FORWARD's "param" text, kept from one window to the next. User-interface thread only.
extern int g_nFormulaPageLoaded;
extern std::string g_strForwardParam;

class CFormulaWebWindow : public ui::WindowImplBase {
public:
    // pageKind: 1 sign-in ("login/"), 2 registration ("register/"), 3 personal centre ("person/").
    CFormulaWebWindow(std::string skinFile, ui::HWND mainWindow, int pageKind);
    ~CFormulaWebWindow() override;

    std::string GetWindowClassName() const override { return "FormulaWebWindow"; }
    std::string GetSkinFile() override { return m_strSkinFile; }
    void Notify(ui::TNotifyUI& msg) override;

    // Builds the view and loads the page of the window's kind (on "windowinit"). 0.
    int ShowWebWindow();
    // A call of jsToNative from the page that showed pageUrl when it arrived.
    void OnJsToNative(const std::string& callText, const std::string& pageUrl);
    // Runs a reply script in the page, if the page is still one of the web root. False when it went.
    bool RunPageScript(const std::string& script);
    // The back button and its label.
    void ShowGoBack(bool show);
    // One page back while there is one; the view tells the main window when it is at its first page.
    void GoBack();

    int PageKind() const { return m_nPageKind; }
    leafscan::web::WebView* View() const { return m_pView.get(); }
    // The window open now, or null.
    static CFormulaWebWindow* Current();
    // Opens an address outside the program (GOBROWSER, a link to another site); tests put their own.
    static std::function<bool(const std::string&)>& OpenHook();
    // Whether the network may be used (the program's network check); tests put their own.
    static std::function<bool()>& NetworkCheck();

    // The view's place in the window: below the caption band, one pixel inside the border.
    static constexpr int kViewX = 1, kViewY = 40, kViewWidth = 756, kViewHeight = 612;

private:
    leafscan::web::BridgeState CurrentBridgeState() const;
    void OnLoadFinished(bool ok);
    void OnUrlChanged();
    void OpenOutside(const std::string& url);
    void ShowLoadState(const char* label);

    std::string m_strSkinFile;
    ui::HWND m_hMain = nullptr;
    int m_nPageKind = 0;
    bool m_bAtRoot = true;
    std::unique_ptr<leafscan::web::WebView> m_pView;
};

// Runs a reply script ("return quom.f(...)") in the open web window's page; nothing without one.
void NativeToRunJs(const std::string& script);
// The page of a kind under the web root ("login/", "register/", "person/"); null for another kind.
const char* FormulaWebPageOf(int pageKind);
