// The exit with the real Pagepipe servers running: Cancel leaves them serving, OK ends them with the
// program.
#include "../tests/MainWindowTestSupport.h"

#include "common/KpPipeRecords.h"
#include "platform/ipc/NamedMutex.h"
#include "scan/KpProcessClient.h"

using namespace mwtest;

namespace {

bool ServerRuns(int index) {
    return leafscan::ipc::NamedMutex::exists(kppipe::EndpointOf(index)->mutexName);
}

} // namespace

TEST_F(MainWindowFixture, ExitEndsBothPagepipeServersOnlyWhenConfirmed) {
    SetKpProcessProgramFolder(fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan");
    ASSERT_TRUE(RunKpProcess(1));
    ASSERT_TRUE(RunKpProcess(2));
    ASSERT_TRUE(ServerRuns(1) && ServerRuns(2));
    ASSERT_TRUE(OpenWindow());

    answers = {kMsgResultCancel};
    uit::Click(*window, "closebtn");
    uit::RunUntilIdle();
    EXPECT_EQ(g_pMainWindow, window);
    EXPECT_TRUE(ServerRuns(1));
    EXPECT_TRUE(ServerRuns(2));

    answers = {kMsgResultOk};
    uit::Click(*window, "closebtn");
    ASSERT_TRUE(
        uit::RunUntil([this] { return g_pMainWindow == nullptr && loopEnds > 0; }, std::chrono::seconds(20)));
    window = nullptr;
    EXPECT_EQ(loopEnds, 1);
    EXPECT_FALSE(ServerRuns(1));
    EXPECT_FALSE(ServerRuns(2));
    // The start-up's last step releases again: nothing left to do.
    EXPECT_EQ(ReleaseKpProcess(), 0);
    SetKpProcessProgramFolder({});
}
