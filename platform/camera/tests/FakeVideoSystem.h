// A scripted V4L2 device behind the back end's system-call interface: formats, sizes and intervals
// to offer, buffers that the test fills, and an unplug; it refuses what the kernel refuses (a buffer
// queued twice, a mapping that does not exist, buffers freed while streaming) and counts every call.
#pragma once

#include "camera/v4l2/VideoSystem.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace camtest {

// What one device offers and how it misbehaves. Once the node is added, only the controls' values
// change, through S_CTRL.
struct FakeNodeSpec {
    std::string path = "/dev/video0";
    std::string card = "KP Scanner";
    std::uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    // The first format and the first size are also what S_FMT falls back to.
    std::vector<std::uint32_t> formats = {V4L2_PIX_FMT_MJPEG};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{640, 480}, {1536, 1152}, {4608, 3456}};
    // Frame intervals by size; a size without an entry lists none.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<v4l2_fract>> intervals = {
        {{1536, 1152}, {{1, 15}, {1, 30}, {1, 25}}}, {{4608, 3456}, {{1, 5}}}};
    bool driverPicksOtherSize = false; // S_FMT answers with the first listed size
    // An upper limit: a request for 6 buffers gets 4, a request for 2 gets 2.
    std::uint32_t buffersGranted = 4;
    // User controls in id order, with their values (`value`) and menu entries by index (empty: the
    // driver skips that index).
    struct Control {
        v4l2_queryctrl query{};
        int value = 0;
        std::vector<std::string> menu;
    };
    // Keep the ids ascending: a walk with the next-control flag takes the first entry whose id is
    // larger, and would skip one listed out of order.
    std::vector<Control> controls;
    bool refuseSetControl = false; // S_CTRL fails with EIO
};

// A control description for FakeNodeSpec::controls.
inline FakeNodeSpec::Control FakeControl(std::uint32_t id, std::uint32_t type, const char* name, int minimum,
                                         int maximum, int step, int defaultValue, int value,
                                         std::uint32_t flags = 0, std::vector<std::string> menu = {}) {
    FakeNodeSpec::Control c;
    c.query.id = id;
    c.query.type = type;
    // The name field is a fixed array of bytes; a longer name is cut and still terminated.
    std::snprintf(reinterpret_cast<char*>(c.query.name), sizeof c.query.name, "%s", name);
    c.query.minimum = minimum;
    c.query.maximum = maximum;
    c.query.step = step;
    c.query.default_value = defaultValue;
    c.query.flags = flags;
    c.value = value;
    c.menu = std::move(menu);
    return c;
}

// One mutex guards all state, so the test can fill or unplug from one thread while the back end
// polls on another. A buffer's index goes from `queued` (QBUF) to `done` (fill) and then into
// neither list (DQBUF), which means the program holds it.
class FakeVideoSystem final : public camera::v4l2::VideoSystem {
public:
    // Calls that fail are mostly not counted, with one exception: `reqbufs` also includes a
    // request refused because buffers are still mapped. `freeRequests` is the part of `reqbufs`
    // that asked for no buffers and succeeded.
    struct Counts {
        int opens = 0, closes = 0, mmaps = 0, munmaps = 0, streamOns = 0, streamOffs = 0, reqbufs = 0;
        int freeRequests = 0; // REQBUFS with count 0
        int controlSets = 0;  // S_CTRL taken
    };
    // A control's value as the driver holds it.
    int controlValue(std::uint32_t id, const std::string& path = "/dev/video0") const {
        std::lock_guard g(m_);
        for (const auto& c : nodes_.at(path).spec.controls)
            if (c.query.id == id)
                return c.value;
        return -1;
    }

    void addNode(FakeNodeSpec spec) {
        std::lock_guard g(m_);
        Node node;
        node.spec = std::move(spec);
        const std::string path = node.spec.path;
        nodes_[path] = std::move(node);
    }

    // Fills the oldest queued buffers of the node, one per picture, and wakes a waiting poll once for
    // all of them. False when fewer buffers are queued than pictures given.
    bool fill(const std::vector<std::vector<std::uint8_t>>& pictures, const std::string& path = "/dev/video0",
              bool errorFlag = false) {
        std::lock_guard g(m_);
        Node& n = nodes_.at(path);
        // Checked before any buffer is touched, so a refused call leaves the queues as they were.
        if (!n.streaming || n.queued.size() < pictures.size())
            return false;
        for (const auto& picture : pictures) {
            const int index = n.queued.front();
            n.queued.pop_front();
            Buf& b = n.buffers[index];
            // A picture larger than the buffer is cut, and bytesUsed reports what was copied: at
            // 640 x 480 a buffer holds 76800 bytes, so a picture of 100000 arrives as 76800.
            const std::size_t size = std::min(picture.size(), b.memory.size());
            std::copy_n(picture.begin(), size, b.memory.begin());
            b.bytesUsed = static_cast<std::uint32_t>(size);
            b.error = errorFlag;
            n.done.push_back(index);
        }
        cv_.notify_all();
        return true;
    }

    // Every later call on the node's descriptors fails with `error`; poll reports an error at once.
    void unplug(int error = ENODEV, const std::string& path = "/dev/video0") {
        std::lock_guard g(m_);
        // The error must not be 0, which stands for a device that is present. Descriptors stay
        // open, and close and munmap still work, so the program can clean up after the unplug.
        nodes_.at(path).unplugged = error;
        cv_.notify_all();
    }

    // The device is back; descriptors opened before the unplug stay dead. Mappings of the old buffers
    // must be gone by then.
    void replug(const std::string& path = "/dev/video0") {
        std::lock_guard g(m_);
        Node& n = nodes_.at(path);
        // Marked descriptors stay in fds_ until the program closes them, and ioctl answers ENODEV
        // to them meanwhile.
        for (auto& [fd, p] : fds_)
            if (p == path)
                dead_.insert(fd);
        n.unplugged = 0;
        // A device plugged in again starts afresh: no buffers, no stream.
        n.buffers.clear();
        n.queued.clear();
        n.done.clear();
        n.streaming = false;
    }

    // Bounded wait until the node streams at the size with `queued` buffers waiting to be filled.
    bool waitStreaming(std::uint32_t width, std::uint32_t height, std::size_t queued = 4,
                       const std::string& path = "/dev/video0", int timeoutMs = 3000) {
        // STREAMON and QBUF wake this wait. The default of 4 matches the default buffersGranted; a
        // node that grants fewer needs a smaller `queued`, or the wait runs into its timeout.
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            const Node& n = nodes_.at(path);
            return n.streaming && n.width == width && n.height == height && n.queued.size() >= queued;
        });
    }

    Counts counts() const {
        std::lock_guard g(m_);
        return counts_;
    }
    // The formats as the program asked for them, before S_FMT changed any. Like the other recorded
    // lists it gathers the calls on all nodes and is not emptied by a replug.
    std::vector<v4l2_pix_format> formatsSet() const {
        std::lock_guard g(m_);
        return formatsSet_;
    }
    std::vector<v4l2_fract> intervalsSet() const {
        std::lock_guard g(m_);
        return intervalsSet_;
    }
    // Each entry is a copy of the query structure, whose `data` still points at the caller's
    // buffer; the bytes themselves are not kept.
    std::vector<uvc_xu_control_query> controlQueries() const {
        std::lock_guard g(m_);
        return queries_;
    }
    // Includes descriptors that died in an unplug, until they are closed.
    int openDescriptors() const {
        std::lock_guard g(m_);
        return static_cast<int>(fds_.size());
    }
    // What a GET_CUR control query answers.
    void setControlReply(std::vector<std::uint8_t> reply) {
        std::lock_guard g(m_);
        reply_ = std::move(reply);
    }

    int open(const std::string& path, int) override {
        std::lock_guard g(m_);
        auto it = nodes_.find(path);
        if (it == nodes_.end())
            return fail(ENOENT);
        if (it->second.unplugged != 0)
            return fail(it->second.unplugged);
        ++counts_.opens;
        // Numbers are never reused, so a descriptor used after its close gets EBADF instead of
        // reaching a later one.
        const int fd = nextFd_++;
        fds_[fd] = path;
        return fd;
    }

    int close(int fd) override {
        std::lock_guard g(m_);
        dead_.erase(fd);
        // Only the descriptor goes: buffers and stream belong to the node, and closing changes
        // neither.
        if (fds_.erase(fd) == 0)
            return fail(EBADF);
        ++counts_.closes;
        return 0;
    }

    void* mmap(std::size_t length, int, int flags, int fd, off_t offset) override {
        std::lock_guard g(m_);
        Node* n = nodeOf(fd);
        // Undoes the offset that QUERYBUF gave out: 8192 / 4096 is buffer 2. The length must be
        // the buffer's whole size and the mapping shared, or the call fails with EINVAL.
        const auto index = static_cast<std::size_t>(offset / kPage);
        if (n == nullptr || (flags & MAP_SHARED) == 0 || offset % kPage != 0 || index >= n->buffers.size() ||
            length != n->buffers[index].memory.size()) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        ++counts_.mmaps;
        n->buffers[index].mapped = true;
        // The mapping is the buffer's own storage, so what fill copies in is visible to the
        // program at once.
        return n->buffers[index].memory.data();
    }

    int munmap(void* address, std::size_t length) override {
        std::lock_guard g(m_);
        // An unmap names no descriptor, so the buffer is looked up by address and length in all
        // nodes. This works after the close or an unplug; a second unmap of the same buffer fails.
        for (auto& [path, n] : nodes_)
            for (auto& b : n.buffers)
                if (b.mapped && b.memory.data() == address && b.memory.size() == length) {
                    b.mapped = false;
                    ++counts_.munmaps;
                    return 0;
                }
        return fail(EINVAL);
    }

    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        std::unique_lock g(m_);
        if (count != 1)
            return fail(EINVAL);
        Node* n = nodeOf(fds[0].fd);
        if (n == nullptr)
            return fail(EBADF);
        // The wait releases the mutex, which lets fill and unplug run meanwhile. The node pointer
        // stays valid because map entries do not move and nodes are never removed. A negative
        // timeout does not wait.
        cv_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                     [&] { return !n->done.empty() || n->unplugged; });
        fds[0].revents = 0;
        // An unplug takes precedence over filled buffers, which DQBUF would no longer hand out
        // either.
        if (n->unplugged)
            fds[0].revents = POLLERR | POLLHUP;
        else if (!n->done.empty())
            fds[0].revents = POLLIN;
        return fds[0].revents != 0 ? 1 : 0;
    }

    int ioctl(int fd, unsigned long request, void* arg) override {
        std::lock_guard g(m_);
        Node* n = nodeOf(fd);
        if (n == nullptr)
            return fail(EBADF);
        // Tested before the dead descriptors: while the device is away every descriptor gets the
        // error given to unplug, and after a replug the old ones get ENODEV.
        if (n->unplugged)
            return fail(n->unplugged);
        if (dead_.count(fd) != 0)
            return fail(ENODEV);
        const FakeNodeSpec& s = n->spec;
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            *cap = {};
            // At most all but one byte of the field is copied into the zeroed structure, so the
            // name stays terminated.
            std::copy_n(s.card.begin(), std::min(s.card.size(), sizeof cap->card - 1), cap->card);
            cap->capabilities = s.deviceCaps | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = s.deviceCaps;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            // As in the other enumerations, EINVAL past the last index is how the program learns
            // that the list has ended.
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= s.formats.size())
                return fail(EINVAL);
            f->pixelformat = s.formats[f->index];
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* f = static_cast<v4l2_frmsizeenum*>(arg);
            if (!offers(s, f->pixel_format) || f->index >= s.sizes.size())
                return fail(EINVAL);
            f->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            f->discrete.width = s.sizes[f->index].first;
            f->discrete.height = s.sizes[f->index].second;
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* f = static_cast<v4l2_frmivalenum*>(arg);
            auto it = s.intervals.find({f->width, f->height});
            // The end test must come before it->second is read. Only an exact size matches, so 640
            // x 480 of the default node fails at index 0.
            if (!offers(s, f->pixel_format) || it == s.intervals.end() || f->index >= it->second.size())
                return fail(EINVAL);
            f->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            f->discrete = it->second[f->index];
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || s.sizes.empty())
                return fail(EINVAL);
            if (!n->buffers.empty())
                return fail(EBUSY); // the kernel refuses a new format while buffers are allocated
            // Recorded before the answer overwrites the request, so a test can compare what was
            // asked with what was granted.
            formatsSet_.push_back(f->fmt.pix);
            // A format that is not offered is replaced, not refused, so the program must read the
            // answer back. The size asked for with an offered format is taken without a look at
            // the list.
            if (s.driverPicksOtherSize || !offers(s, f->fmt.pix.pixelformat)) {
                f->fmt.pix.width = s.sizes[0].first;
                f->fmt.pix.height = s.sizes[0].second;
                f->fmt.pix.pixelformat = s.formats[0];
            }
            n->width = f->fmt.pix.width;
            n->height = f->fmt.pix.height;
            // REQBUFS sizes its buffers by the same formula: 1536 x 1152 gives 442368 bytes.
            f->fmt.pix.sizeimage = n->width * n->height / 4;
            return 0;
        }
        case VIDIOC_S_PARM: {
            auto* p = static_cast<v4l2_streamparm*>(arg);
            // Only recorded: the interval is neither checked against the list nor changed in the
            // answer.
            intervalsSet_.push_back(p->parm.capture.timeperframe);
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            if (r->memory != V4L2_MEMORY_MMAP || r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return fail(EINVAL);
            if (n->streaming)
                return fail(EBUSY);
            ++counts_.reqbufs;
            // Clearing the vectors under a live mapping would leave the program with dangling
            // memory, so one mapped buffer refuses the whole request, even one with count 0.
            for (const auto& b : n->buffers)
                if (b.mapped)
                    return fail(EBUSY); // buffers still mapped cannot be freed
            n->buffers.clear();
            n->queued.clear();
            n->done.clear();
            if (r->count == 0) {
                ++counts_.freeRequests;
                return 0;
            }
            r->count = std::min(r->count, s.buffersGranted);
            // The minimum of 64 bytes covers a node whose format was never set: its size is 0 x 0,
            // and an empty buffer could not be mapped usefully.
            for (std::uint32_t i = 0; i < r->count; ++i)
                n->buffers.push_back(
                    Buf{std::vector<std::uint8_t>(std::max<std::uint32_t>(n->width * n->height / 4, 64))});
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= n->buffers.size())
                return fail(EINVAL);
            b->length = static_cast<std::uint32_t>(n->buffers[b->index].memory.size());
            b->m.offset = b->index * kPage;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            // A buffer waiting in either list is still the driver's; it can be queued again only
            // after DQBUF or STREAMOFF has given it back.
            if (b->index >= n->buffers.size() || isQueuedOrDone(*n, static_cast<int>(b->index)))
                return fail(EINVAL);
            n->queued.push_back(static_cast<int>(b->index));
            cv_.notify_all();
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (!n->streaming)
                return fail(EINVAL);
            // Never blocks, whatever flags the descriptor was opened with; waiting is the job of
            // poll.
            if (n->done.empty())
                return fail(EAGAIN);
            const int index = n->done.front();
            n->done.pop_front();
            b->index = static_cast<std::uint32_t>(index);
            b->bytesused = n->buffers[index].bytesUsed;
            b->flags = n->buffers[index].error ? V4L2_BUF_FLAG_ERROR : 0;
            return 0;
        }
        case VIDIOC_STREAMON:
            // At least one buffer must be queued before the start.
            if (n->buffers.empty() || n->queued.empty())
                return fail(EINVAL);
            ++counts_.streamOns;
            n->streaming = true;
            cv_.notify_all();
            return 0;
        case VIDIOC_STREAMOFF:
            // Succeeds and is counted even when nothing streams. Pictures not yet dequeued are
            // dropped, and buffers must be queued anew before the next start.
            ++counts_.streamOffs;
            n->streaming = false;
            n->queued.clear(); // every buffer is back with the program
            n->done.clear();
            return 0;
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            // With the flag the search is for the next larger id, so a walk starts from id 0 and
            // ends at EINVAL; without it the id must match exactly.
            const bool next = (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
            const std::uint32_t id = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
            for (const auto& c : n->spec.controls)
                if (next ? c.query.id > id : c.query.id == id) {
                    *q = c.query;
                    return 0;
                }
            return fail(EINVAL);
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            // An empty entry fails just like an index past the end, so the program has to try
            // every index up to the control's maximum: in a menu of "A", "", "B", index 1 fails
            // and index 2 answers.
            for (const auto& c : n->spec.controls)
                if (c.query.id == m->id && m->index < c.menu.size() && !c.menu[m->index].empty()) {
                    std::snprintf(reinterpret_cast<char*>(m->name), sizeof m->name, "%s",
                                  c.menu[m->index].c_str());
                    return 0;
                }
            return fail(EINVAL);
        }
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* v = static_cast<v4l2_control*>(arg);
            for (auto& c : n->spec.controls)
                if (c.query.id == v->id) {
                    if (request == VIDIOC_G_CTRL) {
                        v->value = c.value;
                        return 0;
                    }
                    // The refusal comes before the range check, so even a value in range gets EIO.
                    // The step is not checked, and controlSets counts accepted values only.
                    if (n->spec.refuseSetControl)
                        return fail(EIO);
                    if (v->value < c.query.minimum || v->value > c.query.maximum)
                        return fail(ERANGE);
                    c.value = v->value;
                    ++counts_.controlSets;
                    return 0;
                }
            return fail(EINVAL);
        }
        case UVCIOC_CTRL_QUERY: {
            auto* q = static_cast<uvc_xu_control_query*>(arg);
            queries_.push_back(*q);
            // Copies no more than the caller's buffer holds; with a shorter reply the remaining
            // bytes keep what the caller put there.
            if (q->query == UVC_GET_CUR)
                std::copy_n(reply_.begin(), std::min<std::size_t>(reply_.size(), q->size), q->data);
            // The length goes out low byte first: 64 becomes 0x40, 0x00. Other queries are
            // recorded and succeed without touching the data.
            if (q->query == UVC_GET_LEN && q->size >= 2) {
                q->data[0] = static_cast<std::uint8_t>(controlLength_ & 0xFF);
                q->data[1] = static_cast<std::uint8_t>(controlLength_ >> 8);
            }
            return 0;
        }
        default:
            return fail(ENOTTY);
        }
    }

private:
    // Shared by QUERYBUF, which multiplies the index by it, and mmap, which divides; the two must
    // agree.
    static constexpr off_t kPage = 4096;
    // The memory keeps its size and place from REQBUFS until it is freed, so a mapped address
    // stays good.
    struct Buf {
        std::vector<std::uint8_t> memory;
        std::uint32_t bytesUsed = 0;
        bool error = false;
        bool mapped = false;
    };
    struct Node {
        FakeNodeSpec spec;
        std::vector<Buf> buffers;
        std::deque<int> queued, done;
        bool streaming = false;
        std::uint32_t width = 0, height = 0;
        // 0 while the device is present, otherwise the errno that its calls fail with.
        int unplugged = 0;
    };

    static int fail(int error) {
        errno = error;
        return -1;
    }
    static bool offers(const FakeNodeSpec& s, std::uint32_t format) {
        return std::find(s.formats.begin(), s.formats.end(), format) != s.formats.end();
    }
    static bool isQueuedOrDone(const Node& n, int index) {
        return std::find(n.queued.begin(), n.queued.end(), index) != n.queued.end() ||
               std::find(n.done.begin(), n.done.end(), index) != n.done.end();
    }
    // Call it with m_ held. It finds the node even when the device is unplugged or the descriptor
    // dead; callers that care test for that themselves.
    Node* nodeOf(int fd) {
        auto it = fds_.find(fd);
        return it == fds_.end() ? nullptr : &nodes_.at(it->second);
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, Node> nodes_;
    std::map<int, std::string> fds_;
    std::set<int> dead_; // descriptors of an unplug
    int nextFd_ = 100;
    Counts counts_;
    std::vector<v4l2_pix_format> formatsSet_;
    std::vector<v4l2_fract> intervalsSet_;
    std::vector<uvc_xu_control_query> queries_;
    std::vector<std::uint8_t> reply_;
    std::uint16_t controlLength_ = 64; // what UVC_GET_LEN answers for every control
};

} // namespace camtest
