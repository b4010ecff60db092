// Named message pipes: AF_UNIX / SOCK_SEQPACKET sockets in the runtime folder. One request and one
// reply per connection; both ends check that the other runs as the same user. Messages are never empty,
// since an empty packet cannot be told from a closed connection.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace leafscan::ipc {

// Larger messages are refused rather than allocated.
inline constexpr size_t kMaxPipeMessage = 16u << 20;

enum class PipeStatus {
    Ok,
    NotFound,     // no server listens on the name (after the retries)
    Busy,         // the server stayed busy for the whole wait
    PeerRefused,  // the other end runs as another user
    Closed,       // the other end closed the connection without a message
    Timeout,      // no message within the time allowed
    TooLarge,     // the message exceeds kMaxPipeMessage
    InvalidName,  // the name is not one plain path component
    NoRuntimeDir, // the runtime folder is missing or unsafe
    SystemError,  // any other failure; see errno of the result
};

const char* pipeStatusText(PipeStatus status);

// Whether a peer with these credentials may talk to us. The server and the client both call it with
// the credentials the kernel reports for the socket (SO_PEERCRED).
bool peerAllowed(uid_t peerUid, uid_t expectedUid);

// One accepted connection on the server side.
class PipeConnection {
public:
    explicit PipeConnection(int fd) : fd_(fd) {}
    ~PipeConnection();
    PipeConnection(PipeConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    PipeConnection& operator=(PipeConnection&& other) noexcept;
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    PipeStatus receive(std::string& message, std::chrono::milliseconds timeout);
    PipeStatus send(std::string_view message);

private:
    int fd_ = -1;
};

struct PipeServerOptions {
    // The user the peers must run as; by default the user of this process.
    std::optional<uid_t> expectedPeerUid;
    // Connections the kernel queues while the server is working on one; beyond that clients see busy.
    int backlog = 4;
};

class PipeServer {
public:
    PipeServer() = default;
    ~PipeServer();
    PipeServer(PipeServer&& other) noexcept;
    PipeServer& operator=(PipeServer&& other) noexcept;
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Binds the socket "<runtime folder>/<name>". A socket left by a dead server is replaced; a name
    // that a live server answers on gives SystemError with errno EADDRINUSE. Processes that may serve the
    // same name hold its named mutex first, so two of them never both replace a stale socket.
    static PipeServer listen(std::string_view name, PipeServerOptions options = {});

    bool listening() const { return fd_ >= 0; }
    PipeStatus status() const { return status_; }
    int error() const { return error_; }
    const std::string& path() const { return path_; }

    // Waits up to the timeout for a client whose credentials pass; a refused client is closed at once
    // and counts as PeerRefused.
    PipeStatus accept(std::optional<PipeConnection>& connection, std::chrono::milliseconds timeout);

    using Handler = std::function<std::string(std::string_view request)>;
    // Accepts one client, reads its request, sends the handler's reply and closes the connection.
    PipeStatus serveOne(const Handler& handler, std::chrono::milliseconds timeout);
    // Serves clients until the stop token is set; each wait is bounded so a stop takes effect soon.
    void serve(const std::stop_token& stop, const Handler& handler);

    void close();

private:
    int fd_ = -1;
    uid_t expectedUid_ = 0;
    PipeStatus status_ = PipeStatus::SystemError;
    int error_ = 0;
    std::string path_;
};

struct PipeClientOptions {
    std::optional<uid_t> expectedPeerUid;
    // Attempts after an error (no server, refused), spaced by retryDelay.
    int attempts = 5;
    std::chrono::milliseconds retryDelay{100};
    // How long to wait while the server is busy (its queue is full).
    std::chrono::milliseconds busyWait{5000};
    // How long to wait for the reply once the request is sent.
    std::chrono::milliseconds replyTimeout{30000};
};

struct PipeResult {
    PipeStatus status = PipeStatus::SystemError;
    int error = 0;
    std::string reply;
    bool ok() const { return status == PipeStatus::Ok; }
};

// Connects to the named pipe, sends one request and waits for the one reply.
PipeResult pipeTransact(std::string_view name, std::string_view request,
                        const PipeClientOptions& options = {});

} // namespace leafscan::ipc
