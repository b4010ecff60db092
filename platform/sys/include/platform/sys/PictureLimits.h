// The one pixel limit of every picture decode in the program, and the header reading that applies it
// before a decoder allocates anything: a file of a few kilobytes may claim 30000 x 30000 pixels, and a
// decoder believes its header. Every decode path (the library's fast JPEG decode, OpenCV, libjpeg,
// Qt's image reader, thumbnails and the import) asks here first.
#pragma once

#include "platform/sys/RegularFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace leafscan::sys {

// The largest capture of any supported scanner: the top resolution level of the model tables
// (core/ModelTables.cpp), 7936 x 5952. A page is never larger than the capture it was cut from, but
// pictures are also imported and placed on large papers, so the limit leaves twice the capture's size
// in each direction. Beyond that no picture is a page: a larger header is a decompression bomb or a
// damaged file, and decoding it would cost gigabytes. The side limit keeps out extreme strips (1 x 65500)
// whose every scaling to a fixed width or height would be a bomb of its own.
inline constexpr std::int64_t kLargestCaptureWidth = 7936;
inline constexpr std::int64_t kLargestCaptureHeight = 5952;
inline constexpr std::int64_t kPictureSizeMargin = 2; // in each direction
inline constexpr std::int64_t kMaxPictureSide = kLargestCaptureWidth * kPictureSizeMargin;
inline constexpr std::int64_t kMaxPicturePixels =
    kLargestCaptureWidth * kLargestCaptureHeight * kPictureSizeMargin * kPictureSizeMargin;

enum class PictureFormat { Unknown, Jpeg, Png, Tiff, Bmp, Gif, WebP, Pnm };

struct PictureHeader {
    PictureFormat format = PictureFormat::Unknown;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

enum class PictureCheck {
    Fits,     // a picture within the limit whose file can hold what its header promises
    TooLarge, // beyond the pixel limit, or promising far more pixels than the file's size can hold
    Damaged,  // a header cut short, no picture data at all, or (JPEG, PNG) data that ends early
    Unknown,  // not a format these checks read: not decoded
    NoFile,   // the file is missing, not a regular file, too large or unreadable (see the FileError)
};

// A few words for a log line or a report ("picture too large", "damaged picture", ...).
const char* PictureCheckText(PictureCheck check);

// True when a picture of width x height pixels is within the limit.
bool PictureSizeFits(std::int64_t width, std::int64_t height);

// The check of a picture's bytes in memory; header, when given, receives what the header says.
PictureCheck CheckPictureBytes(const unsigned char* data, std::size_t size, PictureHeader* header = nullptr);
// The same on an open file, read where the header lies (a TIFF's may be at the end).
PictureCheck CheckPictureDescriptor(int fd, PictureHeader* header = nullptr);
// The same on a file opened with OpenRegularFile; fileError says why a file gave NoFile.
PictureCheck CheckPictureFile(const std::filesystem::path& path, PictureHeader* header = nullptr,
                              FileError* fileError = nullptr);

} // namespace leafscan::sys
