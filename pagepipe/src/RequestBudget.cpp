// Request memory from picture headers, and the server's budget.
#include "RequestBudget.h"

#include <common/KpPipeRecords.h>
#include <platform/sys/PictureLimits.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

std::uint64_t PictureBytes(const char* path) {
    leafscan::sys::PictureHeader header;
    if (path[0] == '\0' ||
        leafscan::sys::CheckPictureFile(path, &header) != leafscan::sys::PictureCheck::Fits)
        return 0;
    return static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) *
           kRequestBytesPerPixel;
}

} // namespace

std::uint64_t RequestMemoryEstimate(std::string_view message) {
    if (message.size() > KP_PIPE_BUFFER)
        return kRequestBaseBytes;
    auto request = std::make_unique<KpPipeRequest>();
    std::memset(request.get(), 0, sizeof *request);
    if (!message.empty())
        std::memcpy(request.get(), message.data(), std::min(message.size(), sizeof *request));
    const KpPipeRequest& r = *request;
    if (!kppipe::FieldEquals(r.tag, KP_PIPE_TAG_OP) || !kppipe::FieldTerminated(r.source))
        return kRequestBaseBytes;
    std::uint64_t bytes = kRequestBaseBytes + PictureBytes(r.source);
    // The laser flattens hold the laser picture too.
    if ((r.op == OP_UnfoldByLaser || r.op == OP_UnfoldByLaser2Half) && kppipe::FieldTerminated(r.laserImage))
        bytes += PictureBytes(r.laserImage) / 2;
    return bytes;
}

std::uint64_t DefaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t memory =
        pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                  : 0;
    const std::uint64_t largest =
        kRequestBaseBytes +
        static_cast<std::uint64_t>(leafscan::sys::kMaxPicturePixels) * kRequestBytesPerPixel;
    return std::max(memory / 4, largest);
}
