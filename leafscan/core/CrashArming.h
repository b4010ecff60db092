// The one place where the start-up arms the crash-dump library with the crash callback.
#pragma once

#include <string>

// Arms the crash handler to write a dump to dumpPath and then call OnCrashDumpWritten (CrashCallback.h),
// which starts the crash report program found beside the program. Returns the library's handle, or
// nullptr when no crash handler is armed.
void* ArmCrashDump(const std::string& dumpPath);
