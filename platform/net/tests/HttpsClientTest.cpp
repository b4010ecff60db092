// The client over TLS against the loopback server with certificates of a test authority made here:
// verification on, progress, streamed uploads, checked downloads, the answer's head, slow peers.
#include "platform/net/HttpClient.h"
#include "platform/net/LoopbackHttpServer.h"
#include "platform/net/TestCertificateAuthority.h"
#include "platform/sys/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <sstream>

namespace fs = std::filesystem;
using leafscan::net::DownloadCheck;
using leafscan::net::FileSha256;
using leafscan::net::HttpClient;
using leafscan::net::HttpError;
using leafscan::net::HttpOptions;
using leafscan::net::testing::TestCertificateAuthority;
using Server = leafscan::net::testing::LoopbackHttpServer;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(data.data(), data.size(), md, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += hex[md[i] >> 4];
        text += hex[md[i] & 15];
    }
    return text;
}

std::string Payload(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return s;
}

class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ca = std::make_unique<TestCertificateAuthority>(dir.Path());
        Server::Options o;
        o.tls = ca->IssueServerCertificate("server");
        server = std::make_unique<Server>([this](const Server::Request& r) { return Route(r); }, o);
        options.caFile = ca->CertificateFile();
        options.httpsOnly = true;
    }

    Server::Reply Route(const Server::Request& req) {
        Server::Reply r;
        if (req.target == "/file") {
            r.body = payload;
            r.headers = {{"X-Thing", "one"}};
        } else if (req.target == "/file-unannounced") {
            r.body = payload;
            r.sendLength = false;
        } else if (req.target == "/file-short") {
            r.body = payload.substr(0, payload.size() / 2);
            r.announcedLength = static_cast<long long>(payload.size());
        } else if (req.target == "/no-content") {
            r.status = 204;
        } else if (req.target == "/error-page") {
            r.status = 500;
            r.body = "broken";
        } else if (req.target == "/missing") {
            r.status = 404;
            r.body = "not here";
        } else if (req.target == "/slow") {
            r.body = payload;
            r.bytesPerSecond = 20000;
        } else if (req.target == "/silent") {
            r.stallBeforeHeaders = std::chrono::milliseconds(4000);
        } else if (req.target == "/to-plain") {
            r.status = 302;
            r.headers = {{"Location", "http://127.0.0.1:" + std::to_string(server->Port()) + "/file"}};
        } else if (req.method == "PUT") {
            r.status = 201;
            r.body = req.Header("X-Extra") + ":" + std::to_string(req.body.size()) + ":" + Sha256(req.body);
        } else {
            r.status = 404;
        }
        return r;
    }

    leafscan::testing::TempDir dir;
    std::unique_ptr<TestCertificateAuthority> ca;
    std::unique_ptr<Server> server;
    HttpOptions options;
    std::string payload = Payload(300000);
};

TEST_F(HttpsTest, VerifiesTheServerAgainstTheGivenAuthorityAndReadsTheAnswersHead) {
    auto r = HttpClient(options).Get(server->Url("/file"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.body, payload);
    EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.Header("x-thing"), "one");
    EXPECT_EQ(r.announcedLength, static_cast<long long>(payload.size()));
    // The name the certificate carries for the loopback interface works as well.
    r = HttpClient(options).Get(server->LocalhostUrl("/file"));
    EXPECT_TRUE(r.ok()) << r.message;
}

TEST_F(HttpsTest, AKeptConnectionCarriesTheNextRequestsOfTheSameTrustOnly) {
    Server::Options o;
    o.tls = ca->IssueServerCertificate("keeping");
    o.keepAlive = true;
    Server keeping([this](const Server::Request& r) { return Route(r); }, o);
    const std::filesystem::path file = dir.Path() / "put.bin";
    std::ofstream(file, std::ios::binary) << payload;
    EXPECT_EQ(HttpClient(options).Get(keeping.Url("/file")).body, payload);
    EXPECT_EQ(HttpClient(options).Post(keeping.Url("/missing"), "a=1", "text/plain").status, 404);
    const auto put = HttpClient(options).PutFile(keeping.Url("/put"), file, {"X-Extra: x"});
    EXPECT_EQ(put.body, "x:" + std::to_string(payload.size()) + ":" + Sha256(payload));
    EXPECT_EQ(keeping.RequestCount(), 3);
    EXPECT_EQ(keeping.ConnectionCount(), 1);
    // A request that trusts another authority does not ride the connection the first one verified.
    TestCertificateAuthority other(dir.Path(), "other");
    HttpOptions distrusting = options;
    distrusting.caFile = other.CertificateFile();
    EXPECT_EQ(HttpClient(distrusting).Get(keeping.Url("/file")).error, leafscan::net::HttpError::Tls);
    EXPECT_EQ(keeping.RequestCount(), 3);
    // A server that closes after each answer gets a connection a request.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(HttpClient(options).Get(server->Url("/file")).ok());
    EXPECT_EQ(server->ConnectionCount(), 2);
}

TEST_F(HttpsTest, RefusesACertificateOfAnotherAuthorityAWrongNameAndTheSystemStore) {
    TestCertificateAuthority other(dir.Path(), "other");
    HttpOptions foreign = options;
    foreign.caFile = other.CertificateFile();
    auto r = HttpClient(foreign).Get(server->Url("/file"));
    EXPECT_EQ(r.error, HttpError::Tls) << r.message;
    // A server whose certificate names another host.
    Server::Options o;
    o.tls = ca->IssueServerCertificate("wrong-name", {"service.example.com"});
    Server wrong([](const Server::Request&) { return Server::Reply{}; }, o);
    r = HttpClient(options).Get(wrong.Url("/"));
    EXPECT_EQ(r.error, HttpError::Tls) << r.message;
    // Without the authority the system store does not know it.
    HttpOptions system = options;
    system.caFile.clear();
    r = HttpClient(system).Get(server->Url("/file"));
    EXPECT_EQ(r.error, HttpError::Tls) << r.message;
    EXPECT_EQ(wrong.RequestCount(), 0);
}

TEST_F(HttpsTest, ARedirectToPlainHttpIsRefused) {
    auto r = HttpClient(options).Get(server->Url("/to-plain"));
    EXPECT_EQ(r.error, HttpError::SchemeRefused) << r.message;
    EXPECT_EQ(r.status, 302);
}

TEST_F(HttpsTest, ProgressReportsEveryChunkWithTheAnnouncedLengthAndCanStop) {
    struct Case {
        const char* path;
        long long announced;
    };
    for (const Case c :
         {Case{"/file", static_cast<long long>(payload.size())}, Case{"/file-unannounced", -1}}) {
        std::vector<std::pair<std::uint64_t, std::int64_t>> calls;
        HttpOptions o = options;
        o.progress = [&calls](std::uint64_t received, std::int64_t announced) {
            calls.emplace_back(received, announced);
            return true;
        };
        auto r = HttpClient(o).Get(server->Url(c.path));
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_FALSE(calls.empty()) << c.path;
        for (std::size_t i = 1; i < calls.size(); ++i)
            EXPECT_GT(calls[i].first, calls[i - 1].first);
        EXPECT_EQ(calls.back().first, payload.size()) << c.path;
        EXPECT_EQ(calls.back().second, c.announced) << c.path;
    }
    HttpOptions o = options;
    o.progress = [](std::uint64_t received, std::int64_t) { return received < 1000; };
    auto r = HttpClient(o).DownloadToFile(server->Url("/file"), dir.Path() / "stopped.bin");
    EXPECT_EQ(r.error, HttpError::Stopped);
    EXPECT_FALSE(fs::exists(dir.Path() / "stopped.bin"));
}

TEST_F(HttpsTest, DownloadsKeepOnlyAWholeCheckedFileOfA200Answer) {
    const fs::path target = dir.Path() / "package.zip";
    struct Case {
        const char* path;
        DownloadCheck check;
        HttpError error;
    };
    const std::string digest = Sha256(payload);
    const auto size = static_cast<std::int64_t>(payload.size());
    const Case cases[] = {
        {"/file", {size, digest}, HttpError::None},
        {"/file-unannounced", {size, digest}, HttpError::None},
        {"/file", {size + 1, digest}, HttpError::Mismatch},
        {"/file", {size, Sha256("other")}, HttpError::Mismatch},
        {"/file", {size, "not-a-digest"}, HttpError::Mismatch},
        {"/file-short", {}, HttpError::Other}, // the connection closed before the announced end
        {"/no-content", {}, HttpError::HttpStatus},
        {"/error-page", {}, HttpError::HttpStatus},
        {"/missing", {}, HttpError::HttpStatus},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove(target, ec);
        for (bool keepErrorBodies : {false, true}) {
            HttpOptions o = options;
            o.failOnErrorStatus = !keepErrorBodies;
            auto r = HttpClient(o).DownloadToFile(server->Url(c.path), target, {}, c.check);
            EXPECT_EQ(r.error, c.error) << c.path << ": " << r.message;
            if (c.error == HttpError::None) {
                EXPECT_EQ(ReadAll(target), payload);
                EXPECT_EQ(r.sha256, digest);
                fs::remove(target, ec);
            } else {
                EXPECT_FALSE(fs::exists(target)) << c.path;
            }
            // Only the target's folder was written to, and no temporary file stays.
            std::size_t files = 0;
            for (const auto& e : fs::directory_iterator(dir.Path()))
                files += e.path().extension() == ".zip" || e.path().filename().string().front() == '.';
            EXPECT_EQ(files, 0u) << c.path;
        }
    }
}

TEST_F(HttpsTest, ErrorStatusesKeepTheirBodyWhenAsked) {
    HttpOptions o = options;
    o.failOnErrorStatus = false;
    for (const auto& [path, status, body] :
         {std::tuple{"/missing", 404L, "not here"}, {"/error-page", 500L, "broken"}}) {
        auto r = HttpClient(o).Get(server->Url(path));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, body);
    }
}

TEST_F(HttpsTest, PutStreamsTheFileWithItsHeaders) {
    const fs::path file = dir.Path() / "archive.zip";
    const std::string content = Payload(2'500'000); // large enough for libcurl to ask for leave first
    std::ofstream(file, std::ios::binary) << content;
    auto r = HttpClient(options).PutFile(server->Url("/bucket/key"), file, {"X-Extra: yes"});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "yes:" + std::to_string(content.size()) + ":" + Sha256(content));
    EXPECT_EQ(FileSha256(file), Sha256(content));
    r = HttpClient(options).PutFile(server->Url("/bucket/key"), dir.Path() / "none", {});
    EXPECT_EQ(r.error, HttpError::File);
    r = HttpClient(options).PutFile(server->Url("/bucket/key"), dir.Path(), {});
    EXPECT_EQ(r.error, HttpError::File);
}

TEST_F(HttpsTest, TheLowSpeedRuleEndsASilentPeer) {
    HttpOptions o = options;
    o.totalTimeout = std::chrono::milliseconds(0);
    o.lowSpeedBytesPerSecond = 50;
    o.lowSpeedTime = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    auto r = HttpClient(o).Get(server->Url("/silent"));
    EXPECT_EQ(r.error, HttpError::Timeout) << r.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
}

TEST_F(HttpsTest, ConnectionsAreServedAtTheSameTime) {
    // A slow answer does not hold up a second client.
    std::atomic<bool> slowDone{false};
    std::jthread slow([&](std::stop_token stop) {
        HttpClient(options).Get(server->Url("/slow"), stop);
        slowDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto r = HttpClient(options).Get(server->Url("/file"));
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(slowDone.load());
}

} // namespace
