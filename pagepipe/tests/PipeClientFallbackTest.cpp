// The page operations against the staged servers: a missing or killed server gives the same page,
// processed in-process, as a running one.
#include "ServerTestSupport.h"

#include "core/SharedValues.h"
#include "scan/PageOperations.h"

#include <signal.h>

using namespace pagepipe_test;

namespace {

// A failed ASSERT_TRUE returns from this helper only, so the calling loop still checks the
// remaining files.
void ExpectScanInfoCarried(const fs::path& target) {
    QuomScanExifInfo info;
    ASSERT_TRUE(ReadQuomScanExifInfo(target.string(), info)) << target;
    EXPECT_EQ(info.SrcImgId, "capture-7");
    EXPECT_EQ(info.PageFlag_LR, "L");
    EXPECT_EQ(info.ScanType, 1);
    EXPECT_EQ(info.PagePairIndex, 12u);
}

} // namespace

// The same grey conversion runs before a server exists, with one serving and after it was killed.
// Each run writes its own file, and the three are compared byte for byte at the end.
TEST_F(ServerTest, NoServerAndKilledServerGiveTheServersPage) {
    const std::string page = MakePage(home_.root() / "page.jpg");
    const fs::path none = home_.root() / "none.jpg";
    const fs::path served = home_.root() / "served.jpg";
    const fs::path killed = home_.root() / "killed.jpg";

    // No server at all.
    EXPECT_EQ(ColorConvert_GRAY(page.c_str(), none.c_str(), 2), 0);

    const pid_t pid = StartServer(2);
    EXPECT_EQ(ColorConvert_GRAY(page.c_str(), served.c_str(), 2), 0);

    // A server that died: its socket is left behind and nobody answers it.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Waiting until the process is gone makes sure the next conversion cannot still be answered by
    // the dying server.
    EXPECT_TRUE(leafscan::ipc::waitForExit(pid, 10s).has_value());
    EXPECT_EQ(ColorConvert_GRAY(page.c_str(), killed.c_str(), 2), 0);

    const std::string expected = ReadAll(served);
    // Without this check three empty results would compare equal and the test would pass with no
    // page written.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadAll(none), expected);
    EXPECT_EQ(ReadAll(killed), expected);
    for (const fs::path& p : {none, served, killed})
        ExpectScanInfoCarried(p);
}

TEST_F(ServerTest, CutsMatchWithAndWithoutTheServer) {
    const std::string page = MakePage(home_.root() / "page.jpg");
    KpProcessOptions options = KpDefaultProcessOptions();
    options.ColorMode = 0;
    struct Run {
        int result;
        KpPageCorners corners;
        std::string base, target, rect;
    };
    auto runAll = [&](const std::string& tag) {
        // The empty braces zero the corners, so fields that the cut leaves unwritten hold the same
        // value in both runs when memcmp compares them.
        Run run{};
        const fs::path base = home_.root() / (tag + "_base.jpg");
        const fs::path target = home_.root() / (tag + "_cut.jpg");
        const fs::path rect = home_.root() / (tag + "_rect.jpg");
        run.result = CutSinglePage(options, page.c_str(), base.c_str(), target.c_str(), &run.corners, 1);
        const int32_t r[4] = {50, 30, 430, 330};
        EXPECT_EQ(CutImageByRect(page.c_str(), nullptr, rect.c_str(), r, options, 1), 0);
        run.base = ReadAll(base);
        run.target = ReadAll(target);
        run.rect = ReadAll(rect);
        return run;
    };
    // The local run has to come before RunKpProcess, otherwise both runs could go through the
    // server and the comparison would prove nothing. The tag keeps the output files of the two
    // runs apart.
    const Run local = runAll("local");
    ASSERT_TRUE(RunKpProcess(1));
    const Run piped = runAll("piped");
    EXPECT_EQ(piped.result, local.result);
    EXPECT_EQ(std::memcmp(&piped.corners, &local.corners, sizeof local.corners), 0);
    EXPECT_FALSE(piped.target.empty());
    EXPECT_EQ(piped.target, local.target);
    EXPECT_EQ(piped.base, local.base);
    EXPECT_EQ(piped.rect, local.rect);
}

TEST_F(ServerTest, FlattensMatchWithAndWithoutTheServer) {
    const std::string page = MakePage(home_.root() / "page.jpg");
    struct Run {
        int one, two, method;
        std::string flat, left, right;
    };
    // Runs the one-page flatten and then the two-half flatten, and gathers return values, the
    // method left in the options and the file contents. It is called once before the server starts
    // and once after.
    auto runAll = [&](const std::string& tag) {
        Run run{};
        KpProcessOptions options = KpDefaultProcessOptions();
        options.ColorMode = 0;
        const fs::path flat = home_.root() / (tag + "_flat.jpg");
        const fs::path left = home_.root() / (tag + "_left.jpg");
        const fs::path right = home_.root() / (tag + "_right.jpg");
        // A laser picture without laser lines: the laser flatten falls back to the page edges.
        run.one = UnfoldPage(options, page.c_str(), page.c_str(), nullptr, flat.c_str(), nullptr, 2);
        // Read after the call because the flatten reports the method it really used by writing it
        // back into the options. For the piped run this value has to travel back through the
        // reply.
        run.method = options.DewarpMethod;
        // This global is shared by the whole test process. It is set for the two-half flatten only
        // and put back afterwards, so that the next runAll starts its one-page flatten with the
        // laser path enabled again.
        g_bNoLaser = 1;
        KpProcessOptions edge = KpDefaultProcessOptions();
        edge.ColorMode = 0;
        run.two =
            UnfoldPage2half(edge, page.c_str(), nullptr, nullptr, nullptr, left.c_str(), right.c_str(), 2);
        g_bNoLaser = 0;
        run.flat = ReadAll(flat);
        run.left = ReadAll(left);
        run.right = ReadAll(right);
        return run;
    };
    const Run local = runAll("local");
    ASSERT_TRUE(RunKpProcess(2));
    const Run piped = runAll("piped");
    EXPECT_EQ(piped.one, local.one);
    EXPECT_EQ(piped.two, local.two);
    EXPECT_EQ(piped.method, local.method);
    // Equality with the local run alone would also hold if neither run had fallen back, so the
    // expected method is pinned here as well.
    EXPECT_EQ(piped.method, 2) << "the edge fallback came back through the reply";
    EXPECT_FALSE(piped.flat.empty());
    EXPECT_FALSE(piped.left.empty());
    EXPECT_EQ(piped.flat, local.flat);
    EXPECT_EQ(piped.left, local.left);
    EXPECT_EQ(piped.right, local.right);
    // A calibration file that is not there is refused by both servers.
    ASSERT_TRUE(RunKpProcess(1));
    // Server 2 is still up from the piped run and server 1 was started just above, so both can
    // answer.
    EXPECT_EQ(LoadLaserConfig4Pipe((home_.root() / "config.data").c_str(), 4608, 3456, 0), 902);
}
