// The network client against a loopback server of the test's own, and the web-link filter.
#include "platform/net/HttpClient.h"
#include "platform/net/LoopbackHttpServer.h"
#include "platform/net/WebUrl.h"
#include "platform/sys/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using leafscan::net::HttpClient;
using leafscan::net::HttpError;
using leafscan::net::HttpOptions;
using leafscan::net::IsCleanWebUrl;
using Server = leafscan::net::testing::LoopbackHttpServer;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path());
    return out;
}

Server::Reply Route(const Server::Request& req) {
    Server::Reply r;
    if (req.target == "/hello") {
        r.headers = {{"Content-Type", "text/plain"}};
        r.body = "hello";
    } else if (req.target == "/echo") {
        r.body = req.method + ":" + req.body;
    } else if (req.target == "/big") {
        r.body = std::string(4096, 'x');
    } else if (req.target == "/big-unannounced") {
        r.body = std::string(4096, 'x');
        r.sendLength = false;
    } else if (req.target == "/slow") {
        r.body = "late";
        r.stallBeforeBody = std::chrono::milliseconds(3000);
    } else if (req.target.rfind("/loop", 0) == 0) {
        r.status = 302;
        r.headers = {{"Location", req.target + "x"}};
    } else if (req.target == "/to-file") {
        r.status = 302;
        r.headers = {{"Location", "file:///etc/passwd"}};
    } else if (req.target == "/missing") {
        r.status = 404;
        r.body = "no";
    } else {
        r.status = 500;
    }
    return r;
}

} // namespace

TEST(WebUrlTest, OnlyCleanHttpAndHttpsLinksPass) {
    struct Case {
        const char* url;
        bool any;   // http or https allowed
        bool https; // https only
    };
    const Case cases[] = {
        {"https://example.com/news?id=17#top", true, true},
        {"http://example.com", true, false},
        {"HTTPS://Example.COM:8443/a/b%20c", true, true},
        {"https://192.0.2.7/x", true, true},
        {"https://[2001:db8::1]:443/", true, true},
        {"https://example.com/a-b_c.~!$&'()*+,;=:@/", true, true},
        {"", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"JavaScript://example.com/%0aalert(1)", false, false},
        {"data:text/html,<b>x</b>", false, false},
        {"leafscan-update://install", false, false},
        {"ftp://example.com/file", false, false},
        {"mailto:someone@example.com", false, false},
        {"/etc/passwd", false, false},
        {"example.com", false, false},
        {"https:example.com", false, false},
        {"https:///path", false, false},
        {"https://user:secret@example.com/", false, false},
        {"https://example.com@evil.example/", false, false},
        {"https://exa mple.com/", false, false},
        {"https://example.com/a b", false, false},
        {" https://example.com/", false, false},
        {"https://example.com/\n--evil", false, false},
        {"https://example.com/\t", false, false},
        {"https://example.com/\x7f", false, false},
        {"https://example.com/\xc3\xa9", false, false},
        {"https://example.com\\@evil/", false, false},
        {"https://example.com/<script>", false, false},
        {"https://example.com/%zz", false, false},
        {"https://example.com/%4", false, false},
        {"https://example.com:0/", false, false},
        {"https://example.com:65536/", false, false},
        {"https://example.com:/", false, false},
        {"https://example.com:80a/", false, false},
        {"https://-example.com/", false, false},
        {"https://exa..mple.com/", false, false},
        {"https://[::1/", false, false},
        {"https://[example]/", false, false},
        {"-https://example.com/", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCleanWebUrl(c.url), c.any) << c.url;
        EXPECT_EQ(IsCleanWebUrl(c.url, true), c.https) << c.url;
    }
}

TEST(HttpClientTest, GetAndPostReadTheAnswer) {
    Server server(Route);
    HttpClient client;
    auto r = client.Get(server.Url("/hello"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.contentType, "text/plain");
    r = client.Post(server.Url("/echo"), "a=1&b=2", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.body, "POST:a=1&b=2");
}

TEST(HttpClientTest, LimitsGiveTheirOwnErrors) {
    Server server(Route);
    HttpOptions o;
    o.maxBodyBytes = 1024;
    o.maxRedirects = 3;
    o.totalTimeout = std::chrono::milliseconds(400);
    HttpClient client(o);
    struct Case {
        const char* path;
        HttpError error;
        long status;
    };
    const Case cases[] = {
        {"/big", HttpError::TooLarge, 200},
        {"/big-unannounced", HttpError::TooLarge, 200},
        {"/loop", HttpError::TooManyRedirects, 302},
        {"/to-file", HttpError::SchemeRefused, 302},
        {"/missing", HttpError::HttpStatus, 404},
        {"/slow", HttpError::Timeout, 200}, // last: the server stays stalled until it ends
    };
    for (const Case& c : cases) {
        auto r = client.Get(server.Url(c.path));
        EXPECT_EQ(r.error, c.error) << c.path << ": " << r.message;
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_TRUE(r.body.empty()) << c.path;
        EXPECT_FALSE(r.message.empty()) << c.path;
    }
}

TEST(HttpClientTest, RefusesBadUrlsAndPlainHttpWhenHttpsIsRequiredWithoutConnecting) {
    Server server(Route);
    HttpOptions o;
    o.httpsOnly = true;
    EXPECT_EQ(HttpClient(o).Get(server.Url("/hello")).error, HttpError::SchemeRefused);
    EXPECT_EQ(HttpClient().Get("file:///etc/passwd").error, HttpError::BadUrl);
    EXPECT_EQ(HttpClient().Get("http://user:pw@127.0.0.1:" + std::to_string(server.Port()) + "/hello").error,
              HttpError::BadUrl);
    EXPECT_EQ(server.RequestCount(), 0);
}

TEST(HttpClientTest, NoServerIsAConnectionError) {
    int port = 0;
    {
        Server gone(Route);
        port = gone.Port();
    }
    auto r = HttpClient().Get("http://127.0.0.1:" + std::to_string(port) + "/hello");
    EXPECT_EQ(r.error, HttpError::Connect) << r.message;
}

TEST(HttpClientTest, AStopTokenEndsAStalledRequest) {
    Server server(Route);
    std::stop_source stop;
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop.request_stop();
    });
    auto r = HttpClient().Get(server.Url("/slow"), stop.get_token());
    EXPECT_EQ(r.error, HttpError::Stopped) << r.message;
}

TEST(HttpClientTest, DownloadsAreWholeOrLeaveNothing) {
    leafscan::testing::TempDir dir;
    Server server(Route);
    HttpOptions o;
    o.maxBodyBytes = 1024;
    HttpClient client(o);
    const fs::path target = dir.Path() / "answer.txt";
    auto r = client.DownloadToFile(server.Url("/hello"), target);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(ReadAll(target), "hello");
    EXPECT_EQ(FilesIn(dir.Path()).size(), 1u);
    // A refused answer keeps the earlier file and leaves no partial one.
    r = client.DownloadToFile(server.Url("/big-unannounced"), target);
    EXPECT_EQ(r.error, HttpError::TooLarge);
    EXPECT_EQ(ReadAll(target), "hello");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<fs::path>{target});
    r = client.DownloadToFile(server.Url("/hello"), dir.Path() / "no-such-folder" / "x");
    EXPECT_EQ(r.error, HttpError::File);
}

TEST(HttpClientTest, APeerThatSpeaksNoTlsIsATlsError) {
    // A listener that answers any connection with plain text, as a wrong or hostile port would.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::jthread peer([fd](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            const char text[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            ::send(c, text, sizeof text - 1, MSG_NOSIGNAL);
            ::shutdown(c, SHUT_WR);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::close(c);
        }
    });
    HttpOptions o;
    o.totalTimeout = std::chrono::seconds(5);
    auto r = HttpClient(o).Get("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
    EXPECT_EQ(r.error, HttpError::Tls) << r.message;
    EXPECT_TRUE(r.body.empty());
    peer.request_stop();
    peer.join();
    ::close(fd);
}

// A server that trickles its answer: the low-speed rule holds for every transfer, also one whose caller
// set none and no total timeout; a transfer faster than the rule still ends by the deadline its size
// gives it.
TEST(HttpClientTest, TricklingServersAreGivenUp) {
    Server server([](const Server::Request& req) {
        Server::Reply r;
        if (req.target == "/trickle") {
            r.body = std::string(4000, 't');
            r.bytesPerSecond = 2;
        } else {
            r.body = std::string(60 * 1024, 's');
            r.bytesPerSecond = 30 * 1024; // above the low-speed floor, two seconds in all
        }
        return r;
    });
    const auto timed = [](const HttpOptions& o, const std::string& url, HttpError& error) {
        const auto start = std::chrono::steady_clock::now();
        error = HttpClient(o).Get(url).error;
        return std::chrono::steady_clock::now() - start;
    };
    HttpOptions o;
    o.totalTimeout = std::chrono::milliseconds(0);
    o.lowSpeedTime = std::chrono::seconds(2); // rate left at 0: the floor applies
    HttpError error = HttpError::None;
    EXPECT_LT(timed(o, server.Url("/trickle"), error), std::chrono::seconds(8));
    EXPECT_EQ(error, HttpError::Timeout);
    // 60 KB announced, half a second of base and 100 KB a second: a deadline of 1.1 seconds.
    HttpOptions sized;
    sized.totalTimeout = std::chrono::milliseconds(0);
    sized.maxBodyBytes = 1 << 20;
    sized.deadlineBase = std::chrono::milliseconds(500);
    sized.slowestAverageBytesPerSecond = 100 * 1024;
    const auto took = timed(sized, server.Url("/steady"), error);
    EXPECT_EQ(error, HttpError::Timeout);
    EXPECT_GT(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(1900));
    // With room in the deadline the same answer arrives whole.
    sized.slowestAverageBytesPerSecond = 10 * 1024;
    EXPECT_EQ(HttpClient(sized).Get(server.Url("/steady")).error, HttpError::None);
}
