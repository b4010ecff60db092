// Arming, the hooks and the writer thread of the crash handler. The hooks run in signal context or in
// a terminating process: they only store into memory prepared at arming time and talk to the writer
// thread over pipes.
#include "CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cpuid.h>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <future>
#include <link.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

// Where the kernel left the initial stack pointer of the main thread; the C library exports it.
extern "C" void* __libc_stack_end; // NOLINT(bugprone-reserved-identifier)

namespace dumpkeeper {
namespace {

constexpr int kSignals[5] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = size_t{256} * 1024;
constexpr size_t kMapsBytes = size_t{2} * 1024 * 1024;
constexpr size_t kMappingBytes = size_t{1024} * 1024;
constexpr size_t kThreadBytes = size_t{1024} * 1024;
constexpr size_t kIoBytes = size_t{256} * 1024;
constexpr size_t kDirentBytes = size_t{64} * 1024;
constexpr int kWriterWaitSeconds = 30; // a writer that hangs is killed, and the callback still runs
constexpr int kReplyWaitSeconds = 300; // the failing thread never waits without a bound

std::atomic<CCrashHandler*> g_handler{nullptr};
std::atomic<pid_t> g_handlingThread{0}; // the thread whose failure is being handled, 0 when none

// One alternate signal stack for the arming thread, kept for the life of the process: the thread may
// still have it registered after the handler is gone.
void* AlternateStack() {
    static void* stack = [] {
        void* p = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }();
    return stack;
}

pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void SleepMs(int ms) {
    timespec ts{0, ms * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool WriteByte(int fd, char c) {
    for (;;) {
        ssize_t n = write(fd, &c, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Waits for one byte at most timeoutMs; 0 when none came.
char ReadByte(int fd, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 0;
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return 0;
    }
}

std::string ToUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        auto cp =
            static_cast<uint32_t>(wc); // NOLINT(bugprone-signed-char-misuse): a negative one is refused below
        if (cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000))
            cp = 0xfffd;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    return out;
}

void DescribeSystem(SystemDescription& d) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        d.vendorId[0] = ebx;
        d.vendorId[1] = edx;
        d.vendorId[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        d.versionInformation = eax;
        d.featureInformation = edx;
        unsigned family = (eax >> 8) & 0xf;
        unsigned model = (eax >> 4) & 0xf;
        if (family == 0xf)
            family += (eax >> 20) & 0xff;
        if (family >= 6)
            model |= ((eax >> 16) & 0xf) << 4;
        d.processorLevel = static_cast<uint16_t>(family);
        d.processorRevision = static_cast<uint16_t>((model << 8) | (eax & 0xf));
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx))
        d.amdExtendedFeatures = edx;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    d.processorCount = static_cast<uint8_t>(cpus < 1 ? 1 : cpus > 255 ? 255 : cpus);

    utsname u{};
    if (uname(&u) != 0)
        return;
    uint32_t parts[3]{};
    const char* p = u.release;
    for (int i = 0; i < 3 && *p; ++i) {
        while (*p >= '0' && *p <= '9')
            parts[i] = parts[i] * 10 + static_cast<uint32_t>(*p++ - '0');
        if (*p != '.')
            break;
        ++p;
    }
    d.majorVersion = parts[0];
    d.minorVersion = parts[1];
    d.buildNumber = parts[2];
    std::string text = std::string("Linux ") + u.release + " " + u.version + " " + u.machine;
    size_t n = 0;
    for (; n < text.size() && n + 1 < std::size(d.description); ++n)
        d.description[n] = static_cast<unsigned char>(text[n]);
    d.description[n] = 0;
    d.descriptionLength = static_cast<uint32_t>(n);
}

void StoreContext(CrashRequest& req, const ucontext_t* uc) {
    const greg_t* g = uc->uc_mcontext.gregs;
    user_regs_struct& r = req.regs;
    r.r8 = g[REG_R8];
    r.r9 = g[REG_R9];
    r.r10 = g[REG_R10];
    r.r11 = g[REG_R11];
    r.r12 = g[REG_R12];
    r.r13 = g[REG_R13];
    r.r14 = g[REG_R14];
    r.r15 = g[REG_R15];
    r.rdi = g[REG_RDI];
    r.rsi = g[REG_RSI];
    r.rbp = g[REG_RBP];
    r.rbx = g[REG_RBX];
    r.rdx = g[REG_RDX];
    r.rax = g[REG_RAX];
    r.rcx = g[REG_RCX];
    r.rsp = g[REG_RSP];
    r.rip = g[REG_RIP];
    r.eflags = g[REG_EFL];
    // cs, gs, fs and ss share one slot, 16 bits each.
    auto segments = static_cast<uint64_t>(g[REG_CSGSFS]);
    r.cs = segments & 0xffff;
    r.gs = (segments >> 16) & 0xffff;
    r.fs = (segments >> 32) & 0xffff;
    r.ss = (segments >> 48) & 0xffff;
    req.hasFpregs = uc->uc_mcontext.fpregs != nullptr;
    if (req.hasFpregs)
        memcpy(&req.fpregs, uc->uc_mcontext.fpregs, sizeof req.fpregs);
    req.hasContext = true;
}

// Sends a signal raised by software once more to this thread: it stays pending while the handler runs
// and is delivered to the disposition in force when the handler returns. A fault raised by an
// instruction simply happens again.
void Redeliver(int signalNumber, const siginfo_t* info) {
    if (info == nullptr || info->si_code <= 0 || signalNumber == SIGABRT)
        syscall(SYS_tgkill, getpid(), CurrentThreadId(), signalNumber);
}

void SetDefaultActions() {
    for (int sig : kSignals) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigaction(sig, &sa, nullptr);
    }
}

struct PureCallSearch {
    uintptr_t start;
    uintptr_t end;
    int frames;
    bool found;
};

_Unwind_Reason_Code FindPureCallFrame(_Unwind_Context* context, void* arg) {
    auto* search = static_cast<PureCallSearch*>(arg);
    uintptr_t ip = _Unwind_GetIP(context);
    if (ip > search->start && ip <= search->end)
        search->found = true;
    return search->found || ++search->frames > 16 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

} // namespace

std::unique_ptr<CCrashHandler> CCrashHandler::Install(const wchar_t* dumpPath, DumpWrittenCallback callback) {
    std::unique_ptr<CCrashHandler> handler(new (std::nothrow) CCrashHandler);
    if (!handler || !handler->Prepare(dumpPath, callback))
        return nullptr;
    handler->InstallHooks();
    return handler;
}

bool CCrashHandler::Prepare(const wchar_t* dumpPath, DumpWrittenCallback callback) {
    m_dumpPath = dumpPath;
    m_callback = callback;
    const std::string path = ToUtf8(m_dumpPath);
    static constexpr char kPartialSuffix[] = ".partial";
    if (path.size() + sizeof kPartialSuffix > PATH_MAX)
        return false; // a shortened path would name another file

    m_arenaSize = sizeof(PreparedDump) + kMapsBytes + kMappingBytes + kThreadBytes + kIoBytes + kDirentBytes;
    m_arena = mmap(nullptr, m_arenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (m_arena == MAP_FAILED) {
        m_arena = nullptr;
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(m_arena);
    m_dump = new (bytes) PreparedDump;
    bytes += sizeof(PreparedDump);
    WriterArena& a = m_dump->arena;
    a.mapsText = reinterpret_cast<char*>(bytes);
    a.mapsCapacity = kMapsBytes;
    bytes += kMapsBytes;
    a.mappings = bytes;
    a.mappingBytes = kMappingBytes;
    bytes += kMappingBytes;
    a.threads = bytes;
    a.threadBytes = kThreadBytes;
    bytes += kThreadBytes;
    a.ioBuffer = bytes;
    a.ioCapacity = kIoBytes;
    bytes += kIoBytes;
    a.direntBuffer = bytes;
    a.direntCapacity = kDirentBytes;

    memcpy(m_dump->path, path.c_str(), path.size() + 1);
    memcpy(m_dump->partialPath, path.c_str(), path.size());
    memcpy(m_dump->partialPath + path.size(), kPartialSuffix, sizeof kPartialSuffix);
    m_dump->processId = getpid();
    m_dump->mainStackLimit = reinterpret_cast<uint64_t>(__libc_stack_end);
    DescribeSystem(m_dump->system);

    if (void* pureCall = dlsym(RTLD_DEFAULT, "__cxa_pure_virtual")) {
        Dl_info info{};
        ElfW(Sym)* symbol = nullptr;
        if (dladdr1(pureCall, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) != 0 && symbol) {
            m_pureCallStart = reinterpret_cast<uintptr_t>(pureCall);
            m_pureCallEnd = m_pureCallStart + (symbol->st_size != 0 ? symbol->st_size : 64);
        }
    }

    if (pipe2(m_requestPipe, O_CLOEXEC) != 0 || pipe2(m_replyPipe, O_CLOEXEC) != 0 ||
        pipe2(m_goPipe, O_CLOEXEC) != 0)
        return false;

    auto started = std::make_shared<std::promise<pid_t>>();
    std::future<pid_t> writerId = started->get_future();
    m_thread = std::jthread([this, started](const std::stop_token& stop) {
        pthread_setname_np(pthread_self(), "dumpkeeper");
        started->set_value(CurrentThreadId());
        HandlerThread(stop);
    });
    if (writerId.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return false;
    m_dump->writerThreadId = writerId.get();
    return true;
}

void CCrashHandler::InstallHooks() {
    // The arming thread gets an alternate stack unless it has one, so that a stack overflow there can
    // still be reported.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0 && AlternateStack()) {
        stack_t ours{};
        ours.ss_sp = AlternateStack();
        ours.ss_size = kAltStackSize;
        sigaltstack(&ours, nullptr);
    }
    g_handler.store(this);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction sa {};
        sa.sa_sigaction = &CCrashHandler::OnSignal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(kSignals[i], &sa, &m_previous[i]);
    }
    m_previousTerminate = std::set_terminate(&CCrashHandler::OnTerminate);
}

void CCrashHandler::RestoreHooks() {
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &m_previous[i], nullptr);
    std::set_terminate(m_previousTerminate);
}

CCrashHandler::~CCrashHandler() {
    if (g_handler.load() == this) {
        RestoreHooks();
        g_handler.store(nullptr);
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == AlternateStack() &&
            (current.ss_flags & SS_ONSTACK) == 0) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
    }
    if (m_thread.joinable()) {
        m_thread.request_stop();
        WriteByte(m_requestPipe[1], 'q');
        m_thread.join();
    }
    for (int* pipe : {m_requestPipe, m_replyPipe, m_goPipe})
        for (int i = 0; i < 2; ++i)
            if (pipe[i] >= 0)
                close(pipe[i]);
    if (m_arena) {
        m_dump->~PreparedDump();
        munmap(m_arena, m_arenaSize);
    }
}

void CCrashHandler::HandlerThread(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        // Removal wakes the thread through the pipe; the bound is only a safety net.
        char request = ReadByte(m_requestPipe[0], 5000);
        if (request != 'r' || stop.stop_requested())
            continue;
        bool handled = WriteDump();
        WriteByte(m_replyPipe[1], handled ? '1' : '0');
    }
}

bool CCrashHandler::WriteDump() {
    WriteDumpForProcess();
    // The callback learns of the failure even without a file; it checks the file itself.
    if (m_callback)
        m_callback(m_dumpPath.c_str());
    return true;
}

bool CCrashHandler::WriteDumpForProcess() {
    // A fork without the C library's fork handlers, whose locks the failed thread may hold; no exit
    // signal, so the program's own SIGCHLD handling never sees this child.
    long child = syscall(SYS_clone, CLONE_UNTRACED, nullptr, nullptr, nullptr, nullptr);
    if (child == 0) {
        close(m_goPipe[1]);
        char go = 0;
        while (read(m_goPipe[0], &go, 1) < 0 && errno == EINTR) {
        }
        bool written = go == 'g' && WriteMinidump(*m_dump);
        syscall(SYS_exit_group, written ? 0 : 1);
    }
    if (child < 0)
        return false;
    // Yama may limit tracing to descendants; the writer is a child, so it has to be named.
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
    WriteByte(m_goPipe[1], 'g');
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < kWriterWaitSeconds * 100 && !ended; ++waited) {
        pid_t r = waitpid(static_cast<pid_t>(child), &status, __WALL | WNOHANG);
        if (r == child)
            ended = true;
        else if (r < 0 && errno != EINTR)
            break;
        else
            SleepMs(10);
    }
    if (!ended) {
        kill(static_cast<pid_t>(child), SIGKILL);
        while (waitpid(static_cast<pid_t>(child), &status, __WALL) < 0 && errno == EINTR) {
        }
    }
    prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CCrashHandler::WriteDumpOnHandlerThread() {
    if (!m_thread.joinable() || !WriteByte(m_requestPipe[1], 'r'))
        return false;
    return ReadByte(m_replyPipe[0], kReplyWaitSeconds * 1000) == '1';
}

void CCrashHandler::OnSignal(int signalNumber, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    CCrashHandler* self = g_handler.load();
    const pid_t tid = CurrentThreadId();
    auto passOn = [&] {
        // A failure that cannot be handled here (or happens while handling one) goes to what was
        // installed before.
        if (self != nullptr) {
            for (size_t i = 0; i < std::size(kSignals); ++i)
                sigaction(kSignals[i], &self->m_previous[i], nullptr);
        } else {
            SetDefaultActions();
        }
        Redeliver(signalNumber, info);
        errno = savedErrno;
    };
    if (self == nullptr || getpid() != self->m_dump->processId || tid == self->m_dump->writerThreadId)
        return passOn();
    pid_t expected = 0;
    if (!g_handlingThread.compare_exchange_strong(expected, tid)) {
        if (expected != tid) {
            // Another thread's failure is being written; the process ends when that is done.
            for (int i = 0; i < kReplyWaitSeconds * 10; ++i)
                SleepMs(100);
        }
        return passOn();
    }

    CrashRequest& req = self->m_dump->request;
    req.threadId = tid;
    req.signalNumber = signalNumber;
    req.signalCode = info ? info->si_code : 0;
    StoreContext(req, static_cast<const ucontext_t*>(context));
    const bool addressed =
        signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE || signalNumber == SIGILL;
    req.faultAddress = addressed && info ? reinterpret_cast<uint64_t>(info->si_addr) : req.regs.rip;

    if (!self->WriteDumpOnHandlerThread())
        return passOn();
    // Handled: the process ends by this signal, as it would have without the handler.
    SetDefaultActions();
    Redeliver(signalNumber, info);
    errno = savedErrno;
}

void CCrashHandler::OnTerminate() {
    CCrashHandler* self = g_handler.load();
    const pid_t tid = CurrentThreadId();
    pid_t expected = 0;
    std::terminate_handler previous = self ? self->m_previousTerminate : nullptr;
    if (self != nullptr && getpid() == self->m_dump->processId && tid != self->m_dump->writerThreadId &&
        g_handlingThread.compare_exchange_strong(expected, tid)) {
        CrashRequest& req = self->m_dump->request;
        req.threadId = tid;
        req.signalNumber = SIGABRT;
        req.signalCode = 0;
        ucontext_t uc;
        getcontext(&uc);
        StoreContext(req, &uc);
        req.faultAddress = req.regs.rip;
        // The runtime reports a pure virtual call by terminating; its reporter is then on the stack.
        PureCallSearch search{self->m_pureCallStart, self->m_pureCallEnd, 0, false};
        if (search.start != 0)
            _Unwind_Backtrace(&FindPureCallFrame, &search);
        if (search.found) {
            req.hasAssertion = true;
            req.assertion = md::AssertionRecord{};
            req.assertion.type = md::kAssertionPureVirtualCall;
            req.numberParameters = 3;
            req.parameters[0] = reinterpret_cast<uint64_t>(&req.assertion.expression);
            req.parameters[1] = reinterpret_cast<uint64_t>(&req.assertion.file);
            req.parameters[2] = 0;
        }
        if (self->WriteDumpOnHandlerThread()) {
            SetDefaultActions();
            abort();
        }
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &self->m_previous[i], nullptr);
    }
    if (previous != nullptr)
        previous();
    abort();
}

} // namespace dumpkeeper
