// The loopback test server: accept, read one request, answer, close.
#include "platform/net/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace leafscan::net::testing {

namespace {

constexpr int kPollMs = 20;
constexpr auto kReadLimit = std::chrono::seconds(5);

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool SendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("loopback server could not listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
    ::close(listenFd_);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Answer(fd, stop);
        ::close(fd);
    }
}

void LoopbackHttpServer::Answer(int fd, std::stop_token stop) {
    std::string in;
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    std::size_t headerEnd = std::string::npos;
    std::size_t wanted = 0;
    Request req;
    // Headers, then as much body as Content-Length says.
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
        if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + wanted)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        in.append(buf, static_cast<std::size_t>(n));
        if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
            std::size_t lineEnd = in.find("\r\n");
            std::string first = in.substr(0, lineEnd);
            std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
            if (s1 == std::string::npos || s2 <= s1)
                return;
            req.method = first.substr(0, s1);
            req.target = first.substr(s1 + 1, s2 - s1 - 1);
            std::size_t pos = lineEnd + 2;
            while (pos < headerEnd) {
                std::size_t e = in.find("\r\n", pos);
                std::string line = in.substr(pos, e - pos);
                pos = e + 2;
                std::size_t colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                std::string name = line.substr(0, colon);
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.erase(0, 1);
                if (Lower(name) == "content-length")
                    wanted = static_cast<std::size_t>(std::stoul(value));
                req.headers.emplace_back(name, value);
            }
        }
    }
    if (headerEnd == std::string::npos)
        return;
    req.body = in.substr(headerEnd + 4, wanted);
    ++requests_;
    Reply reply = handler_(req);
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (reply.announcedLength >= 0)
        head += "Content-Length: " + std::to_string(reply.announcedLength) + "\r\n";
    else if (reply.sendLength)
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!SendAll(fd, head))
        return;
    const auto stallEnd = std::chrono::steady_clock::now() + reply.stallBeforeBody;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < stallEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    SendAll(fd, reply.body);
}

} // namespace leafscan::net::testing
