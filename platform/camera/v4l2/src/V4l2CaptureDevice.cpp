// The V4L2 capture back end: format choice, mmap streaming on its own thread, stream stills, device loss.
#include "camera/v4l2/V4l2CaptureDevice.h"

#include "camera/CameraLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

namespace camera::v4l2 {

namespace {

// Drives one V4L2 camera that streams MJPEG: start picks a mode, maps the driver's buffers and
// launches a thread whose loop in run dequeues the newest frame, hands it to the sink and gives
// the buffer back. A still is only queued by the caller; the streaming thread switches the stream
// to the still size, takes one frame and switches back. streamLock_ serialises starting, stopping
// and still requests, nodeLock_ guards the descriptor against controlQuery, and stillLock_ guards
// the pending request. While the thread lives, buffers_ and the streaming state belong to it, so
// others join it before touching them.
constexpr std::uint32_t kCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE;
constexpr int kEnumLimit = 256; // no device lists more; a driver that never says "no more" is cut off here

std::string SizeText(std::uint32_t w, std::uint32_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

// a/b < c/d for frame intervals; a zero denominator counts as no interval at all.
bool Faster(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    if (b == 0)
        return false;
    if (d == 0)
        return true;
    // Cross-multiplied in 64 bits, so nothing is rounded and two 32-bit factors cannot overflow:
    // 1/30 s against 1/15 s compares 1*15 with 1*30 and is the faster.
    return static_cast<std::uint64_t>(a) * d < static_cast<std::uint64_t>(c) * b;
}

} // namespace

V4l2CaptureDevice::V4l2CaptureDevice(std::shared_ptr<VideoSystem> system, CaptureNode node)
    : sys_(std::move(system)), node_(std::move(node)) {}

V4l2CaptureDevice::~V4l2CaptureDevice() {
    close();
}

DeviceDescription V4l2CaptureDevice::description() const {
    DeviceDescription d;
    d.name = node_.card;
    d.path = node_.devicePath;
    // With the suffix the reported path can no longer be opened; node_.devicePath stays the one
    // for that. Ids 0x1234 and 0x00ab give "#usb#vid_1234&pid_00ab".
    if (!node_.usbDevice.empty()) {
        char ids[40];
        std::snprintf(ids, sizeof ids, "#usb#vid_%04x&pid_%04x", node_.vendorId, node_.productId);
        d.path += ids;
    }
    d.vendorId = node_.vendorId;
    d.productId = node_.productId;
    d.backend = "v4l2";
    return d;
}

// Callers hold nodeLock_ exclusively, since fd_ and openError_ change here. The errno is kept
// because controlQuery returns it after the logging may have changed errno.
bool V4l2CaptureDevice::openLocked() {
    if (fd_ >= 0)
        return true;
    // Non-blocking, so that a dequeue with nothing filled answers EAGAIN instead of waiting unbounded.
    fd_ = sys_->open(node_.devicePath, O_RDWR | O_NONBLOCK);
    if (fd_ < 0) {
        openError_ = errno;
        logLine(LogLevel::Error, "%s: cannot be opened (%s)", node_.devicePath.c_str(),
                std::strerror(openError_));
        return false;
    }
    openError_ = 0;
    return true;
}

bool V4l2CaptureDevice::hasMjpeg() {
    for (int i = 0; i < kEnumLimit; ++i) {
        v4l2_fmtdesc f{};
        f.index = static_cast<std::uint32_t>(i);
        f.type = kCapture;
        if (sys_->ioctl(fd_, VIDIOC_ENUM_FMT, &f) < 0)
            break;
        if (f.pixelformat == V4L2_PIX_FMT_MJPEG)
            return true;
    }
    logLine(LogLevel::Error, "%s: the device offers no MJPEG stream; the preview needs MJPEG",
            node_.devicePath.c_str());
    return false;
}

// Finds the shortest interval for the size already set in mode. With none listed it stays 0/0;
// both callers ignore the false result, since applyMode then just skips setting a rate.
bool V4l2CaptureDevice::chooseInterval(Mode& mode) {
    mode.intervalNumerator = mode.intervalDenominator = 0;
    for (int i = 0; i < kEnumLimit; ++i) {
        v4l2_frmivalenum iv{};
        iv.index = static_cast<std::uint32_t>(i);
        iv.pixel_format = V4L2_PIX_FMT_MJPEG;
        iv.width = mode.width;
        iv.height = mode.height;
        if (sys_->ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0)
            break;
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (Faster(iv.discrete.numerator, iv.discrete.denominator, mode.intervalNumerator,
                       mode.intervalDenominator)) {
                mode.intervalNumerator = iv.discrete.numerator;
                mode.intervalDenominator = iv.discrete.denominator;
            }
        } else {
            mode.intervalNumerator = iv.stepwise.min.numerator;
            mode.intervalDenominator = iv.stepwise.min.denominator;
            break;
        }
    }
    if (mode.intervalDenominator == 0) {
        logLine(LogLevel::Info, "%s: no frame intervals listed for MJPEG %s; the driver's own is kept",
                node_.devicePath.c_str(), SizeText(mode.width, mode.height).c_str());
        return false;
    }
    return true;
}

// Accepts only a size the driver lists exactly or one on the grid of its range; nothing is rounded
// to a neighbour. On failure mode is left as it was.
bool V4l2CaptureDevice::chooseMode(int width, int height, Mode& mode) {
    if (width <= 0 || height <= 0)
        return false;
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    std::string offered;
    bool found = false;
    for (int i = 0; i < kEnumLimit && !found; ++i) {
        v4l2_frmsizeenum fs{};
        fs.index = static_cast<std::uint32_t>(i);
        fs.pixel_format = V4L2_PIX_FMT_MJPEG;
        if (sys_->ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &fs) < 0)
            break;
        if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            found = fs.discrete.width == w && fs.discrete.height == h;
            offered.append(" ").append(SizeText(fs.discrete.width, fs.discrete.height));
        } else {
            const auto& s = fs.stepwise;
            const std::uint32_t sw = std::max<std::uint32_t>(s.step_width, 1);
            const std::uint32_t sh = std::max<std::uint32_t>(s.step_height, 1);
            // The bounds are tested first, so the unsigned subtractions cannot wrap. With a
            // minimum width of 160 and a step of 16, 640 fits (480 % 16 is 0) and 650 does not
            // (490 % 16 is 10).
            found = w >= s.min_width && w <= s.max_width && h >= s.min_height && h <= s.max_height &&
                    (w - s.min_width) % sw == 0 && (h - s.min_height) % sh == 0;
            offered.append(" ")
                .append(SizeText(s.min_width, s.min_height))
                .append(" to ")
                .append(SizeText(s.max_width, s.max_height));
            break;
        }
    }
    if (!found) {
        logLine(LogLevel::Error, "%s: the device offers no MJPEG %s (MJPEG sizes:%s)",
                node_.devicePath.c_str(), SizeText(w, h).c_str(),
                offered.empty() ? " none" : offered.c_str());
        return false;
    }
    mode.width = w;
    mode.height = h;
    chooseInterval(mode);
    return true;
}

// Only the width is given, so the tallest size of exactly that width is taken: 1600x900 and
// 1600x1200 give 1600x1200. A height still at 0 after the loop marks that nothing matched.
bool V4l2CaptureDevice::chooseStillMode(int width, Mode& mode) {
    mode = {};
    if (width <= 0)
        return false;
    const auto w = static_cast<std::uint32_t>(width);
    for (int i = 0; i < kEnumLimit; ++i) {
        v4l2_frmsizeenum fs{};
        fs.index = static_cast<std::uint32_t>(i);
        fs.pixel_format = V4L2_PIX_FMT_MJPEG;
        if (sys_->ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &fs) < 0)
            break;
        if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            if (fs.discrete.width == w && fs.discrete.height > mode.height) {
                mode.width = w;
                mode.height = fs.discrete.height;
            }
        } else {
            const auto& s = fs.stepwise;
            if (w >= s.min_width && w <= s.max_width &&
                (w - s.min_width) % std::max<std::uint32_t>(s.step_width, 1) == 0) {
                mode.width = w;
                mode.height = s.max_height;
            }
            break;
        }
    }
    if (mode.height == 0) {
        logLine(LogLevel::Error, "%s: the device offers no MJPEG size %u pixels wide for a still",
                node_.devicePath.c_str(), w);
        return false;
    }
    chooseInterval(mode);
    return true;
}

// Must run with no buffers allocated: a driver refuses VIDIOC_S_FMT with EBUSY while it holds
// some, which is why start and switchMode call stopStreaming first.
bool V4l2CaptureDevice::applyMode(const Mode& mode) {
    v4l2_format f{};
    f.type = kCapture;
    f.fmt.pix.width = mode.width;
    f.fmt.pix.height = mode.height;
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (sys_->ioctl(fd_, VIDIOC_S_FMT, &f) < 0) {
        logLine(LogLevel::Error, "%s: VIDIOC_S_FMT MJPEG %s failed (%s)", node_.devicePath.c_str(),
                SizeText(mode.width, mode.height).c_str(), std::strerror(errno));
        return false;
    }
    // The driver may quietly pick something else; the preview takes only what it asked for.
    if (f.fmt.pix.width != mode.width || f.fmt.pix.height != mode.height ||
        f.fmt.pix.pixelformat != V4L2_PIX_FMT_MJPEG) {
        logLine(LogLevel::Error, "%s: asked for MJPEG %s, the driver set %s of format 0x%08x",
                node_.devicePath.c_str(), SizeText(mode.width, mode.height).c_str(),
                SizeText(f.fmt.pix.width, f.fmt.pix.height).c_str(), f.fmt.pix.pixelformat);
        return false;
    }
    if (mode.intervalDenominator != 0) {
        v4l2_streamparm p{};
        p.type = kCapture;
        p.parm.capture.timeperframe.numerator = mode.intervalNumerator;
        p.parm.capture.timeperframe.denominator = mode.intervalDenominator;
        // A camera that keeps its own rate still streams; only the rate is not ours.
        if (sys_->ioctl(fd_, VIDIOC_S_PARM, &p) < 0)
            logLine(LogLevel::Error, "%s: VIDIOC_S_PARM %u/%u s failed (%s)", node_.devicePath.c_str(),
                    mode.intervalNumerator, mode.intervalDenominator, std::strerror(errno));
    }
    logLine(LogLevel::Info, "%s: MJPEG %s, frame interval %u/%u s", node_.devicePath.c_str(),
            SizeText(mode.width, mode.height).c_str(), mode.intervalNumerator, mode.intervalDenominator);
    return true;
}

// Asks for buffers, maps and queues each one, then turns the stream on. All granted buffers are
// queued before VIDIOC_STREAMON, so the driver has somewhere to put the first frames.
bool V4l2CaptureDevice::startStreaming() {
    v4l2_requestbuffers rb{};
    rb.count = kBufferCount;
    rb.type = kCapture;
    rb.memory = V4L2_MEMORY_MMAP;
    if (sys_->ioctl(fd_, VIDIOC_REQBUFS, &rb) < 0 || rb.count == 0) {
        logLine(LogLevel::Error, "%s: no stream buffers (%s)", node_.devicePath.c_str(),
                rb.count == 0 ? "none granted" : std::strerror(errno));
        return false;
    }
    // From here on the driver holds buffers: every failure below gives them back.
    streaming_ = false;
    // Sized by rb.count, into which the driver writes the number it granted, not by kBufferCount.
    // stopStreaming skips entries still without an address, so a failure halfway unmaps just what
    // was mapped.
    buffers_.assign(rb.count, Buffer{});
    bool ok = true;
    for (std::uint32_t i = 0; i < rb.count && ok; ++i) {
        v4l2_buffer b{};
        b.index = i;
        b.type = kCapture;
        b.memory = V4L2_MEMORY_MMAP;
        if (sys_->ioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) {
            logLine(LogLevel::Error, "%s: VIDIOC_QUERYBUF %u failed (%s)", node_.devicePath.c_str(), i,
                    std::strerror(errno));
            ok = false;
            break;
        }
        void* at = sys_->mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
        if (at == MAP_FAILED) {
            logLine(LogLevel::Error, "%s: buffer %u cannot be mapped (%s)", node_.devicePath.c_str(), i,
                    std::strerror(errno));
            ok = false;
            break;
        }
        buffers_[i] = {at, b.length};
        if (sys_->ioctl(fd_, VIDIOC_QBUF, &b) < 0) {
            logLine(LogLevel::Error, "%s: VIDIOC_QBUF %u failed (%s)", node_.devicePath.c_str(), i,
                    std::strerror(errno));
            ok = false;
        }
    }
    if (ok) {
        int type = kCapture;
        if (sys_->ioctl(fd_, VIDIOC_STREAMON, &type) < 0) {
            logLine(LogLevel::Error, "%s: VIDIOC_STREAMON failed (%s)", node_.devicePath.c_str(),
                    std::strerror(errno));
            ok = false;
        } else {
            streaming_ = true;
        }
    }
    if (!ok)
        stopStreaming();
    return ok;
}

// Undoes startStreaming from whatever point it reached; a second call finds nothing to do, so run
// and a later stop can both call it. The order matters: a driver may refuse to free buffers that
// are still mapped.
void V4l2CaptureDevice::stopStreaming() {
    if (streaming_) {
        int type = kCapture;
        sys_->ioctl(fd_, VIDIOC_STREAMOFF, &type); // on a lost device this fails; the buffers go all the same
        streaming_ = false;
    }
    if (buffers_.empty())
        return;
    for (const Buffer& b : buffers_)
        if (b.address != nullptr)
            sys_->munmap(b.address, b.length);
    buffers_.clear();
    v4l2_requestbuffers rb{};
    rb.count = 0;
    rb.type = kCapture;
    rb.memory = V4L2_MEMORY_MMAP;
    sys_->ioctl(fd_, VIDIOC_REQBUFS, &rb);
}

// Restarts from scratch even when a stream is already running. After a failure no stream runs, but
// a descriptor that could be opened stays open for controlQuery and the next start.
bool V4l2CaptureDevice::start(int previewWidth, int previewHeight) {
    std::lock_guard guard(streamLock_);
    stopThreadLocked();
    stopStreaming();
    {
        std::unique_lock node(nodeLock_);
        // A descriptor of a device that went away stays dead; a device that is back needs a new one.
        if (lost_ && fd_ >= 0) {
            sys_->close(fd_);
            fd_ = -1;
        }
        if (!openLocked())
            return false;
    }
    // Cleared only once a descriptor is open again, so a device that cannot be reopened goes on
    // counting as lost.
    lost_ = false;
    Mode mode;
    if (!hasMjpeg() || !chooseMode(previewWidth, previewHeight, mode))
        return false;
    if (!applyMode(mode) || !startStreaming())
        return false;
    preview_ = mode;
    {
        std::lock_guard still(stillLock_);
        pendingStill_.reset();
    }
    // Set before the thread exists: a thread that ends at once clears running_, and setting it
    // afterwards would overwrite that.
    running_ = true;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

// A thread that ended by itself after a loss is still joinable, and join then returns at once.
// Otherwise the wait is for the current poll slice, mode switch or sink call to end.
void V4l2CaptureDevice::stopThreadLocked() {
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
}

bool V4l2CaptureDevice::askedFromStreamingThread() {
    // A sink that stops the device from the streaming thread cannot wait for that thread: the stop is
    // asked for, and the thread ends after the sink returns.
    if (streamingThread_.load() != std::this_thread::get_id())
        return false;
    thread_.request_stop();
    return true;
}

void V4l2CaptureDevice::haltStreamLocked() {
    stopThreadLocked();
    stopStreaming();
    running_ = false;
}

void V4l2CaptureDevice::stop() {
    if (askedFromStreamingThread())
        return;
    std::lock_guard guard(streamLock_);
    haltStreamLocked();
}

// Called from a sink, this only asks the thread to stop and leaves the descriptor open, since the
// thread still needs it to give its buffers back; a later close from another thread closes it.
void V4l2CaptureDevice::close() {
    if (askedFromStreamingThread())
        return;
    std::lock_guard guard(streamLock_);
    haltStreamLocked();
    std::unique_lock node(nodeLock_);
    if (fd_ >= 0) {
        sys_->close(fd_);
        fd_ = -1;
    }
}

bool V4l2CaptureDevice::isRunning() const {
    return running_;
}

// Only leaves a request: true means it was accepted, and the frames arrive later through
// deliverStill on the streaming thread. The size is checked here, so a width the camera lacks is
// refused without disturbing the preview.
bool V4l2CaptureDevice::captureStreamStill(int stillWidth) {
    std::lock_guard guard(streamLock_);
    if (!running_ || lost_) {
        logLine(LogLevel::Error, "%s: no still without a running preview", node_.devicePath.c_str());
        return false;
    }
    Mode still;
    if (!chooseStillMode(stillWidth, still))
        return false;
    std::lock_guard lock(stillLock_);
    // run empties pendingStill_ when it picks a request up, so one more can wait while a still is
    // being taken, but not two.
    if (pendingStill_) {
        logLine(LogLevel::Error, "%s: a still is already being taken", node_.devicePath.c_str());
        return false;
    }
    pendingStill_ = still;
    return true;
}

// The exchange lets just the first failure through until start clears lost_, so several in a row
// give one event. That event is Unplugged for other errors too; the log line tells the cases
// apart.
void V4l2CaptureDevice::reportLost(int error, const char* what) {
    if (lost_.exchange(true))
        return;
    const bool gone = error == ENODEV || error == EIO || error == ENXIO;
    logLine(LogLevel::Error, "%s: %s failed (%s); %s", node_.devicePath.c_str(), what, std::strerror(error),
            gone ? "the device is gone" : "the stream has ended");
    deliverEvent({DeviceEventKind::Unplugged, node_.devicePath + ": " + what + ": " + std::strerror(error)});
}

// Hands a buffer back to the driver, which may overwrite it from then on, so callers finish with
// the data first. False means the loss has been reported and the thread should end.
bool V4l2CaptureDevice::requeue(int index) {
    v4l2_buffer b{};
    b.index = static_cast<std::uint32_t>(index);
    b.type = kCapture;
    b.memory = V4L2_MEMORY_MMAP;
    while (sys_->ioctl(fd_, VIDIOC_QBUF, &b) < 0) {
        if (errno == EINTR)
            continue;
        reportLost(errno, "VIDIOC_QBUF");
        return false;
    }
    return true;
}

// Returns the index of a filled buffer that the caller must requeue, with its size in bytes; -1
// when the time ran out or a stop was asked for; -2 after a failure already passed to reportLost.
// It polls in slices of at most kPollMs, so a stop is noticed during a long timeout.
int V4l2CaptureDevice::dequeueNewest(std::stop_token& stop, int timeoutMs, std::uint32_t& bytes) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop.stop_requested()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return -1;
        pollfd p{fd_, POLLIN, 0};
        const int ready = sys_->poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollMs)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            reportLost(errno, "poll");
            return -2;
        }
        if (ready == 0)
            continue;
        // Everything filled since the last look is taken; only the newest is handed on, so a slow sink
        // never sees a backlog of stale frames.
        int newest = -1;
        // With buffers 0, 1 and 2 filled, 0 is taken, then 1 and 0 goes back, then 2 and 1 goes
        // back; EAGAIN ends the loop with 2 held and bytes set to its size.
        for (;;) {
            v4l2_buffer b{};
            b.type = kCapture;
            b.memory = V4L2_MEMORY_MMAP;
            if (sys_->ioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
                // Copied at once, as the requeue below makes another ioctl that can change errno.
                const int error = errno;
                if (error == EAGAIN)
                    break;
                if (error == EINTR)
                    continue;
                if (newest >= 0)
                    requeue(newest);
                reportLost(error, "VIDIOC_DQBUF");
                return -2;
            }
            if (b.index >= buffers_.size()) {
                reportLost(EINVAL, "VIDIOC_DQBUF");
                return -2;
            }
            // A frame flagged as damaged, empty or longer than its mapping is returned unseen; if
            // only such frames came, newest stays -1 and the wait goes on until the deadline.
            const bool good = (b.flags & V4L2_BUF_FLAG_ERROR) == 0 && b.bytesused > 0 &&
                              b.bytesused <= buffers_[b.index].length;
            if (!good) {
                if (!requeue(static_cast<int>(b.index)))
                    return -2;
                continue;
            }
            if (newest >= 0 && !requeue(newest))
                return -2;
            newest = static_cast<int>(b.index);
            bytes = b.bytesused;
        }
        if (newest >= 0)
            return newest;
        if ((p.revents & (POLLERR | POLLHUP)) != 0) {
            // An error flag with nothing to dequeue would make every poll return at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return -1;
}

// The format cannot change while buffers exist, so they are freed first and pointers into them are
// dead afterwards. A false result leaves no stream running.
bool V4l2CaptureDevice::switchMode(const Mode& mode) {
    stopStreaming();
    return applyMode(mode) && startStreaming();
}

// Sinks get two deliverStill calls: the frame at the still size, then the first frame of the
// resumed preview. False means that the loss is reported and run must end; a still that merely
// fails returns true, with the preview running again.
bool V4l2CaptureDevice::takeStreamStill(std::stop_token& stop, const Mode& still) {
    logLine(LogLevel::Info, "%s: still from the stream at MJPEG %s", node_.devicePath.c_str(),
            SizeText(still.width, still.height).c_str());
    bool tookStill = false;
    if (switchMode(still)) {
        std::uint32_t bytes = 0;
        const int index = dequeueNewest(stop, kFirstFrameMs, bytes);
        if (index == -2)
            return false;
        if (index >= 0) {
            deliverStill(static_cast<const std::uint8_t*>(buffers_[index].address), bytes);
            tookStill = true;
            if (!requeue(index))
                return false;
        } else if (!stop.stop_requested()) {
            logLine(LogLevel::Error, "%s: no still frame within %d ms", node_.devicePath.c_str(),
                    kFirstFrameMs);
        }
    }
    if (!switchMode(preview_)) {
        reportLost(EIO, "restarting the preview");
        return false;
    }
    if (!tookStill)
        return true;
    // The first preview frame completes the pair, and is a preview frame as well.
    std::uint32_t bytes = 0;
    const int index = dequeueNewest(stop, kFirstFrameMs, bytes);
    if (index == -2)
        return false;
    if (index >= 0) {
        const auto* data = static_cast<const std::uint8_t*>(buffers_[index].address);
        deliverStill(data, bytes);
        deliverPreview(data, bytes);
        return requeue(index);
    }
    if (!stop.stop_requested())
        logLine(LogLevel::Error, "%s: no preview frame after the still", node_.devicePath.c_str());
    return true;
}

// A waiting still goes before the next preview frame. Without frames it is picked up within about
// kPollMs, because dequeueNewest returns by then.
void V4l2CaptureDevice::run(std::stop_token stop) {
    streamingThread_ = std::this_thread::get_id();
    while (!stop.stop_requested()) {
        std::optional<Mode> still;
        {
            std::lock_guard lock(stillLock_);
            still.swap(pendingStill_);
        }
        if (still) {
            if (!takeStreamStill(stop, *still))
                break;
            continue;
        }
        std::uint32_t bytes = 0;
        const int index = dequeueNewest(stop, kPollMs, bytes);
        if (index == -2)
            break;
        if (index < 0)
            continue;
        // deliverPreview is given the mapped buffer itself, not a copy, so the pointer holds only
        // until the buffer is requeued.
        deliverPreview(static_cast<const std::uint8_t*>(buffers_[index].address), bytes);
        if (!requeue(index))
            break;
    }
    stopStreaming();
    running_ = false;
    // Cleared so that a later thread that happens to get the same id is not taken for the
    // streaming thread.
    streamingThread_ = std::thread::id{};
}

void V4l2CaptureDevice::setExtensionUnit(ExtensionUnit unit) {
    std::lock_guard lock(unitLock_);
    unit_ = std::move(unit);
}

// The handler is copied under the lock and called after it is released, so a slow control does not
// hold up setExtensionUnit. A lost device is answered before a missing handler is.
int V4l2CaptureDevice::extensionCall(bool set, int control, std::uint8_t* data, std::size_t length) {
    ExtensionUnit unit;
    {
        std::lock_guard lock(unitLock_);
        unit = unit_;
    }
    if (lost_)
        return kErrNotConnected;
    return unit ? unit(set, control, data, length) : kErrNotSupported;
}

int V4l2CaptureDevice::extensionSet(int control, std::uint8_t* data, std::size_t length) {
    return extensionCall(true, control, data, length);
}

int V4l2CaptureDevice::extensionGet(int control, std::uint8_t* data, std::size_t length) {
    return extensionCall(false, control, data, length);
}

bool V4l2CaptureDevice::openForQuery() {
    std::unique_lock node(nodeLock_);
    return openLocked();
}

namespace {

// A control the settings offer, from its description; false for the kinds they leave out.
bool SettingOf(const v4l2_queryctrl& q, CameraSetting& setting) {
    if ((q.flags & V4L2_CTRL_FLAG_DISABLED) != 0)
        return false;
    switch (q.type) {
    case V4L2_CTRL_TYPE_INTEGER:
        setting.kind = CameraSetting::Kind::Integer;
        break;
    case V4L2_CTRL_TYPE_BOOLEAN:
        setting.kind = CameraSetting::Kind::Boolean;
        break;
    case V4L2_CTRL_TYPE_MENU:
        setting.kind = CameraSetting::Kind::Menu;
        break;
    default:
        return false;
    }
    setting.id = q.id;
    setting.name.assign(reinterpret_cast<const char*>(q.name),
                        strnlen(reinterpret_cast<const char*>(q.name), sizeof q.name));
    setting.minimum = q.minimum;
    setting.maximum = q.maximum;
    setting.step = std::max(q.step, 1);
    setting.defaultValue = q.default_value;
    setting.readOnly = (q.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED)) != 0;
    return q.maximum >= q.minimum;
}

} // namespace

std::vector<CameraSetting> V4l2CaptureDevice::settings() {
    std::vector<CameraSetting> found;
    if (!openForQuery())
        return found;
    std::shared_lock node(nodeLock_);
    if (fd_ < 0)
        return found;
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    for (int i = 0; i < kEnumLimit && sys_->ioctl(fd_, VIDIOC_QUERYCTRL, &q) == 0; ++i) {
        CameraSetting setting;
        if (SettingOf(q, setting)) {
            v4l2_control c{};
            c.id = q.id;
            setting.value = sys_->ioctl(fd_, VIDIOC_G_CTRL, &c) == 0 ? c.value : q.default_value;
            if (setting.kind == CameraSetting::Kind::Menu && setting.maximum - setting.minimum < kEnumLimit)
                for (int v = setting.minimum; v <= setting.maximum; ++v) {
                    v4l2_querymenu m{};
                    m.id = q.id;
                    m.index = static_cast<std::uint32_t>(v);
                    setting.entries.push_back(
                        sys_->ioctl(fd_, VIDIOC_QUERYMENU, &m) == 0
                            ? std::string(reinterpret_cast<const char*>(m.name),
                                          strnlen(reinterpret_cast<const char*>(m.name), sizeof m.name))
                            : std::string());
                }
            found.push_back(std::move(setting));
        }
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return found;
}

int V4l2CaptureDevice::changeSetting(std::uint32_t id, int value) {
    if (!openForQuery())
        return kErrNotConnected;
    std::shared_lock node(nodeLock_);
    if (fd_ < 0)
        return kErrNotConnected;
    v4l2_queryctrl q{};
    q.id = id;
    CameraSetting setting;
    if (sys_->ioctl(fd_, VIDIOC_QUERYCTRL, &q) != 0 || !SettingOf(q, setting))
        return kErrNotSupported;
    if (setting.readOnly || value < setting.minimum || value > setting.maximum)
        return kErrInvalidArg;
    v4l2_control c{};
    c.id = id;
    c.value = value;
    if (sys_->ioctl(fd_, VIDIOC_S_CTRL, &c) != 0) {
        logLine(LogLevel::Error, "%s: control 0x%08x cannot be set to %d (%s)", node_.devicePath.c_str(), id,
                value, std::strerror(errno));
        return kErrFailed;
    }
    return kOk;
}

// Returns 0 or an errno value, and opens the node if needed, so it works without a preview.
// Opening takes the exclusive lock, the query only the shared one, so several queries can run side
// by side.
int V4l2CaptureDevice::controlQuery(std::uint8_t unit, std::uint8_t selector, std::uint8_t query,
                                    std::uint8_t* data, std::uint16_t size) {
    {
        std::unique_lock node(nodeLock_);
        if (!openLocked())
            return openError_ != 0 ? openError_ : ENODEV;
    }
    std::shared_lock node(nodeLock_);
    // Between the two locks a close can have slipped in, so the descriptor is looked at again.
    if (fd_ < 0)
        return ENODEV;
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = selector;
    q.query = query;
    q.size = size;
    q.data = data;
    return sys_->ioctl(fd_, UVCIOC_CTRL_QUERY, &q) < 0 ? errno : 0;
}

} // namespace camera::v4l2
