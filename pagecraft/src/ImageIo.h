// Reading and writing page files for the exports: 8-bit and wide paths, format by extension, and
// outputs that appear only when whole (temporary file in the same folder, then rename).
#pragma once

#include "JpegDecode.h"
#include "common/TextUtil.h"

#include <opencv2/core/mat.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pagecraft {

// How the output format follows from the path.
enum class PathKind {
    Narrow, // the image library's writer chooses by the (case-insensitive) extension; unknown fails
    Wide,   // "jpg"/"jpeg" JPEG, "png" PNG, "bmp" BMP, anything else JPEG (case-insensitive)
};

inline constexpr int kDefaultJpegQuality = 95; // the encoder's own default, for exports without options

using leafscan::text::WideToUtf8;

// The lower-cased text after the last '.' of the file name, empty when it has none.
std::string FileExtension(const std::string& path);

// The encoder extension (".jpg", ".png", ...) a path is written with, empty when none fits.
std::string OutputExtension(const std::string& path, PathKind kind);

// Reads a page file in three-channel colour. KP_OK, or with one log line naming the caller (out is
// then empty): KP_ERR_READ_FAILED when the file is missing, not a regular file, unreadable, damaged
// (its data missing or ending early) or not a picture; KP_ERR_PICTURE_TOO_LARGE when its header claims
// more than the pixel limit or than the file can hold; KP_ERR_NO_MEMORY when the picture cannot be
// allocated.
// JPEG pixels come from allocator when one is given.
int ReadImage(const std::string& path, cv::Mat& out, const char* caller, int line,
              cv::MatAllocator* allocator = nullptr);
// ReadImage in two halves, for reads side by side whose lines must keep their order: the read, which
// leaves the reason of a failure in `failure`, and the line it would log.
struct ReadFailure {
    const char* reason = nullptr; // null: read
};
int ReadImageUnlogged(const std::string& path, cv::Mat& out, ReadFailure& failure,
                      cv::MatAllocator* allocator = nullptr);
void LogReadFailure(const std::string& path, const ReadFailure& failure, const char* caller, int line);

// Encodes and writes a page file. quality applies to JPEG only. The destination is replaced only when
// the whole file was written; on failure nothing new is left behind and one line is logged.
// KP_OK or KP_ERR_WRITE_FAILED.
int WriteImage(const std::string& path, const cv::Mat& image, int quality, PathKind kind, const char* caller,
               int line);

// A picture encoded for a file name's encoder, so one encoding can be written to several files.
// The bytes of `general` go back to a small set of kept buffers when it is done with them: a page's
// bytes gathered in fresh memory would pay for its page faults on every page.
struct EncodedImage {
    std::vector<unsigned char> general;
    JpegBytes jpeg;
    const unsigned char* data() const;
    size_t size() const;

    EncodedImage() = default;
    EncodedImage(EncodedImage&& other) noexcept = default;
    EncodedImage& operator=(EncodedImage&& other) noexcept;
    ~EncodedImage();
};
// The encoding half of WriteImage (the same rules and log line); KP_OK or KP_ERR_WRITE_FAILED.
int EncodeImage(const std::string& path, const cv::Mat& image, int quality, PathKind kind, EncodedImage& out,
                const char* caller, int line);
// The writing half of WriteImage.
int WriteEncoded(const std::string& path, const EncodedImage& encoded, const char* caller, int line);
// WriteImage for threads of its own: anything thrown is logged and reported as KP_ERR_WRITE_FAILED.
int WriteImageNoThrow(const std::string& path, const cv::Mat& image, int quality, PathKind kind,
                      const char* caller, int line) noexcept;
// WriteEncoded likewise.
int WriteEncodedNoThrow(const std::string& path, const EncodedImage& encoded, const char* caller,
                        int line) noexcept;

// A page file settled before it is placed: the constructor writes the bytes under a temporary name
// beside `path` and syncs them (which mostly waits for the disk); Commit renames the file into place.
// Files made on threads of their own sync at once and are renamed in the order the caller commits
// them; one never committed leaves nothing.
class SyncingFile {
public:
    SyncingFile(const std::string& path, const EncodedImage& encoded);
    ~SyncingFile();
    SyncingFile(const SyncingFile&) = delete;
    SyncingFile& operator=(const SyncingFile&) = delete;
    // KP_OK, or KP_ERR_WRITE_FAILED with WriteEncoded's log line.
    int Commit(const char* caller, int line);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// True when both paths name one existing file (a failed in-place edit must not re-encode it).
bool SameFile(const std::string& a, const std::string& b);

// Writes bytes to path through a temporary file in the same folder. False when anything failed (the
// temporary file is removed then and the destination keeps its old content).
bool WriteFileAtomically(const std::string& path, const unsigned char* data, size_t size);

} // namespace pagecraft
