// Reuse of the large pixel buffers that every capture export allocates (the decoded capture, the cut
// page, the filtered page): a fresh buffer of tens of megabytes costs more in page faults than the
// pass that fills it.
#pragma once

#include <cstddef>

#include <opencv2/core/mat.hpp>

namespace mocv {

// Allocator for cv::Mat that keeps freed buffers of at least kMinPooledBytes for the next picture of a
// similar size. Set it on a Mat before create (`m.allocator = picture_allocator()`); smaller pictures
// go to OpenCV's own allocator. Thread-safe. Kept buffers are bounded in number and bytes; one left
// unused for 20 seconds is freed at the next large allocation, and release_picture_buffers frees all.
cv::MatAllocator* picture_allocator();

// The same for the working pictures of an analysis (fields, masks, sums of a reduced page), from
// kMinScratchBytes on: a kept set of its own, sized for the few dozen buffers of one call, so that they
// neither push the large pictures out nor are faulted in afresh on every page.
cv::MatAllocator* scratch_allocator();

// Frees every kept buffer (buffers still in use are freed when their last Mat goes).
void release_picture_buffers();

struct PictureBufferStats {
    size_t keptBuffers = 0;
    size_t keptBytes = 0;
    size_t reused = 0; // allocations served from a kept buffer since the start
    size_t fresh = 0;  // allocations that needed new memory
};
PictureBufferStats picture_buffer_stats();
PictureBufferStats scratch_buffer_stats();

inline constexpr size_t kMinPooledBytes = size_t{4} << 20;
inline constexpr size_t kMinScratchBytes = size_t{64} << 10;

} // namespace mocv
