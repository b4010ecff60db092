// Developer traces: silent unless the environment asks for them, then whole on the standard error.
#include "core/DebugTrace.h"

#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// What the call writes to the standard error, caught in a file.
template <class Call> std::string StandardError(const std::string& file, Call call) {
    // Text still sitting in stdio's buffer goes out first, so it can't end up in the file once
    // descriptor 2 points there.
    std::fflush(stderr);
    // Keeps the real standard error open under a second number; without it nothing could be put
    // back after the call.
    const int saved = ::dup(STDERR_FILENO);
    // O_TRUNC empties the file on each use, so a silent case can't read the text its predecessor
    // left.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    call();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(DebugTrace, WrittenToTheStandardErrorOnlyWhenAskedFor) {
    leafscan::testing::ScopedTestHome home;
    const std::string file = (home.root() / "stderr.txt").string();
    struct Case {
        const char* value; // nullptr: unset
        bool written;
    };
    // All five cases run in one process, so the variable has to be looked up on every trace and
    // not remembered from the first.
    for (const Case c :
         {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"1", true}, Case{"yes", true}}) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr)
            ::setenv("LEAFSCAN_DEBUG_TRACE", c.value, 1);
        else
            ::unsetenv("LEAFSCAN_DEBUG_TRACE");
        const std::string out = StandardError(file, [] { DebugTrace("page %d of %s\n", 7, "book"); });
        EXPECT_EQ(out, c.written ? "page 7 of book\n" : "");
    }
    ::unsetenv("LEAFSCAN_DEBUG_TRACE");
}

TEST(DebugTrace, ASinkCatchesTracesWhateverTheEnvironment) {
    ::unsetenv("LEAFSCAN_DEBUG_TRACE");
    std::vector<std::string> caught;
    SetDebugTraceSink([&caught](const std::string& text) { caught.push_back(text); });
    const std::string longText(5000, 'x');
    DebugTrace("%s|%d", longText.c_str(), -3);
    DebugTrace("plain");
    // The sink holds a reference to the local vector, so it has to go before the test returns;
    // "after" then no longer reaches it.
    SetDebugTraceSink(nullptr);
    DebugTrace("after");
    EXPECT_EQ(caught, (std::vector<std::string>{longText + "|-3", "plain"}));
}
