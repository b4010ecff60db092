// The account pages' web view over Qt WebEngine: a view placed inside a skin window, with a profile
// that keeps nothing on disk, one page function `jsToNative` that hands its text to the program, and
// scripts the program runs in the page. Which pages it shows and whose certificates it trusts are
// the owner's rules; the view only enforces them.
//
// The channel to the program lives in an isolated script world: page scripts never see its
// transport, only `jsToNative`, and only the main frame gets either.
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

    // The view is a child widget of parent, hidden until Show.
    WebView(QWidget* parent, WebViewOptions options);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    QWidget* Widget() const;
    void SetGeometry(int x, int y, int width, int height);
    void Show(bool visible);

    // Loads an address in the main frame; refused (false) when the rules do not allow it.
    bool Load(const std::string& url);
    // The main frame's address.
    std::string Url() const;
    // Runs a function body ("return quom.f(...)") in the page; its value is discarded.
    void RunScript(const std::string& body);
    // Evaluates an expression in the page and hands its value as text (empty for undefined) to done.
    void Evaluate(const std::string& expression, std::function<void(const std::string&)> done);

    // The main frame's history: the index of the shown entry (0 at the first page) and going back.
    int HistoryIndex() const;
    bool CanGoBack() const;
    void GoBack();

    // On the user-interface thread: a call of jsToNative with its text and the main frame's address at
    // the time it arrived.
    std::function<void(const std::string& text, const std::string& pageUrl)> onCall;
    // A main-frame load ended (false: it failed or was refused).
    std::function<void(bool ok)> onLoadFinished;
    // The main frame's address or history entry changed.
    std::function<void(const std::string& url)> onUrlChanged;
    // A navigation the rules keep out of the view; linkClicked: the user clicked a link to it.
    std::function<void(const std::string& url, bool mainFrame, bool linkClicked)> onNavigationRefused;
    // A certificate the system does not trust was judged (address without its query, accepted).
    std::function<void(const std::string& url, bool accepted)> onCertificateJudged;

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

} // namespace leafscan::web
