// The one place where the start-up arms the crash-dump library, and the callback it hands over.
#pragma once

#include <string>

// Arms the crash handler to write a dump to dumpPath and then call OnCrashDumpWritten. Returns the
// library's handle, or nullptr when no crash handler is armed.
void* ArmCrashDump(const std::string& dumpPath);

// Called by the crash-dump library after it wrote the dump: starts the crash report program with the
// dump path as its only argument and ends the process with exit code 4. Does not return.
[[noreturn]] void OnCrashDumpWritten(const char* dumpPath);

// Starts the report program with the dump path as its one argument; true when it was started.
bool StartCrashReporter(const std::string& reporter, const std::string& dumpPath);
