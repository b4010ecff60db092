// Runtime folder rules and flock-based named mutexes.
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/RuntimeDir.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;
using namespace leafscan::ipc;

TEST(RuntimeDir, PrivateFolderAndItsRefusals) {
    leafscan::testing::ScopedTestHome env;
    auto dir = runtimeDir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, env.runtimeDir() / "leafscan");
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Without XDG_RUNTIME_DIR (as under CI) the folder is per user under TMPDIR.
    env.set("XDG_RUNTIME_DIR", "");
    // The empty value does not start with a slash, so runtimeDir takes the temp folder branch.
    auto fallback = runtimeDir();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, env.tempDir() / ("leafscan-" + std::to_string(::geteuid())));

    std::string why;
    ::chmod(fallback->c_str(), 0755);
    // The folder already exists, so mkdir reports EEXIST and the mode check decides: 0755 & 077 is
    // 055, not 0.
    EXPECT_FALSE(runtimeDir(&why));
    EXPECT_NE(why.find("open to other users"), std::string::npos) << why;

    fs::remove(*fallback);
    // The link's target is a private directory of the same user, so the refusal can come only from
    // the link itself.
    fs::create_directory(env.root() / "elsewhere");
    ::chmod((env.root() / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(env.root() / "elsewhere", *fallback);
    EXPECT_FALSE(runtimeDir(&why));
    EXPECT_NE(why.find("not a directory"), std::string::npos) << why;

    // This removes the link and not its target, which frees the path for a plain file. mkdir
    // answers EEXIST for that too, so the type check has to catch it.
    fs::remove(*fallback);
    std::ofstream(*fallback) << "x";
    EXPECT_FALSE(runtimeDir());

    for (const char* bad : {"", ".", "..", "a/b", "../x", "name with space", "x\n"})
        EXPECT_FALSE(validObjectName(bad)) << bad;
    EXPECT_TRUE(validObjectName("MUTEX_QUOM_KP_IMG_PROCESS_01"));
}

TEST(NamedMutex, ExclusiveAndExistsOnlyWhileHeld) {
    leafscan::testing::ScopedTestHome env;
    EXPECT_FALSE(NamedMutex::exists("Leafscan"));
    NamedMutex first = NamedMutex::tryAcquire("Leafscan");
    ASSERT_TRUE(first.owned()) << first.error();
    EXPECT_TRUE(NamedMutex::exists("Leafscan"));
    // flock ties a lock to the open file and not to the process, so a second attempt inside one
    // process conflicts just as one from another process would.
    NamedMutex second = NamedMutex::tryAcquire("Leafscan");
    EXPECT_EQ(second.state(), NamedMutex::State::HeldElsewhere);
    EXPECT_TRUE(NamedMutex::exists("Leafscan")) << "probing must not take the lock away";
    first.release();
    EXPECT_TRUE(fs::exists(env.runtimeDir() / "leafscan/Leafscan.lock"));
    EXPECT_FALSE(NamedMutex::exists("Leafscan")) << "a lock file alone is no mutex";
    // The lock file left by the first holder is still there and must not hinder a new one.
    NamedMutex third = NamedMutex::tryAcquire("Leafscan");
    EXPECT_TRUE(third.owned());
    // A name with a slash fails validation, which must show as Failed and not be mistaken for a
    // mutex held by someone else.
    EXPECT_EQ(NamedMutex::tryAcquire("../escape").state(), NamedMutex::State::Failed);
}

TEST(NamedMutex, ReleasedWhenTheHolderDies) {
    leafscan::testing::ScopedTestHome env;
    // The child writes one byte after its attempt, so the parent's read blocks until the lock is
    // taken or refused.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedMutex m = NamedMutex::tryAcquire("MUTEX_QUOM_KP_IMG_PROCESS_01");
        char c = m.owned() ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    EXPECT_TRUE(NamedMutex::exists("MUTEX_QUOM_KP_IMG_PROCESS_01"));
    EXPECT_EQ(NamedMutex::tryAcquire("MUTEX_QUOM_KP_IMG_PROCESS_01").state(),
              NamedMutex::State::HeldElsewhere);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL runs no destructor, so the lock goes only because the kernel closes the dead child's
    // descriptors. The waitpid before this matters: kill returns at once, and the child might
    // still hold the lock.
    EXPECT_FALSE(NamedMutex::exists("MUTEX_QUOM_KP_IMG_PROCESS_01"));
    EXPECT_TRUE(NamedMutex::tryAcquire("MUTEX_QUOM_KP_IMG_PROCESS_01").owned());
    ::close(ready[0]);
    ::close(ready[1]);
}
