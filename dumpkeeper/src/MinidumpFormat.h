// Records of the minidump file format as written for x86-64 Linux: header, stream directory, the
// standard streams and the Linux extension streams that crash readers and debuggers understand.
#pragma once

#include <cstdint>

namespace dumpkeeper::md {

// Fixes the byte layout of the records that the writer copies into the dump file unchanged. A
// Header at offset 0 gives the place of an array of Directory entries, and each entry gives a
// stream's type, size and file offset. Streams refer to further data, such as stacks, register
// contexts and names, through LocationDescriptor or a bare offset, never through pointers. The
// structs are packed to 4 bytes and their sizes are checked at compile time, so a changed field
// breaks the build instead of the format.
constexpr uint32_t kSignature = 0x504d444d; // "MDMP"
constexpr uint32_t kVersion = 0xa793;

enum StreamType : uint32_t {
    kThreadListStream = 3,
    kModuleListStream = 4,
    kMemoryListStream = 5,
    kExceptionStream = 6,
    kSystemInfoStream = 7,
    kMiscInfoStream = 15,
    kInfoStream = 0x47670001,      // dump and requesting thread ids
    kAssertionStream = 0x47670002, // pure virtual call or invalid parameter details
    kLinuxMapsStream = 0x47670009, // the text of /proc/<pid>/maps
};

constexpr uint16_t kArchAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kCvSignatureElf = 0x4270454c; // "BpEL" followed by the GNU build id
constexpr uint32_t kMiscProcessId = 1;

constexpr uint32_t kContextAmd64 = 0x00100000;
// Each group carries the architecture bit as well, so combining groups keeps it: kContextFull
// comes to 0x0010000f. Debug registers belong to none of these groups.
constexpr uint32_t kContextControl = kContextAmd64 | 0x1;
constexpr uint32_t kContextInteger = kContextAmd64 | 0x2;
constexpr uint32_t kContextSegments = kContextAmd64 | 0x4;
constexpr uint32_t kContextFloatingPoint = kContextAmd64 | 0x8;
constexpr uint32_t kContextFull =
    kContextControl | kContextInteger | kContextSegments | kContextFloatingPoint;

// These are bits of InfoRecord::validity and are combined with OR; a thread id there counts only
// when its bit is set.
constexpr uint32_t kInfoDumpThreadValid = 1;
constexpr uint32_t kInfoRequestingThreadValid = 2;

constexpr uint32_t kAssertionInvalidParameter = 1;
constexpr uint32_t kAssertionPureVirtualCall = 2;

#pragma pack(push, 4)

struct LocationDescriptor {
    // Size in bytes, followed by the offset from the start of the file. With 32-bit offsets,
    // everything a descriptor points at must lie in the first 4 GiB.
    uint32_t dataSize;
    uint32_t rva;
};

struct MemoryDescriptor {
    // An address in the crashed process, whereas the descriptor after it says where the copied
    // bytes lie in the file.
    uint64_t startOfMemoryRange;
    LocationDescriptor memory;
};

struct Header {
    uint32_t signature;
    uint32_t version;
    uint32_t numberOfStreams;
    uint32_t streamDirectoryRva;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint64_t flags;
};

struct Directory {
    uint32_t streamType;
    LocationDescriptor location;
};

struct SystemInfo {
    uint16_t processorArchitecture;
    uint16_t processorLevel;
    uint16_t processorRevision;
    uint8_t numberOfProcessors;
    uint8_t productType;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    // File offset of a length-prefixed UTF-16 string, not the text itself.
    uint32_t csdVersionRva;
    uint16_t suiteMask;
    uint16_t reserved2;
    uint32_t vendorId[3];
    uint32_t versionInformation;
    uint32_t featureInformation;
    uint32_t amdExtendedCpuFeatures;
};

struct MiscInfo {
    uint32_t sizeOfInfo;
    uint32_t flags1;
    uint32_t processId;
    uint32_t processCreateTime;
    uint32_t processUserTime;
    uint32_t processKernelTime;
};

struct Thread {
    uint32_t threadId;
    uint32_t suspendCount;
    uint32_t priorityClass;
    uint32_t priority;
    uint64_t teb;
    MemoryDescriptor stack;
    LocationDescriptor threadContext;
};

struct FixedFileInfo {
    uint32_t signature;
    uint32_t strucVersion;
    uint32_t fileVersionMs;
    uint32_t fileVersionLs;
    uint32_t productVersionMs;
    uint32_t productVersionLs;
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOs;
    uint32_t fileType;
    uint32_t fileSubtype;
    uint32_t fileDateMs;
    uint32_t fileDateLs;
};

struct Module {
    uint64_t baseOfImage;
    uint32_t sizeOfImage;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint32_t moduleNameRva;
    FixedFileInfo versionInfo;
    LocationDescriptor cvRecord;
    LocationDescriptor miscRecord;
    uint64_t reserved0;
    uint64_t reserved1;
};

struct ExceptionRecord {
    uint32_t exceptionCode;
    uint32_t exceptionFlags;
    uint64_t exceptionRecord;
    uint64_t exceptionAddress;
    uint32_t numberParameters;
    uint32_t unusedAlignment;
    uint64_t exceptionInformation[15];
};

struct ExceptionStream {
    uint32_t threadId;
    uint32_t alignment;
    ExceptionRecord exceptionRecord;
    LocationDescriptor threadContext;
};

struct M128 {
    uint64_t low;
    uint64_t high;
};

struct ContextAmd64 {
    uint64_t pHome[6];
    uint32_t contextFlags;
    uint32_t mxCsr;
    uint16_t segCs, segDs, segEs, segFs, segGs, segSs;
    uint32_t eFlags;
    uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip;
    // Starts at offset 256 of the context. It holds the x87 and SSE state, including a second copy
    // of mxCsr.
    uint8_t fltSave[512]; // the FXSAVE image, the same layout the kernel hands out
    M128 vectorRegister[26];
    uint64_t vectorControl;
    uint64_t debugControl;
    uint64_t lastBranchToRip;
    uint64_t lastBranchFromRip;
    uint64_t lastExceptionToRip;
    uint64_t lastExceptionFromRip;
};

struct InfoRecord {
    uint32_t validity;
    uint32_t dumpThreadId;
    uint32_t requestingThreadId;
};

struct AssertionRecord {
    char16_t expression[128];
    char16_t function[128];
    char16_t file[128];
    uint32_t line;
    uint32_t type;
};

#pragma pack(pop)

static_assert(sizeof(Header) == 32);
static_assert(sizeof(Directory) == 12);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(MiscInfo) == 24);
static_assert(sizeof(Thread) == 48);
// This check depends on the packing: reserved0 falls at offset 92, and natural alignment would
// move it to 96 and make the record 112 bytes.
static_assert(sizeof(Module) == 108);
static_assert(sizeof(ExceptionStream) == 168);
static_assert(sizeof(ContextAmd64) == 1232);
static_assert(sizeof(InfoRecord) == 12);
static_assert(sizeof(AssertionRecord) == 776);

} // namespace dumpkeeper::md
