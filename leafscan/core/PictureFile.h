// The program's reading of picture files through OpenCV and Qt: the file must be a regular file of a
// bounded size and its header must pass the pixel limit (platform/sys/PictureLimits.h) before any
// decoder allocates the picture, so a FIFO, a device or a decompression bomb under a page's name is
// refused with its reason instead of hanging or exhausting the program.
#pragma once

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

enum class PictureError {
    None,
    Missing,    // no such file, or it cannot be opened or read
    NotRegular, // a folder, FIFO, device or socket
    FileTooLarge,
    NoMemory,
    TooLarge,   // the pixel limit, or a header that promises far more than its file holds
    Damaged,    // a header cut short, no picture data, or data that ends early
    NotPicture, // not a picture format the program reads, or the decoder refused it
};

// Words for a log line or a batch report ("picture too large", "damaged picture", ...).
const char* PictureErrorText(PictureError error);
// The key of the translation table for what the user is told ("图片太大", ...).
const char* PictureErrorKey(PictureError error);
// The error whose PictureErrorText a reason is (a refusal of its own: not a regular file, too large,
// damaged, out of memory); NotPicture for any other text.
PictureError PictureErrorOfText(const std::string& text);

// cv::imread with the checks: the picture, or an empty one with error set.
cv::Mat ReadPictureFile(const std::string& path, int flags, PictureError* error = nullptr);
// cv::imdecode with the checks.
cv::Mat DecodePictureBytes(const std::vector<unsigned char>& bytes, int flags, PictureError* error = nullptr);
// The checks alone, for readers that open the file themselves (Qt's image reader, libjpeg): true when
// the file may be decoded.
bool PictureFileFits(const std::string& path, PictureError* error = nullptr);
bool PictureBytesFit(const unsigned char* data, std::size_t size, PictureError* error = nullptr);

// Qt's image reader refuses, on its own, pictures that would take more than the pixel limit's worth of
// 32-bit pixels; called once at start-up (and by tests that read with Qt).
void ApplyQtPictureLimit();
