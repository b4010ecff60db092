// The engine's module: the web view over Qt WebEngine and Qt WebChannel, made through its one entry.
#include "platform/web/WebView.h"

#include "platform/net/ServerCertificate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslCertificate>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <vector>

namespace leafscan::web {

namespace {

// The event that carries a call from the page's world to the channel's.
constexpr const char* kCallEvent = "leafscan-jstonative";

std::string Text(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string WithoutQuery(const QUrl& url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toStdString();
}

// Runs f from the event loop, never inside the engine's own call: what the program does then (and any
// memory it takes) has none of the engine's frames beneath it. Dropped when the context goes first.
template <class F> void Later(QObject* context, F f) {
    QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

// A JavaScript string literal of the text.
QString JsString(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// Qt's channel client, kept inside a function so that it is no global of any world.
QString ChannelClientSource() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QWebEngineScript DocumentScript(const QString& name, quint32 world, const QString& source) {
    QWebEngineScript s;
    s.setName(name);
    s.setWorldId(world);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setRunsOnSubFrames(false);
    s.setSourceCode(source);
    return s;
}

} // namespace

// The object the channel publishes: the one entry from the page into the program.
class BridgeEndpoint : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString&)> received;
    Q_INVOKABLE void call(const QString& text) {
        if (received)
            received(text);
    }
};

class Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
    std::function<bool(const QUrl&, NavigationType, bool)> navigationPolicy;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return navigationPolicy && navigationPolicy(url, type, isMainFrame);
    }
    // No popups and no new windows: a page that asks gets nothing.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

class EngineWebView final : public WebView {
public:
    EngineWebView(QWidget* parent, WebViewOptions options);
    ~EngineWebView() override;

    QWidget* Widget() const override;
    void SetGeometry(int x, int y, int width, int height) override;
    void Show(bool visible) override;
    bool Load(const std::string& url) override;
    std::string Url() const override;
    void RunScript(const std::string& body) override;
    void Evaluate(const std::string& expression, std::function<void(const std::string&)> done) override;
    int HistoryIndex() const override;
    bool CanGoBack() const override;
    void GoBack() override;

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

struct EngineWebView::Parts {
    WebViewOptions options;
    // The profile outlives its page: the page is deleted with the view, the view first.
    std::unique_ptr<QWebEngineProfile> profile;
    QPointer<QWebEngineView> view;
    Page* page = nullptr;
    QWebChannel* channel = nullptr;
    BridgeEndpoint endpoint;
};

EngineWebView::EngineWebView(QWidget* parent, WebViewOptions options) : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.options = std::move(options);
    // A profile without a storage name is off the record: cookies, cache and local storage stay in
    // memory and go with the window.
    p.profile = std::make_unique<QWebEngineProfile>();
    p.profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    p.profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    p.profile->setSpellCheckEnabled(false);
    QObject::connect(p.profile.get(), &QWebEngineProfile::downloadRequested,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });

    p.view = new QWebEngineView(parent);
    p.view->hide();
    p.view->setContextMenuPolicy(Qt::NoContextMenu);
    p.page = new Page(p.profile.get(), p.view);
    QWebEngineSettings* s = p.page->settings();
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    // A failed load is the owner's to show, in the program's language.
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    p.view->setPage(p.page);

    p.page->navigationPolicy = [this](const QUrl& url, QWebEnginePage::NavigationType type, bool mainFrame) {
        const Parts& q = *parts_;
        const std::string text = Text(url);
        // Frames a page builds for itself start blank; they load nothing.
        if (!mainFrame && url.toString() == QStringLiteral("about:blank"))
            return true;
        if (q.options.allowNavigation && q.options.allowNavigation(text))
            return true;
        const bool linkClicked = type == QWebEnginePage::NavigationTypeLinkClicked;
        Later(q.page, [this, text, mainFrame, linkClicked] {
            if (onNavigationRefused)
                onNavigationRefused(text, mainFrame, linkClicked);
        });
        return false;
    };
    // The request waits while the program checks the chain against the configured authorities.
    QObject::connect(
        p.page, &QWebEnginePage::certificateError, p.page, [this](const QWebEngineCertificateError& error) {
            QWebEngineCertificateError e = error;
            e.defer();
            Later(parts_->page, [this, e]() mutable {
                const Parts& q = *parts_;
                bool accept = false;
                if (e.isOverridable() && !q.options.caBundle.empty() &&
                    e.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
                    q.options.allowNavigation && q.options.allowNavigation(Text(e.url()))) {
                    std::vector<std::string> chain;
                    for (const QSslCertificate& c : e.certificateChain())
                        chain.push_back(c.toDer().toStdString());
                    accept =
                        net::ServerChainVerifies(chain, e.url().host().toStdString(), q.options.caBundle);
                }
                if (accept)
                    e.acceptCertificate();
                else
                    e.rejectCertificate();
                if (onCertificateJudged)
                    onCertificateJudged(WithoutQuery(e.url()), accept);
            });
        });
    QObject::connect(p.page, &QWebEnginePage::featurePermissionRequested, p.page,
                     [page = p.page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(
        p.page, &QWebEnginePage::loadFinished, p.page,
        [this](bool ok) {
            if (onLoadFinished)
                onLoadFinished(ok);
        },
        Qt::QueuedConnection);
    QObject::connect(
        p.page, &QWebEnginePage::urlChanged, p.page,
        [this](const QUrl& url) {
            if (onUrlChanged)
                onUrlChanged(Text(url));
        },
        Qt::QueuedConnection);

    // The page the call came from is the one shown when it arrived.
    p.endpoint.received = [this](const QString& text) {
        Later(parts_->page, [this, text = text.toStdString(), page = Url()] {
            if (onCall)
                onCall(text, page);
        });
    };
    p.channel = new QWebChannel(p.page);
    p.channel->registerObject(QStringLiteral("bridge"), &p.endpoint);
    p.page->setWebChannel(p.channel, QWebEngineScript::ApplicationWorld);
    const QString event = QString::fromLatin1(kCallEvent);
    // The isolated world holds the channel; calls made before it is open wait for it.
    p.page->scripts().insert(
        DocumentScript(QStringLiteral("leafscan-channel"), QWebEngineScript::ApplicationWorld,
                       QStringLiteral("(function () {\n%1\nvar bridge = null, waiting = [];\n"
                                      "new QWebChannel(qt.webChannelTransport, function (channel) {\n"
                                      "  bridge = channel.objects.bridge;\n"
                                      "  waiting.forEach(function (t) { bridge.call(t); });\n"
                                      "  waiting = [];\n"
                                      "});\n"
                                      "document.addEventListener('%2', function (e) {\n"
                                      "  var text = String(e.detail);\n"
                                      "  if (bridge) bridge.call(text); else waiting.push(text);\n"
                                      "});\n"
                                      "})();")
                           .arg(ChannelClientSource(), event)));
    p.page->scripts().insert(DocumentScript(
        QStringLiteral("leafscan-jstonative"), QWebEngineScript::MainWorld,
        QStringLiteral("Object.defineProperty(window, 'jsToNative', {value: function (text) {\n"
                       "  document.dispatchEvent(new CustomEvent('%1', {detail: String(text)}));\n"
                       "  return %2;\n"
                       "}});")
            .arg(event, JsString(QString::fromLatin1(kJsToNativeReturn)))));
}

EngineWebView::~EngineWebView() {
    // The page goes with its view, before the profile it was made in.
    delete parts_->view.data();
}

QWidget* EngineWebView::Widget() const {
    return parts_->view.data();
}

void EngineWebView::SetGeometry(int x, int y, int width, int height) {
    if (parts_->view)
        parts_->view->setGeometry(x, y, width, height);
}

void EngineWebView::Show(bool visible) {
    if (parts_->view)
        parts_->view->setVisible(visible);
}

bool EngineWebView::Load(const std::string& url) {
    const Parts& p = *parts_;
    if (!p.view || !p.options.allowNavigation || !p.options.allowNavigation(url))
        return false;
    p.page->load(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    return true;
}

std::string EngineWebView::Url() const {
    return parts_->page != nullptr && parts_->view ? Text(parts_->page->url()) : std::string();
}

void EngineWebView::RunScript(const std::string& body) {
    if (parts_->view)
        parts_->page->runJavaScript(
            QStringLiteral("(function () {\n%1\n})();").arg(QString::fromStdString(body)),
            QWebEngineScript::MainWorld);
}

void EngineWebView::Evaluate(const std::string& expression, std::function<void(const std::string&)> done) {
    if (!parts_->view)
        return;
    QObject* context = parts_->page;
    parts_->page->runJavaScript(
        QString::fromStdString(expression), QWebEngineScript::MainWorld,
        [context, done = std::move(done)](const QVariant& value) {
            Later(context, [done, text = value.isValid() ? value.toString().toStdString() : std::string()] {
                if (done)
                    done(text);
            });
        });
}

int EngineWebView::HistoryIndex() const {
    return parts_->view ? parts_->page->history()->currentItemIndex() : 0;
}

bool EngineWebView::CanGoBack() const {
    return parts_->view && parts_->page->history()->canGoBack();
}

void EngineWebView::GoBack() {
    if (CanGoBack())
        parts_->page->history()->back();
}

} // namespace leafscan::web

extern "C" __attribute__((visibility("default"))) leafscan::web::WebView*
leafscan_create_web_view(QWidget* parent, const leafscan::web::WebViewOptions* options) {
    return new leafscan::web::EngineWebView(parent, *options);
}

#include "EngineWebView.moc"
