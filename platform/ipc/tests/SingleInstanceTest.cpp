// The single-instance rule between two processes.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/ipc/SingleInstance.h"
#include "platform/sys/ScopedTestHome.h"

using namespace leafscan::ipc;
using namespace std::chrono_literals;

TEST(SingleInstance, SecondCopyRaisesTheFirstAndLeaves) {
    leafscan::testing::ScopedTestHome env;
    // The child is forked before any thread exists; it waits until the first copy is up.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        if (::read(go[0], &c, 1) != 1)
            ::_exit(10);
        auto second = SingleInstance::start("Leafscan", [] {});
        if (second->role() != SingleInstance::Role::Secondary)
            ::_exit(11);
        ::_exit(second->raiseDelivered() ? 0 : 12);
    }
    std::atomic<int> raised{0};
    auto first = SingleInstance::start("Leafscan", [&] { ++raised; });
    ASSERT_EQ(first->role(), SingleInstance::Role::Primary) << first->error();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(raised.load(), 1);

    // After the first copy gives the name up, a new copy becomes the first.
    first->release();
    auto next = SingleInstance::start("Leafscan", [] {});
    EXPECT_EQ(next->role(), SingleInstance::Role::Primary);
    ::close(go[0]);
    ::close(go[1]);
}

TEST(SingleInstance, UnusableRuntimeFolderLeavesTheStartUnguarded) {
    leafscan::testing::ScopedTestHome env;
    std::filesystem::create_directory(env.runtimeDir() / "leafscan");
    ::chmod((env.runtimeDir() / "leafscan").c_str(), 0777);
    auto self = SingleInstance::start("Leafscan", [] {});
    EXPECT_EQ(self->role(), SingleInstance::Role::Unguarded);
    EXPECT_FALSE(self->error().empty());
}
