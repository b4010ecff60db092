// The crash callback: after the crash-dump library wrote the dump, start the crash report program with
// the dump's path and end Leafscan with exit code 4.
#pragma once

#include <filesystem>

// The crash report program to start; chosen while arming, because the callback runs in a crashed
// process and looks nothing up. An empty path starts nothing.
void SetCrashReporter(const std::filesystem::path& program);

// Starts the report program with the arguments {program, dumpPath} when the dump exists and is not
// empty; true when it was started. Neither allocates nor takes a lock.
bool StartCrashReporter(const char* dumpPath);

// Given to Dump_Create: StartCrashReporter, then the process ends with kExitCodeCrash whether or not a
// dump was written. Does not return.
[[noreturn]] void OnCrashDumpWritten(const wchar_t* dumpPath);
