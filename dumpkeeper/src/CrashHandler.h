// The process-wide crash handler: fatal signals, std::terminate and pure virtual calls hand the failure
// to a writer thread prepared at arming time, which has the dump written and calls the callback.
#pragma once

#include "CrashState.h"
#include "dumpkeeper/Dumpkeeper.h"

#include <csignal>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace dumpkeeper {

class CCrashHandler {
public:
    // Null when the path cannot be used or the handler's resources cannot be had.
    static std::unique_ptr<CCrashHandler> Install(const wchar_t* dumpPath, DumpWrittenCallback callback);
    ~CCrashHandler(); // removes the hooks and restores the previous ones

    CCrashHandler(const CCrashHandler&) = delete;
    CCrashHandler& operator=(const CCrashHandler&) = delete;

private:
    CCrashHandler() = default;
    bool Prepare(const wchar_t* dumpPath, DumpWrittenCallback callback);
    void InstallHooks();
    void RestoreHooks();

    static void OnSignal(int signalNumber, siginfo_t* info, void* context);
    [[noreturn]] static void OnTerminate();
    void HandlerThread(const std::stop_token& stop);
    bool WriteDump();
    bool WriteDumpForProcess();
    // Hands the prepared request to the writer thread and waits for its answer.
    bool WriteDumpOnHandlerThread();

    std::wstring m_dumpPath;
    DumpWrittenCallback m_callback = nullptr;
    PreparedDump* m_dump = nullptr; // inside m_arena
    void* m_arena = nullptr;
    size_t m_arenaSize = 0;
    int m_requestPipe[2]{-1, -1};
    int m_replyPipe[2]{-1, -1};
    int m_goPipe[2]{-1, -1}; // lets the cloned writer start once it may trace this process
    std::jthread m_thread;
    struct sigaction m_previous[5]{};
    std::terminate_handler m_previousTerminate = nullptr;
    uintptr_t m_pureCallStart = 0; // where the runtime's pure-virtual-call reporter lies
    uintptr_t m_pureCallEnd = 0;
};

} // namespace dumpkeeper
