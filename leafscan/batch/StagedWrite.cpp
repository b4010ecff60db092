/*
 * Encodes a picture into a temporary file, adds the scan block there and commits last, so every
 * failure returns before or at the commit with "write failed" in reason.
 */
#include "batch/StagedWrite.h"

#include "core/DailyLog.h"
#include "core/ScanInfoExif.h"
#include "platform/sys/AtomicFile.h"

#include <opencv2/imgcodecs.hpp>

#include <exception>

namespace batch {

// Empty until a caller assigns through the returned reference; one hook serves the whole process.
std::function<bool(const std::string&)>& StagedWriteFailHook() {
    static std::function<bool(const std::string&)> hook;
    return hook;
}

bool WritePageStaged(const std::string& target, const cv::Mat& picture, const QuomScanExifInfo* scanInfo,
                     std::string& reason, const char* caller) {
    return WritePageStaged(target, picture, scanInfo, reason, caller, 95);
}

bool WritePageStaged(const std::string& target, const cv::Mat& picture, const QuomScanExifInfo* scanInfo,
                     std::string& reason, const char* caller, int jpegQuality) {
    // Out-of-range values are replaced, not clamped: 0 and 101 both give 95.
    if (jpegQuality < 1 || jpegQuality > 100)
        jpegQuality = 95;
    leafscan::sys::AtomicFile staged(target, leafscan::sys::AtomicFile::ForPathWriter{});
    if (!staged.IsOpen()) {
        reason = "write failed";
        return false;
    }
    const std::string temporary = staged.TemporaryPath().string();
    bool written = false;
    // imwrite can fail by returning false or by throwing; both end in the same failure below.
    try {
        written = cv::imwrite(temporary, picture, {cv::IMWRITE_JPEG_QUALITY, jpegQuality});
    } catch (const std::exception&) {
        written = false;
    }
    if (!written) {
        reason = "write failed";
        return false;
    }
    // Must precede the commit, which publishes this file; a failure here is only logged and the
    // page still goes through.
    if (scanInfo != nullptr && !WriteQuomScanExifInfo(temporary, *scanInfo))
        g_Log.WriteError("[%s--%d]WriteQuomScanExifInfo Failed", caller, __LINE__);
    const auto& hook = StagedWriteFailHook();
    // A hook returning true short-circuits, so Commit is never called.
    if ((hook && hook(target)) || !staged.Commit()) {
        reason = "write failed";
        return false;
    }
    return true;
}

} // namespace batch
