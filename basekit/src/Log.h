// CLog: the plain file log behind the BSK_Log_ handles, and the clock it stamps its lines with.
#pragma once

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace basekit {

// The clock fills the local broken-down time; tests swap it for a fixed one.
using LocalClock = void (*)(std::tm& now);
void SetLogClock(LocalClock clock); // nullptr restores the system clock

class CLog {
public:
    static constexpr std::size_t kMaxMessage = 4095; // UTF-16 units, without the terminator

    CLog() = default;
    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    bool Open(const char16_t* path) { return OpenEx(path, true); }
    // overwrite empties the file, otherwise lines are appended; a NULL path only closes.
    bool OpenEx(const char16_t* path, bool overwrite);
    void Print(const std::u16string& message);

private:
    void Close();

    std::FILE* file_ = nullptr;
    std::mutex lock_;
};

} // namespace basekit
