// The staged server against hostile requests: decompression bombs through every operation, refused
// within their memory in the server process; special files that must not hold the request slots; the
// memory the server hands back once a burst is over; and the budget that holds requests back.
#include "ServerTestSupport.h"
#include "ThreadSetting.h"

#include "PagepipeServer.h"
#include "PixmillLog.h"
#include "RequestBudget.h"

#include "platform/sys/HostileFiles.h"
#include "platform/sys/RegularFile.h"

#include <pagecraft/Pagecraft.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

using namespace pagepipe_test;
using namespace leafscan::testing;

namespace {

// Pairs a label for the failure trace with a blocking call through the pipe client. run returns
// only once the request has been answered, so a test gets requests in parallel by calling it from
// several threads.
struct Operation {
    const char* name;
    // source, destination -> the result the server answered
    std::function<int(const std::string&, const std::string&)> run;
};

// The order and the number of entries matter to the callers: index 0 must stay a plain colour
// conversion, which several tests use on its own, and another picks entries with i % 5. Every
// entry addresses instance 1, so that server has to be up first. The list is built anew on each
// call and its lambdas capture nothing, so threads share no state through it.
std::vector<Operation> EveryOperation() {
    return {
        {"colour",
         [](const std::string& s, const std::string& d) {
             KpProcessOptions o = KpDefaultProcessOptions();
             o.ColorMode = 2;
             return ExecuteKpProcess(1, OP_COLOR_CRED, s.c_str(), nullptr, d.c_str(), &o);
         }},
        {"segment",
         [](const std::string& s, const std::string& d) {
             KpProcessOptions o = KpDefaultProcessOptions();
             KpPageCorners corners{};
             return ExecuteKpCutPageProcess(1, &o, s.c_str(), nullptr, d.c_str(), &corners);
         }},
        {"cut rectangle",
         [](const std::string& s, const std::string& d) {
             KpProcessOptions o = KpDefaultProcessOptions();
             const int32_t rect[4] = {0, 0, 100, 100};
             return ExecuteKpCutRectRoiProcess(1, &o, s.c_str(), nullptr, d.c_str(), rect);
         }},
        {"edge flatten",
         [](const std::string& s, const std::string& d) {
             KpProcessOptions o = KpDefaultProcessOptions();
             o.DewarpMethod = 0;
             const float centre[4] = {};
             // The hostile file is given for both leading path arguments, so whichever of them is
             // read meets it.
             return ExecuteKpUnfolderProcess(1, &o, s.c_str(), s.c_str(), nullptr, d.c_str(), centre);
         }},
        {"hole fill",
         [](const std::string& s, const std::string& d) {
             KpProcessOptions o = KpDefaultProcessOptions();
             o.HoleMinR = 20;
             o.HoleMaxR = 80;
             return ExecuteKpProcess(1, OP_HOLE_FILL, s.c_str(), nullptr, d.c_str(), &o);
         }},
    };
}

} // namespace

TEST_F(ServerTest, EveryBombIsRefusedWithinItsMemoryInTheServer) {
    const pid_t server = StartServer(1);
    ASSERT_GT(server, 0);
    for (const BombCase& bomb : BombTable()) {
        const fs::path source = home_.root() / (bomb.Name() + BombExtension(bomb.format));
        ASSERT_TRUE(WriteFileBytes(source, MakeBomb(bomb.format, bomb.width, bomb.height)));
        std::int64_t most = 0;
        for (const Operation& op : EveryOperation()) {
            SCOPED_TRACE(bomb.Name() + " through " + op.name);
            const fs::path out = home_.root() / "out.jpg";
            // Built before the request and tied to the server's process id, since the decoding
            // happens there and not in the test. A new one for each operation keeps the growth of
            // one from counting against the next.
            const ResidentGrowth growth(server);
            EXPECT_EQ(op.run(source.string(), out.string()), KP_ERR_PICTURE_TOO_LARGE);
            // Feeds only the printed summary; the limit itself is checked for each operation.
            most = std::max(most, growth.PeakBytes());
            EXPECT_LT(growth.PeakBytes(), kBombGrowthLimit);
            // A refused request must leave no output. All operations share this path, so a file
            // left by one would fail the checks of those after it too.
            EXPECT_FALSE(fs::exists(out));
        }
        std::printf("bomb %-16s through %zu pipe requests: largest server resident growth %.1f MB\n",
                    bomb.Name().c_str(), EveryOperation().size(), static_cast<double>(most) / (1 << 20));
    }
    // 32 bombs at once take no more.
    const fs::path bomb = home_.root() / "bomb.jpg";
    // 30000 x 30000 is 900 million pixels, about 2.7 GB at three bytes each. Even one decoded copy
    // would show clearly, and 32 would need some 86 GB.
    ASSERT_TRUE(WriteFileBytes(bomb, MakeBomb(BombFormat::Jpeg, 30000, 30000)));
    const ResidentGrowth growth(server);
    // Starts at 0, the success code, so an element that was never written fails the check below.
    // Each thread writes only its own element, which needs no lock.
    std::vector<int> results(32, 0);
    {
        // The threads are joined when this vector goes at the end of the block, so the results and
        // the peak are read after the last answer.
        std::vector<std::jthread> clients;
        for (int i = 0; i < 32; ++i)
            clients.emplace_back([&, i] {
                const fs::path out = home_.root() / ("out" + std::to_string(i) + ".jpg");
                results[i] = EveryOperation()[0].run(bomb.string(), out.string());
            });
    }
    for (int r : results)
        EXPECT_EQ(r, KP_ERR_PICTURE_TOO_LARGE);
    EXPECT_LT(growth.PeakBytes(), kBombGrowthLimit);
}

TEST_F(ServerTest, SpecialFilesAreAnsweredAtOnceAndHoldNoSlot) {
    ASSERT_GT(StartServer(1), 0);
    for (SpecialKind kind : SpecialTable()) {
        SCOPED_TRACE(SpecialName(kind));
        // The size passed is one byte over the page file limit, for the kinds that make use of it.
        const fs::path source =
            MakeSpecialFile(kind, home_.root() / (std::string(SpecialName(kind)) + ".jpg"),
                            leafscan::sys::kMaxPageFileBytes + 1);
        ASSERT_FALSE(source.empty());
        // More requests than the server has slots, all naming the special file.
        const auto start = std::chrono::steady_clock::now();
        std::vector<int> results(40, 0);
        {
            std::vector<std::jthread> clients;
            for (int i = 0; i < 40; ++i)
                clients.emplace_back([&, i] {
                    const fs::path out = home_.root() / ("out" + std::to_string(i) + ".jpg");
                    // Spreads the 40 requests evenly, eight to each operation; request 7, for
                    // example, runs entry 2, the rectangle cut.
                    results[i] = EveryOperation()[i % 5].run(source.string(), out.string());
                });
        }
        for (int r : results)
            EXPECT_EQ(r, KP_ERR_READ_FAILED);
        // Taken after the joins, so the bound covers the slowest of the 40 requests and not just
        // the first answers.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        // The device is the one kind left in place. The others are removed through the overload
        // with an error code, so a failed removal does not throw.
        if (kind != SpecialKind::Device) {
            std::error_code ec;
            fs::remove_all(source, ec);
        }
    }
    // A good page is served as before.
    const std::string page = MakePage(home_.root() / "page.jpg");
    EXPECT_EQ(EveryOperation()[0].run(page, (home_.root() / "good.jpg").string()), 0);
}

TEST_F(ServerTest, AnIdleServerHandsTheMemoryOfABurstBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in its quarantine";
#endif
    // StartServer passes no environment, so the server is spawned here with its idle release set
    // to 1500 ms. The waits below are chosen around that value.
    const auto spawned =
        leafscan::ipc::spawnProcess(StagedPrograms() / kppipe::EndpointOf(1)->programName, {},
                                    {true, {std::string(kIdleReleaseVariable) + "=1500"}});
    ASSERT_TRUE(spawned.ok()) << spawned.error;
    ASSERT_TRUE(WaitUntil([] { return ServerReady(1); }, 10s));
    // A capture of the 2000 level (5248 x 3936), converted by 8 clients at once.
    cv::Mat big(3936, 5248, CV_8UC3);
    // Each decoded copy takes 5248 x 3936 x 3 bytes, about 59 MB, so eight at once come to roughly
    // 470 MB.
    cv::randu(big, cv::Scalar(150, 150, 150), cv::Scalar(255, 255, 255));
    const std::string page = (home_.root() / "big.jpg").string();
    ASSERT_TRUE(cv::imwrite(page, big));
    // The floor: the server after one request of the page and its own idle release (the library's
    // tables and pools it keeps once used).
    ASSERT_EQ(EveryOperation()[0].run(page, (home_.root() / "first.jpg").string()), 0);
    // Twice the idle time set above, so the release has run before the floor is read. Raising one
    // means raising the other.
    std::this_thread::sleep_for(3s);
    const std::int64_t before = ProcStatusBytes("VmRSS", spawned.pid);
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < 8; ++i)
            clients.emplace_back([&, i] {
                for (int k = 0; k < 2; ++k) {
                    const fs::path out = home_.root() / ("out" + std::to_string(i) + ".jpg");
                    EXPECT_EQ(EveryOperation()[0].run(page, out.string()), 0);
                }
            });
    }
    // Must be read straight after the joins: once 1500 ms pass without a request, the release
    // starts and the burst would no longer show.
    const std::int64_t busy = ProcStatusBytes("VmRSS", spawned.pid);
    // The library keeps its picture buffers (up to 256 MB) for the next pictures.
    ASSERT_GT(busy - before, std::int64_t{64} << 20) << "the burst should have left memory behind";
    // Past the idle time the kept buffers and the allocator's free pages go back: at least half of what
    // the burst left.
    const std::int64_t goal = before + (busy - before) / 2;
    // With 100 MB before and 400 MB after the burst the goal is 250 MB. The 10 s limit leaves room
    // for the idle time to pass first.
    EXPECT_TRUE(WaitUntil([&] { return ProcStatusBytes("VmRSS", spawned.pid) < goal; }, 10s))
        << "resident before " << before / (1 << 20) << " MB, after the burst " << busy / (1 << 20)
        << " MB, now " << ProcStatusBytes("VmRSS", spawned.pid) / (1 << 20) << " MB";
    std::printf("server resident: %.0f MB idle after one page, %.0f MB after the burst, %.0f MB idle again\n",
                static_cast<double>(before) / (1 << 20), static_cast<double>(busy) / (1 << 20),
                static_cast<double>(ProcStatusBytes("VmRSS", spawned.pid)) / (1 << 20));
    CloseKpProcess(1);
    EXPECT_EQ(leafscan::ipc::waitForExit(spawned.pid, 20s), 0);
}

namespace {

// Records how many requests run at once.
struct CountingBackend : IKpBackend {
    // Atomic because the server calls the backend from several request threads at once.
    std::atomic<int> running{0}, most{0};
    int Run() {
        const int now = ++running;
        int seen = most.load();
        // Raises the maximum without a lock. A failed exchange reloads seen: if this thread has 2
        // and another has just stored 3, seen becomes 3 and the loop ends without lowering it.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Holds the request long enough for the others admitted with it to overlap; with an
        // instant return the maximum could stay at 1.
        std::this_thread::sleep_for(300ms);
        // Counted down before returning, so a request admitted once this one is finished is never
        // counted together with it.
        --running;
        return 0;
    }
    // This and the other overrides all lead to Run, so the count covers whichever operation a
    // request asks for. None of them writes an output file.
    int CutSinglePage(const char*, const char*, const char*, KpProcessOptions*, KpPageCorners*) override {
        return Run();
    }
    int CutImageByRect(const char*, const char*, const char*, const KpRect*, KpProcessOptions*) override {
        return Run();
    }
    int HalfPageDewarpByLaser(const char*, const char*, const char*, const char*, KpProcessOptions*, float,
                              float, float, float) override {
        return Run();
    }
    int DewarpByLaser(const char*, const char*, const char*, const char*, KpProcessOptions*) override {
        return Run();
    }
    int UnfoldPageByEdge(const char*, const char*, const char*, KpProcessOptions*) override { return Run(); }
    int Dewarp2HalfByLaser(const char*, const char*, const char*, const char*, const char*, const char*,
                           KpProcessOptions*) override {
        return Run();
    }
    int UnfoldPage2HalfByEdge(const char*, const char*, const char*, const char*, const char*,
                              KpProcessOptions*) override {
        return Run();
    }
    int ColorConvertByType(const char*, const char*, KpProcessOptions*) override { return Run(); }
    int HoleFill(const char*, const char*, int, int) override { return Run(); }
    int LoadLaserConfig(const char*, int, int) override { return Run(); }
};

} // namespace

TEST_F(ServerTest, TheMemoryBudgetHoldsRequestsBack) {
    // Pages of 2000 x 1500: each request needs their pixels' worth of working memory; the budget holds
    // three of them, whatever the slot count.
    cv::Mat page(1500, 2000, CV_8UC3, cv::Scalar(200, 200, 200));
    const std::string path = (home_.root() / "page.jpg").string();
    ASSERT_TRUE(cv::imwrite(path, page));
    // An empty path has no picture to measure, so the estimate is the base amount alone.
    const std::uint64_t one = RequestMemoryEstimate(std::string_view());
    EXPECT_EQ(one, kRequestBaseBytes);
    CountingBackend backend;
    CPixmillLog log;
    CPagepipeServer server(1, backend, log, {});
    // Mirrors the server's estimate for this page: the base plus 3,000,000 pixels times the cost
    // per pixel. The cast keeps the product in 64 bits.
    const std::uint64_t need = kRequestBaseBytes + std::uint64_t{2000} * 1500 * kRequestBytesPerPixel;
    // Room for three and a half requests: the third fits with slack and the fourth does not. Set
    // before the serving thread starts, so that the first request already meets it.
    server.SetMemoryBudget(3 * need + need / 2);
    // Run blocks until the exit request, so it needs a thread of its own. Declared after the
    // server, backend and log, the thread is joined before any of them is destroyed.
    std::jthread serving([&] { server.Run(); });
    ASSERT_TRUE(WaitUntil([] { return ServerReady(1); }, 10s));
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < 9; ++i)
            clients.emplace_back([&, i] {
                const fs::path out = home_.root() / ("out" + std::to_string(i) + ".jpg");
                // Requests over the budget have to wait their turn and still succeed; a refusal
                // would fail here.
                EXPECT_EQ(EveryOperation()[0].run(path, out.string()), 0);
            });
    }
    // Equality checks both sides: more than 3 means the budget let too many in, fewer means it
    // held back requests that fit.
    EXPECT_EQ(backend.most.load(), 3);
    // Lets Run return, which the join of the serving thread at the end of the test depends on.
    CloseKpProcess(1);
}
