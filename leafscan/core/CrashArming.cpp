// Crash-dump arming and the crash callback.
#include "core/CrashArming.h"

#include <unistd.h>

#include "core/AppStartup.h"
#include "platform/ipc/Process.h"
#include "platform/sys/Folders.h"

void* ArmCrashDump(const std::string& dumpPath) {
    // The crash-dump library is not linked into this build yet; arm it here when it is:
    // return Dump_Create(dumpPath, OnCrashDumpWritten).
    (void)dumpPath;
    return nullptr;
}

bool StartCrashReporter(const std::string& reporter, const std::string& dumpPath) {
    // The dump path goes to the report program as one argument; no shell ever sees it.
    if (reporter.empty() || dumpPath.empty())
        return false;
    return leafscan::ipc::spawnProcess(reporter, {dumpPath}).ok();
}

void OnCrashDumpWritten(const char* dumpPath) {
    if (dumpPath != nullptr)
        StartCrashReporter(leafscan::sys::helperProgram("faultpost").string(), dumpPath);
    ::_exit(kExitCodeCrash);
}
