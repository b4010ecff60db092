// The TIFF page writer: one picture file becomes one page (one image file directory) of a classic
// TIFF, as colour, 8-bit grey with a grey palette, or 1-bit black and white (Otsu's threshold) for
// CCITT Group 4. The file grows under a temporary name beside its target and is named when whole.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

typedef struct tiff TIFF;

class TiffOutputFile {
public:
    // Classic TIFF offsets are 32 bits wide.
    static constexpr std::uint64_t kClassicTiffLimit = std::uint64_t(1) << 32;

    // Null when the temporary file cannot be made or libtiff refuses it. sizeLimit is the largest the
    // file may grow (tests use small ones).
    static std::unique_ptr<TiffOutputFile> Open(const std::filesystem::path& target,
                                                std::uint64_t sizeLimit = kClassicTiffLimit);
    ~TiffOutputFile(); // without Commit, the temporary file goes and nothing takes the target's name
    TiffOutputFile(const TiffOutputFile&) = delete;
    TiffOutputFile& operator=(const TiffOutputFile&) = delete;

    TIFF* Handle() const { return tiff_; }
    std::uint64_t BytesWritten() const { return end_; }
    std::uint64_t SizeLimit() const { return sizeLimit_; }
    int Pages() const { return pages_; }
    // A page that was begun and not finished: Commit leaves it out of the file, and no page follows it.
    void DiscardUnfinishedPage() { discard_ = true; }
    bool Discarding() const { return discard_; }
    // The file is damaged (a directory only partly written): Commit refuses it.
    void MarkBroken() { writeFailed_ = true; }
    void PageFinished() { ++pages_; }
    // The last write was refused because the file would have passed its size limit.
    bool SizeRefused() const { return sizeRefused_; }
    bool WriteFailed() const { return writeFailed_; }

    // Ends the file and gives it its name: the target's (replacing a file there), or with alternative
    // set, the first free one of the target, alternative(1), alternative(2), ... False when anything
    // failed; the temporary file is gone then.
    bool Commit(const std::function<std::filesystem::path(int)>& alternative = {});
    const std::filesystem::path& Target() const;

    // Tests: writes that would end past this offset are refused, as a full disk would.
    void SetWriteLimitForTesting(std::uint64_t limit) { writeLimit_ = limit; }

    struct Io;

private:
    TiffOutputFile() = default;

    std::unique_ptr<Io> io_;
    TIFF* tiff_ = nullptr;
    std::uint64_t end_ = 0;
    std::uint64_t sizeLimit_ = kClassicTiffLimit;
    std::uint64_t writeLimit_ = UINT64_MAX;
    int pages_ = 0;
    bool discard_ = false;
    bool sizeRefused_ = false;
    bool writeFailed_ = false;
    friend struct Io;
};

// Results of WriteTiffPage.
enum TiffPageResult {
    kTiffPageWritten = 0,
    kTiffBadCompression = -1, // nothing read or written
    kTiffUnreadablePicture = -2,
    kTiffSizeExceeded = -3, // the page would take the file past its size limit: nothing of it is in the file
    kTiffWriteFailed = -4,  // writing failed: the file cannot be finished
};

// Writes the picture as the file's next page. compression is libtiff's code: 1 none, 4 CCITT Group 4,
// 5 LZW, 7 JPEG. grey asks for an 8-bit grey page. dpi is written as the page's resolution.
int WriteTiffPage(TiffOutputFile& tiff, const std::string& picturePath, bool grey, int compression,
                  float dpi);

// libtiff's compression code for the settings value (1 none, 2 LZW, 3 JPEG, 4 CCITT Group 4); LZW for
// any other value.
int TiffCompressionFromSetting(int value);

// Otsu's threshold of an 8-bit one-channel picture: the first level with the largest between-class
// variance; 0 for a picture of one level.
int OtsuThreshold(const cv::Mat& grey);
// Fills buffer (ceil(width / 8) bytes per row) with the picture's rows at one bit per pixel: pixels at
// or below the threshold 0 (black), the others and the pad bits 1, the first pixel in the high bit.
void PackToBilevel(const cv::Mat& grey, unsigned char* buffer, int threshold);
// 8-bit grey, and 8-bit RGB in that order (alpha dropped; one channel stays grey), of a picture of any
// depth with 1 to 4 channels (an 8-bit grey picture is shared, not copied); empty when the picture
// cannot be converted.
cv::Mat ToGrayImage(const cv::Mat& picture);
cv::Mat ToRgbOrderImage(const cv::Mat& picture);
