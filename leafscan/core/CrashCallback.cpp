// The crash callback. It runs on the crash-dump library's writer thread while the failed thread waits,
// so it only uses what was prepared before the failure and calls posix_spawn directly: the general
// process-start helper allocates and takes a lock, either of which the failed thread may have left
// broken.
#include "core/CrashCallback.h"

#include <climits>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Startup.h"

extern char** environ;

namespace {

char g_reporter[PATH_MAX] = {};
char g_dumpPath[PATH_MAX * 4] = {}; // the callback's path, as UTF-8

// UTF-32 to UTF-8 into the fixed buffer; false when it does not fit.
bool ToUtf8(const wchar_t* text, char* out, size_t capacity) {
    size_t used = 0;
    for (; *text != L'\0'; ++text) {
        auto cp = static_cast<unsigned long>(*text); // NOLINT(bugprone-signed-char-misuse): refused below
        if (cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000))
            cp = 0xfffd;
        unsigned char bytes[4];
        size_t n = 0;
        if (cp < 0x80) {
            bytes[n++] = static_cast<unsigned char>(cp);
        } else if (cp < 0x800) {
            bytes[n++] = static_cast<unsigned char>(0xc0 | (cp >> 6));
            bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            bytes[n++] = static_cast<unsigned char>(0xe0 | (cp >> 12));
            bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
            bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
        } else {
            bytes[n++] = static_cast<unsigned char>(0xf0 | (cp >> 18));
            bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3f));
            bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
            bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
        }
        if (used + n >= capacity)
            return false;
        std::memcpy(out + used, bytes, n);
        used += n;
    }
    out[used] = '\0';
    return true;
}

} // namespace

void SetCrashReporter(const std::filesystem::path& program) {
    const std::string text = program.string();
    if (text.size() >= sizeof g_reporter) {
        g_reporter[0] = '\0';
        return;
    }
    std::memcpy(g_reporter, text.c_str(), text.size() + 1);
}

bool StartCrashReporter(const char* dumpPath) {
    if (dumpPath == nullptr || g_reporter[0] != '/')
        return false;
    // The library calls back even when it could not write the file; the report program is only given
    // a dump that is there.
    struct stat st {};
    if (::stat(dumpPath, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    // The path is one argument of its own; no shell ever parses it.
    char* argv[] = {g_reporter, const_cast<char*>(dumpPath), nullptr};
    pid_t pid = -1;
    return ::posix_spawn(&pid, g_reporter, nullptr, nullptr, argv, environ) == 0;
}

void OnCrashDumpWritten(const wchar_t* dumpPath) {
    if (dumpPath != nullptr && ToUtf8(dumpPath, g_dumpPath, sizeof g_dumpPath))
        StartCrashReporter(g_dumpPath);
    ::_exit(kExitCodeCrash);
}
