// A tiny HTTP/1.1 server on 127.0.0.1 for tests of network clients: one connection at a time, each
// answered by the test's handler and then closed. Nothing leaves the loopback interface.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace leafscan::net::testing {

class LoopbackHttpServer {
public:
    struct Request {
        std::string method;
        std::string target; // path and query as sent
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Without a length the body ends when the connection closes.
        bool sendLength = true;
        // The length announced instead of the true one (a server that lies), when not negative.
        long long announcedLength = -1;
        // Holds the connection after the headers, before the body (a stalled server).
        std::chrono::milliseconds stallBeforeBody{0};
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path) const;
    int RequestCount() const { return requests_.load(); }

private:
    void Serve(std::stop_token stop);
    void Answer(int fd, std::stop_token stop);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::jthread thread_;
};

} // namespace leafscan::net::testing
