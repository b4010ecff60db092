// What the crash path shares between the failing thread, the writer thread and the cloned writer
// process. Everything is prepared when the handler is armed, so nothing is allocated after a failure.
#pragma once

#include "MinidumpFormat.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/user.h>

namespace dumpkeeper {

// One failure as the failing thread saw it. Filled in signal context with plain stores only.
struct CrashRequest {
    pid_t threadId = 0;
    int signalNumber = 0;
    int signalCode = 0;
    uint64_t faultAddress = 0;
    bool hasContext = false;
    user_regs_struct regs{};     // registers at the failure, in the kernel's ptrace order
    user_fpregs_struct fpregs{}; // FXSAVE image at the failure
    bool hasFpregs = false;
    bool hasAssertion = false;
    md::AssertionRecord assertion{};
    uint32_t numberParameters = 0;
    uint64_t parameters[3]{};
};

// Scratch memory of the writer, mapped once at arming time; the cloned writer works on its own copy.
struct WriterArena {
    char* mapsText = nullptr;
    size_t mapsCapacity = 0;
    void* mappings = nullptr; // the writer's table of mappings
    size_t mappingBytes = 0;
    void* threads = nullptr; // the writer's table of threads
    size_t threadBytes = 0;
    uint8_t* ioBuffer = nullptr;
    size_t ioCapacity = 0;
    uint8_t* direntBuffer = nullptr;
    size_t direntCapacity = 0;
};

// The machine description of the system information stream, read once at arming time.
struct SystemDescription {
    uint16_t processorLevel = 0;
    uint16_t processorRevision = 0;
    uint8_t processorCount = 0;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    uint32_t vendorId[3]{};
    uint32_t versionInformation = 0;
    uint32_t featureInformation = 0;
    uint32_t amdExtendedFeatures = 0;
    char16_t description[256]{}; // "Linux <release> <version> <machine>", zero-terminated
    uint32_t descriptionLength = 0;
};

struct PreparedDump {
    pid_t processId = 0;
    pid_t writerThreadId = 0;
    char path[PATH_MAX]{};
    char partialPath[PATH_MAX]{}; // written first and renamed, so the path only ever holds a whole dump
    // Top of the main thread's stack capture: below the argument and environment block, which can hold
    // secrets.
    uint64_t mainStackLimit = 0;
    SystemDescription system;
    WriterArena arena;
    CrashRequest request;
};

// Writes the minidump of dump.processId; runs in the cloned writer process, which may trace the
// crashed process. Returns true when the file at dump.path is complete.
bool WriteMinidump(PreparedDump& dump);

} // namespace dumpkeeper
