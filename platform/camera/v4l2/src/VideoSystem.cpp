// The kernel behind the V4L2 back end's system-call interface.
#include "camera/v4l2/VideoSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace camera::v4l2 {

namespace {

// Passes the calls on to the kernel, marking opened descriptors close-on-exec and repeating
// interrupted ioctls, and is handed out as one shared instance.
class HostVideoSystem final : public VideoSystem {
public:
    int open(const std::string& path, int flags) override { return ::open(path.c_str(), flags | O_CLOEXEC); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* argument) override {
        int rc;
        // Callers therefore see errno only for real outcomes, such as EAGAIN from an empty
        // dequeue; poll is not repeated, so its callers handle EINTR themselves.
        do
            rc = ::ioctl(fd, request, argument);
        while (rc < 0 && errno == EINTR);
        return rc;
    }
    void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override {
        return ::mmap(nullptr, length, protection, flags, fd, offset);
    }
    int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
};

} // namespace

std::shared_ptr<VideoSystem> hostVideoSystem() {
    // Built on first use, which the language makes thread-safe for a local static; the object
    // holds no state of its own.
    static const std::shared_ptr<VideoSystem> host = std::make_shared<HostVideoSystem>();
    return host;
}

} // namespace camera::v4l2
