// The formula web window in the real main window, its web view on a display of its own, against the
// service emulator's account pages over TLS: signing in through the page up to the account panel and
// a formula request with the token, the personal centre's answers and the back button, the sign-in
// page's kept name, outside links, reply scripts and the offline answer, pages of another origin,
// and the rules for opening the window at all.
#include "formula/FormulaWebWindow.h"
#include "FitCheck.h"
#include "MainWindowTestSupport.h"
#include "common/CustomMessages.h"
#include "core/SavedLogin.h"
#include "core/Translation.h"
#include "mainwindow/MainWindowOpeners.h"
#include "online/FormulaNetRequest.h"
#include "online/FormulaRecognition.h"
#include "platform/net/TestCertificateAuthority.h"
#include "platform/web/WebView.h"
#include "service_emulator/ServiceEmulator.h"

#include <rapidjson/document.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <link.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <memory>
#include <optional>
#include <unistd.h>

using namespace mwtest;

#if defined(__SANITIZE_ADDRESS__)
namespace {
// Set once the leaks were checked while the engine was idle (below).
bool g_leaksCheckedEarly = false;
} // namespace

extern "C" int __lsan_is_turned_off() {
    return g_leaksCheckedEarly ? 1 : 0;
}
#endif

namespace {

constexpr const char* kSerial = "QSA2010000000001";
// Distinctive, so that a look for it in the log or the page finds nothing else.
constexpr const char* kPassword = "Pw-7xQ2-kept";
// Bounds for what the web engine does: generous, since the machine may be loaded and the sanitizers
// slow the engine down; nothing waits longer than it has to.
constexpr std::chrono::seconds kWait{90};

// Set once a test of this run has opened a web window, and with it, loaded the engine.
bool g_webWindowOpened = false;

#if defined(__SANITIZE_ADDRESS__)
// Once the engine is loaded, its threads go on starting and ending while the process exits, and the
// leak checker's scan at exit can crash on a thread that is going away. The check runs instead when
// the tests are done and the engine is idle, with the same suppressions; the one at exit is then off.
class LeakCheckWhileTheEngineIdles : public testing::Environment {
public:
    void TearDown() override {
        if (!g_webWindowOpened)
            return;
        uit::RunUntil([] { return false; }, std::chrono::milliseconds(500));
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak report is above";
        g_leaksCheckedEarly = true;
    }
};

[[maybe_unused]] testing::Environment* const kLeakCheck =
    testing::AddGlobalTestEnvironment(new LeakCheckWhileTheEngineIdles);
#endif

// Whether a library whose file name starts with prefix is loaded in this process.
bool LibraryLoaded(const std::string& prefix) {
    struct Look {
        const std::string* prefix;
        bool found = false;
    } look{&prefix};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            auto* l = static_cast<Look*>(out);
            if (info->dlpi_name != nullptr &&
                fs::path(info->dlpi_name).filename().string().rfind(*l->prefix, 0) == 0)
                l->found = true;
            return 0;
        },
        &look);
    return look.found;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FormulaWeb : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        leafscan::emulator::EmulatorOptions o;
        o.stateFolder = env.root() / "emulator";
        o.scenario.extra["formula"] =
            std::string(R"({"users":{"ann":")") + kPassword +
            R"("},"userInfo":{"name":"Ann Example","nickname":"Ann","photo":null}})";
        emulator = std::make_unique<leafscan::emulator::ServiceEmulator>(o);
        root = emulator->BaseUrl();
        port = std::to_string(emulator->Port());
        // The same server under another name: another origin, listed as a forward host.
        outside = "https://localhost:" + port;
        const std::string host = root.substr(0, root.size() - 1);
        g_ConfigIni.WriteString("FormulaService", "AccountHost", host);
        g_ConfigIni.WriteString("FormulaService", "ServiceHost", host);
        g_ConfigIni.WriteString("FormulaService", "WebRoot", root);
        g_ConfigIni.WriteString("FormulaService", "ForwardHosts", outside);
        g_ConfigIni.WriteString("WebService", "CaBundle", emulator->CaFile().string());
        g_ConfigIni.WriteString("UserInfo", "IsLogin", "false");
        g_ConfigIni.WriteString("UserInfo", "IsSaveUser", "false");
        savedSerial = g_szDeviceId;
        g_szDeviceId = kSerial;
        g_strForwardParam.clear();
        {
            std::lock_guard hold(g_csFormulaUserInfo);
            g_mapFormulaUserInfo.clear();
        }
        opener = CFormulaWebWindow::OpenHook();
        CFormulaWebWindow::OpenHook() = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        network = CFormulaWebWindow::NetworkCheck();
        CFormulaWebWindow::NetworkCheck() = [] { return true; };
        ASSERT_NE(OpenWindow(), nullptr);
    }
    void TearDown() override {
        FormulaWebWindowShownHook() = nullptr;
        CFormulaWebWindow::OpenHook() = opener;
        CFormulaWebWindow::NetworkCheck() = network;
        // The channel posts to the main window; it ends before the window does.
        StopFormulaChannel();
        MainWindowFixture::TearDown();
        emulator.reset();
        g_szDeviceId = savedSerial;
    }

    // Opens the web window on a page kind through the main window and runs body inside its modal
    // loop; a window still open after body is closed. False when no window was shown.
    bool RunWebWindow(int page, const std::function<void(CFormulaWebWindow&)>& body) {
        bool shown = false;
        g_webWindowOpened = true;
        FormulaWebWindowShownHook() = [&](CFormulaWebWindow& w) {
            shown = true;
            QTimer::singleShot(0, w.GetWidget(), [&w, &body] {
                body(w);
                if (ui::IsWindow(w.GetHWND()))
                    w.Close(ui::IDCANCEL);
            });
        };
        window->OpenFormulaWebWindow(page);
        FormulaWebWindowShownHook() = nullptr;
        return shown;
    }

    // The view is shown once the main frame's page is ready.
    static bool WaitShown(CFormulaWebWindow& w) {
        return uit::RunUntil(
            [&] {
                return w.View() != nullptr && w.View()->Widget() != nullptr &&
                       w.View()->Widget()->isVisible();
            },
            kWait);
    }
    // The value of an expression in the page, as text.
    static std::string Eval(CFormulaWebWindow& w, const std::string& expression) {
        auto value = std::make_shared<std::optional<std::string>>();
        w.View()->Evaluate(expression, [value](const std::string& v) { *value = v; });
        uit::RunUntil([&] { return value->has_value(); }, kWait);
        return value->value_or("<no answer>");
    }
    // Runs a script in the page without waiting for it to end: what it does may close the window or
    // leave the page, and with it the answer, so what it did is waited for by its effect.
    static void Act(CFormulaWebWindow& w, const std::string& script) { w.View()->RunScript(script); }
    // Asks the page again, each time its last answer has come, until the condition holds.
    static bool WaitJs(CFormulaWebWindow& w, const std::string& condition) {
        struct Poll {
            bool asking = false, holds = false;
        };
        auto poll = std::make_shared<Poll>();
        return uit::RunUntil(
            [&] {
                if (!poll->asking && w.View() != nullptr) {
                    poll->asking = true;
                    w.View()->Evaluate("(" + condition + ") ? 'yes' : 'no'", [poll](const std::string& v) {
                        poll->holds = v == "yes";
                        poll->asking = false;
                    });
                }
                return poll->holds;
            },
            kWait);
    }
    static std::string Reply(CFormulaWebWindow& w, const std::string& callback) {
        return Eval(w, "JSON.stringify((quomLog.find(e => e.name === '" + callback + "') || {}).reply)");
    }
    // The requests the emulator received on a path, parsed.
    std::vector<std::shared_ptr<rapidjson::Document>> RequestsTo(const std::string& path) const {
        std::vector<std::shared_ptr<rapidjson::Document>> out;
        std::ifstream in(emulator->StateFolder() / "requests.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto d = std::make_shared<rapidjson::Document>();
            d->Parse(line.c_str());
            if (d->HasParseError() || !d->HasMember("target"))
                continue;
            const std::string target = (*d)["target"].GetString();
            if (target.substr(0, target.find('?')) == path)
                out.push_back(d);
        }
        return out;
    }
    static std::string Header(const rapidjson::Document& request, const char* name) {
        const auto& headers = request["headers"];
        return headers.HasMember(name) ? headers[name].GetString() : "";
    }

    std::unique_ptr<leafscan::emulator::ServiceEmulator> emulator;
    std::string root, port, outside, savedSerial;
    std::vector<std::string> opened;
    std::function<bool(const std::string&)> opener;
    std::function<bool()> network;
};

} // namespace

TEST_F(FormulaWeb, TheEngineIsLoadedOnlyWhenTheFirstPageIsShown) {
    if (g_webWindowOpened)
        GTEST_SKIP() << "an earlier test of this run has loaded the engine";
    // The main window is open and has not loaded the engine, nor been linked with it.
    EXPECT_FALSE(LibraryLoaded("libQt6WebEngineCore.so"));
    EXPECT_FALSE(LibraryLoaded("libleafscan_webengine.so"));
    EXPECT_TRUE(RunWebWindow(1, [&](CFormulaWebWindow& w) { EXPECT_TRUE(WaitShown(w)); }));
    EXPECT_TRUE(LibraryLoaded("libleafscan_webengine.so"));
    EXPECT_TRUE(LibraryLoaded("libQt6WebEngineCore.so"));
}

TEST_F(FormulaWeb, SigningInThroughThePageReachesTheAccountPanelAndFormulaRequestsCarryTheToken) {
    const bool shown = RunWebWindow(1, [&](CFormulaWebWindow& w) {
        EXPECT_EQ(window->FormulaWebWindow(), &w);
        EXPECT_EQ(g_nFormulaPageLoaded, 1);
        ASSERT_TRUE(WaitShown(w)) << "the sign-in page was not shown";
        EXPECT_EQ(w.View()->Url(), root + "login/");
        EXPECT_FALSE(uit::Find(w, "WebLoading")->IsVisible());
        EXPECT_FALSE(uit::Find(w, "GoBack")->IsVisible()); // no page to go back to
        // The page asked on its own for the kept login and the language.
        ASSERT_TRUE(WaitJs(
            w, "quomLog.some(e => e.name === 'onSaveUser') && quomLog.some(e => e.name === 'onLang')"));
        EXPECT_EQ(Reply(w, "onSaveUser"), R"({"isSave":false})");
        EXPECT_EQ(Reply(w, "onLang"), R"({"lang":"en"})");
        // The user signs in, keeping the login; the login's WM_MAIN_FORMULA_CLOSE_WINDOW closes the window.
        Act(w, std::string("$('username').value = 'ann'; $('password').value = '") + kPassword +
                   "'; $('keep').checked = true; $('login').click();");
        EXPECT_TRUE(uit::RunUntil([&] { return !ui::IsWindow(w.GetHWND()); }, kWait))
            << "1405 did not close it";
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(window->FormulaWebWindow(), nullptr);
    // WM_MAIN_FORMULA_GET_USERINFO asked for the account and WM_MAIN_UPDATE_USER_CENTER filled the panel.
    ASSERT_TRUE(uit::RunUntil(
        [&] { return Find("UserLoginEnd")->IsVisible() && Find("UserName")->GetText() == "Ann Example"; },
        kWait));
    EXPECT_FALSE(Find("UserLoginStart")->IsVisible());
    EXPECT_TRUE(Find("FormulaSaveBtn")->IsEnabled());
    EXPECT_EQ(g_ConfigIni.ReadString("UserInfo", "IsLogin", ""), "true");
    EXPECT_EQ(g_ConfigIni.ReadString("UserInfo", "IsSaveUser", ""), "true");
    const std::string token = g_ConfigIni.ReadString("UserInfo", "Token", "");
    ASSERT_EQ(token.rfind("FTK-", 0), 0u) << token;
    std::string kept;
    ReadEncryptedUserFile(kSavedLoginNameFile, kept);
    EXPECT_EQ(kept, "ann");
    // The token is in neither the settings file nor the log; the password is not in the log.
    EXPECT_EQ(ReadText(g_ConfigIni.Path()).find(token), std::string::npos);
    EXPECT_EQ(Log().find(token), std::string::npos);
    EXPECT_EQ(Log().find(kPassword), std::string::npos);
    const auto infos = RequestsTo(kFormulaUserInfoPath);
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(Header(*infos.back(), "T-ID"), token);

    // A formula request now goes out with the token.
    FormulaRecognition recognition;
    std::vector<std::string> formulas;
    EXPECT_GT(recognition.PostRequest({0xFF, 0xD8, 0xFF, 0xD9}, formulas, {}), 0);
    EXPECT_EQ(formulas, std::vector<std::string>{"x_{0}"});
    const auto recognitions = RequestsTo(ReadFormulaServiceSettings().recognizePath);
    ASSERT_EQ(recognitions.size(), 1u);
    EXPECT_EQ(Header(*recognitions[0], "T-ID"), token);
    EXPECT_EQ(Header(*recognitions[0], "U-ID"), "42");
}

TEST_F(FormulaWeb, ThePersonalCentreGetsItsAnswersAndTheBackButtonFollowsTheHistory) {
    {
        std::lock_guard hold(g_csFormulaUserInfo);
        g_mapFormulaUserInfo = {{"name", "Ann Example"}, {"sn", kSerial}, {"token", "TK-1"}};
    }
    std::size_t infoRequests = 0;
    const bool shown = RunWebWindow(3, [&](CFormulaWebWindow& w) {
        ASSERT_TRUE(WaitShown(w));
        // GETPARAM, OVERSEAS and LANG.
        ASSERT_TRUE(WaitJs(w, "$('name').textContent === 'Ann Example' && quomLog.length >= 3"));
        EXPECT_EQ(Reply(w, "onParam"), std::string(R"({"name":"Ann Example","sn":")") + kSerial + "\"}");
        EXPECT_EQ(Reply(w, "onOverseas"), R"({"overseas":1})");
        EXPECT_FALSE(uit::Find(w, "GoBack")->IsVisible());

        // FORWARD to another page of the root; its param travels through GETPARAM. The view left its
        // first page: WM_WEBVIEW_LEFT_ROOT shows the back button.
        Act(w, "$('detail').click();");
        EXPECT_TRUE(
            WaitJs(w, "location.pathname === '/person/detail/' && $('plan').textContent === 'basic plan'"));
        EXPECT_EQ(g_strForwardParam, "{\n    \"plan\": \"basic plan\"\n}");
        EXPECT_TRUE(uit::RunUntil(
            [&] { return uit::Find(w, "GoBack")->IsVisible() && uit::Find(w, "GoBackLabel")->IsVisible(); },
            kWait));

        // The back button sends WM_MAIN_FORMULA_WEB_GO_BACK to the main window, which takes the view back; at
        // its first page WM_WEBVIEW_AT_ROOT hides the button again.
        EXPECT_TRUE(uit::Click(w, "GoBack"));
        EXPECT_TRUE(WaitJs(w, "location.pathname === '/person/' && $('name').textContent === 'Ann Example'"));
        EXPECT_TRUE(uit::RunUntil([&] { return !uit::Find(w, "GoBack")->IsVisible(); }, kWait));
        EXPECT_EQ(w.View()->HistoryIndex(), 0);

        // WARNING: the message box over the main window.
        boxes.clear();
        Act(w, "$('warn').click();");
        EXPECT_TRUE(uit::RunUntil([&] { return !boxes.empty(); }, kWait));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Your quota is used up");

        // CLOSE: WM_MAIN_FORMULA_CLOSE_WINDOW closes the window, WM_MAIN_FORMULA_GET_USERINFO asks for the
        // account.
        infoRequests = RequestsTo(kFormulaUserInfoPath).size();
        Act(w, "$('close').click();");
        EXPECT_TRUE(uit::RunUntil([&] { return !ui::IsWindow(w.GetHWND()); }, kWait));
    });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(uit::RunUntil([&] { return RequestsTo(kFormulaUserInfoPath).size() > infoRequests; }, kWait));
}

TEST_F(FormulaWeb, TheSignInPageGetsTheKeptNameButNeverThePassword) {
    g_ConfigIni.WriteString("UserInfo", "IsSaveUser", "true");
    ASSERT_EQ(KeepLogin("ann", kPassword, true), 0);
    const bool shown = RunWebWindow(1, [&](CFormulaWebWindow& w) {
        ASSERT_TRUE(WaitShown(w));
        ASSERT_TRUE(WaitJs(w, "quomLog.some(e => e.name === 'onSaveUser')"));
        EXPECT_EQ(Reply(w, "onSaveUser"), R"({"isSave":true,"username":"ann"})");
        EXPECT_EQ(Eval(w, "$('username').value + '|' + $('password').value + '|' + $('keep').checked"),
                  "ann||true");
        EXPECT_EQ(Eval(w, std::string("JSON.stringify([document.documentElement.outerHTML.indexOf('") +
                              kPassword + "'), JSON.stringify(quomLog).indexOf('" + kPassword + "')])"),
                  "[-1,-1]");

        // GOBROWSER opens the help page outside the program; a link to another site opens in the
        // browser too, and the view stays where it was.
        Act(w, "$('help').click(); $('about').click();");
        EXPECT_TRUE(uit::RunUntil([&] { return opened.size() == 2; }, kWait));
        EXPECT_EQ(opened, (std::vector<std::string>{root + "help/", "https://www.example.org/about"}));
        EXPECT_EQ(w.View()->Url(), root + "login/");

        // A request of the page: the expired token is renewed with the kept login, the request
        // repeated, and its reply reaches the page as a reply script (WM_MAIN_FORMULA_RUN_JS).
        g_ConfigIni.WriteString("UserInfo", "Token", "OLD");
        Act(w, "answer('onInfo'); bridge('POST', {url: location.origin + '/api/userInfo/getInfo'}, {},"
               "'onInfo');");
        EXPECT_TRUE(WaitJs(w, "quomLog.some(e => e.name === 'onInfo')"));
        EXPECT_EQ(Eval(w, "String(quomLog.find(e => e.name === 'onInfo').reply.code)"), "1000");
        EXPECT_EQ(RequestsTo(kFormulaLoginPath).size(), 1u);

        // Offline: the call gets the network answer, runs nothing, and the main window shows its
        // network message (WM_MAIN_SHOW_NETWORK_ERROR).
        CFormulaWebWindow::NetworkCheck() = [] { return false; };
        boxes.clear();
        Act(w, "answer('offline'); bridge('LOGOUT', {}, {}, 'offline');");
        EXPECT_TRUE(WaitJs(w, "quomLog.some(e => e.name === 'offline' && e.reply.network === 0)"));
        EXPECT_TRUE(uit::RunUntil([&] { return !boxes.empty(); }, kWait));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, TranslateText("网络异常，请确保网络正常运行后再试！"));
        EXPECT_TRUE(ui::IsWindow(w.GetHWND())); // the offline LOGOUT did not run
        CFormulaWebWindow::NetworkCheck() = [] { return true; };

        // LOGOUT: WM_MAIN_FORMULA_CLOSE_WINDOW closes the window and WM_MAIN_FORMULA_USER_QUIT signs out.
        Act(w, "bridge('LOGOUT');");
        EXPECT_TRUE(uit::RunUntil([&] { return !ui::IsWindow(w.GetHWND()); }, kWait));
    });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(uit::RunUntil(
        [&] {
            return g_ConfigIni.ReadString("UserInfo", "IsLogin", "") == "false" &&
                   Find("UserLoginStart")->IsVisible();
        },
        kWait));
    EXPECT_EQ(Log().find(kPassword), std::string::npos);
}

TEST_F(FormulaWeb, PagesOfAnotherOriginCannotCallTheBridge) {
    const bool shown = RunWebWindow(3, [&](CFormulaWebWindow& w) {
        ASSERT_TRUE(WaitShown(w));
        ASSERT_TRUE(WaitJs(w, "quomLog.some(e => e.name === 'onLang')"));
        // A listed outside host is shown; what its page sends is refused and answered with nothing.
        Act(w, "bridge('FORWARD', {url: '" + outside + "/h5/', type: 'h5'});");
        ASSERT_TRUE(WaitJs(w, "location.host === 'localhost:" + port +
                                  "' && !!$('state') && $('state').textContent !== ''"));
        EXPECT_EQ(Eval(w, "$('state').textContent"), R"({"main":true,"bridge":"function","parent":"none"})");
        EXPECT_TRUE(
            uit::RunUntil([&] { return Count("jsContent refused: a call from " + outside) == 1; }, kWait));
        EXPECT_EQ(Eval(w, "String(quomLog.length)"), "0");
        // An answer for the web root's page is not run in it either (WM_MAIN_FORMULA_RUN_JS after the page
        // left the root).
        {
            std::lock_guard hold(g_csFormulaUserInfo);
            g_strFormulaJsScript = R"(return quom.stolen({"token":"TK-1"}))";
        }
        window->PostMessage(WM_MAIN_FORMULA_RUN_JS, 0, 0);
        EXPECT_TRUE(uit::RunUntil([&] { return Count("quom.stolen dropped") == 1; }, kWait));
        EXPECT_EQ(Eval(w, "String(quomLog.length)"), "0");
        // The outside page cannot send the view on either: its FORWARD is refused with the rest, and
        // an address it goes to itself is neither shown nor handed to the browser.
        Act(w, "bridge('FORWARD', {url: 'person/detail/'});");
        EXPECT_TRUE(
            uit::RunUntil([&] { return Count("jsContent refused: a call from " + outside) == 2; }, kWait));
        Act(w, "location.href = 'https://www.example.org/pay';");
        EXPECT_TRUE(uit::RunUntil(
            [&] { return Count("Navigation refused: https://www.example.org:443 (page)") == 1; }, kWait));
        EXPECT_EQ(Eval(w, "location.host"), "localhost:" + port);

        // Back at the root: a page of the root that frames the outside page. The frame gets no bridge,
        // and cannot reach the root page's.
        EXPECT_TRUE(uit::Click(w, "GoBack"));
        ASSERT_TRUE(WaitJs(w, "location.pathname === '/person/' && location.port === '" + port +
                                  "' && "
                                  "location.hostname === '127.0.0.1'"));
        Act(w, "bridge('FORWARD', {url: 'embed/?frame=' + encodeURIComponent('" + outside + "/h5/')});");
        ASSERT_TRUE(WaitJs(w, "location.pathname === '/embed/' && typeof window.frameReport === 'string'"));
        EXPECT_EQ(Eval(w, "frameReport"),
                  R"({"main":false,"bridge":"undefined","parent":"blocked","event":"blocked"})");

        // Hosts that are not listed are not shown, however the page asks; what a page of the root sends
        // the view to goes to the browser, as its links do.
        g_ConfigIni.WriteString("FormulaService", "ForwardHosts", "");
        Act(w, "location.href = '" + outside + "/h5/';");
        EXPECT_TRUE(
            uit::RunUntil([&] { return Count("Navigation refused: " + outside + " (page)") >= 1; }, kWait));
        EXPECT_EQ(Eval(w, "location.pathname + ' ' + location.hostname"), "/embed/ 127.0.0.1");
        EXPECT_EQ(opened, std::vector<std::string>{outside + "/h5/"});
        for (const std::string& url :
             {outside + "/h5/", std::string("file:///etc/passwd"), "http://127.0.0.1:" + port + "/login/",
              std::string("https://www.example.org/")})
            EXPECT_FALSE(w.View()->Load(url)) << url;
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(Count("jsContent:SAVEUSER"), 0);
}

TEST_F(FormulaWeb, TheWindowOpensOnlyOnACleanHttpsRootAndShowsOnlyTrustedPages) {
    // Kinds outside the three, and roots that are no clean https address, open no window.
    int shown = 0;
    FormulaWebWindowShownHook() = [&](CFormulaWebWindow& w) {
        ++shown;
        w.Close(ui::IDCANCEL);
    };
    for (int page : {0, 4})
        window->OpenFormulaWebWindow(page);
    for (const char* bad : {"http://127.0.0.1/", "https://accounts.example.org/a b/",
                            "https://user:pw@example.org/", "file:///etc/", "javascript:alert(1)//"}) {
        g_ConfigIni.WriteString("FormulaService", "WebRoot", bad);
        window->OpenFormulaWebWindow(1);
    }
    EXPECT_EQ(shown, 0);
    g_ConfigIni.WriteString("FormulaService", "WebRoot", root);

    // The account menu opens each kind on its page of the root.
    for (const auto& [item, path] : std::vector<std::pair<std::string, std::string>>{
             {"UserRegistration", "register/"}, {"UserName", "person/"}}) {
        bool loaded = false;
        FormulaWebWindowShownHook() = [&, path = path](CFormulaWebWindow& w) {
            QTimer::singleShot(0, w.GetWidget(), [&, path] {
                loaded = WaitShown(w) && w.View()->Url() == root + path;
                w.Close(ui::IDCANCEL);
            });
        };
        window->ShowUserAccountMenu(item);
        EXPECT_TRUE(loaded) << item;
    }
    FormulaWebWindowShownHook() = nullptr;

    // Pages whose certificate no configured authority signed are not shown.
    leafscan::net::testing::TestCertificateAuthority other(env.root(), "other");
    g_ConfigIni.WriteString("WebService", "CaBundle", other.CertificateFile().string());
    const std::string accepted = "Certificate of https://127.0.0.1:" + port + " accepted";
    const int acceptedBefore = Count(accepted);
    EXPECT_GE(acceptedBefore, 1); // the pages above were shown through the configured authority
    EXPECT_TRUE(RunWebWindow(1, [&](CFormulaWebWindow& w) {
        EXPECT_TRUE(uit::RunUntil([&] { return uit::Find(w, "WebLoadFailed")->IsVisible(); }, kWait));
        EXPECT_FALSE(w.View()->Widget()->isVisible());
        EXPECT_FALSE(uit::Find(w, "WebLoading")->IsVisible());
        EXPECT_FALSE(uit::Find(w, "GoBack")->IsVisible()); // no page to go back to
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(w).save(QString::fromStdString(std::string(out) + "/FormulaWebFailed.png"));
        EXPECT_GE(Count("Certificate of https://127.0.0.1:" + port + " refused"), 1);
        EXPECT_EQ(Count(accepted), acceptedBefore);
    }));

    // Run by root with the engine's sandbox on, the engine would refuse to start and end the program:
    // the window says why it shows no page instead.
    if (::geteuid() == 0) {
        const char* sandbox = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
        const std::string kept = sandbox != nullptr ? sandbox : "";
        env.set("QTWEBENGINE_DISABLE_SANDBOX", "");
        EXPECT_TRUE(RunWebWindow(1, [&](CFormulaWebWindow& w) {
            EXPECT_TRUE(uit::RunUntil([&] { return uit::Find(w, "WebAsRoot")->IsVisible(); }, kWait));
            EXPECT_EQ(w.View(), nullptr);
        }));
        env.set("QTWEBENGINE_DISABLE_SANDBOX", kept);
    }
}

TEST_F(FormulaWeb, RendersTheWindowWithItsPagesInBothLanguages) {
    struct Case {
        const char* language;
        const char* title;
        const char* webLanguage;
    };
    const Case cases[] = {{"eng", "Formula recognition account", "en"}, {"zho", "公式识别账号", "zh-Hans"}};
    const char* out = std::getenv("LEAFSCAN_SHOT_DIR");
    // What the screen shows, once the view has drawn text on each of the rows (y in the view, x range).
    struct Row {
        int y, x0, x1;
    };
    auto shot = [&](CFormulaWebWindow& w, const std::vector<Row>& rows, const std::string& name) {
        uit::Render(w);
        QImage picture;
        const bool drawn = uit::RunUntil(
            [&] {
                picture = QGuiApplication::primaryScreen()->grabWindow(w.GetWidget()->winId()).toImage();
                for (const Row& r : rows) {
                    bool ink = false;
                    for (int x = r.x0; x < r.x1 && !ink; ++x)
                        ink = qGray(picture.pixel(CFormulaWebWindow::kViewX + x,
                                                  CFormulaWebWindow::kViewY + r.y)) < 128;
                    if (!ink)
                        return false;
                }
                return true;
            },
            kWait);
        EXPECT_TRUE(drawn) << name;
        ASSERT_EQ(picture.size(), QSize(758, 653));
        EXPECT_EQ(picture.pixel(400, 20) & 0xFFFFFF, 0xFFFFFFu); // the caption band
        EXPECT_EQ(picture.pixel(CFormulaWebWindow::kViewX + 700, CFormulaWebWindow::kViewY + 500) & 0xFFFFFF,
                  0xFFFFFFu); // the page's background
        if (out != nullptr)
            picture.save(QString::fromStdString(std::string(out) + "/" + name + ".png"));
    };
    for (const Case& c : cases) {
        InstallTranslationMap(CLangDictionary::Instance().LoadTranslateFile(
            kStageShare + "skin/Language/translate_" + c.language + ".xml"));
        g_strLanguage = c.language;
        CloseWindow();
        ASSERT_TRUE(OpenWindow());
        const std::string lang = std::string("document.documentElement.lang === '") + c.webLanguage + "'";
        EXPECT_TRUE(RunWebWindow(1, [&](CFormulaWebWindow& w) {
            ASSERT_TRUE(WaitShown(w));
            // LANG gives the page the program's language.
            EXPECT_TRUE(WaitJs(w, lang));
            EXPECT_EQ(uit::Find(w, "WebTitle")->GetText(), c.title);
            EXPECT_FALSE(uit::Find(w, "GoBack")->IsVisible());
            // The window's own texts fit and, in English, are English.
            const std::vector<uit::FitFault> faults = uit::FindFitFaults(w);
            EXPECT_TRUE(faults.empty()) << uit::Describe(faults);
            if (std::string(c.language) == "eng")
                for (const uit::HeldText& text : uit::WindowTexts(w))
                    EXPECT_FALSE(uit::HasCjk(text.text))
                        << text.control << " " << text.kind << ": " << text.text;
            shot(w, {{36, 30, 120}}, std::string("FormulaWebSignIn-") + c.language);
        }));
        EXPECT_TRUE(RunWebWindow(3, [&](CFormulaWebWindow& w) {
            ASSERT_TRUE(WaitShown(w));
            EXPECT_TRUE(WaitJs(w, lang));
            Act(w, "$('detail').click();");
            ASSERT_TRUE(WaitJs(w, "location.pathname === '/person/detail/' && $('plan').textContent !== ''"));
            ASSERT_TRUE(uit::RunUntil([&] { return uit::Find(w, "GoBack")->IsVisible(); }, kWait));
            // The heading, and the forwarded plan after "Plan:".
            shot(w, {{36, 30, 120}, {72, 75, 150}}, std::string("FormulaWebDetails-") + c.language);
        }));
    }
    InstallTranslationMap(nullptr);
    g_strLanguage = "eng";
}
