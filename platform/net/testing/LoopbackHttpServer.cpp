// The loopback test server: accept, hand the connection to a thread of its own, read one request,
// answer, close. TLS runs over the same non-blocking socket through OpenSSL.
#include "platform/net/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace leafscan::net::testing {

namespace {

// The longest single wait in the loops below, and so roughly how late they notice a stop request.
constexpr int kPollMs = 20;
// Bounds the handshake, the arrival of a request's headers, and each separate read of body bytes.
constexpr auto kReadLimit = std::chrono::seconds(5);
using Clock = std::chrono::steady_clock;

// The cast to unsigned char is needed because tolower is undefined for negative char values other
// than EOF.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* Reason(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

struct SslDeleter {
    void operator()(SSL* s) const { SSL_free(s); }
};

// One accepted connection, plain or TLS, on a non-blocking socket: every wait is a short poll, so a
// stop request ends it at once.
class Connection {
public:
    // Borrows the descriptor: the worker thread that accepted it closes it after Answer returns. A
    // null context means plain HTTP.
    Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (ctx != nullptr) {
            ssl_.reset(SSL_new(ctx));
            if (ssl_)
                SSL_set_fd(ssl_.get(), fd_);
        }
    }
    // Runs before the worker closes the socket, so close_notify can still go out. Without a
    // finished handshake there is no session to shut down.
    ~Connection() {
        if (ssl_ && handshaken_)
            SSL_shutdown(ssl_.get()); // close_notify: a body without a length ends cleanly
    }

    bool Handshake(Clock::time_point deadline, const std::stop_token& stop) {
        if (!ssl_)
            return true;
        // SSL_accept is called again on the same object after each wait and carries on where the
        // handshake stood.
        while (!stop.stop_requested() && Clock::now() < deadline) {
            const int r = SSL_accept(ssl_.get());
            if (r == 1) {
                handshaken_ = true;
                return true;
            }
            const int e = SSL_get_error(ssl_.get(), r);
            if (e == SSL_ERROR_WANT_READ)
                Wait(POLLIN);
            else if (e == SSL_ERROR_WANT_WRITE)
                Wait(POLLOUT);
            else
                return false; // the client refused the certificate, or spoke no TLS
        }
        return false;
    }

    // Bytes read (> 0), 0 at the end of the stream, -1 on an error or when time or stop ran out.
    long Read(char* buffer, std::size_t size, Clock::time_point deadline, const std::stop_token& stop) {
        while (!stop.stop_requested() && Clock::now() < deadline) {
            if (ssl_) {
                const int r = SSL_read(ssl_.get(), buffer, static_cast<int>(size));
                if (r > 0)
                    return r;
                const int e = SSL_get_error(ssl_.get(), r);
                // A TLS read can need the socket to be writable, and a write can need it readable,
                // so both directions are handled in both methods.
                if (e == SSL_ERROR_WANT_READ)
                    Wait(POLLIN);
                else if (e == SSL_ERROR_WANT_WRITE)
                    Wait(POLLOUT);
                else
                    return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
            } else {
                const ssize_t r = ::recv(fd_, buffer, size, 0);
                if (r >= 0)
                    return static_cast<long>(r);
                // An interrupted call takes the same path as an empty socket: a short poll, then
                // another try after the stop and deadline checks.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    Wait(POLLIN);
                else
                    return -1;
            }
        }
        return -1;
    }

    // Has no deadline: a slow client can hold it until a stop request or a socket error. Partial
    // writes advance done, so if 4 of 10 bytes go out, the next call starts at byte 4 with 6 left.
    bool Write(const char* data, std::size_t size, const std::stop_token& stop) {
        std::size_t done = 0;
        while (done < size) {
            if (stop.stop_requested())
                return false;
            if (ssl_) {
                const int r = SSL_write(ssl_.get(), data + done, static_cast<int>(size - done));
                if (r > 0) {
                    done += static_cast<std::size_t>(r);
                    continue;
                }
                // After a wait the loop retries with the same bytes and length, as OpenSSL
                // requires for an unfinished write.
                const int e = SSL_get_error(ssl_.get(), r);
                if (e == SSL_ERROR_WANT_WRITE)
                    Wait(POLLOUT);
                else if (e == SSL_ERROR_WANT_READ)
                    Wait(POLLIN);
                else
                    return false;
            } else {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return instead
                // of SIGPIPE.
                const ssize_t r = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
                if (r > 0) {
                    done += static_cast<std::size_t>(r);
                    continue;
                }
                if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    Wait(POLLOUT);
                else
                    return false;
            }
        }
        return true;
    }
    bool Write(const std::string& text, const std::stop_token& stop) {
        return Write(text.data(), text.size(), stop);
    }

private:
    // The poll result is not needed: on readiness, timeout or interruption the caller simply tries
    // its operation again.
    void Wait(short events) {
        pollfd p{fd_, events, 0};
        ::poll(&p, 1, kPollMs);
    }
    int fd_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    // Set only when SSL_accept has succeeded; the destructor reads it to decide on the shutdown.
    bool handshaken_ = false;
};

// A rate of 0 sends without pacing. At 1000 bytes per second the pieces are 100 bytes; at 5 the
// division gives 0, and the minimum of 1 keeps the loop moving.
bool SendBody(Connection& conn, const char* data, std::size_t size, std::size_t bytesPerSecond,
              const std::stop_token& stop) {
    if (bytesPerSecond == 0)
        return conn.Write(data, size, stop);
    // Paced in pieces of a tenth of a second.
    const std::size_t piece = std::max<std::size_t>(1, bytesPerSecond / 10);
    const auto start = Clock::now();
    std::size_t sent = 0;
    while (sent < size) {
        const std::size_t n = std::min(piece, size - sent);
        if (!conn.Write(data + sent, n, stop))
            return false;
        sent += n;
        // Due times count from the start, not from the last piece, so delays do not add up. At
        // 1000 bytes per second, 200 bytes sent means waiting until 200 ms after the start.
        const auto due =
            start + std::chrono::microseconds(static_cast<long long>(sent * 1e6 / bytesPerSecond));
        while (!stop.stop_requested() && Clock::now() < due)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(kPollMs)));
    }
    return true;
}

} // namespace

// Owns the context, so a constructor that throws halfway through the TLS setup still releases it.
struct LoopbackHttpServer::TlsContext {
    SSL_CTX* ctx = nullptr;
    ~TlsContext() { SSL_CTX_free(ctx); }
};

// Compares names without regard to case and returns the first match. An absent header and an empty
// one both give an empty string.
std::string LoopbackHttpServer::Request::Header(const std::string& name) const {
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers)
        if (Lower(key) == wanted)
            return value;
    return {};
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : LoopbackHttpServer(std::move(handler), Options{}) {}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, Options options)
    : handler_(std::move(handler)), options_(std::move(options)) {
    if (options_.tls) {
        tls_ = std::make_unique<TlsContext>();
        tls_->ctx = SSL_CTX_new(TLS_server_method());
        if (tls_->ctx == nullptr || SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate_chain_file(tls_->ctx, options_.tls->certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_->ctx, options_.tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(tls_->ctx) != 1)
            throw std::runtime_error("loopback server: the TLS certificate or key cannot be used");
        // Lets a retried write pass the same bytes from another address, which OpenSSL would
        // otherwise reject.
        SSL_CTX_set_mode(tls_->ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("no socket");
    // Allows a fixed port to be bound again while connections of an earlier server linger in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(options_.port));
    socklen_t len = sizeof addr;
    // getsockname overwrites addr with the bound address. With port 0 the system picks a free
    // port, and this is how its number is learned.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 32) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("loopback server could not listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last because Serve uses the listening socket and the members set above. Clients can
    // already connect once the constructor returns, as the kernel queues them.
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

// The join must come before the close: Serve polls this descriptor until it ends, and it joins its
// workers, which use this object, before returning.
LoopbackHttpServer::~LoopbackHttpServer() {
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
    ::close(listenFd_);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return std::string(Tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackHttpServer::LocalhostUrl(const std::string& path) const {
    return std::string(Tls() ? "https" : "http") + "://localhost:" + std::to_string(port_) + path;
}

// With all false, joins only workers whose done flag is set, so the wait is brief. With all true,
// asks each worker to stop and waits for it. Serve calls this on the same thread that adds to
// workers_.
void LoopbackHttpServer::ReapWorkers(bool all) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (all || it->done->load()) {
            if (all)
                it->thread.request_stop();
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void LoopbackHttpServer::Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
        ReapWorkers(false);
        // A limit of zero or less still counts as one, otherwise no client would be accepted.
        if (static_cast<int>(workers_.size()) >= std::max(1, options_.maxConnections)) {
            // Every slot is busy: the next client waits in the listen queue.
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        // Polling with a timeout keeps the thread out of a blocking accept, where it could not see
        // a stop request.
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counts accepted connections, including those whose handshake later fails; requests_
        // counts requests that were read in full.
        ++connections_;
        // The flag is shared because the worker object moves into the container while its thread
        // may already be running.
        auto done = std::make_shared<std::atomic<bool>>(false);
        Worker worker;
        worker.done = done;
        worker.thread = std::jthread([this, fd, done](std::stop_token workerStop) {
            // OpenSSL writes without MSG_NOSIGNAL: a client that hung up must not end the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            Answer(fd, workerStop);
            ::close(fd);
            // Takes any SIGPIPE left pending by the writes above, with a zero timeout so that it
            // returns at once when there is none.
            const timespec none{0, 0};
            while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
            }
            // Set as the last step, so ReapWorkers has almost nothing left to wait for when it
            // joins.
            done->store(true);
        });
        workers_.push_back(std::move(worker));
    }
    ReapWorkers(true);
}

void LoopbackHttpServer::Answer(int fd, std::stop_token stop) {
    Connection conn(fd, tls_ ? tls_->ctx : nullptr);
    if (!conn.Handshake(Clock::now() + kReadLimit, stop))
        return;
    // Lives as long as the connection, because a read may bring in bytes that belong to the next
    // request.
    std::string in;
    while (!stop.stop_requested() && AnswerOne(&conn, in, stop)) {
    }
}

// Reads one request and writes its reply. True means the connection may carry another; false makes
// Answer return and the socket close. The pointer must be a Connection, since it is cast back
// unchecked.
bool LoopbackHttpServer::AnswerOne(void* connection, std::string& in, std::stop_token stop) {
    Connection& conn = *static_cast<Connection*>(connection);
    // The first request is held to the read limit; a kept connection waits as long for its next one.
    const auto deadline = Clock::now() + kReadLimit;
    std::size_t headerEnd = std::string::npos;
    // Stays 0 without a Content-Length header, so such a request is taken to have no body.
    std::size_t wanted = 0;
    bool continueSent = false;
    bool http11 = false;
    Request req;
    req.tls = tls_ != nullptr;
    std::vector<char> buf(64 * 1024);
    // Headers, then as much body as Content-Length says.
    for (;;) {
        if (headerEnd != std::string::npos) {
            // Decided on the announced length, so an oversized upload is turned away without
            // waiting for its body.
            if (wanted > options_.maxRequestBody) {
                conn.Write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                           stop);
                return false;
            }
            // The 4 is the blank line's "\r\n\r\n". With headerEnd at 100 and a length of 20, the
            // request is complete at 124 bytes.
            if (in.size() >= headerEnd + 4 + wanted)
                break;
            // A client that waits for leave to send its body gets it at once.
            if (!continueSent && Lower(req.Header("Expect")) == "100-continue") {
                continueSent = true;
                if (!conn.Write("HTTP/1.1 100 Continue\r\n\r\n", stop))
                    return false;
            }
        }
        // The body may take long (a large upload); only the headers are held to the read limit.
        const auto until = headerEnd == std::string::npos ? deadline : Clock::now() + kReadLimit;
        const long n = conn.Read(buf.data(), buf.size(), until, stop);
        if (n <= 0)
            return false;
        in.append(buf.data(), static_cast<std::size_t>(n));
        // Searches the whole buffer rather than the new bytes, since the terminator can be split
        // between two reads.
        if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
            std::size_t lineEnd = in.find("\r\n");
            std::string first = in.substr(0, lineEnd);
            // For "GET /a HTTP/1.1" the first space is at 3 and the last at 6, giving the target
            // "/a". A line with fewer than two spaces ends the connection without a reply.
            std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
            if (s1 == std::string::npos || s2 <= s1)
                return false;
            req.method = first.substr(0, s1);
            http11 = first.substr(s2 + 1) == "HTTP/1.1";
            req.target = first.substr(s1 + 1, s2 - s1 - 1);
            std::size_t pos = lineEnd + 2;
            // The last header line ends exactly at headerEnd, so pos then lands beyond it and the
            // loop stops.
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
                if (Lower(name) == "content-length") {
                    char* end = nullptr;
                    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
                    // Rejects a value with no digits and one with anything after them, such as
                    // "12x". Trailing spaces count too, as only leading ones were removed.
                    if (end == value.c_str() || *end != '\0')
                        return false;
                    wanted = static_cast<std::size_t>(v);
                }
                req.headers.emplace_back(name, value);
            }
            // Capped by the limit, so a huge announced length cannot force a huge allocation
            // before the 413 check runs.
            in.reserve(headerEnd + 4 + std::min(wanted, options_.maxRequestBody));
        }
    }
    req.body = in.substr(headerEnd + 4, wanted);
    // Removes just this request; bytes after its body stay in the buffer for the next call.
    in.erase(0, headerEnd + 4 + wanted);
    // A kept connection carries the next request: only when asked for and when the answer's end is
    // known by its length.
    bool keep = options_.keepAlive && http11 && Lower(req.Header("Connection")) != "close";
    ++requests_;
    // Runs on the connection's own thread, so a handler must cope with concurrent calls when
    // several connections are open.
    Reply reply = handler_(req);

    std::ifstream file;
    long long bodySize = static_cast<long long>(reply.body.size());
    if (!reply.bodyFile.empty()) {
        file.open(reply.bodyFile, std::ios::binary);
        std::error_code ec;
        const auto size = std::filesystem::file_size(reply.bodyFile, ec);
        // An unreadable file turns into a 500 with an empty body. Clearing bodyFile also sends the
        // reply down the in-memory path below.
        if (!file || ec) {
            reply.status = 500;
            reply.bodyFile.clear();
            reply.body.clear();
            bodySize = 0;
        } else {
            bodySize = static_cast<long long>(size);
        }
    }
    const auto headersDue = Clock::now() + reply.stallBeforeHeaders;
    while (!stop.stop_requested() && Clock::now() < headersDue)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // A value of zero or more replaces the real size, so a reply can promise more or fewer bytes
    // than it sends. A negative value means the real size is used.
    if (reply.announcedLength >= 0)
        head += "Content-Length: " + std::to_string(reply.announcedLength) + "\r\n";
    else if (reply.sendLength)
        head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    // Without a true length the client finds the end of the body by the close, so the connection
    // cannot be kept. Paced replies close as well.
    keep = keep && reply.sendLength && reply.announcedLength < 0 && reply.bytesPerSecond == 0;
    head += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!conn.Write(head, stop))
        return false;
    const auto stallEnd = Clock::now() + reply.stallBeforeBody;
    while (!stop.stop_requested() && Clock::now() < stallEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    // A HEAD reply carries the same headers, length included, but no body bytes.
    if (req.method == "HEAD")
        return keep;
    if (reply.bodyFile.empty())
        return SendBody(conn, reply.body.data(), reply.body.size(), reply.bytesPerSecond, stop) && keep;
    std::vector<char> chunk(256 * 1024);
    long long sent = 0;
    // A short last read sets the stream's end state but still reports its bytes through gcount, so
    // the tail is sent before the loop ends.
    while (file && !stop.stop_requested()) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto n = static_cast<std::size_t>(file.gcount());
        if (n == 0 || !SendBody(conn, chunk.data(), n, reply.bytesPerSecond, stop))
            break;
        sent += static_cast<long long>(n);
    }
    // If the file changed size or sending broke off, the bytes no longer match the announced
    // length and the client could not find the next reply, so the connection closes.
    return keep && sent == bodySize;
}

} // namespace leafscan::net::testing
