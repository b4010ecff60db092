// A program that arms Dumpkeeper and then fails in the way its first argument names, for the crash
// tests: crasher <mode> <dump path> <record path>. It records where it fails in the record file, and
// its callback appends one line per call.
#include "dumpkeeper/Dumpkeeper.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

std::string g_recordPath;

void AppendRecord(const std::string& line) {
    int fd = open(g_recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text)
        out += static_cast<char>(*text < 0x80 ? *text : '?');
    return out;
}

void OnDumpWritten(const wchar_t* path) {
    AppendRecord("callback " + Narrow(path));
}
void OnSecondDumpWritten(const wchar_t* path) {
    AppendRecord("second-callback " + Narrow(path));
}

// The address range of a function of this program, from its dynamic symbol table.
void RecordFunction(void* function) {
    Dl_info info{};
    ElfW(Sym)* symbol = nullptr;
    if (dladdr1(function, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) == 0 || !symbol)
        return;
    auto start = reinterpret_cast<unsigned long>(function);
    AppendRecord("function " + std::to_string(start) + " " + std::to_string(start + symbol->st_size));
}

void RecordThread() {
    AppendRecord("thread " + std::to_string(syscall(SYS_gettid)));
}

struct Base {
    Base() { CallRun(); }
    virtual ~Base() = default;
    // The failure under test: a pure virtual call while the object is still a Base. The call goes
    // through a member pointer the optimiser cannot see through, so it is not devirtualised.
    __attribute__((noipa)) void CallRun() {
        void (Base::*volatile run)() = &Base::Run;
        (this->*run)(); // NOLINT(clang-analyzer-cplusplus.PureVirtualCall)
    }
    virtual void Run() = 0;
};
struct Derived : Base {
    void Run() override {}
};

} // namespace

extern "C" {

// Each failure sits in a function of its own, so the tests can find the faulting instruction in it.
__attribute__((noipa, no_sanitize("address", "undefined"))) void crash_null_write(volatile int* target) {
    *target = 1;
}

__attribute__((noipa, no_sanitize("address", "undefined"))) void crash_on_thread(volatile int* target) {
    *target = 2;
}

__attribute__((noipa, no_sanitize("undefined"))) int crash_divide(int divisor) {
    volatile int d = divisor;
    return 100 / d;
}

__attribute__((noipa)) void crash_illegal() {
    __builtin_trap();
}

__attribute__((noipa, no_sanitize("address", "undefined"))) int crash_overflow(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth >= 0)
        return crash_overflow(depth + 1) + frame[0];
    return 0;
}
}

int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape): "terminate" throws on purpose
    if (argc != 4)
        return 2;
    const std::string mode = argv[1];
    const std::string dumpPath = argv[2];
    g_recordPath = argv[3];
    const std::wstring widePath(dumpPath.begin(), dumpPath.end());
    const std::wstring secondPath = widePath + L".second";

    // A secret that lives only on the heap; the dump must not carry it.
    auto* secret = static_cast<char*>(malloc(64));
    for (int i = 0; i < 48; ++i)
        secret[i] = static_cast<char>('A' + (i * 7) % 26);
    secret[48] = '\0';
    AppendRecord(std::string("secret ") + secret);

    if (mode == "delete") {
        struct sigaction own {};
        own.sa_handler = [](int) { _exit(42); };
        sigaction(SIGSEGV, &own, nullptr);
        DumpHandle handle = Dump_Create(widePath.c_str(), &OnDumpWritten);
        Dump_Delete(handle);
        crash_null_write(nullptr);
        return 5;
    }

    DumpHandle handle = Dump_Create(widePath.c_str(), &OnDumpWritten);
    if (handle == nullptr)
        return 3;
    if (Dump_Create(secondPath.c_str(), &OnSecondDumpWritten) != handle)
        return 4;

    if (mode == "null") {
        RecordFunction(reinterpret_cast<void*>(&crash_null_write));
        RecordThread();
        crash_null_write(nullptr);
    } else if (mode == "thread") {
        std::thread worker([] {
            RecordFunction(reinterpret_cast<void*>(&crash_on_thread));
            RecordThread();
            crash_on_thread(nullptr);
        });
        worker.join();
    } else if (mode == "divide") {
        RecordFunction(reinterpret_cast<void*>(&crash_divide));
        RecordThread();
        crash_divide(0);
    } else if (mode == "illegal") {
        RecordFunction(reinterpret_cast<void*>(&crash_illegal));
        RecordThread();
        crash_illegal();
    } else if (mode == "overflow") {
        RecordFunction(reinterpret_cast<void*>(&crash_overflow));
        RecordThread();
        crash_overflow(0);
    } else if (mode == "together") {
        // Two threads fail at about the same moment; one dump and one callback come of it.
        static std::atomic<int> ready{0};
        auto fail = [] {
            RecordThread();
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            crash_on_thread(nullptr);
        };
        std::thread first(fail), second(fail);
        first.join();
        second.join();
    } else if (mode == "trap") {
        raise(SIGTRAP);
    } else if (mode == "abort") {
        RecordThread();
        abort();
    } else if (mode == "purevirtual") {
        RecordThread();
        Derived derived;
    } else if (mode == "terminate") {
        RecordThread();
        throw std::runtime_error("nobody catches this");
    }
    free(secret);
    return 6;
}
