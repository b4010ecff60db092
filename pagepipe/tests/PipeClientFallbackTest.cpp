// The page operations against the staged servers: a missing or killed server gives the same page,
// processed in-process, as a running one.
#include "ServerTestSupport.h"

#include "scan/PageOperations.h"

#include <signal.h>

using namespace pagepipe_test;

namespace {

void ExpectScanInfoCarried(const fs::path& target) {
    QuomScanExifInfo info;
    ASSERT_TRUE(ReadQuomScanExifInfo(target.string(), info)) << target;
    EXPECT_EQ(info.SrcImgId, "capture-7");
    EXPECT_EQ(info.PageFlag_LR, "L");
    EXPECT_EQ(info.ScanType, 1);
    EXPECT_EQ(info.PagePairIndex, 12u);
}

} // namespace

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
    EXPECT_TRUE(leafscan::ipc::waitForExit(pid, 10s).has_value());
    EXPECT_EQ(ColorConvert_GRAY(page.c_str(), killed.c_str(), 2), 0);

    const std::string expected = ReadAll(served);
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
