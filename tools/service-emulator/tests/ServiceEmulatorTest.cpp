// The emulator as its clients see it: over TLS with its own authority, the credential and put
// exchange it checks, the knobs of a scenario, the request record, and the program's first line.
#include "service_emulator/ServiceEmulator.h"

#include "platform/cloud/ObjectStore.h"
#include "platform/net/HttpClient.h"
#include "platform/sys/TempDir.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Runs the emulator both inside the test process and as a separate program, and checks what a real
// HTTP client gets back. The fixture starts one emulator per test on a temporary state folder and
// hands its CA file to the client options, so requests go over verified TLS. Tests then steer it
// by replacing its scenario or adding routes, and compare answers with the files and the request
// record it leaves behind. Scenario parsing is tested without a server. The program test spawns
// the binary, learns port and CA file from its first output line, and ends it with SIGTERM.
extern char** environ;

namespace fs = std::filesystem;
using namespace leafscan::emulator;
using leafscan::net::HttpClient;
using leafscan::net::HttpError;
using leafscan::net::HttpOptions;

namespace {

// A file that can't be opened gives an empty vector, so a missing record shows up as a wrong line
// count. A final newline adds no empty entry.
std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class EmulatorTest : public ::testing::Test {
protected:
    // The emulator has to exist before the client options are filled in, because the CA file path
    // comes from it.
    void SetUp() override {
        EmulatorOptions o;
        o.stateFolder = dir / "state";
        o.scenario.clientId = "CLIENT-1";
        o.scenario.bucket = "reports";
        emulator = std::make_unique<ServiceEmulator>(o);
        options.caFile = emulator->CaFile();
        // The redirect case in RouteScenariosShapeTheAnswer depends on this: its target is plain
        // http and must be refused.
        options.httpsOnly = true;
        // Lets 404, 405 and 500 come back as ordinary results with HttpError::None, so tests can
        // compare the status itself.
        options.failOnErrorStatus = false;
    }
    // The base URL already ends in a slash, so paths are given without a leading one:
    // "no/such/endpoint", not "/no/such/endpoint".
    leafscan::net::HttpResult Get(const std::string& path) {
        return HttpClient(options).Get(emulator->BaseUrl() + path);
    }

    // Declared before the emulator, and so destroyed after it: the state folder outlives the
    // server that writes there.
    leafscan::testing::TempDir dir;
    std::unique_ptr<ServiceEmulator> emulator;
    HttpOptions options;
};

TEST_F(EmulatorTest, CredentialsItIssuedSignAPutItStores) {
    auto r = HttpClient(options).Post(emulator->BaseUrl() + "leafscan/v1/oss/token.do", "clientId=CLIENT-1",
                                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(r.ok()) << r.message;
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    ASSERT_TRUE(d.IsObject()) << r.body;
    EXPECT_EQ(d["code"].GetInt(), 1000);
    leafscan::cloud::TemporaryCredentials c{d["body"]["AccessKeyId"].GetString(),
                                            d["body"]["AccessKeySecret"].GetString(),
                                            d["body"]["SecurityToken"].GetString()};
    EXPECT_STREQ(d["body"]["status"].GetString(), "200");

    const fs::path file = dir / "report.zip";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the upload reads it.
    std::ofstream(file, std::ios::binary) << std::string(70000, 'r');
    leafscan::cloud::ObjectStoreTarget target{"https://127.0.0.1:" + std::to_string(emulator->Port()),
                                              "reports", false};
    leafscan::cloud::PutOptions put;
    put.caFile = emulator->CaFile();
    const std::string key = "client-failure-file/SN1/2026-3-4-9-5-41/ProcessingErrorFile.zip";
    auto p = leafscan::cloud::PutObjectFromFile(target, c, key, file, put);
    EXPECT_TRUE(p.ok()) << p.errorCode << " " << p.message;
    EXPECT_FALSE(p.requestId.empty());
    std::ifstream stored(emulator->ObjectFile("reports", key), std::ios::binary);
    std::stringstream s;
    s << stored.rdbuf();
    EXPECT_EQ(s.str(), std::string(70000, 'r'));

    struct Case {
        leafscan::cloud::TemporaryCredentials credentials;
        std::string bucket;
        std::string key;
        std::string code;
    };
    // Starting from the put that has just succeeded, each row spoils a single thing, so the error
    // code can be traced to it. In the last row "a/.." cancels out and the second ".." remains,
    // which makes the key resolve to "../escape", outside its starting folder.
    const Case cases[] = {
        {{c.accessKeyId, "wrong", c.securityToken}, "reports", key, "SignatureDoesNotMatch"},
        {{c.accessKeyId, c.accessKeySecret, "other"}, "reports", key, "InvalidSecurityToken"},
        {{"NOT-ISSUED", c.accessKeySecret, c.securityToken}, "reports", key, "InvalidAccessKeyId"},
        {{c.accessKeyId, c.accessKeySecret, c.securityToken}, "elsewhere", key, "NoSuchBucket"},
        {{c.accessKeyId, c.accessKeySecret, c.securityToken},
         "reports",
         "a/../../escape",
         "InvalidObjectName"},
    };
    for (const Case& k : cases) {
        // The target is shared by all rows, so the bucket is set on every pass; otherwise
        // "elsewhere" from the fourth row would still apply in the fifth.
        target.bucket = k.bucket;
        auto bad = leafscan::cloud::PutObjectFromFile(target, k.credentials, k.key, file, put);
        EXPECT_FALSE(bad.ok());
        EXPECT_EQ(bad.errorCode, k.code);
    }
    EXPECT_FALSE(fs::exists(dir / "state" / "escape"));
    // Another client identifier gets no credentials.
    r = HttpClient(options).Post(emulator->BaseUrl() + "leafscan/v1/oss/token.do", "clientId=OTHER",
                                 "application/x-www-form-urlencoded");
    d.Parse(r.body.c_str());
    EXPECT_EQ(d["code"].GetInt(), 1002);
    // Still one after two token requests: the refused client identifier doesn't count as an issue.
    EXPECT_EQ(emulator->CredentialsIssued(), 1u);
}

TEST_F(EmulatorTest, OffersCarryTheDigestOfWhatTheDownloadServes) {
    auto r = Get("leafscan/v1/v_n.do?os=Linux");
    ASSERT_TRUE(r.ok());
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    const std::string url = d["package_url"].GetString();
    EXPECT_EQ(d["sha256"].GetString(), emulator->PackageSha256());
    HttpOptions o = options;
    // Raises the body limit to 1 GiB for the package download, on a copy so that the fixture's
    // options keep theirs.
    o.maxBodyBytes = 1u << 30;
    auto got = HttpClient(o).DownloadToFile(
        url, dir / "Veranto.zip", {},
        {static_cast<std::int64_t>(d["size"].GetUint64()), d["sha256"].GetString()});
    EXPECT_TRUE(got.ok()) << got.message;
    r = Get("leafscan/v1/v_f_u.do");
    d.Parse(r.body.c_str());
    EXPECT_EQ(d["sha256"].GetString(), emulator->FirmwareSha256());
    EXPECT_EQ(d["update"].GetInt(), 1);
    // A new size makes a new file; a wrong digest is announced as asked.
    Scenario s = emulator->CurrentScenario();
    s.software.size = 1000;
    s.software.wrongDigest = true;
    emulator->SetScenario(s);
    EXPECT_EQ(fs::file_size(emulator->PackageFile()), 1000u);
    // The result is a temporary that dies with this statement. Parse copies the strings it needs,
    // so the document stays valid afterwards.
    d.Parse(Get("leafscan/v1/v_n.do").body.c_str());
    EXPECT_NE(d["sha256"].GetString(), emulator->PackageSha256());
}

TEST_F(EmulatorTest, RouteScenariosShapeTheAnswer) {
    // One route setting in JSON and what the client should report for it. Status and error are
    // checked separately, since a failed transfer can still have delivered a status: the stalled
    // answer gives 200 together with Timeout.
    struct Case {
        std::string json;
        int status;
        std::string body; // expected body, or "" to skip
        HttpError error;
    };
    // In the members row a value replaces the field and null removes it, leaving only "code". The
    // falseLength row announces 100000 bytes but sends fewer, which the client reports as Other.
    const Case cases[] = {
        {R"({"status":500})", 500, "", HttpError::None},
        {R"({"body":"not json"})", 200, "not json", HttpError::None},
        {R"({"members":{"code":"1000","msg":null}})", 200, R"({"code":"1000"})", HttpError::None},
        {R"({"length":"false","falseLength":100000})", 200, "", HttpError::Other},
        {R"({"redirect":"http://127.0.0.1:1/elsewhere"})", 302, "", HttpError::SchemeRefused},
        {R"({"stallMs":3000})", 200, "", HttpError::Timeout},
    };
    for (const Case& c : cases) {
        Scenario s = emulator->CurrentScenario();
        // The appended braces close "routes" and the outer object. Assigning the whole map drops
        // the previous case's route, while the rest of the current scenario is kept.
        s.routes = ParseScenario(R"({"routes":{"/quom_event/v1/eventClick.do":)" + c.json + "}}").routes;
        emulator->SetScenario(s);
        HttpOptions o = options;
        // Must stay below the 3000 ms stall, or the last case would finish normally instead of
        // timing out.
        o.totalTimeout = std::chrono::milliseconds(1000);
        auto r = HttpClient(o).Get(emulator->BaseUrl() + "quom_event/v1/eventClick.do");
        EXPECT_EQ(r.error, c.error) << c.json << ": " << r.message;
        EXPECT_EQ(r.status, c.status) << c.json;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.json;
        }
    }
    Scenario s = emulator->CurrentScenario();
    s.routes = ParseScenario(R"({"routes":{"/leafscan/v1/v_q.do":{"length":"none"}}})").routes;
    emulator->SetScenario(s);
    auto r = Get("leafscan/v1/v_q.do");
    EXPECT_TRUE(r.ok());
    // -1 means the answer carried no length; the body must still arrive whole.
    EXPECT_EQ(r.announcedLength, -1);
    EXPECT_EQ(r.body, R"({"msg_code":0})");
    EXPECT_EQ(Get("no/such/endpoint").status, 404);
    EXPECT_EQ(HttpClient(options).Post(emulator->BaseUrl() + "leafscan/v1/v_n.do", "", "text/plain").status,
              405);
}

TEST_F(EmulatorTest, EveryRequestIsRecordedAsOneJsonLine) {
    HttpClient(options).Post(emulator->BaseUrl() + "leafscan/v1/uploadFailureFiles.do?x=1",
                             "objectName=&sn=S%201&content=a%26b%2Bc", "application/x-www-form-urlencoded");
    Get("leafscan/v1/v_n.do?os=Linux&sv=4.9&lang=eng");
    // Read while the emulator is still running, so a record has to be in the file by the time its
    // answer reaches the client.
    const auto lines = Lines(dir / "state" / "requests.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    rapidjson::Document d;
    d.Parse(lines[0].c_str());
    ASSERT_TRUE(d.IsObject());
    EXPECT_TRUE(d["tls"].GetBool());
    EXPECT_STREQ(d["method"].GetString(), "POST");
    EXPECT_STREQ(d["target"].GetString(), "/leafscan/v1/uploadFailureFiles.do?x=1");
    // Counts the bytes as sent, before decoding: "S%201" is five of the 38, although the form
    // below shows it as "S 1".
    EXPECT_EQ(d["bodyLength"].GetUint64(), 38u);
    EXPECT_EQ(std::string(d["bodySha256"].GetString()).size(), 64u);
    EXPECT_STREQ(d["headers"]["Content-Type"].GetString(), "application/x-www-form-urlencoded");
    EXPECT_STREQ(d["form"]["sn"].GetString(), "S 1");
    EXPECT_STREQ(d["form"]["content"].GetString(), "a&b+c");
    EXPECT_STREQ(d["form"]["objectName"].GetString(), "");
    d.Parse(lines[1].c_str());
    EXPECT_FALSE(d.HasMember("form"));
    EXPECT_STREQ(d["query"]["lang"].GetString(), "eng");
    // Report forms are kept undecoded, unlike the "form" member of the record.
    EXPECT_EQ(emulator->ReportForms(), std::vector<std::string>{"objectName=&sn=S%201&content=a%26b%2Bc"});
}

TEST_F(EmulatorTest, RoutesAddedLaterAnswerAndObeyTheirScenario) {
    // The handler gets the scenario through its context at request time, so the SetScenario call
    // below affects a route that was added earlier. The value under "extra" is raw JSON text,
    // which gives "x" followed by {"n":1}.
    emulator->AddRoute("POST", "/api/extra", [](const Request& req, RouteContext& ctx) {
        Reply r;
        auto it = ctx.scenario.extra.find("extra");
        r.body = req.body + (it == ctx.scenario.extra.end() ? "" : it->second);
        return r;
    });
    Scenario s = ParseScenario(R"({"extra":{"n":1}})");
    emulator->SetScenario(s);
    auto r = HttpClient(options).Post(emulator->BaseUrl() + "api/extra", "x", "text/plain");
    EXPECT_EQ(r.body, R"(x{"n":1})");
    // The name "a" only serves to get a route setting out of the parser; SetRoute decides which
    // path it applies to.
    emulator->SetRoute("/api/extra", ParseScenario(R"({"routes":{"a":{"status":404}}})").routes["a"]);
    EXPECT_EQ(HttpClient(options).Post(emulator->BaseUrl() + "api/extra", "x", "text/plain").status, 404);
}

TEST(ScenarioTest, BadFilesAreRefusedWithTheirReason) {
    for (const char* bad :
         {"not json", "[1]", R"({"software":{"size":"big"}})", R"({"routes":{"/a":{"length":"maybe"}}})",
          R"({"routes":{"/a":{"members":[1]}}})", R"({"software":{"size":-1}})"}) {
        EXPECT_THROW(ParseScenario(bad), std::runtime_error) << bad;
    }
    Scenario s = ParseScenario(R"({"software":{"version":"9.1.0","size":10,"online":0,"omitDigest":true},
                                    "firmware":{"version":"X.2","update":0},"notice":{"msg_code":1,"sv":"9.1.0"}})");
    EXPECT_EQ(s.software.version, "9.1.0");
    EXPECT_EQ(s.software.size, 10u);
    // "online" for software and "update" for firmware both end up in a member called flag.
    EXPECT_EQ(s.software.flag, 0);
    EXPECT_TRUE(s.software.omitDigest);
    EXPECT_EQ(s.firmware.flag, 0);
    EXPECT_EQ(s.notice, R"({"msg_code":1,"sv":"9.1.0"})");
}

TEST(EmulatorProgramTest, PrintsItsPortAndAuthorityThenServesUntilTerminated) {
    leafscan::testing::TempDir dir;
    std::ofstream(dir / "scenario.json") << R"({"software":{"version":"7.7.7","size":100}})";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Applied in the child: its standard output becomes the pipe's write end, and it drops the
    // read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string state = (dir / "state").string(), scenario = (dir / "scenario.json").string();
    // The array points into state and scenario, so both strings must live until the spawn, and it
    // must end with a null pointer.
    std::vector<char*> argv = {const_cast<char*>(SERVICE_EMULATOR),
                               const_cast<char*>("--port"),
                               const_cast<char*>("0"),
                               const_cast<char*>("--state"),
                               const_cast<char*>(state.c_str()),
                               const_cast<char*>("--scenario"),
                               const_cast<char*>(scenario.c_str()),
                               nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, SERVICE_EMULATOR, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c = 0;
    // Stops at the newline rather than at end of file, because the program keeps its output open
    // while it serves. The parent's write end is closed first, so a child that dies early ends the
    // loop instead of blocking it.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    std::istringstream fields(line);
    int port = 0;
    std::string ca;
    fields >> port >> ca;
    ASSERT_GT(port, 0) << line;
    ASSERT_TRUE(fs::exists(ca)) << line;
    HttpOptions o;
    o.caFile = ca;
    auto r = HttpClient(o).Get("https://127.0.0.1:" + std::to_string(port) + "/leafscan/v1/v_n.do");
    EXPECT_TRUE(r.ok()) << r.message;
    // The version appears only in the scenario file, so finding it proves that --scenario was read
    // and applied.
    EXPECT_NE(r.body.find("7.7.7"), std::string::npos);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A normal exit with 0 shows that the program waited for SIGTERM and returned from main; death
    // by the signal's default action would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace

TEST_F(EmulatorTest, AccountPagesAreHtmlThatTalksOnlyThroughTheBridge) {
    for (const char* page : {"login/", "register/", "person/", "person/detail/", "h5/", "embed/"}) {
        const auto r = Get(page);
        ASSERT_TRUE(r.ok()) << page;
        EXPECT_EQ(r.status, 200) << page;
        // rfind with position 0 tests for a prefix: it gives 0 only when the page begins with the
        // doctype.
        EXPECT_EQ(r.body.rfind("<!doctype html>", 0), 0u) << page;
        EXPECT_NE(r.body.find("window.jsToNative("), std::string::npos) << page;
        // The pages reach the service only through the program: no request of their own.
        for (const char* own : {"fetch(", "XMLHttpRequest", "sendBeacon"})
            EXPECT_EQ(r.body.find(own), std::string::npos) << page << " " << own;
    }
    EXPECT_EQ(Get("login/?x=1").status, 200); // queries are the pages' own
    EXPECT_NE(Get("login/").body.find("{type: \"PW\", isSaveUser:"), std::string::npos);
    EXPECT_NE(Get("register/").body.find("{type: \"MOBILE\"}"), std::string::npos);
    EXPECT_EQ(Get("nothing/").status, 404);
}
