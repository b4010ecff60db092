// The system calls of the V4L2 back end behind one small interface, so that tests can stand a
// scripted device in for the kernel's. Every call answers as the system call does: -1 (or MAP_FAILED)
// with errno set on failure.
#pragma once

#include <cstddef>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/types.h>

namespace camera::v4l2 {

class VideoSystem {
public:
    virtual ~VideoSystem() = default;
    virtual int open(const std::string& path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// The kernel's calls (ioctl and poll repeated on EINTR).
std::shared_ptr<VideoSystem> hostVideoSystem();

} // namespace camera::v4l2
