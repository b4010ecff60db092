// Kept pixel buffers for large pictures: a capture export touches three or four buffers of 20-50 MB,
// and the kernel's zeroing of fresh pages for them costs about as much as decoding the capture.
#include "vision/PictureBuffers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/mman.h>

namespace mocv {
namespace {

using Clock = std::chrono::steady_clock;

// Enough for one export's capture, page, filtered page and a spare; a scanning session reuses them
// picture after picture, an idle program gives them back.
constexpr size_t kMaxKeptBuffers = 6;
constexpr size_t kMaxKeptBytes = size_t{256} << 20;
// The working pictures of one filter call at a time on a few threads.
constexpr size_t kMaxKeptScratch = 64;
constexpr size_t kMaxKeptScratchBytes = size_t{96} << 20;
constexpr auto kIdleRelease = std::chrono::seconds(20);
constexpr size_t kAlignment = 64;
constexpr size_t kHugePage = size_t{2} << 20;

struct Kept {
    void* data;
    size_t bytes;
    Clock::time_point since;
};

class PictureAllocator final : public cv::MatAllocator {
public:
    PictureAllocator(size_t minBytes, size_t maxKept, size_t maxKeptBytes)
        : m_minBytes(minBytes), m_maxKept(maxKept), m_maxKeptBytes(maxKeptBytes) {}

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        // Pictures over the caller's own memory are OpenCV's business.
        if (data0)
            return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i)
            total *= size_t(sizes[i]);
        if (total < m_minBytes)
            return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
        if (step) {
            size_t s = CV_ELEM_SIZE(type);
            for (int i = dims - 1; i >= 0; --i) {
                step[i] = s;
                s *= size_t(sizes[i]);
            }
        }
        size_t capacity = 0;
        void* data = take(total, capacity);
        if (!data)
            CV_Error(cv::Error::StsNoMem, "out of memory for a picture buffer");
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar*>(data);
        u->size = total;
        // The buffer's own size goes back with it: a kept buffer that served a smaller picture still
        // serves one of its first size.
        u->userdata = reinterpret_cast<void*>(static_cast<uintptr_t>(capacity));
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u)
            return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        give_back(u->origdata, static_cast<size_t>(reinterpret_cast<uintptr_t>(u->userdata)));
        u->origdata = nullptr;
        delete u;
    }

    void release_all() const {
        std::vector<Kept> old;
        {
            std::lock_guard lock(m_mutex);
            old.swap(m_kept);
            m_keptBytes = 0;
        }
        for (const Kept& k : old)
            std::free(k.data);
    }

    PictureBufferStats stats() const {
        std::lock_guard lock(m_mutex);
        return {m_kept.size(), m_keptBytes, m_reused, m_fresh};
    }

private:
    // The smallest kept buffer that holds the request without wasting more than a quarter of itself.
    void* take(size_t bytes, size_t& capacity) const {
        std::vector<Kept> idle;
        void* found = nullptr;
        {
            std::lock_guard lock(m_mutex);
            drop_idle(idle);
            auto best = m_kept.end();
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
                if (it->bytes >= bytes && it->bytes - bytes <= it->bytes / 4 &&
                    (best == m_kept.end() || it->bytes < best->bytes))
                    best = it;
            if (best != m_kept.end()) {
                found = best->data;
                capacity = best->bytes;
                m_keptBytes -= best->bytes;
                m_kept.erase(best);
                ++m_reused;
            } else {
                ++m_fresh;
            }
        }
        for (const Kept& k : idle)
            std::free(k.data);
        if (found)
            return found;
        capacity = (bytes + kAlignment - 1) / kAlignment * kAlignment;
        if (capacity < kHugePage)
            return std::aligned_alloc(kAlignment, capacity);
        // Pictures of many megabytes are read across and down by every pass: in 2 MiB pages the
        // processor finds their addresses without walking the page tables every 4 KiB. The buffer
        // still counts as its picture's size: the rest of its last 2 MiB page goes unused.
        const size_t whole = (capacity + kHugePage - 1) / kHugePage * kHugePage;
        void* data = std::aligned_alloc(kHugePage, whole);
        if (data)
            ::madvise(data, whole, MADV_HUGEPAGE); // a hint: without it the pages are small ones
        return data;
    }

    void give_back(void* data, size_t bytes) const {
        if (!data)
            return;
        std::vector<Kept> evicted;
        {
            std::lock_guard lock(m_mutex);
            drop_idle(evicted);
            m_kept.push_back({data, bytes, Clock::now()});
            m_keptBytes += bytes;
            // The oldest go first when the kept set grows past its bounds.
            while (m_kept.size() > m_maxKept || m_keptBytes > m_maxKeptBytes) {
                auto oldest =
                    std::min_element(m_kept.begin(), m_kept.end(),
                                     [](const Kept& a, const Kept& b) { return a.since < b.since; });
                m_keptBytes -= oldest->bytes;
                evicted.push_back(*oldest);
                m_kept.erase(oldest);
            }
        }
        for (const Kept& k : evicted)
            std::free(k.data);
    }

    // Called with the mutex held; the caller frees what it collects outside the lock.
    void drop_idle(std::vector<Kept>& out) const {
        const auto now = Clock::now();
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            if (now - it->since > kIdleRelease) {
                m_keptBytes -= it->bytes;
                out.push_back(*it);
                it = m_kept.erase(it);
            } else {
                ++it;
            }
        }
    }

    const size_t m_minBytes, m_maxKept, m_maxKeptBytes;
    mutable std::mutex m_mutex;
    mutable std::vector<Kept> m_kept;
    mutable size_t m_keptBytes = 0;
    mutable size_t m_reused = 0;
    mutable size_t m_fresh = 0;
};

PictureAllocator& the_allocator() {
    // Never destroyed: Mats in static storage of other libraries may be freed after this one's
    // static objects are gone.
    static PictureAllocator* a = new PictureAllocator(kMinPooledBytes, kMaxKeptBuffers, kMaxKeptBytes);
    return *a;
}

PictureAllocator& the_scratch_allocator() {
    static PictureAllocator* a =
        new PictureAllocator(kMinScratchBytes, kMaxKeptScratch, kMaxKeptScratchBytes);
    return *a;
}

} // namespace

cv::MatAllocator* picture_allocator() {
    return &the_allocator();
}

cv::MatAllocator* scratch_allocator() {
    return &the_scratch_allocator();
}

void release_picture_buffers() {
    the_allocator().release_all();
    the_scratch_allocator().release_all();
}

PictureBufferStats picture_buffer_stats() {
    return the_allocator().stats();
}

PictureBufferStats scratch_buffer_stats() {
    return the_scratch_allocator().stats();
}

} // namespace mocv
