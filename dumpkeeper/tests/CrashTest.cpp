// A child process arms Dumpkeeper and fails in one of the ways the handler covers; the dump it leaves
// is parsed here and checked against what the child recorded about its failure, and opened with lldb.
#include "MinidumpReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/sys/TempDir.h"

// Checks crash dumps from the outside: a test makes a fresh TempDir, hands the child a mode, a
// dump path and a record path through RunChild, and looks at the wait status before it reads
// anything the child left. The record file is the link between the two processes: the child
// appends lines of a key, a space and a value, and RecordLines picks them out by key. CrashTest
// runs one long list of checks over the table kCases, while the CrashPathTest cases cover outcomes
// that do not fit it, such as no file, no callback or two failures at once.
extern char** environ;

namespace fs = std::filesystem;
using dumpkeeper::test::ParsedDump;

namespace {

using leafscan::testing::TempDir;

// Starts a program with the sanitizers' signal handling off and waits for it (at most 60 s).
int RunChild(const std::vector<std::string>& args, std::string* output = nullptr) {
    // The caller's own ASAN_OPTIONS entry is dropped before the replacement is added, so the child
    // sees just one. The 13 is the length of "ASAN_OPTIONS=", which keeps variables that merely
    // start alike.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.emplace_back(*e);
    env.emplace_back(std::string("ASAN_OPTIONS=") + LEAFSCAN_CRASH_CHILD_ASAN);
    // These arrays point into the strings of args and env, so env must be complete by now: a later
    // emplace_back could move its strings and leave envp dangling. Both arrays need a closing null
    // pointer.
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        if (pipe(pipeFds) != 0)
            return -1;
        // Standard output and standard error share one pipe, so error text ends up in the same
        // string that the tests print on failure.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a path to the program. It returns an
    // error number instead of setting errno, hence the test of rc.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    // The pipe is drained on its own thread while the child runs; a child that filled the pipe
    // would otherwise block in write until the deadline. The jthread joins when this function
    // returns, so the output string is complete by then and must outlive the call.
    std::jthread reader;
    if (output) {
        // The parent's copy of the write end has to go, or read would never report end of file and
        // the join would hang.
        close(pipeFds[1]);
        reader = std::jthread([fd = pipeFds[0], output] {
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0)
                output->append(buf, static_cast<size_t>(n));
            close(fd);
        });
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // With WNOHANG, waitpid returns 0 while the child still runs, so this polls every 10 ms. After
    // a kill, the second waitpid reaps the child.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This is the raw wait status, to be taken apart with WIFSIGNALED, WIFEXITED and their
    // partners. The negative values above stand for a failed start (-1) and a timeout (-2).
    return status;
}

// Returns the values in file order, and an empty vector if the file is missing. The key must open
// the line and be followed by a space, so "callback" does not match a "second-callback" line. For
// the key "thread", the line "thread 4711" gives "4711".
std::vector<std::string> RecordLines(const fs::path& record, const std::string& key) {
    std::vector<std::string> values;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    return values;
}

struct CrashCase {
    // Passed to the crasher as its first argument and also used as the test's name suffix, so it
    // must be unique in the table and hold only letters, digits or underscores.
    const char* mode;
    int signal;
    bool ipInFunction; // the failure is an instruction of the recorded function
    std::optional<uint32_t> assertionType;
    // The failure happens on a worker while the main thread waits in join, so the dump must list
    // one thread more.
    bool secondThread;
    bool overflow = false; // the failing thread's stack pointer lies in the guard below its stack
};

// GoogleTest finds this by argument-dependent lookup and prints the mode instead of the raw bytes
// of the struct.
void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.mode;
}

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

// The last three modes end in abort, so the instruction pointer is in library code and the crasher
// records no "function" line for them; ipInFunction must stay false there.
const CrashCase kCases[] = {
    {"null", SIGSEGV, true, std::nullopt, false},
    {"thread", SIGSEGV, true, std::nullopt, true},
    {"divide", SIGFPE, true, std::nullopt, false},
    {"illegal", SIGILL, true, std::nullopt, false},
    {"overflow", SIGSEGV, true, std::nullopt, false, true},
    {"abort", SIGABRT, false, std::nullopt, false},
    {"purevirtual", SIGABRT, false, 2u, false},
    {"terminate", SIGABRT, false, std::nullopt, false},
};

bool Contains(const std::vector<uint8_t>& bytes, const std::string& needle) {
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

} // namespace

TEST_P(CrashTest, LeavesAParsableDumpAndCallsBackOnce) {
    const CrashCase& c = GetParam();
    TempDir dir;
    const fs::path dumpPath = dir.path / "20261219_030000123.dmp";
    const fs::path record = dir.path / "record.txt";
    {
        // An earlier file at the path is replaced.
        std::ofstream old(dumpPath);
        old << "an old file";
        // The wider mode gives the later 0600 check its point: a dump written into the old file
        // would keep 0644 and fail it.
        fs::permissions(dumpPath, fs::perms(0644));
    }

    int status = RunChild({DUMPKEEPER_CRASHER, c.mode, dumpPath.string(), record.string()});
    // The child must die of the signal itself. If the failure does not happen, the crasher returns
    // an ordinary exit code and the test stops here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    // Comparing the whole vector checks the count and the path together: no call, a second call or
    // another path each fail.
    EXPECT_EQ(RecordLines(record, "callback"), std::vector<std::string>{dumpPath.string()});
    // The crasher calls Dump_Create a second time with a ".second" path and another callback, and
    // goes on only if it gets the same handle. Neither that callback nor that path may be used.
    EXPECT_TRUE(RecordLines(record, "second-callback").empty());
    EXPECT_FALSE(fs::exists(dumpPath.string() + ".second"));
    EXPECT_FALSE(fs::exists(dumpPath.string() + ".partial"));

    ASSERT_TRUE(fs::exists(dumpPath));
    struct stat st {};
    ASSERT_EQ(stat(dumpPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ParsedDump d = dumpkeeper::test::ParseDump(dumpPath.string());
    EXPECT_EQ(d.architecture, 9);
    EXPECT_EQ(d.platform, 0x8201u);
    EXPECT_NE(d.systemDescription.find("Linux"), std::string::npos);
    EXPECT_GT(d.processors, 0);
    EXPECT_NE(d.processId, 0u);

    const auto tids = RecordLines(record, "thread");
    ASSERT_EQ(tids.size(), 1u);
    const auto failing = static_cast<uint32_t>(std::stoul(tids[0]));

    ASSERT_TRUE(d.exception.has_value());
    EXPECT_EQ(d.exception->threadId, failing);
    EXPECT_EQ(d.exception->code, static_cast<uint32_t>(c.signal));
    EXPECT_EQ(d.infoValidity, 3u);
    EXPECT_EQ(d.requestingThreadId, failing);
    // The dump is written by a thread other than the failing one, so even a single-threaded
    // failure lists two threads, and the "thread" mode three: main, worker and writer.
    EXPECT_NE(d.dumpThreadId, failing);
    EXPECT_NE(d.Thread(d.dumpThreadId), nullptr) << "the writer thread is listed";

    // Every thread of the process, each with its registers and the stack around its stack pointer.
    EXPECT_GE(d.threads.size(), c.secondThread ? 3u : 2u);
    for (const auto& t : d.threads) {
        ASSERT_GT(t.stackSize, 0u) << "thread " << t.id;
        if (c.overflow && t.id == failing) {
            // In the guard below the stack, or at the stack's lowest byte when the push of a call faulted
            // (the pointer moves only once the push has written).
            EXPECT_LE(t.rsp, t.stackStart);
            continue;
        }
        EXPECT_LE(t.stackStart, t.rsp) << "thread " << t.id;
        EXPECT_LT(t.rsp, t.stackStart + t.stackSize) << "thread " << t.id;
    }
    const auto* crashing = d.Thread(failing);
    ASSERT_NE(crashing, nullptr);
    // The thread list and the exception must agree on the registers: the same instruction pointer,
    // and the same context record at the same offset in the file.
    EXPECT_EQ(crashing->rip, d.exception->rip);
    EXPECT_EQ(crashing->contextRva, d.exception->contextRva);
    if (c.secondThread) {
        // On Linux the main thread's id equals the process id, so the process id finds it.
        EXPECT_NE(d.Thread(d.processId), nullptr) << "the main thread is listed too";
    }

    if (c.ipInFunction) {
        const auto functions = RecordLines(record, "function");
        ASSERT_EQ(functions.size(), 1u);
        // The crasher writes the function's start and its start plus symbol size, so the end is
        // exclusive.
        std::istringstream range(functions[0]);
        uint64_t start = 0, end = 0;
        range >> start >> end;
        EXPECT_GE(d.exception->rip, start);
        EXPECT_LT(d.exception->rip, end);
    }

    // The code around the faulting instruction, at most 128 bytes either side.
    bool codeFound = false;
    // The size limit keeps larger regions, such as big stacks, from counting as the code window.
    // With the instruction at 0x1000, a full window runs from 0xF80 to 0x1080: size 256, offset
    // 128.
    for (const auto& m : d.memory) {
        if (d.exception->rip >= m.start && d.exception->rip < m.start + m.size && m.size <= 256) {
            codeFound = true;
            EXPECT_GE(d.exception->rip - m.start, 0u);
            EXPECT_LE(d.exception->rip - m.start, 128u);
        }
    }
    EXPECT_TRUE(codeFound);

    // Modules from the process's mappings, with their build ids.
    bool crasherListed = false, libraryListed = false;
    for (const auto& m : d.modules) {
        // Names taken from the mappings are resolved paths, so the configured path is made
        // canonical before the comparison.
        if (m.name == fs::canonical(DUMPKEEPER_CRASHER).string())
            crasherListed = true;
        if (m.name.find("libdumpkeeper.so") != std::string::npos) {
            libraryListed = true;
            // An ASSERT, because the next line reads the first four bytes and must not run past a
            // short record.
            ASSERT_GE(m.cvRecord.size(), 8u);
            EXPECT_EQ(std::string(m.cvRecord.begin(), m.cvRecord.begin() + 4), "LEpB");
        }
    }
    EXPECT_TRUE(crasherListed);
    EXPECT_TRUE(libraryListed);
    EXPECT_NE(d.maps.find("libdumpkeeper.so"), std::string::npos);

    EXPECT_EQ(d.assertionType, c.assertionType);

    // The heap stays out of the dump.
    const auto secrets = RecordLines(record, "secret");
    // The crasher builds this 48-character string on its heap and records it, so finding it in the
    // raw dump bytes would mean that heap memory was copied.
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_FALSE(Contains(d.bytes, secrets[0]));
}

INSTANTIATE_TEST_SUITE_P(Failures, CrashTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(CrashPathTest, CallbackRunsWhenNoFileCanBeWritten) {
    TempDir dir;
    // The parent folder is never created, so opening the dump file fails, yet the callback must
    // still get the path and the process must still die of its own signal.
    const fs::path dumpPath = dir.path / "missing-folder" / "crash.dmp";
    const fs::path record = dir.path / "record.txt";
    int status = RunChild({DUMPKEEPER_CRASHER, "null", dumpPath.string(), record.string()});
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(RecordLines(record, "callback"), std::vector<std::string>{dumpPath.string()});
    EXPECT_FALSE(fs::exists(dumpPath));
}

TEST(CrashPathTest, FailuresOnTwoThreadsAtOnceGiveOneDump) {
    TempDir dir;
    const fs::path dumpPath = dir.path / "crash.dmp";
    const fs::path record = dir.path / "record.txt";
    int status = RunChild({DUMPKEEPER_CRASHER, "together", dumpPath.string(), record.string()});
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(RecordLines(record, "callback"), std::vector<std::string>{dumpPath.string()});
    const auto tids = RecordLines(record, "thread");
    ASSERT_EQ(tids.size(), 2u);
    ParsedDump d = dumpkeeper::test::ParseDump(dumpPath.string());
    ASSERT_TRUE(d.exception.has_value());
    // Both threads record their ids before they fail, so the order of the lines does not tell
    // which one the dump names; either is accepted.
    const std::string failing = std::to_string(d.exception->threadId);
    EXPECT_TRUE(failing == tids[0] || failing == tids[1]) << failing;
    // The other failing thread is in the dump too, waiting in the handler.
    const std::string other = failing == tids[0] ? tids[1] : tids[0];
    EXPECT_NE(d.Thread(static_cast<uint32_t>(std::stoul(other))), nullptr);
}

TEST(CrashPathTest, BreakpointIsNotDumped) {
    TempDir dir;
    const fs::path dumpPath = dir.path / "crash.dmp";
    const fs::path record = dir.path / "record.txt";
    int status = RunChild({DUMPKEEPER_CRASHER, "trap", dumpPath.string(), record.string()});
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTRAP);
    EXPECT_TRUE(RecordLines(record, "callback").empty());
    EXPECT_FALSE(fs::exists(dumpPath));
}

TEST(CrashPathTest, DeleteGivesTheFailureBackToThePreviousHandler) {
    TempDir dir;
    const fs::path dumpPath = dir.path / "crash.dmp";
    const fs::path record = dir.path / "record.txt";
    int status = RunChild({DUMPKEEPER_CRASHER, "delete", dumpPath.string(), record.string()});
    // The crasher installs a SIGSEGV handler that exits with 42, then creates and deletes the dump
    // handle and crashes. Exit code 42 therefore shows that the earlier handler is back in place.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_TRUE(RecordLines(record, "callback").empty());
    EXPECT_FALSE(fs::exists(dumpPath));
}

// A reader nobody here wrote: lldb must show the failing thread and a backtrace through the failing
// function down to main.
TEST(CrashPathTest, LldbShowsTheFailingThreadAndItsBacktrace) {
    struct LldbCase {
        const char* mode;
        const char* function;
    };
    for (const LldbCase& c : {LldbCase{"null", "crash_null_write"}, LldbCase{"thread", "crash_on_thread"}}) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        const fs::path dumpPath = dir.path / "crash.dmp";
        const fs::path record = dir.path / "record.txt";
        int status = RunChild({DUMPKEEPER_CRASHER, c.mode, dumpPath.string(), record.string()});
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_TRUE(fs::exists(dumpPath));
        const auto tids = RecordLines(record, "thread");
        ASSERT_EQ(tids.size(), 1u);

        std::string output;
        status = RunChild({LLDB_PROGRAM, "--no-lldbinit", "--batch", "-o", "thread list", "-o", "bt",
                           DUMPKEEPER_CRASHER, "-c", dumpPath.string()},
                          &output);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        // The selected thread is the failing one, stopped by the signal.
        std::string selected = "* thread #";
        auto at = output.find(selected);
        ASSERT_NE(at, std::string::npos) << output;
        // Only the "thread list" line carries the thread id, and that command runs before "bt", so
        // the first match is cut out and checked alone.
        std::string line = output.substr(at, output.find('\n', at) - at);
        EXPECT_NE(line.find("tid = " + tids[0]), std::string::npos) << output;
        EXPECT_NE(line.find("SIGSEGV"), std::string::npos) << output;
        auto frame0 = output.find("frame #0:");
        ASSERT_NE(frame0, std::string::npos) << output;
        // The search starts at frame 0, so a function name printed earlier by "thread list" does
        // not count.
        EXPECT_NE(output.find(c.function, frame0), std::string::npos) << output;
        // In the "thread" mode the failing stack belongs to a worker and does not pass through
        // main.
        if (std::string(c.mode) == "null") {
            EXPECT_NE(output.find("main", frame0), std::string::npos) << output;
        }
    }
}
