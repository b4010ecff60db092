/*
 * Puts a page into a staged AtomicFile and renames it over the target as the last step, in
 * CommitStaged. A JPEG target is encoded, given its scan block and thumbnail in memory and written
 * once; another format goes through imwrite and is then edited by path under the temporary name. A
 * scan block that fails is logged and the page still goes out, while a picture that can't be
 * written ends in false with a reason.
 */
#include "pagefile/StagedWrite.h"

#include "pagefile/ExifThumbnail.h"
#include "pagefile/PageCodec.h"
#include "pagefile/PageFileServices.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/AtomicFile.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

namespace pagefile {

namespace {

// The extension is lowered first, so "P.JPG" counts as JPEG; a name without an extension gives an
// empty string and takes the imwrite path. The lambda takes unsigned char because tolower is
// undefined for negative values.
bool IsJpegName(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".jpg" || ext == ".jpeg";
}

bool WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so the file is closed after a short write too; its
    // result counts because buffered bytes may reach the disk only there.
    return std::fclose(file) == 0 && ok;
}

} // namespace

std::function<bool(const std::string&)>& StagedWriteFailHook() {
    static std::function<bool(const std::string&)> hook;
    return hook;
}

bool WritePageStaged(const std::string& target, const cv::Mat& picture, const QuomScanExifInfo* scanInfo,
                     std::string& reason, const char* caller) {
    return WritePageStaged(target, picture, scanInfo, reason, caller, 95);
}

namespace {

// The staged file's content: the JPEG bytes of picture, given the scan block in memory.
bool WriteJpegBytes(const std::string& temporary, const cv::Mat& picture, std::vector<unsigned char> bytes,
                    const QuomScanExifInfo* scanInfo, const char* caller) {
    if (scanInfo != nullptr) {
        // The thumbnail comes from the picture in hand rather than from a second decode of the bytes.
        std::vector<unsigned char> thumbnail;
        // The result may be ignored: with an empty thumbnail the next call makes one from the
        // bytes.
        MakeExifThumbnailJpegOfPicture(picture, thumbnail);
        // On failure the bytes are as they were, so the write below still stores a whole page,
        // without the new block.
        if (!WriteQuomScanExifInfoToBytes(bytes, *scanInfo, thumbnail))
            LogError("[%s--%d]WriteQuomScanExifInfo Failed", caller, __LINE__);
    }
    return WriteAll(temporary, bytes);
}

// Syncs and renames a staged file that holds the whole page over its target.
bool CommitStaged(leafscan::sys::AtomicFile& staged, const std::string& target, std::string& reason) {
    const auto& hook = StagedWriteFailHook();
    // The hook is asked before Commit, so a true answer leaves the target unrenamed.
    if ((hook && hook(target)) || !staged.Commit()) {
        reason = "write failed";
        return false;
    }
    return true;
}

} // namespace

bool WritePageStaged(const std::string& target, const cv::Mat& picture, const QuomScanExifInfo* scanInfo,
                     std::string& reason, const char* caller, int jpegQuality) {
    if (jpegQuality < 1 || jpegQuality > 100)
        jpegQuality = 95;
    leafscan::sys::AtomicFile staged(target, leafscan::sys::AtomicFile::ForPathWriter{});
    if (!staged.IsOpen()) {
        reason = "write failed";
        return false;
    }
    const std::string temporary = staged.TemporaryPath().string();
    bool written = false;
    if (IsJpegName(target)) {
        // Encoded, given its scan block and written in memory, so the page is written and synced once.
        std::vector<unsigned char> bytes;
        written = EncodePageJpeg(picture, jpegQuality, bytes) &&
                  WriteJpegBytes(temporary, picture, std::move(bytes), scanInfo, caller);
    } else {
        try {
            // imwrite picks its encoder by extension, which the temporary name shares with the
            // target; it throws when it knows none.
            written = cv::imwrite(temporary, picture, {cv::IMWRITE_JPEG_QUALITY, jpegQuality});
        } catch (const std::exception&) {
            written = false;
        }
        if (written && scanInfo != nullptr && !WriteQuomScanExifInfo(temporary, *scanInfo))
            LogError("[%s--%d]WriteQuomScanExifInfo Failed", caller, __LINE__);
    }
    if (!written) {
        reason = "write failed";
        return false;
    }
    return CommitStaged(staged, target, reason);
}

bool WriteEncodedPageStaged(const std::string& target, const cv::Mat& picture,
                            const std::vector<unsigned char>& encoded, const QuomScanExifInfo* scanInfo,
                            std::string& reason, const char* caller, StagedSync sync) {
    leafscan::sys::AtomicFile staged(target, leafscan::sys::AtomicFile::ForPathWriter{});
    if (sync == StagedSync::No)
        staged.SkipSync();
    // Empty bytes are refused here, or an empty file would be renamed over the page.
    if (!staged.IsOpen() || encoded.empty() ||
        !WriteJpegBytes(staged.TemporaryPath().string(), picture, encoded, scanInfo, caller)) {
        reason = "write failed";
        return false;
    }
    return CommitStaged(staged, target, reason);
}

} // namespace pagefile
