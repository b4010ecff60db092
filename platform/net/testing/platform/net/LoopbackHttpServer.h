// A small HTTP/1.1 server on 127.0.0.1 for tests of network clients, plain or over TLS: a thread per
// connection (a bounded number at a time), each connection answered once by the test's handler and
// then closed, or kept for the client's next request when the server keeps connections. Nothing
// leaves the loopback interface.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace leafscan::net::testing {

// The certificate chain and key a TLS server presents (PEM files).
struct TlsIdentity {
    std::filesystem::path certificateFile;
    std::filesystem::path keyFile;
};

class LoopbackHttpServer {
public:
    struct Request {
        bool tls = false;
        std::string method;
        std::string target; // path and query as sent
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // The first header of that name (any case), or empty.
        std::string Header(const std::string& name) const;
    };
    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Streamed as the body in place of `body` when set.
        std::filesystem::path bodyFile;
        // Without a length the body ends when the connection closes.
        bool sendLength = true;
        // The length announced instead of the true one (a server that lies), when not negative.
        long long announcedLength = -1;
        // Holds the answer back after the request was read (a server that takes its time).
        std::chrono::milliseconds stallBeforeHeaders{0};
        // Holds the connection after the headers, before the body (a stalled server).
        std::chrono::milliseconds stallBeforeBody{0};
        // Sends the body no faster than this (0: as fast as the connection takes it).
        std::size_t bytesPerSecond = 0;
    };
    using Handler = std::function<Reply(const Request&)>;

    struct Options {
        std::optional<TlsIdentity> tls;
        int port = 0; // 0: any free port
        int maxConnections = 16;
        // A request body larger than this is answered 413 without calling the handler.
        std::size_t maxRequestBody = std::size_t(256) << 20;
        // An HTTP/1.1 client's connection carries its next request too (as a web server's does), unless
        // it asked to close; off, every connection takes one request.
        bool keepAlive = false;
    };

    explicit LoopbackHttpServer(Handler handler);
    LoopbackHttpServer(Handler handler, Options options);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return port_; }
    bool Tls() const { return options_.tls.has_value(); }
    // "http://127.0.0.1:<port>" (https for a TLS server) followed by the path.
    std::string Url(const std::string& path) const;
    // The same with the host name "localhost".
    std::string LocalhostUrl(const std::string& path) const;
    int RequestCount() const { return requests_.load(); }
    int ConnectionCount() const { return connections_.load(); }

    struct TlsContext;

private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void Serve(std::stop_token stop);
    void Answer(int fd, std::stop_token stop);
    // One request of the connection (the file's own connection type) and its answer; true when the
    // connection carries another. `in` holds what was read beyond the request.
    bool AnswerOne(void* connection, std::string& in, std::stop_token stop);
    void ReapWorkers(bool all);

    Handler handler_;
    Options options_;
    std::unique_ptr<TlsContext> tls_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<int> connections_{0};
    std::list<Worker> workers_; // the serving thread's only
    std::jthread thread_;
};

} // namespace leafscan::net::testing
