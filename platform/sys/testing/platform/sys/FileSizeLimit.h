// For tests: a limit on the size of the files this process writes, held while the object lives, with
// the signal that enforces it ignored, so that a write past the limit fails with EFBIG part way, as a
// full disk fails it with ENOSPC.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace leafscan::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_held = ::getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        if (!m_held)
            return;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        m_held = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        if (m_held)
            ::setrlimit(RLIMIT_FSIZE, &m_before);
        if (m_handler != SIG_ERR)
            std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Held() const { return m_held; }

private:
    rlimit m_before{};
    void (*m_handler)(int) = SIG_ERR;
    bool m_held = false;
};

} // namespace leafscan::testing
