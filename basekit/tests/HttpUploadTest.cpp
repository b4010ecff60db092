// The upload worker against a loopback HTTP server: the form as sent, statuses, redirects, a missing
// file, a proxy, and cancelling a transfer that the server never lets finish.
#include "TestFolder.h"
#include "basekit/Basekit.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using basekit::test::TestFolder;
using basekit::test::ToU16;
using basekit::test::WriteFile;

namespace {

// Runs uploads through the BSK_Http functions against servers that live in the test process on
// 127.0.0.1. A test starts a server on its own thread, creates a task with a callback and an
// Outcome as its user pointer, waits for the report and deletes the task. It then compares two
// records: what the callback left in the Outcome, and what the server counted or stored. Both
// records are filled on other threads, so both sit behind a mutex. The Outcome must stay alive
// until the task is deleted, because the callback writes to it through a raw pointer.
constexpr auto kBound = 20s;

// Owns one file descriptor and closes it on destruction; -1 stands for none. A move leaves -1
// behind, so a descriptor is closed once.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    // Swapping hands the old descriptor to the source. In `listener_ = Socket(...)` the source is
    // a temporary, which closes whatever the target held before.
    Socket& operator=(Socket&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// One HTTP/1.1 exchange per connection: reads the whole request, then answers as told.
class LoopbackServer {
public:
    // The same answer goes to every connection of one server. Tests fill it by position, so the
    // order of the fields matters.
    struct Answer {
        int status = 200;
        std::vector<std::string> chunks; // sent chunked, one write per chunk, apart in time
        // Inserted as is before the server's own headers, so each header line given here has to
        // end with CRLF.
        std::string headers;
        bool silent = false; // accept, never read, never answer
    };

    // Once the constructor returns, the port is known and the socket is listening. A client may
    // therefore connect at once, even before the thread has reached its first accept.
    explicit LoopbackServer(Answer answer) : answer_(std::move(answer)) {
        listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port in addr is still 0, so bind lets the system choose a free one, and getsockname
        // writes the chosen port back into addr. Parallel test runs thus do not compete for a
        // fixed port.
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_.get(), 8) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(addr.sin_port);
        // Started last, because Serve uses the listener and the other members from its first step.
        thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }

    int port() const { return port_; }
    std::u16string Url(const std::string& path) const {
        return ToU16("http://127.0.0.1:" + std::to_string(port_) + path);
    }
    // Counts accepted connections, including those whose request was never read, so a 0 shows that
    // no client got as far as being accepted.
    int connections() {
        std::lock_guard g(mutex_);
        return connections_;
    }
    std::vector<std::string> requests() {
        std::lock_guard g(mutex_);
        return requests_;
    }
    // Returns true as soon as one connection has been accepted, or false when kBound runs out. A
    // passing test does not wait for the full bound.
    bool WaitConnected() {
        std::unique_lock g(mutex_);
        return changed_.wait_for(g, kBound, [&] { return connections_ > 0; });
    }

private:
    // Waits in slices of 20 ms so that a stop request is noticed soon, even when no data ever
    // comes. False means stopped or failed, and the callers then leave their loops.
    static bool Readable(int fd, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, 20);
            if (r > 0)
                return true;
            if (r < 0)
                return false;
        }
        return false;
    }

    // send may take part of the data, so the loop goes on from what was accepted. It gives up
    // quietly on an error, since a client may hang up before the answer is complete.
    static void SendAll(int fd, const std::string& data) {
        for (std::size_t sent = 0; sent < data.size();) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the whole test process.
            ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // Reads until the header block and the announced body are complete. It returns what it has if
    // the client closes, recv fails or a stop is requested.
    static std::string ReadRequest(int fd, const std::stop_token& stop) {
        std::string data;
        // The largest possible value keeps the loop reading until the end of the headers is found
        // and the real total can be computed.
        std::size_t need = std::string::npos;
        char buffer[65536];
        while (data.size() < need && Readable(fd, stop)) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            data.append(buffer, static_cast<std::size_t>(n));
            std::size_t end = data.find("\r\n\r\n");
            if (need == std::string::npos && end != std::string::npos) {
                std::size_t at = data.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". The search covers the body too, so a
                // match counts only before the end of the headers; no match gives npos, which is
                // never below end, and so a length of 0.
                std::size_t length = at < end ? std::stoul(data.substr(at + 16)) : 0;
                // With the blank line's CRLF pair found at offset 200 and a length of 3000, the
                // request is whole at 200 + 4 + 3000 = 3204 bytes.
                need = end + 4 + length;
            }
        }
        return data;
    }

    // Handles one connection after another on the server's thread. The client socket closes at the
    // end of each round, which matches the "Connection: close" in the answer.
    void Serve(std::stop_token stop) {
        // Keeps silent connections open until the server stops. If they were closed here, the
        // client would see a broken connection instead of a server that does nothing.
        std::vector<Socket> held;
        while (Readable(listener_.get(), stop)) {
            Socket client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() < 0)
                continue;
            {
                std::lock_guard g(mutex_);
                ++connections_;
            }
            // Sent after the lock is released, so that a thread woken in WaitConnected can take
            // the mutex at once.
            changed_.notify_all();
            if (answer_.silent) {
                held.push_back(std::move(client));
                continue;
            }
            std::string request = ReadRequest(client.get(), stop);
            {
                std::lock_guard g(mutex_);
                // Stored before the answer is sent, so a test that has seen the upload end with
                // this answer will find the request in requests().
                requests_.push_back(request);
            }
            std::string head = "HTTP/1.1 " + std::to_string(answer_.status) + " Status\r\n" +
                               answer_.headers + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            SendAll(client.get(), head);
            for (const std::string& chunk : answer_.chunks) {
                char size[32];
                // The chunk size is written in hexadecimal: the 11 bytes of {"ok":true} are
                // announced as "b".
                std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
                SendAll(client.get(), size + chunk + "\r\n");
                // The pause makes it likely that the client receives the chunks in separate reads,
                // which a text split between chunks needs to be a real test.
                std::this_thread::sleep_for(30ms);
            }
            // A chunk of size 0 ends the body. With an empty chunk list it is the whole body, so
            // the client sees an empty answer.
            SendAll(client.get(), "0\r\n\r\n");
        }
    }

    Answer answer_;
    Socket listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int connections_ = 0;
    std::vector<std::string> requests_;
    // Declared last and so destroyed first: jthread requests a stop and joins while the mutex, the
    // listener and the records still exist. Keep it below everything Serve uses.
    std::jthread thread_;
};

// A TLS server with a freshly made self-signed certificate, which no trust store knows.
class UntrustedTlsServer {
public:
    // Builds key, certificate and TLS context in memory, then opens the listener in the same way
    // as LoopbackServer. Nothing is written to disk or added to a trust store.
    UntrustedTlsServer() {
        key_.reset(EVP_RSA_gen(2048));
        cert_.reset(X509_new());
        if (!key_ || !cert_)
            throw std::runtime_error("no key or certificate");
        // The version field counts from zero, so 2 means X.509 version 3.
        X509_set_version(cert_.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_.get()), 1);
        // Validity starts a minute ago and lasts an hour from now, so the dates give the client no
        // reason to refuse; the missing trust does.
        X509_gmtime_adj(X509_getm_notBefore(cert_.get()), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert_.get()), 3600);
        X509_set_pubkey(cert_.get(), key_.get());
        X509_NAME* name = X509_get_subject_name(cert_.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name and the certificate is signed with its own key,
        // which makes it self-signed. Names, dates and key must be set before X509_sign, as the
        // signature covers them.
        X509_set_issuer_name(cert_.get(), name);
        X509_sign(cert_.get(), key_.get(), EVP_sha256());
        ctx_.reset(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_use_certificate(ctx_.get(), cert_.get());
        SSL_CTX_use_PrivateKey(ctx_.get(), key_.get());

        listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_.get(), 8) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(addr.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }

    std::u16string Url() const { return ToU16("https://127.0.0.1:" + std::to_string(port_) + "/upload"); }
    // Counts decrypted application bytes, not handshake traffic. It stays 0 if the client breaks
    // off before sending any of its request.
    std::size_t received() {
        std::lock_guard g(mutex_);
        return received_;
    }

private:
    void Serve(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            Socket client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() < 0)
                continue;
            // The accepted socket blocks, so a client that stalls could hold the thread in
            // SSL_accept or SSL_read and delay the join in the destructor. Each receive gives up
            // after 5 seconds.
            timeval limit{5, 0};
            setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            // Declared after client, so the SSL object is freed before the descriptor it uses is
            // closed.
            std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), &SSL_free);
            SSL_set_fd(ssl.get(), client.get());
            // A client that rejects the certificate normally makes the handshake fail here, and
            // then nothing is read or counted.
            if (SSL_accept(ssl.get()) == 1) {
                char buffer[4096];
                int n = SSL_read(ssl.get(), buffer, sizeof buffer);
                std::lock_guard g(mutex_);
                received_ += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            // OpenSSL keeps errors in a queue per thread. Emptying it stops a failed handshake
            // from affecting how the next connection's results are read.
            ERR_clear_error();
        }
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert_{nullptr, &X509_free};
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, &SSL_CTX_free};
    Socket listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::size_t received_ = 0;
    std::jthread thread_;
};

// The record that a callback fills and the test reads. While the task may still report, read it
// through Wait and Calls; the tests read the plain fields after the report has come.
struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    int calls = 0;
    // -1 marks that no report has come, which keeps it apart from the 0 given for success.
    int status = -1;
    // Stays without a value when the callback got a null text, so a missing text and an empty one
    // can be told apart.
    std::optional<std::u16string> text;
    BSK_HANDLE task = nullptr;

    bool Wait() {
        std::unique_lock g(mutex);
        return done.wait_for(g, kBound, [&] { return calls > 0; });
    }
    int Calls() {
        std::lock_guard g(mutex);
        return calls;
    }
};

// Copies the text into the Outcome, so the test does not depend on how long the pointer stays
// valid after the callback returns.
void Collect(BSK_HANDLE task, int status, const char16_t* text, void* user) {
    auto* o = static_cast<Outcome*>(user);
    {
        std::lock_guard g(o->mutex);
        // Counted rather than flagged, so that a second report would show up as 2.
        ++o->calls;
        o->status = status;
        o->task = task;
        if (text)
            o->text = text;
    }
    o->done.notify_all();
}

class BasekitUpload : public ::testing::Test {
protected:
    void SetUp() override {
        // libcurl takes proxies from these variables. Left set, they could send the loopback
        // requests elsewhere and make results depend on the machine.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        file_ = folder_.path() / "page.bin";
        // 31 and 256 share no factor, so each run of 256 bytes holds every byte value once, zero,
        // CR and LF among them. Code that treated the file as text would cut or change it.
        for (int i = 0; i < 3000; ++i)
            content_.push_back(static_cast<char>(i * 31 % 256));
        WriteFile(file_, content_);
    }
    std::u16string File() const { return ToU16(file_.string()); }

    // Uploads and waits for the one report; the handle is deleted afterwards.
    void Upload(const std::u16string& url, const char16_t* proxy, Outcome& outcome,
                const std::u16string& fileName = u"page.bin") {
        BSK_HANDLE task = BSK_Http_Create(File().c_str(), url.c_str(), proxy, u"file", fileName.c_str(),
                                          &Collect, &outcome);
        ASSERT_NE(task, nullptr);
        EXPECT_TRUE(outcome.Wait());
        // Deleting after the report has to succeed, and the call count is read afterwards, so a
        // late second report would be noticed as well.
        EXPECT_EQ(BSK_Http_Delete(task), 0);
        EXPECT_EQ(outcome.Calls(), 1);
        EXPECT_EQ(outcome.task, task);
    }

    TestFolder folder_;
    std::filesystem::path file_;
    std::string content_;
};

std::string HeaderValue(const std::string& request, const std::string& name) {
    std::size_t end = request.find("\r\n\r\n");
    // The leading CRLF anchors the name to the start of a line, so "Type" does not match inside
    // "Content-Type".
    std::size_t at = request.find("\r\n" + name + ":");
    if (at == std::string::npos || at > end)
        return "<none>";
    // The 3 covers the CRLF and the colon: for "Expect" the value starts 9 characters after the
    // match.
    std::size_t start = at + name.size() + 3;
    std::size_t stop = request.find("\r\n", start);
    std::string value = request.substr(start, stop - start);
    return value.empty() || value[0] != ' ' ? value : value.substr(1);
}

} // namespace

// Rebuilds the expected body byte by byte from the boundary the client chose, so extra parts,
// changed line ends or altered file bytes all fail the comparison.
TEST_F(BasekitUpload, SendsTheFileAsOneFormPartAnd200GivesZero) {
    LoopbackServer server({200, {"{\"ok\":true}"}, "", false});
    Outcome outcome;
    Upload(server.Url("/upload"), nullptr, outcome, u"seite_\u00fc.bin");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.text, u"{\"ok\":true}");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /upload HTTP/1.1");
    // libcurl can add "Expect: 100-continue" to larger posts and then wait for an interim reply,
    // which this server does not send.
    EXPECT_EQ(HeaderValue(request, "Expect"), "<none>");
    EXPECT_EQ(HeaderValue(request, "Accept"), "<none>");
    // The boundary differs between uploads, so it is read from the header instead of being fixed
    // in the test.
    const std::string type = HeaderValue(request, "Content-Type");
    const std::string marker = "multipart/form-data; boundary=";
    ASSERT_EQ(type.rfind(marker, 0), 0u) << type;
    const std::string boundary = type.substr(marker.size());
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_EQ(HeaderValue(request, "Content-Length"), std::to_string(body.size()));
    const std::string expected =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"seite_\xC3\xBC.bin\""
        "\r\nContent-Type: multipart/form-data\r\n\r\n" +
        content_ + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(body, expected);
}

// A status of 200 is reported as 0, and these others arrive unchanged. The 302 has no body and so
// reports a null text.
TEST_F(BasekitUpload, StatusesAsTheyComeAndRedirectsNotFollowed) {
    struct Case {
        int status;
        std::vector<std::string> chunks;
        std::string headers;
        int expected;
        std::optional<std::u16string> text;
    };
    // The accented letter is split between two chunks: the answer must be decoded once whole.
    const Case cases[] = {
        {201, {"cr\xC3", "\xA9\xC3\xA9 ", "id=7"}, "", 201, u"cr\u00e9\u00e9 id=7"},
        {302, {}, "Location: /elsewhere\r\n", 302, std::nullopt},
        {404, {"missing"}, "", 404, u"missing"},
        {500, {"a", "b", "c"}, "", 500, u"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackServer server({c.status, c.chunks, c.headers, false});
        Outcome outcome;
        Upload(server.Url("/upload"), nullptr, outcome);
        EXPECT_EQ(outcome.status, c.expected);
        EXPECT_EQ(outcome.text, c.text);
        auto requests = server.requests();
        // A followed redirect would return to this same server as a second request, since its
        // Location has no host.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].rfind("POST /upload ", 0), 0u);
    }
}

// The task is still created; the missing file comes back through the callback as status 9 with a
// null text.
TEST_F(BasekitUpload, MissingFileSendsNothing) {
    LoopbackServer server({200, {}, "", false});
    Outcome outcome;
    const std::u16string missing = ToU16((folder_.path() / "gone.bin").string());
    BSK_HANDLE task = BSK_Http_Create(missing.c_str(), server.Url("/upload").c_str(), nullptr, u"file",
                                      u"gone.bin", &Collect, &outcome);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(BSK_Http_Delete(task), 0);
    EXPECT_EQ(outcome.status, 9);
    EXPECT_FALSE(outcome.text.has_value());
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(outcome.Calls(), 1);
}

// Status 13 is the library's transfer failure, and here the text carries the reason instead of a
// server's answer.
TEST_F(BasekitUpload, RefusedConnectionGivesTransferFailureWithCurlsText) {
    int port;
    {
        // Lives just long enough to obtain a port number. Its destructor closes the listener, so
        // nothing accepts on that port afterwards.
        LoopbackServer closed({200, {}, "", false});
        port = closed.port();
    }
    Outcome outcome;
    Upload(ToU16("http://127.0.0.1:" + std::to_string(port) + "/upload"), nullptr, outcome);
    EXPECT_EQ(outcome.status, 13);
    ASSERT_TRUE(outcome.text.has_value());
    EXPECT_FALSE(outcome.text->empty());
}

TEST_F(BasekitUpload, ProxyIsUsedWhenGivenAndAnEmptyOneMeansDirect) {
    LoopbackServer proxy({200, {"via proxy"}, "", false});
    Outcome viaProxy;
    const std::u16string proxyUrl = proxy.Url("");
    // The .invalid domain is reserved and does not resolve, so the upload can succeed only if the
    // proxy is given the host name.
    Upload(u"http://upload.invalid/form", proxyUrl.c_str(), viaProxy);
    EXPECT_EQ(viaProxy.status, 0);
    EXPECT_EQ(viaProxy.text, u"via proxy");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A proxy gets the full URL in the request line, where a direct server gets just the path.
    EXPECT_EQ(requests[0].rfind("POST http://upload.invalid/form HTTP/1.1", 0), 0u);

    // An empty proxy text sends directly, even when the environment names a proxy.
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    // Port 1 in the variable set above stands for a proxy that should not answer, so a 201 shows
    // it was bypassed. SetUp of the next test removes the variable.
    LoopbackServer direct({201, {}, "", false});
    Outcome straight;
    Upload(direct.Url("/upload"), u"", straight);
    EXPECT_EQ(straight.status, 201);
    EXPECT_EQ(direct.requests().size(), 1u);
}

TEST_F(BasekitUpload, DeleteDuringASlowUploadCancelsAndReportsOnce) {
    // 8 MiB is meant to be more than the socket buffers take, so the client is stuck in the middle
    // of sending when the delete comes.
    std::string big(8u << 20, 'x');
    WriteFile(file_, big);
    LoopbackServer server({200, {}, "", true});
    Outcome outcome;
    BSK_HANDLE task = BSK_Http_Create(File().c_str(), server.Url("/upload").c_str(), nullptr, u"file",
                                      u"big.bin", &Collect, &outcome);
    ASSERT_NE(task, nullptr);
    // Without this wait the delete could come before the connection, and the test would not cover
    // a transfer in progress.
    ASSERT_TRUE(server.WaitConnected());
    EXPECT_EQ(outcome.Calls(), 0) << "the server never answers, so the upload cannot have ended";
    EXPECT_EQ(BSK_Http_Delete(task), 0);
    // Delete returns only after the report.
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_EQ(outcome.status, 13);
    ASSERT_TRUE(outcome.text.has_value());
    EXPECT_FALSE(outcome.text->empty());
}

// Leaves out one argument at a time while the others stay valid. The proxy is null throughout, as
// it is optional.
TEST_F(BasekitUpload, MissingArgumentsStartNothing) {
    Outcome outcome;
    const std::u16string file = File();
    EXPECT_EQ(BSK_Http_Create(nullptr, u"http://127.0.0.1:1/", nullptr, u"f", u"n", &Collect, &outcome),
              nullptr);
    EXPECT_EQ(BSK_Http_Create(file.c_str(), nullptr, nullptr, u"f", u"n", &Collect, &outcome), nullptr);
    EXPECT_EQ(
        BSK_Http_Create(file.c_str(), u"http://127.0.0.1:1/", nullptr, nullptr, u"n", &Collect, &outcome),
        nullptr);
    EXPECT_EQ(
        BSK_Http_Create(file.c_str(), u"http://127.0.0.1:1/", nullptr, u"f", nullptr, &Collect, &outcome),
        nullptr);
    EXPECT_EQ(BSK_Http_Create(file.c_str(), u"http://127.0.0.1:1/", nullptr, u"f", u"n", nullptr, &outcome),
              nullptr);
    EXPECT_EQ(BSK_Http_Delete(nullptr), 1);
    // A refused create gives its result through the null handle alone; the callback is not run as
    // well.
    EXPECT_EQ(outcome.Calls(), 0);
}

TEST_F(BasekitUpload, UntrustedServerCertificateIsRefused) {
    UntrustedTlsServer server;
    Outcome outcome;
    Upload(server.Url(), nullptr, outcome);
    EXPECT_EQ(outcome.status, 13);
    ASSERT_TRUE(outcome.text.has_value());
    // Status 13 also covers a refused connection, so the text is searched to show that the
    // certificate was the cause.
    EXPECT_NE(outcome.text->find(u"certificate"), std::u16string::npos)
        << std::string(outcome.text->begin(), outcome.text->end());
    EXPECT_EQ(server.received(), 0u) << "nothing of the form may reach an unverified peer";
}

namespace {

// A callback that wrongly deletes its own task; the library must refuse instead of waiting on itself.
void DeleteSelf(BSK_HANDLE task, int /*status*/, const char16_t* text, void* user) {
    // The result of the delete is passed on in place of the transfer's status, so Outcome::status
    // holds what BSK_Http_Delete returned inside the callback.
    Collect(task, BSK_Http_Delete(task), text, user);
}

} // namespace

TEST_F(BasekitUpload, DeletingFromTheOwnCallbackIsRefused) {
    LoopbackServer server({200, {}, "", false});
    Outcome outcome;
    BSK_HANDLE task = BSK_Http_Create(File().c_str(), server.Url("/upload").c_str(), nullptr, u"file",
                                      u"p.bin", &DeleteSelf, &outcome);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(outcome.Wait());
    // 1 is the refusal from inside the callback. The transfer itself got a 200, which would have
    // been reported as 0.
    EXPECT_EQ(outcome.status, 1);
    // The refused attempt must leave the handle usable: the owner's delete from the test thread
    // still succeeds.
    EXPECT_EQ(BSK_Http_Delete(task), 0);
    EXPECT_EQ(outcome.Calls(), 1);
}
