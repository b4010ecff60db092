// The formula service's account pages as the program's web window shows them: sign-in ("/login/"),
// sign-in by mobile code ("/register/"), the personal centre ("/person/") with a detail page, an
// outside page ("/h5/") and a page that frames another ("/embed/?frame=<address>"). Their scripts
// talk to the program only through jsToNative; every callback also records its answer in
// window.quomLog, which tests read.
#include "EmulatorInternal.h"

namespace leafscan::emulator {

namespace {

constexpr const char* kStyle = R"(<style>
body { font: 14px sans-serif; color: #2b2f36; margin: 24px 32px; }
h1 { font-size: 20px; margin: 0 0 16px; }
label { display: block; margin: 0 0 12px; }
input[type=text], input[type=password], input:not([type]) { display: block; width: 280px; padding: 6px 8px;
  border: 1px solid #e1e4e8; border-radius: 6px; margin-top: 4px; }
button { padding: 6px 16px; border: 0; border-radius: 6px; background: #2f6feb; color: #fff; margin-right: 8px; }
#message { color: #d93025; min-height: 20px; }
a { color: #2f6feb; margin-right: 12px; }
</style>)";

// What every page shares: the bridge call and the callbacks' record.
constexpr const char* kCommon = R"(
window.quom = window.quom || {};
window.quomLog = [];
function bridge(tag, param, option, callback) {
  return window.jsToNative(JSON.stringify({tagname: tag, option: option || {}, param: param || {},
                                           callback: callback || ""}));
}
function answer(name, handle) {
  quom[name] = function (reply) {
    window.quomLog.push({name: name, reply: reply});
    if (handle) handle(reply);
  };
}
function $(id) { return document.getElementById(id); }
answer("onLang", function (r) { document.documentElement.lang = r.lang; });
)";

std::string Page(const std::string& title, const std::string& body, const std::string& script) {
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title>" + kStyle +
           "</head>\n<body>\n" + body + "\n<script>" + kCommon + script + "</script>\n</body></html>\n";
}

const std::string& LoginPage() {
    static const std::string page = Page("Sign in", R"(<h1>Sign in</h1>
<label>User name <input id="username" autocomplete="username"></label>
<label>Password <input id="password" type="password" autocomplete="current-password"></label>
<label><input id="keep" type="checkbox"> Keep me signed in</label>
<button id="login" type="button">Sign in</button>
<p id="message"></p>
<p><a id="register" href="#">Sign in with a code</a><a id="help" href="#">Help</a>
<a id="about" href="https://www.example.org/about">About the service</a></p>)",
                                         R"(
answer("onSaveUser", function (r) {
  $("keep").checked = !!r.isSave;
  if (r.username) $("username").value = r.username;
});
answer("onLogin", function (r) { if (r.code !== 1000) $("message").textContent = r.msg || "Sign-in failed"; });
$("login").onclick = function () {
  $("message").textContent = "";
  bridge("POST", {url: location.origin + "/api/v1/login",
                  param: {username: $("username").value, password: $("password").value}},
         {type: "PW", isSaveUser: $("keep").checked}, "onLogin");
};
$("register").onclick = function (e) { e.preventDefault(); bridge("FORWARD", {url: "register/"}); };
$("help").onclick = function (e) { e.preventDefault(); bridge("GOBROWSER", {url: location.origin + "/help/"}); };
bridge("SAVEUSER", {}, {}, "onSaveUser");
bridge("LANG", {}, {}, "onLang");
)");
    return page;
}

const std::string& RegisterPage() {
    static const std::string page = Page("Sign in with a code", R"(<h1>Sign in with a code</h1>
<label>Mobile number <input id="mobile"></label>
<label>Code <input id="code"></label>
<button id="login" type="button">Sign in</button>
<p id="message"></p>
<p><a id="back" href="#">Sign in with a password</a></p>)",
                                         R"(
answer("onLogin", function (r) { if (r.code !== 1000) $("message").textContent = r.msg || "Sign-in failed"; });
$("login").onclick = function () {
  bridge("POST", {url: location.origin + "/api/v1/login",
                  param: {mobile: $("mobile").value, code: $("code").value}}, {type: "MOBILE"}, "onLogin");
};
$("back").onclick = function (e) { e.preventDefault(); bridge("FORWARD", {url: "login/"}); };
bridge("LANG", {}, {}, "onLang");
)");
    return page;
}

const std::string& PersonPage() {
    static const std::string page = Page("Account", R"(<h1>Account</h1>
<p>Name: <span id="name"></span></p>
<p>Edition: <span id="edition"></span></p>
<p><button id="detail" type="button">Details</button><button id="warn" type="button">Check quota</button>
<button id="close" type="button">Done</button><button id="logout" type="button">Sign out</button></p>)",
                                         R"(
answer("onParam", function (r) { $("name").textContent = r.name || r.nickname || ""; });
answer("onOverseas", function (r) { $("edition").textContent = r.overseas ? "home" : "overseas"; });
$("detail").onclick = function () { bridge("FORWARD", {url: "person/detail/", param: {plan: "basic plan"}}); };
$("warn").onclick = function () { bridge("WARNING", {msg: "Your quota is used up"}); };
$("close").onclick = function () { bridge("CLOSE"); };
$("logout").onclick = function () { bridge("LOGOUT"); };
bridge("GETPARAM", {list: ["name", "nickname", "sn"]}, {}, "onParam");
bridge("OVERSEAS", {}, {}, "onOverseas");
bridge("LANG", {}, {}, "onLang");
)");
    return page;
}

const std::string& DetailPage() {
    static const std::string page = Page("Details", R"(<h1>Details</h1>
<p>Plan: <span id="plan"></span></p>)",
                                         R"(
answer("onParam", function (r) { $("plan").textContent = decodeURIComponent((r.plan || "").replace(/\+/g, " ")); });
bridge("GETPARAM", {list: []}, {}, "onParam");
)");
    return page;
}

// Shown from a forward host: a page of another origin, which tries what a hostile page would.
const std::string& OutsidePage() {
    static const std::string page = Page("Payment", R"(<h1>Payment</h1><p id="state"></p>)", R"(
answer("stolen");
var report = {main: window.top === window, bridge: typeof window.jsToNative, parent: "none"};
if (report.bridge === "function") bridge("SAVEUSER", {}, {}, "stolen");
if (!report.main) {
  try { parent.jsToNative(JSON.stringify({tagname: "SAVEUSER", callback: "stolen"})); report.parent = "called"; }
  catch (e) { report.parent = "blocked"; }
  try { parent.document.dispatchEvent(new CustomEvent("leafscan-jstonative", {detail: "{}"})); report.event = "sent"; }
  catch (e) { report.event = "blocked"; }
  parent.postMessage(JSON.stringify(report), "*");
}
$("state").textContent = JSON.stringify(report);
)");
    return page;
}

const std::string& EmbedPage() {
    static const std::string page = Page("Embedded", R"(<h1>Embedded</h1><div id="box"></div>)", R"(
window.frameReport = null;
window.addEventListener("message", function (e) { window.frameReport = e.data; });
var address = new URLSearchParams(location.search).get("frame");
if (address) { var f = document.createElement("iframe"); f.src = address; $("box").appendChild(f); }
)");
    return page;
}

Reply Html(const std::string& body) {
    Reply r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    r.body = body;
    return r;
}

} // namespace

void AddFormulaPages(ServiceEmulator& e) {
    const std::pair<const char*, const std::string& (*)()> pages[] = {
        {"/login/", LoginPage},          {"/register/", RegisterPage}, {"/person/", PersonPage},
        {"/person/detail/", DetailPage}, {"/h5/", OutsidePage},        {"/embed/", EmbedPage}};
    for (const auto& route : pages) {
        const auto page = route.second;
        e.AddRoute("GET", route.first, [page](const Request&, RouteContext&) { return Html(page()); });
    }
}

} // namespace leafscan::emulator
