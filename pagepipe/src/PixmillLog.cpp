// The server's daily log.
#include "PixmillLog.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <sys/stat.h>

namespace {

// Both parts come from one clock reading, so the millisecond belongs to the second it is printed
// with.
std::tm LocalNow(int& millisecond) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    // The reentrant form fills the caller's own struct; TodayFileName can run here without the
    // log's mutex.
    localtime_r(&seconds, &local);
    return local;
}

} // namespace

CPixmillLog::~CPixmillLog() {
    Close();
}

std::string CPixmillLog::TodayFileName() {
    int ms = 0;
    const std::tm t = LocalNow(ms);
    char name[64];
    // Month and day are not padded: 5 March 2024 gives "2024-3-5_Pixmill.log".
    std::snprintf(name, sizeof name, "%d-%d-%d_Pixmill.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return name;
}

bool CPixmillLog::Open(const std::string& folder) {
    std::lock_guard lock(mutex_);
    // An open log stays as it is, whatever folder is passed, and keeps the file of the day it was
    // opened on.
    if (file_ != nullptr)
        return true;
    if (folder.empty())
        return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        // EEXIST counts as success because another process may create the folder between the stat
        // and this call.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "Problem creating directory:%s,GLE = %d\n", folder.c_str(), errno);
            return false;
        }
    }
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += TodayFileName();
    // "a" keeps the day's earlier entries; "e" closes the descriptor on exec, so started programs
    // do not inherit it.
    file_ = std::fopen(path.c_str(), "ae");
    if (file_ == nullptr)
        return false;
    path_ = path;
    return true;
}

void CPixmillLog::Close() {
    std::lock_guard lock(mutex_);
    if (file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
}

bool CPixmillLog::IsOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

std::string CPixmillLog::Path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void CPixmillLog::WriteInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Write("INFO", format, args);
    va_end(args);
}

void CPixmillLog::WriteError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Write("ERROR", format, args);
    va_end(args);
}

void CPixmillLog::Write(const char* kind, const char* format, va_list args) {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr)
        return;
    char message[kMaxMessage];
    // Text beyond 1023 characters is cut, and the terminating NUL is still written.
    std::vsnprintf(message, sizeof message, format, args);
    int ms = 0;
    const std::tm t = LocalNow(ms);
    std::fprintf(file_, "%02d:%02d:%02d:%03d-%s:%s\n", t.tm_hour, t.tm_min, t.tm_sec, ms, kind, message);
    // Flushing each entry hands it to the system at once, so it survives a crash of the process.
    std::fflush(file_);
}
