// Dumpkeeper: a process-wide crash handler that writes a minidump to the caller's path and then calls
// the caller back with that path. The exported C interface of libdumpkeeper.so.
#ifndef DUMPKEEPER_DUMPKEEPER_H
#define DUMPKEEPER_DUMPKEEPER_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DUMPKEEPER_API __attribute__((visibility("default")))

// Called once after a failure, on the library's writer thread while the failing thread waits, with the
// path given to Dump_Create, whether or not the file could be written (the receiver checks that the file
// exists and is not empty). When it returns, the process ends by the failure's signal.
typedef void (*DumpWrittenCallback)(const wchar_t* dumpPath);

// Opaque handle of the installed handler.
typedef void* DumpHandle;

// Installs the crash handler for fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
// std::terminate and pure virtual calls. Returns null when dumpPath or callback is null, the path is
// longer than the system allows, or the handler could not be made. While a handler is installed, a
// further call returns that handler and ignores its arguments.
DUMPKEEPER_API DumpHandle Dump_Create(const wchar_t* dumpPath, DumpWrittenCallback callback);

// Removes the handler made by Dump_Create and restores what was installed before it. Any handle other
// than the current one (including null) is ignored.
DUMPKEEPER_API void Dump_Delete(DumpHandle handle);

#ifdef __cplusplus
}
#endif

#endif
