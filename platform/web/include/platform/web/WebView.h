// The account pages' web view over Qt WebEngine: a view placed inside a skin window, with a profile
// that keeps nothing on disk, one page function `jsToNative` that hands its text to the program, and
// scripts the program runs in the page. Which pages it shows and whose certificates it trusts are
// the owner's rules; the view only enforces them.
//
// The channel to the program lives in an isolated script world: page scripts never see its
// transport, only `jsToNative`, and only the main frame gets either.
//
// The engine lives in a module of its own (libleafscan_webengine.so), loaded when the first view is
// made and kept out of the process's global symbols: the engine's library exports its own copies of
// standard-library templates, built without type information, which must not take the place of the
// program's; and programs that never show a page never load the engine.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace leafscan::web {

// The fixed answer of jsToNative: calls are one-way, answers reach the page later as scripts.
inline constexpr const char* kJsToNativeReturn = "C ++ execution complete!";

struct WebViewOptions {
    // Whether the view may show an address, in the main frame or in a frame inside it.
    std::function<bool(const std::string& url)> allowNavigation;
    // Authorities trusted besides the system's for https pages the view may show (a PEM bundle, the
    // setting every client of the service trusts); empty: none.
    std::string caBundle;
};

class WebView {
public:
    // False when the engine cannot start in this process: run by root, its sandbox refuses to start
    // (and takes the process with it) unless it was turned off for the run on purpose
    // (QTWEBENGINE_DISABLE_SANDBOX, or --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS).
    static bool EngineCanStart();

    WebView() = default;
    virtual ~WebView() = default;
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    virtual QWidget* Widget() const = 0;
    virtual void SetGeometry(int x, int y, int width, int height) = 0;
    virtual void Show(bool visible) = 0;

    // Loads an address in the main frame; refused (false) when the rules do not allow it.
    virtual bool Load(const std::string& url) = 0;
    // The main frame's address.
    virtual std::string Url() const = 0;
    // Runs a function body ("return quom.f(...)") in the page; its value is discarded.
    virtual void RunScript(const std::string& body) = 0;
    // Evaluates an expression in the page and hands its value as text (empty for undefined) to done.
    virtual void Evaluate(const std::string& expression, std::function<void(const std::string&)> done) = 0;

    // The main frame's history: the index of the shown entry (0 at the first page) and going back.
    virtual int HistoryIndex() const = 0;
    virtual bool CanGoBack() const = 0;
    virtual void GoBack() = 0;

    // On the user-interface thread, from the event loop: a call of jsToNative with its text and the
    // main frame's address at the time it arrived.
    std::function<void(const std::string& text, const std::string& pageUrl)> onCall;
    // A main-frame load ended (false: it failed or was refused).
    std::function<void(bool ok)> onLoadFinished;
    // The main frame's address or history entry changed.
    std::function<void(const std::string& url)> onUrlChanged;
    // A navigation the rules keep out of the view; linkClicked: the user clicked a link to it.
    std::function<void(const std::string& url, bool mainFrame, bool linkClicked)> onNavigationRefused;
    // A certificate the system does not trust was judged (address without its query, accepted).
    std::function<void(const std::string& url, bool accepted)> onCertificateJudged;
};

// A view as a hidden child widget of parent; null, with the reason in error, when the engine's
// module cannot be loaded.
std::unique_ptr<WebView> CreateWebView(QWidget* parent, WebViewOptions options, std::string* error = nullptr);

// The module's entry (C linkage, found by name): a new view the caller owns.
using CreateWebViewFunction = WebView* (*)(QWidget* parent, const WebViewOptions* options);
inline constexpr const char* kWebEngineModule = "libleafscan_webengine.so";
inline constexpr const char* kCreateWebViewSymbol = "leafscan_create_web_view";

} // namespace leafscan::web
