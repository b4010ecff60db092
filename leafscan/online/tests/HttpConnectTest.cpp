// CHttpConnect and the request functions against the emulator over TLS: progress messages, the stop
// flag, lengths that are false or missing, error statuses, refused addresses and certificates.
#include "OnlineTestSupport.h"

#include "UiTestHarness.h"
#include "common/CustomMessages.h"
#include "core/TextConvert.h"
#include "online/HttpConnect.h"
#include "online/OnlineWorkers.h"
#include "online/ServiceConventions.h"
#include "platform/net/TestCertificateAuthority.h"

#include <thread>

namespace fs = std::filesystem;
using namespace online_test;
using leafscan::emulator::ParseScenario;
using leafscan::emulator::RouteScenario;

namespace {

// The helpers split a download over two threads as the program's page does: the blocking call runs
// on a worker while the test thread pumps messages for the page that records them. Check measures
// the emulator's package file at the moment it is called, so a test that changes the package size
// sets its scenario first.
class HttpConnectTest : public OnlineTest {
protected:
    // Downloads the emulator's package with its size and digest checked; the page records progress.
    bool Download(TestUpdatePages& page, const std::string& url, const fs::path& target,
                  CHttpConnect& client) {
        // Window and message are set before the worker exists, so the client is not changed while
        // a download is using it.
        client.SetNotifyWindow(page.GetHWND());
        client.SetNotifyMessage(WM_SOFT_UPDATE_PROGRESS);
        // Both threads look at this flag while the download runs, so it is atomic. The plain bool
        // beside it is written before the flag is set and returned only after the join.
        std::atomic<bool> done{false};
        bool ok = false;
        std::jthread worker([&] {
            ok = client.DownloadFile(Utf8ToUnicode(url), Utf8ToUnicode(target.string()));
            done = true;
        });
        // Progress reaches the page only while this thread pumps. The outcome of the wait is not
        // looked at: after 30 seconds the join below still blocks until the download returns by
        // itself.
        ui::testing::RunUntil([&] { return done.load(); }, std::chrono::seconds(30));
        worker.join();
        // Progress posted just before the worker ended may still be queued; this hands it to the
        // page before a test reads MessagesOf.
        ui::testing::RunUntilIdle();
        return ok;
    }
    std::string PackageUrl() const { return emulator->BaseUrl() + "downloads/Veranto.zip"; }
    // Settings are read anew for each client, so a call to SetWebSetting counts only for clients
    // made after it.
    CHttpConnect Client() {
        return CHttpConnect(
            ServiceHttpOptions(ReadWebServiceSettings(), std::chrono::seconds(10), std::chrono::seconds(0)));
    }
    leafscan::net::DownloadCheck Check() const {
        return {static_cast<std::int64_t>(fs::file_size(emulator->PackageFile())), emulator->PackageSha256()};
    }
};

TEST_F(HttpConnectTest, ADownloadReportsItsTotalThenItsProgressAndLiesAtItsNameWhenChecked) {
    auto s = BaseScenario();
    // 3 MiB, or 3145728 bytes, at the 6 MiB per second set below take half a second. That leaves
    // room for about five progress messages at the 100 ms pace, between the bounds of 3 and 12
    // tested at the end.
    s.software.size = 3 * 1024 * 1024;
    emulator->SetScenario(s);
    // Slow enough for several progress messages at the 100 ms pace.
    emulator->SetRoute("/downloads/Veranto.zip", [] {
        RouteScenario r;
        r.bytesPerSecond = 6 * 1024 * 1024;
        return r;
    }());
    TestUpdatePages page;
    CHttpConnect client = Client();
    client.SetDownloadCheck(Check(), 1u << 30);
    const fs::path target = home->tempDir() / "Veranto.zip";
    ASSERT_TRUE(Download(page, PackageUrl(), target, client)) << client.ErrorText();
    EXPECT_EQ(leafscan::net::FileSha256(target), emulator->PackageSha256());
    const auto msgs = page.MessagesOf(WM_SOFT_UPDATE_PROGRESS);
    ASSERT_GE(msgs.size(), 3u);
    // The second parameter tells the kind of message and the first carries the bytes. The total
    // has to come first, since a page needs it before it can show a share.
    EXPECT_EQ(msgs.front().l, kDownloadProgressTotal);
    EXPECT_EQ(msgs.front().w, s.software.size);
    for (std::size_t i = 1; i < msgs.size(); ++i) {
        EXPECT_EQ(msgs[i].l, kDownloadProgressReceived);
        // Message 0 holds the total and message 1 the first count received, so comparing those two
        // would fail. Growth is tested from message 2 on.
        if (i > 1) {
            EXPECT_GT(msgs[i].w, msgs[i - 1].w);
        }
    }
    // The last count must equal the whole size even when it falls inside the 100 ms pause, or a
    // page would stop short of the end.
    EXPECT_EQ(msgs.back().w, s.software.size);
    // At most one message per 100 ms (and the last): half a second of transfer gives a handful.
    EXPECT_LE(msgs.size(), 12u);
}

// Each case runs the same download to the same target name with a fresh scenario, page and client,
// so neither an error text nor a route carries over to the next case.
TEST_F(HttpConnectTest, FailuresGiveTheirTextsAndLeaveNoFile) {
    const fs::path target = home->tempDir() / "Veranto.zip";
    // This address speaks plain http to the emulator's port. It serves twice: as the goal of a
    // redirect from a good address, and as the address asked for directly.
    const std::string plain =
        "http://127.0.0.1:" + std::to_string(emulator->Port()) + "/downloads/Veranto.zip";
    struct Case {
        const char* name;
        std::string route; // scenario of the package route, JSON
        std::string url;   // empty: the package
        bool checked;      // with the size and digest
        const char* error;
    };
    // Only the 404 and the empty address have texts of their own. The other cases share the
    // general download failure, so the case name in each expectation is what tells them apart.
    const Case cases[] = {
        {"false length", R"({"length":"false","falseLength":99999999})", "", false,
         "下载文件失败，请检查网络设置"},
        {"404", R"({"status":404})", "", false, "请求文件不存在!"},
        {"500", R"({"status":500,"body":"error page"})", "", false, "下载文件失败，请检查网络设置"},
        {"redirect to http", R"({"redirect":")" + plain + R"("})", "", false, "下载文件失败，请检查网络设置"},
        {"http address", "{}", plain, false, "下载文件失败，请检查网络设置"},
        {"wrong digest", R"({"body":"something else"})", "", true, "下载文件失败，请检查网络设置"},
        {"empty address", "{}", "none", false, "下载地址为空"},
    };
    for (const Case& c : cases) {
        auto s = BaseScenario();
        // The route text is pasted in as a JSON value: {"status":404} becomes
        // {"routes":{"/downloads/Veranto.zip":{"status":404}}}. A case that wants the normal
        // answer therefore passes {} and not an empty string, which would not parse.
        s.routes = ParseScenario(R"({"routes":{"/downloads/Veranto.zip":)" + c.route + "}}").routes;
        emulator->SetScenario(s);
        TestUpdatePages page;
        CHttpConnect client = Client();
        if (c.checked)
            client.SetDownloadCheck(Check(), 1u << 30);
        // An empty field has to mean the package address, as most cases use it, so the word "none"
        // stands for a truly empty address.
        const std::string url = c.url == "none" ? std::string() : c.url.empty() ? PackageUrl() : c.url;
        EXPECT_FALSE(Download(page, url, target, client)) << c.name;
        // The text ends in a system error code that is not compared, so it is cut at the marker.
        // Without a marker, find gives npos and substr returns the whole text; the next
        // expectation catches that case.
        EXPECT_EQ(client.ErrorText().substr(0, client.ErrorText().find(",系统错误码：")), c.error) << c.name;
        EXPECT_NE(client.ErrorText().find(",系统错误码："), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(target)) << c.name;
    }
}

TEST_F(HttpConnectTest, ADownloadWithoutALengthIsAcceptedWithoutAStartMessage) {
    // The key "a" is only a handle for getting one parsed route out of the JSON; the path that
    // counts is the one given to SetRoute.
    emulator->SetRoute("/downloads/Veranto.zip",
                       ParseScenario(R"({"routes":{"a":{"length":"none"}}})").routes["a"]);
    TestUpdatePages page;
    CHttpConnect client = Client();
    client.SetDownloadCheck(Check(), 1u << 30);
    const fs::path target = home->tempDir() / "Veranto.zip";
    ASSERT_TRUE(Download(page, PackageUrl(), target, client)) << client.ErrorText();
    const auto msgs = page.MessagesOf(WM_SOFT_UPDATE_PROGRESS);
    ASSERT_FALSE(msgs.empty());
    // With no length announced there is no total to report, so even the first message must be a
    // count of bytes received.
    for (const auto& m : msgs)
        EXPECT_EQ(m.l, kDownloadProgressReceived);
    // The end is still exact: the last count equals the file size although the client was never
    // told it by the server.
    EXPECT_EQ(msgs.back().w, fs::file_size(emulator->PackageFile()));
}

TEST_F(HttpConnectTest, ClearingThePermissionStopsADownloadAfterItsCurrentChunk) {
    emulator->SetRoute("/downloads/Veranto.zip", [] {
        RouteScenario r;
        r.bytesPerSecond = 20000; // 64 KiB take three seconds
        return r;
    }());
    TestUpdatePages page;
    CHttpConnect client = Client();
    const fs::path target = home->tempDir() / "Veranto.zip";
    // The delay lets the transfer get under way before the flag falls, so the test stops a running
    // download and does not refuse one at its start.
    std::jthread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_KeepSoftwareDownload = false;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Download(page, PackageUrl(), target, client));
    // 64 KiB at 20000 bytes per second need about 3.3 seconds. Ending within 2.5 seconds shows
    // that the stop did not wait for that much data to arrive.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // The cut is at the ASCII comma before the error code. The wide comma used inside some Chinese
    // texts is a different character and does not end the text early.
    EXPECT_EQ(client.ErrorText().substr(0, client.ErrorText().find(',')), "已中断下载！");
    EXPECT_FALSE(fs::exists(target));
    // A new client may download again.
    CHttpConnect next = Client();
    EXPECT_TRUE(g_KeepSoftwareDownload.load());
}

TEST_F(HttpConnectTest, CertificatesOfAnotherAuthorityOrForAnotherHostAreRefused) {
    leafscan::net::testing::TestCertificateAuthority other(home->tempDir(), "other");
    // Variant 0 has a certificate from an authority that is not configured. Variant 1 creates its
    // authority in a temporary object, but the file same-ca.pem stays in the folder and can be
    // configured as trusted afterwards.
    for (int variant = 0; variant < 2; ++variant) {
        leafscan::net::testing::LoopbackHttpServer::Options o;
        o.tls = variant == 0 ? other.IssueServerCertificate("foreign")
                             : leafscan::net::testing::TestCertificateAuthority(home->tempDir(), "same")
                                   .IssueServerCertificate("wrong-host", {"service.example.com"});
        // The second server's authority is not the configured one either way; the first case differs
        // only in the authority, the second only in the name (its CA is then trusted below).
        leafscan::net::testing::LoopbackHttpServer server(
            [](const leafscan::net::testing::LoopbackHttpServer::Request&) {
                leafscan::net::testing::LoopbackHttpServer::Reply r;
                r.body = "x";
                return r;
            },
            o);
        // The setting must be in place before the request and before Client(). Otherwise variant 1
        // would be refused for its authority, and the host name check would not be tested.
        if (variant == 1)
            SetWebSetting("CaBundle", (home->tempDir() / "same-ca.pem").string());
        std::string response;
        long status = 0;
        EXPECT_EQ(CurlHttpGetSettingsNet(server.Url("/x"), response, status, 5, 5), 0) << variant;
        TestUpdatePages page;
        CHttpConnect client = Client();
        EXPECT_FALSE(Download(page, server.Url("/x"), home->tempDir() / "x", client));
        EXPECT_EQ(client.ErrorText().substr(0, client.ErrorText().find(',')), "连接HTTP服务器失败");
        // The handler saw no request in either variant: both calls gave up during the TLS
        // handshake, before any address or header was sent.
        EXPECT_EQ(server.RequestCount(), 0);
    }
}

TEST_F(HttpConnectTest, TheRequestFunctionsReturnOneForEveryCompletedExchange) {
    struct Case {
        std::string route;
        int rc;
        long status;
        std::string body;
    };
    // An error status still counts as a completed exchange, with its body passed on. Only the
    // stall gives 0, because 3000 ms outlast the limits of 2 and 1 given to the call.
    const Case cases[] = {
        {"{}", 1, 200, R"({"code":1000,"msg":"ok"})"},
        {R"({"status":404,"body":"nope"})", 1, 404, "nope"},
        {R"({"status":500,"body":"broken"})", 1, 500, "broken"},
        {R"({"stallMs":3000})", 0, 0, ""},
    };
    for (const Case& c : cases) {
        auto s = BaseScenario();
        s.routes = ParseScenario(R"({"routes":{"/quom_event/v1/eventClick.do":)" + c.route + "}}").routes;
        emulator->SetScenario(s);
        std::string response;
        // Starting at -1 makes the stalled case prove that the function itself writes the 0.
        long status = -1;
        EXPECT_EQ(CurlHttpGetSettingsNet(emulator->BaseUrl() + "quom_event/v1/eventClick.do?sn=SECRET",
                                         response, status, 2, 1),
                  c.rc)
            << c.route;
        EXPECT_EQ(status, c.status) << c.route;
        EXPECT_EQ(response, c.body) << c.route;
    }
    // The failed one is logged without its query.
    EXPECT_NE(LogText().find("curl_easy_perform Failed: Url = " + emulator->BaseUrl() +
                             "quom_event/v1/eventClick.do,"),
              std::string::npos);
    // Each request above carried this value in its query, so the search covers the completed
    // exchanges too, not just the failed one.
    EXPECT_EQ(LogText().find("SECRET"), std::string::npos);
    // POST with a header block: the lines arrive, the length is the body's own.
    std::string reply;
    long status = 0;
    // The header block claims 999 bytes for a body of three. Passed on as it stands, it would
    // leave the server waiting for 996 bytes that never come.
    ASSERT_EQ(
        CurlHttpPostMainWindowNet(emulator->BaseUrl() + "leafscan/v1/save_type.do", "a=1",
                                  "Content-Length: 999\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                  "udid: DEV\r\n",
                                  reply, status),
        1);
    auto posts = RequestsTo("/leafscan/v1/save_type.do");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_STREQ((*posts[0])["headers"]["udid"].GetString(), "DEV");
    EXPECT_STREQ((*posts[0])["headers"]["Content-Length"].GetString(), "3");
    // Plain http is never spoken to the service.
    EXPECT_EQ(CurlHttpGetMainWindowNet("http://127.0.0.1:" + std::to_string(emulator->Port()) +
                                           "/leafscan/v1/v_q.do",
                                       reply, status),
              0);
}

TEST_F(HttpConnectTest, RequestsOfTheClientReadOnlySuccessfulAnswers) {
    CHttpConnect client = Client();
    EXPECT_EQ(client.HttpPost(emulator->BaseUrl() + "leafscan/v1/v_q.do", 1, "", ""), R"({"msg_code":0})");
    auto get = RequestsTo("/leafscan/v1/v_q.do");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_STREQ((*get[0])["headers"]["Accept"].GetString(), "*/*");
    // A failed request returns an empty string, the same as an empty body would; only ErrorText
    // tells what happened.
    EXPECT_EQ(client.HttpPost(emulator->BaseUrl() + "nothing", 1, "", ""), "");
    EXPECT_EQ(client.ErrorText().substr(0, client.ErrorText().find(',')), "请求页面不存在");
    // Address and body go in as UTF-16 while the answer comes back as UTF-8, hence the conversion
    // here and the one back in the comparison.
    const std::u16string body = Utf8ToUnicode(
        client.HttpRequest(Utf8ToUnicode(emulator->BaseUrl() + "leafscan/v1/save_type.do"), 2, u"x=1", u""));
    EXPECT_EQ(UnicodeToUtf8(body), R"({"code":1000,"msg":"ok"})");
    EXPECT_EQ(client.HttpPost("", 1, "", ""), "");
}

} // namespace
