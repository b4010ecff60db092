// Message pipes: round trip between processes, peer checks, and the open retry.
#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/ipc/MessagePipe.h"
#include "platform/ipc/RuntimeDir.h"
#include "platform/sys/ScopedTestHome.h"

using namespace leafscan::ipc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A raw connection that just sits in the server's queue.
int connectRaw(const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (*runtimeDir() / name).string();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

} // namespace

TEST(MessagePipe, RoundTripBetweenTwoProcesses) {
    leafscan::testing::ScopedTestHome env;
    PipeServer server = PipeServer::listen("QUOM_KP_PIPE_IMG_PROCESS_01");
    ASSERT_TRUE(server.listening()) << pipeStatusText(server.status());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PipeResult r = pipeTransact("QUOM_KP_PIPE_IMG_PROCESS_01", std::string("[OP]\0binary", 11));
        ::_exit(r.ok() && r.reply == std::string("[RE]\0binary", 11) ? 0 : 1);
    }
    std::string seen;
    PipeStatus st = server.serveOne(
        [&](std::string_view request) {
            seen = std::string(request);
            std::string reply(request);
            reply.replace(0, 4, "[RE]");
            return reply;
        },
        10s);
    EXPECT_EQ(st, PipeStatus::Ok);
    EXPECT_EQ(seen, std::string("[OP]\0binary", 11));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A larger message comes through whole.
    std::thread client([] {
        PipeResult r = pipeTransact("QUOM_KP_PIPE_IMG_PROCESS_01", std::string(150000, 'x'));
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.reply.size(), 150000u);
    });
    EXPECT_EQ(server.serveOne([](std::string_view r) { return std::string(r); }, 10s), PipeStatus::Ok);
    client.join();
}

TEST(MessagePipe, PeerOfAnotherUserIsRefused) {
    leafscan::testing::ScopedTestHome env;
    EXPECT_TRUE(peerAllowed(1000, 1000));
    EXPECT_FALSE(peerAllowed(1001, 1000));
    EXPECT_FALSE(peerAllowed(0, 1000));

    // The server expects another user than the one the client runs as.
    PipeServerOptions strict;
    strict.expectedPeerUid = ::geteuid() + 1;
    PipeServer server = PipeServer::listen("strict", strict);
    ASSERT_TRUE(server.listening());
    bool handled = false;
    std::thread client([] {
        PipeResult r = pipeTransact("strict", "[EX]");
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.status, PipeStatus::Closed);
    });
    EXPECT_EQ(server.serveOne(
                  [&](std::string_view) {
                      handled = true;
                      return std::string("no");
                  },
                  10s),
              PipeStatus::PeerRefused);
    client.join();
    EXPECT_FALSE(handled);

    // The client refuses a server of another user before sending anything.
    PipeServer normal = PipeServer::listen("normal");
    ASSERT_TRUE(normal.listening());
    PipeClientOptions options;
    options.expectedPeerUid = ::geteuid() + 1;
    std::thread suspicious(
        [&] { EXPECT_EQ(pipeTransact("normal", "secret", options).status, PipeStatus::PeerRefused); });
    std::optional<PipeConnection> connection;
    ASSERT_EQ(normal.accept(connection, 10s), PipeStatus::Ok);
    std::string request;
    EXPECT_EQ(connection->receive(request, 5s), PipeStatus::Closed);
    EXPECT_TRUE(request.empty());
    suspicious.join();
}

TEST(MessagePipe, RetriesWhileNoServerAndGivesUp) {
    leafscan::testing::ScopedTestHome env;
    auto start = Clock::now();
    PipeResult r = pipeTransact("nobody", "x");
    EXPECT_EQ(r.status, PipeStatus::NotFound);
    EXPECT_GE(msSince(start), 380) << "five attempts 100 ms apart";
    EXPECT_LT(msSince(start), 3000);

    // A server that appears during the attempts is reached.
    std::jthread late([](std::stop_token) {
        std::this_thread::sleep_for(50ms); // after the first attempt, well before the last
        PipeServer s = PipeServer::listen("late");
        s.serveOne([](std::string_view) { return std::string("here"); }, 5s);
    });
    PipeResult reached = pipeTransact("late", "x");
    EXPECT_TRUE(reached.ok()) << pipeStatusText(reached.status);
    EXPECT_EQ(reached.reply, "here");
    EXPECT_EQ(pipeTransact("../x", "x").status, PipeStatus::InvalidName);
}

TEST(MessagePipe, WaitsWhileTheServerIsBusy) {
    leafscan::testing::ScopedTestHome env;
    PipeServerOptions small;
    small.backlog = 0; // one queued connection fills the queue
    PipeServer server = PipeServer::listen("busy", small);
    ASSERT_TRUE(server.listening());
    int blocker = connectRaw("busy");
    ASSERT_GE(blocker, 0);
    ASSERT_LT(connectRaw("busy"), 0) << "the queue should be full now";

    // Asking whether the name is taken does not wait for the busy server.
    auto probeStart = Clock::now();
    EXPECT_EQ(PipeServer::listen("busy").error(), EADDRINUSE);
    EXPECT_LT(msSince(probeStart), 1000);

    // Gives up after the busy wait.
    PipeClientOptions shortWait;
    shortWait.busyWait = 200ms;
    auto start = Clock::now();
    EXPECT_EQ(pipeTransact("busy", "x", shortWait).status, PipeStatus::Busy);
    EXPECT_GE(msSince(start), 190);

    // Succeeds when the server frees up within the wait.
    std::jthread worker([&](std::stop_token) {
        std::this_thread::sleep_for(300ms);
        std::optional<PipeConnection> first;
        server.accept(first, 1s); // takes the blocker off the queue
        ::close(blocker);
        server.serveOne([](std::string_view) { return std::string("done"); }, 5s);
    });
    start = Clock::now();
    PipeResult r = pipeTransact("busy", "x");
    EXPECT_TRUE(r.ok()) << pipeStatusText(r.status);
    EXPECT_EQ(r.reply, "done");
    EXPECT_GE(msSince(start), 250);
}

TEST(MessagePipe, StaleSocketIsReplacedAndRemovedOnClose) {
    leafscan::testing::ScopedTestHome env;
    std::string path;
    {
        PipeServer first = PipeServer::listen("stale");
        ASSERT_TRUE(first.listening());
        path = first.path();
        // Simulate a dead server: the socket file stays, nobody listens.
        int fd = ::dup(0);
        ::close(fd);
        first = PipeServer();
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "close removes the socket";
    // Leave a socket file with no listener behind and listen again.
    int s = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
    ASSERT_TRUE(std::filesystem::exists(path));
    PipeServer again = PipeServer::listen("stale");
    EXPECT_TRUE(again.listening()) << again.error();
    // A live server keeps its name; the probe that found it out is only a closed connection to it.
    EXPECT_EQ(PipeServer::listen("stale").error(), EADDRINUSE);
    std::optional<PipeConnection> probe;
    ASSERT_EQ(again.accept(probe, 1s), PipeStatus::Ok);
    std::string nothing;
    EXPECT_EQ(probe->receive(nothing, 1s), PipeStatus::Closed);
}
