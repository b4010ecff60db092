// Program start by absolute path with an argument vector.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/ipc/Process.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;
using namespace leafscan::ipc;
using namespace std::chrono_literals;

TEST(Process, ArgumentsReachTheProgramUnparsed) {
    leafscan::testing::ScopedTestHome env;
    fs::path touch = findOnPath("touch");
    ASSERT_FALSE(touch.empty());
    // Every character a shell would act on stays part of the one argument.
    fs::path odd = env.root() / "a b; touch pwned $(id) `x` 'q' \"d\" & |.dmp";
    SpawnResult r = spawnProcess(touch, {odd.string()});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(waitForExit(r.pid, 10s), 0);
    // touch creates a file named by its argument, so a file under exactly this name shows that the
    // text arrived whole.
    EXPECT_TRUE(fs::exists(odd));
    EXPECT_FALSE(fs::exists(env.root() / "pwned"));
    // A shell would have run the embedded touch in the working directory, so that place is checked
    // as well.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(Process, ExitCodesAndRefusals) {
    fs::path sh = findOnPath("false");
    ASSERT_FALSE(sh.empty());
    SpawnResult r = spawnProcess(sh, {}, SpawnOptions{true, {}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(waitForExit(r.pid, 10s), 1);
    // The same program was found on the search path above, so ENOENT here comes from the missing
    // absolute path and not from a missing program.
    EXPECT_EQ(spawnProcess("false", {}).error, ENOENT) << "relative paths are refused";
    EXPECT_EQ(spawnProcess("", {}).error, ENOENT);
    EXPECT_NE(spawnProcess("/nonexistent/program", {}).error, 0);

    fs::path sleeper = findOnPath("sleep");
    SpawnResult slow = spawnProcess(sleeper, {"5"});
    ASSERT_TRUE(slow.ok());
    // The timed-out wait gives no exit code and leaves the child unreaped, so the same pid can be
    // waited for again below.
    EXPECT_FALSE(waitForExit(slow.pid, 50ms)) << "a bounded wait returns while the child runs";
    ::kill(slow.pid, SIGTERM);
    // Death by a signal is reported as 128 plus its number, so SIGTERM, 15, gives 143.
    EXPECT_EQ(waitForExit(slow.pid, 10s), 128 + SIGTERM);
    EXPECT_TRUE(findOnPath("no-such-program-here").empty());
    EXPECT_TRUE(findOnPath("../bin/sh").empty());
}

TEST(Process, EnvironmentEntriesReplaceInherited) {
    leafscan::testing::ScopedTestHome env;
    fs::path sh = findOnPath("sh");
    // With -c, the first argument after the script becomes $0 and the next $1, so the extra "sh"
    // is needed to make this path $1.
    fs::path out = env.root() / "out";
    // The test itself uses a shell only to observe the child's environment.
    SpawnResult r = spawnProcess(sh, {"-c", "printf %s \"$LEAFSCAN_PROBE\" > \"$1\"", "sh", out.string()},
                                 SpawnOptions{false, {"LEAFSCAN_PROBE=new value"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(waitForExit(r.pid, 10s), 0);
    std::ifstream in(out);
    // Stream buffer iterators keep white space; reading with >> would stop after "new".
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "new value");
}
