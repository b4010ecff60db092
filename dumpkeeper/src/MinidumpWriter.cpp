// The minidump writer. It runs in a process cloned from the crashed one at the time of the failure:
// that process may trace the crashed one, so it stops every thread, reads its registers with ptrace
// and its stack with process_vm_readv. Nothing here allocates, locks or calls into the dynamic linker,
// because the crashed process may have died holding any lock; all scratch memory is the arena mapped
// at arming time.
#include "CrashState.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dumpkeeper {
namespace {

// Turns the stopped state of a crashed process into a minidump file. WriteMinidump lists and stops
// the threads, then reads the mappings, so that the table matches a process that no longer
// changes. DumpFile appends the streams one after another behind space reserved for the header and
// directory, and those two are written last, once the stream count and offsets are known. Memory
// of the crashed process goes through ReadMemory, whose fallback needs the mapping table in
// g_maps. At the end the threads are released and the finished file is renamed into place.
constexpr uint64_t kRedZone = 128; // the x86-64 ABI lets leaf functions use this below rsp
// Applied to each thread by itself, so a dump with 100 threads may carry up to 25 MiB of stacks.
constexpr uint64_t kMaxStackBytes = uint64_t{256} * 1024; // deep enough for a backtrace, small enough to ship
constexpr uint64_t kOverflowReach = uint64_t{1024} * 1024; // the widest stack guard the kernel leaves
constexpr uint64_t kCodeAroundFault = 128; // bytes kept before and after the faulting instruction
// Bounds the wait for one thread, not for the whole process.
constexpr int kAttachWaitMs = 2000;
// Fixes the space reserved for the directory, so it must not be smaller than the number of
// addStream calls that can run, which is nine.
constexpr uint32_t kMaxStreams = 10;
constexpr size_t kMaxBuildId = 64;

struct Mapping {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    uint64_t inode;
    // An offset and a length instead of a pointer: the path is not zero-terminated and stays valid
    // as long as the maps text does.
    uint32_t pathOffset; // into the maps text
    uint32_t pathLength;
    bool readable;
    bool executable;
};

struct ThreadState {
    pid_t tid;
    // Set as soon as the seize succeeds, even if reading registers fails later, because it decides
    // whether the thread must be detached.
    bool attached;
    // Decides whether the thread appears in the dump. WriteMinidump also sets it for the failing
    // thread, whose registers come from the request.
    bool haveRegs;
    user_regs_struct regs;
    user_fpregs_struct fpregs;
    md::LocationDescriptor context;
    md::MemoryDescriptor stack;
};

void SleepMs(int ms) {
    // The product goes into the nanosecond field alone, so ms must stay below 1000. An interrupted
    // sleep continues with the remaining time that nanosleep stored back in ts.
    timespec ts{0, ms * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// "/proc/" + number + suffix, without the formatting functions of the C library.
void ProcPath(char* out, size_t cap, pid_t pid, const char* suffix) {
    // Digits come out lowest first and are copied in reverse: 1234 is stored as 4321. A 32-bit
    // value has at most ten digits, so the array suffices.
    char digits[16];
    int n = 0;
    auto value = static_cast<unsigned>(pid);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 15);
    // Each copy loop leaves room for the terminator, so a path too long for cap is cut short but
    // still terminated; cap must be at least 1.
    size_t pos = 0;
    for (const char* p = "/proc/"; *p && pos + 1 < cap; ++p)
        out[pos++] = *p;
    while (n > 0 && pos + 1 < cap)
        out[pos++] = digits[--n];
    for (const char* p = suffix; *p && pos + 1 < cap; ++p)
        out[pos++] = *p;
    out[pos] = '\0';
}

// Returns the number of bytes read, without adding a terminator. Zero means an empty file or a
// failed open, and content beyond capacity is dropped. After a read error the bytes gathered so
// far are kept.
size_t ReadWholeFile(const char* path, char* buffer, size_t capacity) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t used = 0;
    // One read of a /proc file may return less than the whole text, so reading goes on until end
    // of file.
    while (used < capacity) {
        ssize_t n = read(fd, buffer + used, capacity - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    return used;
}

// Moves p past the digits and leaves it on the first other character, so the caller can check the
// separator. For "7f00-" the value is 0x7f00 and p rests on the dash. False means there was no
// digit at all. Upper-case digits end the number, which suits the lower-case output of /proc maps.
bool ParseHex(const char*& p, const char* end, uint64_t& value) {
    value = 0;
    const char* begin = p;
    for (; p < end; ++p) {
        char c = *p;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return p != begin;
}

// Same contract as ParseHex, in base ten.
bool ParseDec(const char*& p, const char* end, uint64_t& value) {
    value = 0;
    const char* begin = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    return p != begin;
}

// Parses lines such as "00400000-00452000 r-xp 00001000 08:02 173521 /usr/bin/x". Lines that do
// not fit the pattern are skipped, and parsing stops when the table is full. The entries keep the
// kernel's ascending address order, which StackRange and the module list depend on.
size_t ParseMaps(const char* text, size_t length, Mapping* out, size_t capacity) {
    size_t count = 0;
    const char* p = text;
    const char* end = text + length;
    while (p < end && count < capacity) {
        const char* lineEnd = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (lineEnd == nullptr)
            break; // a line cut off by the buffer's end is dropped
        Mapping m{};
        const char* q = p;
        // The test for q + 5 guarantees that the space, the four permission letters and one more
        // character lie on this line before they are indexed below.
        bool ok = ParseHex(q, lineEnd, m.start) && q < lineEnd && *q++ == '-' &&
                  ParseHex(q, lineEnd, m.end) && q + 5 < lineEnd && *q++ == ' ';
        if (ok) {
            m.readable = q[0] == 'r';
            m.executable = q[2] == 'x';
            q += 4;
            ok = q < lineEnd && *q++ == ' ' && ParseHex(q, lineEnd, m.offset) && q < lineEnd && *q++ == ' ';
        }
        if (ok) {
            while (q < lineEnd && *q != ' ')
                ++q; // device
            while (q < lineEnd && *q == ' ')
                ++q;
            ok = ParseDec(q, lineEnd, m.inode);
            while (q < lineEnd && *q == ' ')
                ++q;
            // The path is the rest of the line, so spaces inside it are kept. An anonymous mapping
            // gets length zero.
            m.pathOffset = static_cast<uint32_t>(q - text);
            m.pathLength = static_cast<uint32_t>(lineEnd - q);
        }
        if (ok && m.end > m.start)
            out[count++] = m;
        p = lineEnd + 1;
    }
    return count;
}

// The end is exclusive: for a mapping 0x1000-0x2000 the address 0x1fff matches and 0x2000 does
// not. Null when no mapping holds the address.
const Mapping* FindMapping(const Mapping* maps, size_t count, uint64_t address) {
    for (size_t i = 0; i < count; ++i)
        if (address >= maps[i].start && address < maps[i].end)
            return &maps[i];
    return nullptr;
}

// Readable mappings of the crashed process, for the fallback below.
const Mapping* g_maps = nullptr;
// Both stay empty until WriteMinidump has parsed the maps. Before that, a refused read in
// ReadMemory yields zeros.
size_t g_mapCount = 0;

// Reads memory of the crashed process. When the kernel refuses (no tracing allowed), this process's own
// copy is read instead: it was cloned from the crashed one and is identical where no thread has written
// since. Unreadable bytes are zero.
void ReadMemory(pid_t pid, uint64_t address, void* buffer, size_t length) {
    iovec local{buffer, length};
    iovec remote{reinterpret_cast<void*>(address), length}; // NOLINT(performance-no-int-to-ptr)
    // A partial read counts as a failure. The fallback then needs one readable mapping that holds
    // the whole range; otherwise the whole buffer is zeroed, including bytes that had arrived.
    // Callers get no error and must judge the content, as IsElf does with the magic bytes.
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length))
        return;
    for (size_t i = 0; i < g_mapCount; ++i) {
        const Mapping& m = g_maps[i];
        if (address >= m.start && address + length <= m.end && m.readable) {
            const auto* copy = reinterpret_cast<const void*>(address); // NOLINT(performance-no-int-to-ptr)
            memcpy(buffer, copy, length);
            return;
        }
    }
    memset(buffer, 0, length);
}

// Sequential writer over the arena's I/O buffer; every record is appended and located by its RVA.
class DumpFile {
public:
    // The start offset skips the header and directory, which WriteAt fills in later. The object
    // borrows the descriptor and the buffer; closing the file stays with the caller. The capacity
    // must not be zero, or the append loops could not advance.
    DumpFile(int fd, uint8_t* buffer, size_t capacity, uint32_t start)
        : m_fd(fd), m_buffer(buffer), m_capacity(capacity), m_position(start), m_flushed(start) {}

    [[nodiscard]] uint32_t Position() const { return m_position; }
    [[nodiscard]] bool Ok() const { return m_ok; }

    void Align() {
        // Pads with zeros to the next multiple of 8: at position 156 it adds 4 bytes, at 160 none.
        static const uint8_t zeros[8]{};
        if (m_position % 8 != 0)
            Append(zeros, 8 - m_position % 8);
    }

    // The returned location is fixed before copying, so it stays right when the data spans several
    // flushes. With 10 bytes of room and 25 to write, 10 are copied, the buffer is flushed and the
    // other 15 follow. The data is not aligned here; callers use Align first where it matters.
    md::LocationDescriptor Append(const void* data, size_t length) {
        md::LocationDescriptor where{static_cast<uint32_t>(length), m_position};
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (length > 0) {
            size_t used = m_position - m_flushed;
            if (used == m_capacity) {
                Flush();
                used = 0;
            }
            size_t n = length < m_capacity - used ? length : m_capacity - used;
            memcpy(m_buffer + used, bytes, n);
            bytes += n;
            length -= n;
            m_position += static_cast<uint32_t>(n);
        }
        return where;
    }

    // Reads straight into the I/O buffer, so a stack needs no scratch copy of its own. Each piece
    // is a separate ReadMemory call, so an unreadable piece becomes zeros without spoiling the
    // others, and the size in the result stays as requested.
    md::LocationDescriptor AppendMemory(pid_t pid, uint64_t address, size_t length) {
        Align();
        md::LocationDescriptor where{static_cast<uint32_t>(length), m_position};
        while (length > 0) {
            size_t used = m_position - m_flushed;
            if (used == m_capacity) {
                Flush();
                used = 0;
            }
            size_t n = length < m_capacity - used ? length : m_capacity - used;
            ReadMemory(pid, address, m_buffer + used, n);
            address += n;
            length -= n;
            m_position += static_cast<uint32_t>(n);
        }
        return where;
    }

    // A MINIDUMP_STRING: byte length, UTF-16 text, a zero unit.
    uint32_t AppendString(const char* utf8, size_t length) {
        Align();
        uint32_t rva = m_position;
        uint32_t units = 0;
        // The length comes before the text, so the string is converted twice: first to count
        // units, then to write them. For "ab" the prefix is 4 and the record takes 10 bytes, since
        // the terminator is not counted in the prefix.
        ForEachUnit(utf8, length, [&](char16_t) { ++units; });
        uint32_t bytes = units * 2;
        Append(&bytes, sizeof bytes);
        ForEachUnit(utf8, length, [&](char16_t unit) { Append(&unit, sizeof unit); });
        char16_t zero = 0;
        Append(&zero, sizeof zero);
        return rva;
    }

    // The buffer holds the file range from m_flushed up to m_position. After a failed write
    // m_flushed advances all the same, which keeps later offsets consistent, while m_ok stays
    // false for good.
    void Flush() {
        size_t used = m_position - m_flushed;
        if (used != 0 && !WriteAt(m_buffer, used, m_flushed))
            m_ok = false;
        m_flushed = m_position;
    }

    // Writes at an absolute offset, past the buffer and without moving m_position, so counts and
    // the header can be filled in afterwards. The range must already be flushed or lie before the
    // start offset; buffered bytes would overwrite it later.
    bool WriteAt(const void* data, size_t length, uint32_t offset) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (length > 0) {
            ssize_t n = pwrite(m_fd, bytes, length, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            length -= static_cast<size_t>(n);
            offset += static_cast<uint32_t>(n);
        }
        return true;
    }

private:
    // UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
    template <typename F> static void ForEachUnit(const char* s, size_t length, F&& emit) {
        size_t i = 0;
        while (i < length) {
            auto lead = static_cast<unsigned char>(s[i]);
            // The number of continuation bytes, taken from the lead byte; 9 marks a byte that
            // cannot start a sequence.
            size_t extra = lead < 0x80             ? 0
                           : (lead & 0xe0) == 0xc0 ? 1
                           : (lead & 0xf0) == 0xe0 ? 2
                           : (lead & 0xf8) == 0xf0 ? 3
                                                   : 9;
            // Strips the length marker from the lead byte: the mask is 0x1f, 0x0f or 0x07 for one,
            // two or three continuation bytes.
            uint32_t cp = extra == 0 ? lead : lead & (0x3fu >> extra);
            bool valid = extra <= 3 && i + extra < length;
            for (size_t k = 1; valid && k <= extra; ++k) {
                if (i + k >= length || (static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
                    valid = false;
                else
                    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
            }
            if (!valid || cp > 0x10ffff) {
                cp = 0xfffd;
                // Steps over the lead byte alone, so the bytes after it are examined again and a
                // valid character behind a broken sequence survives.
                extra = 0;
            }
            i += extra + 1;
            if (cp >= 0x10000) {
                // Splits the code point into a surrogate pair. U+1F600 leaves 0xf600 after the
                // subtraction, which gives 0xd83d and 0xde00.
                cp -= 0x10000;
                emit(static_cast<char16_t>(0xd800 + (cp >> 10)));
                emit(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
            } else {
                emit(static_cast<char16_t>(cp));
            }
        }
    }

    int m_fd;
    uint8_t* m_buffer;
    size_t m_capacity;
    uint32_t m_position;
    // File offset up to which the buffer has been handed to Flush; never above m_position and at
    // most m_capacity behind it.
    uint32_t m_flushed;
    bool m_ok = true;
};

// Fills the table from /proc/<pid>/task and returns the number of entries, or zero if the
// directory cannot be opened. Threads beyond capacity are dropped.
size_t ListThreads(pid_t pid, const WriterArena& arena, ThreadState* threads, size_t capacity) {
    char path[64];
    ProcPath(path, sizeof path, pid, "/task");
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t count = 0;
    for (;;) {
        // The raw system call fills the arena's buffer, whereas opendir would allocate.
        long n = syscall(SYS_getdents64, fd, arena.direntBuffer, arena.direntCapacity);
        if (n <= 0)
            break;
        for (long offset = 0; offset < n;) {
            auto* entry = reinterpret_cast<const uint8_t*>(arena.direntBuffer) + offset;
            uint16_t recordLength;
            // In the kernel's linux_dirent64 record the length is at byte 16 and the name at byte
            // 19. The entries "." and ".." have no digits and drop out in ParseDec.
            memcpy(&recordLength, entry + 16, sizeof recordLength);
            const char* name = reinterpret_cast<const char*>(entry + 19);
            uint64_t tid = 0;
            const char* q = name;
            if (ParseDec(q, name + 32, tid) && *q == '\0' && count < capacity) {
                threads[count] = ThreadState{};
                threads[count].tid = static_cast<pid_t>(tid);
                ++count;
            }
            offset += recordLength;
        }
    }
    close(fd);
    return count;
}

// Stops one thread without sending it a signal, so nothing is left pending when it is released.
bool AttachAndRead(ThreadState& thread) {
    if (ptrace(PTRACE_SEIZE, thread.tid, nullptr, nullptr) != 0)
        return false;
    thread.attached = true;
    if (ptrace(PTRACE_INTERRUPT, thread.tid, nullptr, nullptr) != 0)
        return false;
    // Polls about once per millisecond, so a thread that does not stop, for example in an
    // uninterruptible system call, delays the dump by roughly two seconds instead of blocking it.
    for (int waited = 0; waited < kAttachWaitMs; ++waited) {
        int status = 0;
        // __WALL is needed because the threads are not ordinary children of this process; WNOHANG
        // keeps the wait bounded.
        pid_t r = waitpid(thread.tid, &status, __WALL | WNOHANG);
        if (r == thread.tid && WIFSTOPPED(status)) {
            thread.haveRegs = ptrace(PTRACE_GETREGS, thread.tid, nullptr, &thread.regs) == 0;
            // Missing floating-point state is no reason to drop the thread: the integer registers
            // are enough to walk its stack.
            if (ptrace(PTRACE_GETFPREGS, thread.tid, nullptr, &thread.fpregs) != 0)
                memset(&thread.fpregs, 0, sizeof thread.fpregs);
            return thread.haveRegs;
        }
        if (r < 0 && errno != EINTR)
            return false;
        SleepMs(1);
    }
    return false;
}

void FillContext(md::ContextAmd64& c, const user_regs_struct& r, const user_fpregs_struct& fp) {
    // Fields without a source, such as the debug registers and the vector area, stay zero;
    // contextFlags does not announce the debug registers.
    memset(&c, 0, sizeof c);
    c.contextFlags = md::kContextFull;
    c.mxCsr = fp.mxcsr;
    c.segCs = static_cast<uint16_t>(r.cs);
    c.segDs = static_cast<uint16_t>(r.ds);
    c.segEs = static_cast<uint16_t>(r.es);
    c.segFs = static_cast<uint16_t>(r.fs);
    c.segGs = static_cast<uint16_t>(r.gs);
    c.segSs = static_cast<uint16_t>(r.ss);
    c.eFlags = static_cast<uint32_t>(r.eflags);
    c.rax = r.rax;
    c.rcx = r.rcx;
    c.rdx = r.rdx;
    c.rbx = r.rbx;
    c.rsp = r.rsp;
    c.rbp = r.rbp;
    c.rsi = r.rsi;
    c.rdi = r.rdi;
    c.r8 = r.r8;
    c.r9 = r.r9;
    c.r10 = r.r10;
    c.r11 = r.r11;
    c.r12 = r.r12;
    c.r13 = r.r13;
    c.r14 = r.r14;
    c.r15 = r.r15;
    c.rip = r.rip;
    static_assert(sizeof(fp) == sizeof(c.fltSave));
    memcpy(c.fltSave, &fp, sizeof c.fltSave);
}

// The stack from just below the stack pointer to the top of its mapping, at most kMaxStackBytes.
bool StackRange(const Mapping* maps, size_t count, uint64_t sp, uint64_t limit, uint64_t& start,
                uint64_t& length) {
    // For sp 0x7ffc1000 the capture starts at 0x7ffc0f80. When that lies below the mapping, the
    // lookup is repeated with sp itself and start is later raised to the start of the mapping.
    uint64_t low = sp > kRedZone ? sp - kRedZone : 0;
    const Mapping* m = FindMapping(maps, count, low);
    if (m == nullptr || !m->readable)
        m = FindMapping(maps, count, sp);
    if (m == nullptr || !m->readable) {
        // A stack that overflowed: the pointer is in the guard below it, the frames are just above.
        m = nullptr;
        // Takes the first readable mapping above sp, which is the nearest because the table is in
        // ascending order. The capture then begins at that mapping's start.
        for (size_t i = 0; i < count && m == nullptr; ++i)
            if (maps[i].readable && maps[i].start > sp && maps[i].start - sp <= kOverflowReach)
                m = &maps[i];
        if (m == nullptr)
            return false;
    }
    start = low < m->start ? m->start : low;
    uint64_t end = m->end;
    if (end - start > kMaxStackBytes)
        end = start + kMaxStackBytes;
    // A limit of zero means none. A limit at or below start is not applied, since it would leave
    // nothing to capture.
    if (limit != 0 && limit > start && limit < end)
        end = limit;
    length = end - start;
    return length > 0;
}

// Looks for the GNU build id in the PT_NOTE segments of the image mapped at base. The id buffer
// must hold kMaxBuildId bytes, and idLength is zero whenever the result is false.
bool ReadBuildId(pid_t pid, uint64_t base, uint8_t* id, size_t& idLength) {
    idLength = 0;
    Elf64_Ehdr eh;
    ReadMemory(pid, base, &eh, sizeof eh);
    // The bound on e_phnum protects the fixed array below, and the entry size must match for the
    // headers to be read as an array.
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phnum > 128 ||
        eh.e_phentsize != sizeof(Elf64_Phdr))
        return false;
    Elf64_Phdr ph[128];
    ReadMemory(pid, base + eh.e_phoff, ph, sizeof(Elf64_Phdr) * eh.e_phnum);
    uint64_t firstLoad = UINT64_MAX;
    for (int i = 0; i < eh.e_phnum; ++i)
        if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr < firstLoad)
            firstLoad = ph[i].p_vaddr;
    if (firstLoad == UINT64_MAX)
        return false;
    // Difference between link-time and run-time addresses. A shared library linked at 0 gets its
    // base as bias; a fixed executable linked and mapped at 0x400000 gets 0.
    uint64_t bias = base - (firstLoad & ~uint64_t{0xfff});
    for (int i = 0; i < eh.e_phnum; ++i) {
        if (ph[i].p_type != PT_NOTE)
            continue;
        uint8_t notes[4096];
        // Only the first 4096 bytes of a note segment are searched.
        size_t size = ph[i].p_filesz < sizeof notes ? ph[i].p_filesz : sizeof notes;
        ReadMemory(pid, bias + ph[i].p_vaddr, notes, size);
        for (size_t off = 0; off + sizeof(Elf64_Nhdr) <= size;) {
            Elf64_Nhdr nh;
            memcpy(&nh, notes + off, sizeof nh);
            size_t nameAt = off + sizeof nh;
            // Name and descriptor are each padded to 4 bytes. For a 20-byte id at offset 0, the
            // name starts at 12, the id at 16 and the next note at 36.
            size_t descAt = nameAt + ((nh.n_namesz + 3) & ~3u);
            size_t next = descAt + ((nh.n_descsz + 3) & ~3u);
            if (next > size)
                break;
            // The name length of 4 includes the terminating zero, which memcmp checks too.
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && memcmp(notes + nameAt, "GNU", 4) == 0 &&
                nh.n_descsz <= kMaxBuildId) {
                memcpy(id, notes + descAt, nh.n_descsz);
                idLength = nh.n_descsz;
                return true;
            }
            off = next;
        }
    }
    return false;
}

bool IsElf(pid_t pid, const Mapping& m) {
    if (!m.readable || m.end - m.start < sizeof(Elf64_Ehdr))
        return false;
    char magic[SELFMAG];
    // If the memory cannot be read the bytes are zero, so the comparison fails and the mapping is
    // not taken for a module.
    ReadMemory(pid, m.start, magic, sizeof magic);
    return memcmp(magic, ELFMAG, SELFMAG) == 0;
}

} // namespace

bool WriteMinidump(PreparedDump& dump) {
    // A fault in here must end this process only, not run the crashed process's handlers again.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE}) {
        struct sigaction sa {};
        // A write to a broken pipe should come back as an error and not end the process, so
        // SIGPIPE is ignored while the others get their default action.
        sa.sa_handler = sig == SIGPIPE ? SIG_IGN : SIG_DFL;
        sigaction(sig, &sa, nullptr);
    }
    const pid_t pid = dump.processId;
    const CrashRequest& req = dump.request;
    WriterArena& arena = dump.arena;
    auto* threads = static_cast<ThreadState*>(arena.threads);
    auto* maps = static_cast<Mapping*>(arena.mappings);

    const size_t threadCapacity = arena.threadBytes / sizeof(ThreadState);
    // The threads are stopped before the maps are read, so that their stacks and the mappings do
    // not change while the dump is written.
    size_t threadCount = ListThreads(pid, arena, threads, threadCapacity);
    bool crashingListed = false;
    for (size_t i = 0; i < threadCount; ++i) {
        // The result is not needed here: attached and haveRegs record how far it got, and a thread
        // that could not be read is left out below.
        AttachAndRead(threads[i]);
        if (threads[i].tid == req.threadId)
            crashingListed = true;
    }
    // If the listing missed the failing thread, its saved registers are still worth a full entry.
    // The new entry has attached false, so the detach loop passes over it.
    if (!crashingListed && req.hasContext && threadCount < threadCapacity) {
        threads[threadCount] = ThreadState{};
        threads[threadCount].tid = req.threadId;
        ++threadCount;
    }

    char path[64];
    ProcPath(path, sizeof path, pid, "/maps");
    size_t mapsLength = ReadWholeFile(path, arena.mapsText, arena.mapsCapacity);
    size_t mapCount = ParseMaps(arena.mapsText, mapsLength, maps, arena.mappingBytes / sizeof(Mapping));
    // Must be set before the first ReadMemory call, or its fallback has no mappings to check
    // against.
    g_maps = maps;
    g_mapCount = mapCount;

    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. The mode given
    // here applies only to a newly created file, so fchmod also narrows the permissions of one
    // left from earlier.
    int fd = open(dump.partialPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0;
    if (ok)
        ok = fchmod(fd, 0600) == 0;

    md::Directory directory[kMaxStreams]{};
    uint32_t streams = 0;
    if (ok) {
        const uint32_t directoryRva = sizeof(md::Header);
        DumpFile out(fd, arena.ioBuffer, arena.ioCapacity,
                     directoryRva + kMaxStreams * sizeof(md::Directory));
        auto addStream = [&](uint32_t type, md::LocationDescriptor where) {
            directory[streams++] = md::Directory{type, where};
        };

        // System information.
        out.Align();
        uint32_t csdRva = out.Position();
        // Builds the length-prefixed string by hand because the text is already UTF-16. The length
        // leaves out the terminator and the copy includes it, hence the extra 2 bytes;
        // descriptionLength must therefore be at most 255.
        uint32_t csdBytes = dump.system.descriptionLength * 2;
        out.Append(&csdBytes, sizeof csdBytes);
        out.Append(dump.system.description, csdBytes + 2);
        md::SystemInfo si{};
        si.processorArchitecture = md::kArchAmd64;
        si.processorLevel = dump.system.processorLevel;
        si.processorRevision = dump.system.processorRevision;
        si.numberOfProcessors = dump.system.processorCount;
        si.majorVersion = dump.system.majorVersion;
        si.minorVersion = dump.system.minorVersion;
        si.buildNumber = dump.system.buildNumber;
        si.platformId = md::kPlatformLinux;
        si.csdVersionRva = csdRva;
        memcpy(si.vendorId, dump.system.vendorId, sizeof si.vendorId);
        si.versionInformation = dump.system.versionInformation;
        si.featureInformation = dump.system.featureInformation;
        si.amdExtendedCpuFeatures = dump.system.amdExtendedFeatures;
        out.Align();
        addStream(md::kSystemInfoStream, out.Append(&si, sizeof si));

        md::MiscInfo misc{sizeof(md::MiscInfo), md::kMiscProcessId, static_cast<uint32_t>(pid), 0, 0, 0};
        addStream(md::kMiscInfoStream, out.Append(&misc, sizeof misc));

        // Registers and stacks of every thread; the failing thread's registers are those at the failure,
        // not those of the handler it is waiting in.
        md::LocationDescriptor crashContext{0, 0};
        for (size_t i = 0; i < threadCount; ++i) {
            ThreadState& t = threads[i];
            // The failing thread is written even when it could not be attached, because its
            // registers come from the request.
            const bool failing = t.tid == req.threadId && req.hasContext;
            if (!failing && !t.haveRegs)
                continue;
            md::ContextAmd64 context;
            FillContext(context, failing ? req.regs : t.regs, failing ? req.fpregs : t.fpregs);
            out.Align();
            t.context = out.Append(&context, sizeof context);
            if (failing)
                crashContext = t.context;
            uint64_t start = 0;
            uint64_t length = 0;
            t.stack = md::MemoryDescriptor{};
            // The main thread's id equals the process id, and mainStackLimit concerns its stack
            // alone. Without a usable range the descriptor stays zero and the thread is listed
            // with registers only.
            if (StackRange(maps, mapCount, context.rsp, t.tid == pid ? dump.mainStackLimit : 0, start,
                           length)) {
                t.stack.startOfMemoryRange = start;
                t.stack.memory = out.AppendMemory(pid, start, length);
            }
            // Both the thread list and the memory list below test this flag, so it must also be
            // set for a failing thread that ptrace could not read.
            t.haveRegs = true;
        }
        out.Align();
        uint32_t listRva = out.Position();
        uint32_t listed = 0;
        // Placeholder for the count, which is filled in once the entries have been written.
        out.Append(&listed, sizeof listed);
        for (size_t i = 0; i < threadCount; ++i) {
            const ThreadState& t = threads[i];
            if (!t.haveRegs)
                continue;
            md::Thread entry{};
            entry.threadId = static_cast<uint32_t>(t.tid);
            entry.stack = t.stack;
            entry.threadContext = t.context;
            out.Append(&entry, sizeof entry);
            ++listed;
        }
        // The flush must come before the patch; a placeholder still in the buffer would later
        // overwrite the real count with zero.
        out.Flush();
        out.WriteAt(&listed, sizeof listed, listRva);
        addStream(md::kThreadListStream, {out.Position() - listRva, listRva});

        // Modules: every ELF file mapped from its start, with its extent and build id. Names and build
        // ids are written first, then the list that points at them; both passes use one rule.
        uint32_t modulesRva = 0;
        // The inode and the leading slash exclude anonymous memory and names such as [vdso]. Both
        // passes must accept the same mappings in the same order, because index pairs each module
        // with its name and build id.
        auto isModule = [&](const Mapping& m) {
            return m.offset == 0 && m.inode != 0 && m.pathLength != 0 &&
                   arena.mapsText[m.pathOffset] == '/' && IsElf(pid, m);
        };
        // ListThreads is done with this buffer, so it now holds name offsets in its first half and
        // build id locations in its second. The larger 8-byte descriptors set the number of slots:
        // a 32 KiB buffer would give 2048. Modules beyond that are left out.
        auto* nameRvas = reinterpret_cast<uint32_t*>(arena.direntBuffer);
        auto* cvs = reinterpret_cast<md::LocationDescriptor*>(arena.direntBuffer + arena.direntCapacity / 2);
        const size_t slotCapacity = arena.direntCapacity / 2 / sizeof(md::LocationDescriptor);
        uint32_t placed = 0;
        for (size_t i = 0; i < mapCount && placed < slotCapacity; ++i) {
            const Mapping& m = maps[i];
            if (!isModule(m))
                continue;
            nameRvas[placed] = out.AppendString(arena.mapsText + m.pathOffset, m.pathLength);
            uint8_t cv[4 + kMaxBuildId];
            size_t idLength = 0;
            // A module without a build id keeps an empty location and is still listed.
            cvs[placed] = md::LocationDescriptor{0, 0};
            if (ReadBuildId(pid, m.start, cv + 4, idLength)) {
                uint32_t signature = md::kCvSignatureElf;
                memcpy(cv, &signature, 4);
                out.Align();
                cvs[placed] = out.Append(cv, 4 + idLength);
            }
            ++placed;
        }
        out.Align();
        modulesRva = out.Position();
        out.Append(&placed, sizeof placed);
        uint32_t index = 0;
        for (size_t i = 0; i < mapCount && index < placed; ++i) {
            const Mapping& m = maps[i];
            if (!isModule(m))
                continue;
            uint64_t end = m.end;
            // Extends the module over the entries that directly follow with the same inode and
            // path, and stops at the first other one. A file starting at 0x7f0000000000 whose last
            // such entry ends at 0x7f0000025000 gets size 0x25000; gaps between its segments are
            // included.
            for (size_t j = i + 1; j < mapCount; ++j) {
                const Mapping& n = maps[j];
                if (n.inode != m.inode || n.pathLength != m.pathLength ||
                    memcmp(arena.mapsText + n.pathOffset, arena.mapsText + m.pathOffset, m.pathLength) != 0)
                    break;
                end = n.end;
            }
            md::Module module{};
            module.baseOfImage = m.start;
            module.sizeOfImage = static_cast<uint32_t>(end - m.start);
            module.moduleNameRva = nameRvas[index];
            module.cvRecord = cvs[index];
            out.Append(&module, sizeof module);
            ++index;
        }
        addStream(md::kModuleListStream, {out.Position() - modulesRva, modulesRva});

        // Memory: the thread stacks (the same bytes the thread list points at) and the code around the
        // faulting instruction, clipped to its mapping. Never the heap.
        md::MemoryDescriptor code{};
        if (req.hasContext) {
            // A jump to an unmapped address finds no mapping here; the dump then has no code range
            // but keeps the exception and the stack.
            const Mapping* m = FindMapping(maps, mapCount, req.regs.rip);
            if (m != nullptr && m->readable) {
                uint64_t ip = req.regs.rip;
                // Comparing distances avoids wrap-around near either end of the address space. For
                // ip 0x401020 in a mapping from 0x401000, start is clipped to 0x401000 and end is
                // 0x4010a0.
                uint64_t start = ip - m->start > kCodeAroundFault ? ip - kCodeAroundFault : m->start;
                uint64_t end = m->end - ip > kCodeAroundFault ? ip + kCodeAroundFault : m->end;
                code.startOfMemoryRange = start;
                code.memory = out.AppendMemory(pid, start, end - start);
            }
        }
        out.Align();
        uint32_t memoryRva = out.Position();
        uint32_t ranges = 0;
        out.Append(&ranges, sizeof ranges);
        for (size_t i = 0; i < threadCount; ++i) {
            if (threads[i].haveRegs && threads[i].stack.memory.dataSize != 0) {
                // Adds just the descriptor; the stack bytes were written with the thread and are
                // shared by both lists.
                out.Append(&threads[i].stack, sizeof threads[i].stack);
                ++ranges;
            }
        }
        if (code.memory.dataSize != 0) {
            out.Append(&code, sizeof code);
            ++ranges;
        }
        out.Flush();
        out.WriteAt(&ranges, sizeof ranges, memoryRva);
        addStream(md::kMemoryListStream, {out.Position() - memoryRva, memoryRva});

        if (req.hasContext) {
            md::ExceptionStream ex{};
            ex.threadId = static_cast<uint32_t>(req.threadId);
            // On Linux the signal number takes the place of the exception code and the signal's
            // code that of the flags.
            ex.exceptionRecord.exceptionCode = static_cast<uint32_t>(req.signalNumber);
            ex.exceptionRecord.exceptionFlags = static_cast<uint32_t>(req.signalCode);
            ex.exceptionRecord.exceptionAddress = req.faultAddress;
            ex.exceptionRecord.numberParameters = req.numberParameters;
            for (uint32_t k = 0; k < req.numberParameters && k < 3; ++k)
                ex.exceptionRecord.exceptionInformation[k] = req.parameters[k];
            // Points at the context already written for the failing thread, so both streams show
            // the same registers.
            ex.threadContext = crashContext;
            out.Align();
            addStream(md::kExceptionStream, out.Append(&ex, sizeof ex));
        }

        md::InfoRecord info{md::kInfoDumpThreadValid | md::kInfoRequestingThreadValid,
                            static_cast<uint32_t>(dump.writerThreadId), static_cast<uint32_t>(req.threadId)};
        addStream(md::kInfoStream, out.Append(&info, sizeof info));
        if (req.hasAssertion)
            addStream(md::kAssertionStream, out.Append(&req.assertion, sizeof req.assertion));
        if (mapsLength != 0)
            addStream(md::kLinuxMapsStream, out.Append(arena.mapsText, mapsLength));

        // Everything still buffered must reach the file before Ok is asked, since write errors
        // show up in Flush.
        out.Flush();
        md::Header header{
            md::kSignature, md::kVersion, streams, directoryRva, 0, static_cast<uint32_t>(time(nullptr)), 0};
        // The header goes last, after the directory it refers to, and is skipped if an earlier
        // step failed. Directory slots that are not used lie outside the stream count.
        ok = out.Ok() && out.WriteAt(directory, sizeof(md::Directory) * streams, directoryRva) &&
             out.WriteAt(&header, sizeof header, 0);
    }

    // Runs whether or not the file could be written, so the attached threads are released in
    // either case.
    for (size_t i = 0; i < threadCount; ++i)
        if (threads[i].attached)
            ptrace(PTRACE_DETACH, threads[i].tid, nullptr, nullptr);

    // Some file systems report a write error only at close, so a failure here also keeps the file
    // from being renamed.
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    // The rename replaces an older dump in one step. If anything failed before, the older file at
    // dump.path stays as it was.
    if (ok)
        ok = rename(dump.partialPath, dump.path) == 0;
    // Removes the partial file only if it was opened here; after a failed open, whatever lies at
    // that path is left alone.
    if (!ok && fd >= 0)
        unlink(dump.partialPath);
    return ok;
}

} // namespace dumpkeeper
