// The staged Pagepipe servers: single instance, the exit request, concurrent clients, bad requests.
#include "ServerTestSupport.h"

#include <pagecraft/Pagecraft.h>

#include "platform/ipc/MessagePipe.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pagepipe_test;
using leafscan::ipc::NamedMutex;

namespace {

KpPipeReply Decode(const std::string& bytes) {
    KpPipeReply reply;
    std::memset(&reply, 0, sizeof reply);
    std::memcpy(&reply, bytes.data(), std::min(bytes.size(), sizeof reply));
    return reply;
}

// A client connected to the instance's pipe that says nothing; closed when it goes.
class SilentClient {
public:
    explicit SilentClient(int index) {
        const std::string path =
            (*leafscan::ipc::runtimeDir() / kppipe::EndpointOf(index)->pipeName).string();
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~SilentClient() { Close(); }
    SilentClient(const SilentClient&) = delete;
    SilentClient& operator=(const SilentClient&) = delete;

    bool Connected() const { return connected_; }
    // False once the server has closed its end.
    bool StillOpen() const {
        char byte;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
    }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

} // namespace

TEST_F(ServerTest, ExitRequestEndsWithZeroAndFreesTheLock) {
    // With the user data folder present the server keeps its daily log beside Leafscan's.
    fs::create_directories(home_.dataHome() / "QuomInfo");
    const pid_t pid = StartServer(2);
    CloseKpProcess(2);
    EXPECT_EQ(leafscan::ipc::waitForExit(pid, 20s), 0);
    EXPECT_FALSE(NamedMutex::exists(kppipe::EndpointOf(2)->mutexName));
    EXPECT_FALSE(fs::exists(*leafscan::ipc::runtimeDir() / kppipe::EndpointOf(2)->pipeName));
    bool started = false, ended = false;
    for (const auto& entry : fs::directory_iterator(home_.dataHome() / "QuomInfo" / "TQ_log")) {
        if (entry.path().filename().string().ends_with("_Pixmill.log")) {
            const std::string log = ReadAll(entry.path());
            started = log.find("-INFO:[wmain--") != std::string::npos &&
                      log.find("--Pixmill Pipe Start") != std::string::npos;
            ended = log.find("--Pixmill Pipe End") != std::string::npos;
        }
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(ended);
    // A later start brings up a new server.
    EXPECT_TRUE(RunKpProcess(2));
    EXPECT_TRUE(ServerReady(2));
}

TEST_F(ServerTest, SecondCopyEndsAtOnceAndTheFirstKeepsServing) {
    ASSERT_TRUE(RunKpProcess(1));
    const auto second = leafscan::ipc::spawnProcess(StagedPrograms() / "pagepipe_01", {}, {true, {}});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(leafscan::ipc::waitForExit(second.pid, 10s), 0);
    const std::string page = MakePage(home_.root() / "page.jpg");
    const std::string out = (home_.root() / "grey.jpg").string();
    KpProcessOptions options = KpDefaultProcessOptions();
    options.ColorMode = 4;
    EXPECT_EQ(ExecuteKpProcess(1, OP_COLOR_GRAY, page.c_str(), nullptr, out.c_str(), &options), 0);
    EXPECT_TRUE(fs::exists(out));
    // Starting it again while it runs is not an error.
    EXPECT_TRUE(RunKpProcess(1));
}

TEST_F(ServerTest, TwoClientsAreServedAtOnce) {
    ASSERT_TRUE(RunKpProcess(1));
    // A client that connects and says nothing keeps its connection; the others go on meanwhile.
    SilentClient silent(1);
    ASSERT_TRUE(silent.Connected());

    const std::string page = MakePage(home_.root() / "page.jpg");
    int results[2] = {-1, -1};
    const auto start = std::chrono::steady_clock::now();
    {
        std::jthread a([&] {
            KpProcessOptions o = KpDefaultProcessOptions();
            o.ColorMode = 4;
            results[0] = ExecuteKpProcess(1, OP_COLOR_GRAY, page.c_str(), nullptr,
                                          (home_.root() / "a.jpg").c_str(), &o);
        });
        std::jthread b([&] {
            KpProcessOptions o = KpDefaultProcessOptions();
            o.ColorMode = 5;
            o.ColorLevel = 3;
            o.nModeUnfold = 1;
            results[1] =
                ExecuteKpProcess(1, OP_COLOR_BW, page.c_str(), nullptr, (home_.root() / "b.jpg").c_str(), &o);
        });
    }
    // Well before the silent client's request wait runs out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    silent.Close();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_TRUE(fs::exists(home_.root() / "a.jpg"));
    EXPECT_TRUE(fs::exists(home_.root() / "b.jpg"));
}

TEST_F(ServerTest, BadRequestsAreAnsweredAndServingGoesOn) {
    ASSERT_TRUE(RunKpProcess(2));
    const char* pipe = kppipe::EndpointOf(2)->pipeName;
    const auto garbage = leafscan::ipc::pipeTransact(pipe, std::string(100, '\x5a'));
    ASSERT_TRUE(garbage.ok());
    EXPECT_EQ(Decode(garbage.reply).status, KP_PIPE_BAD_HEADER);
    EXPECT_STREQ(Decode(garbage.reply).text, "Error Request Header");
    KpPipeRequest badOp;
    kppipe::InitShortRequest(badOp);
    badOp.op = 77;
    const auto op = leafscan::ipc::pipeTransact(pipe, std::string(reinterpret_cast<char*>(&badOp), 2460));
    ASSERT_TRUE(op.ok());
    EXPECT_EQ(Decode(op.reply).status, KP_PIPE_BAD_OP);
    // A missing source is the library's failure, answered as its code.
    EXPECT_EQ(ExecuteKpProcess(2, OP_COLORMODE, (home_.root() / "none.jpg").c_str(), nullptr,
                               (home_.root() / "out.jpg").c_str(), nullptr),
              KP_ERR_READ_FAILED);
    EXPECT_TRUE(ServerReady(2));
}

TEST_F(ServerTest, QualityZeroIsEncodedAtEighty) {
    ASSERT_TRUE(RunKpProcess(1));
    const std::string page = MakePage(home_.root() / "page.jpg");
    KpProcessOptions options = KpDefaultProcessOptions();
    options.ColorMode = 4;
    options.JpegQuality = 0;
    const fs::path piped = home_.root() / "piped.jpg";
    ASSERT_EQ(ExecuteKpProcess(1, OP_COLOR_GRAY, page.c_str(), nullptr, piped.c_str(), &options), 0);
    for (int quality : {80, 70}) {
        options.JpegQuality = quality;
        const fs::path local = home_.root() / ("local" + std::to_string(quality) + ".jpg");
        ASSERT_EQ(KP_ColorConvertByType(page.c_str(), local.c_str(), &options), 0);
        EXPECT_EQ(ReadAll(piped) == ReadAll(local), quality == 80) << quality;
    }
}

TEST_F(ServerTest, ExitWaitsForTheRequestsStillRunning) {
    const pid_t pid = StartServer(1);
    // A connected client whose request is still to come keeps the server from ending.
    SilentClient busy(1);
    ASSERT_TRUE(busy.Connected());
    std::this_thread::sleep_for(300ms); // accepted by now
    std::jthread closer([] { CloseKpProcess(1); });
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(leafscan::ipc::waitForExit(pid, 0ms).has_value()) << "ended under a running request";
    EXPECT_TRUE(NamedMutex::exists(kppipe::EndpointOf(1)->mutexName));
    // No new request is taken meanwhile: it is processed in the caller's process instead.
    EXPECT_EQ(ExecuteKpProcess(1, OP_COLORMODE, "/a.jpg", nullptr, "/b.jpg", nullptr), KP_PIPE_FAILED);
    busy.Close();
    EXPECT_EQ(leafscan::ipc::waitForExit(pid, 20s), 0);
    EXPECT_FALSE(NamedMutex::exists(kppipe::EndpointOf(1)->mutexName));
}

TEST_F(ServerTest, MissingProgramIsNotStarted) {
    SetKpProcessProgramFolder(home_.root() / "nowhere");
    EXPECT_FALSE(RunKpProcess(1));
    EXPECT_FALSE(RunKpProcess(0)) << "instance 0 has no program of this release";
    EXPECT_FALSE(ServerReady(1));
}

TEST_F(ServerTest, IdleClientsHoldNoRequestSlot) {
    ASSERT_TRUE(RunKpProcess(1));
    // More silent clients than the server runs requests at once.
    std::vector<std::unique_ptr<SilentClient>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<SilentClient>(1));
        ASSERT_TRUE(idle.back()->Connected()) << i;
    }
    const std::string page = MakePage(home_.root() / "page.jpg");
    std::vector<int> results(20, -1);
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < 20; ++i)
            clients.emplace_back([&, i] {
                KpProcessOptions o = KpDefaultProcessOptions();
                o.ColorMode = 4;
                const fs::path out = home_.root() / ("out" + std::to_string(i) + ".jpg");
                results[i] = ExecuteKpProcess(1, OP_COLOR_GRAY, page.c_str(), nullptr, out.c_str(), &o);
            });
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(results[i], 0) << i;
    // Every request was answered while the silent clients still waited for their own deadline, so none
    // of the answers had to wait for a silent client to be dropped.
    int open = 0;
    for (const auto& client : idle)
        open += client->StillOpen();
    EXPECT_EQ(open, 40);
    // The silent ones are dropped at their deadline, a few seconds on.
    EXPECT_TRUE(WaitUntil([&] { return !idle.front()->StillOpen() && !idle.back()->StillOpen(); }, 10s));
}
