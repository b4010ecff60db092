// libtiff writes through procedures of our own over the temporary file, so the writer knows how far
// the file has grown and can refuse a page before it would pass the size limit: a classic TIFF never
// holds a partial page. A page refused half-way is never linked into the directory chain.
#include "export/TiffPageWriter.h"

#include "core/PictureFile.h"
#include "platform/sys/AtomicFile.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <tiffio.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct TiffOutputFile::Io {
    TiffOutputFile* owner = nullptr;
    std::unique_ptr<leafscan::sys::AtomicFile> file;
    int fd = -1;

    // Loops until size bytes are in, because ::read may return fewer. A call broken off by a
    // signal (EINTR) is repeated; end of file or an error ends the loop, and the short count tells
    // libtiff how much arrived.
    static tmsize_t Read(thandle_t handle, void* data, tmsize_t size) {
        auto* io = static_cast<Io*>(handle);
        tmsize_t done = 0;
        while (done < size) {
            const ssize_t got =
                ::read(io->fd, static_cast<char*>(data) + done, static_cast<size_t>(size - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        return done;
    }

    // Both limits are tested before the first byte goes out, so a refused call leaves the file as
    // it was. Passing sizeLimit_ sets sizeRefused_, which does not by itself make Commit fail;
    // passing writeLimit_ or a real write error sets writeFailed_, which does.
    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size) {
        auto* io = static_cast<Io*>(handle);
        TiffOutputFile& owner = *io->owner;
        // libtiff seeks first and writes afterwards, so the descriptor's own position tells where
        // this block lands.
        const off_t at = ::lseek(io->fd, 0, SEEK_CUR);
        if (at < 0)
            return -1;
        const std::uint64_t end = static_cast<std::uint64_t>(at) + static_cast<std::uint64_t>(size);
        // An end equal to the limit still passes: at offset 1000 with a limit of 1010, 10 bytes
        // are written and 11 are refused.
        if (end > owner.sizeLimit_) {
            owner.sizeRefused_ = true;
            errno = EFBIG;
            return -1;
        }
        if (end > owner.writeLimit_) {
            owner.writeFailed_ = true;
            errno = ENOSPC;
            return -1;
        }
        tmsize_t done = 0;
        while (done < size) {
            const ssize_t put =
                ::write(io->fd, static_cast<const char*>(data) + done, static_cast<size_t>(size - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                owner.writeFailed_ = true;
                return -1;
            }
            done += put;
        }
        // libtiff goes back to patch the links between directories, so the end is kept as a
        // maximum. In a file of 1000 bytes, 4 bytes rewritten at offset 4 end at 8 and end_ stays
        // 1000.
        owner.end_ = std::max(owner.end_, end);
        return done;
    }

    static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
        const off_t at = ::lseek(static_cast<Io*>(handle)->fd, static_cast<off_t>(offset), whence);
        return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
    }

    static int Close(thandle_t) { return 0; } // the AtomicFile closes the file

    static toff_t Size(thandle_t handle) {
        struct stat status {};
        return ::fstat(static_cast<Io*>(handle)->fd, &status) == 0 ? static_cast<toff_t>(status.st_size) : 0;
    }

    // Returning 0 says the file cannot be mapped, so libtiff goes through Read and Unmap has
    // nothing to undo.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    // libtiff's messages would go to the standard error; the results say enough.
    static int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

// A return of nullptr at any step destroys output, whose destructor copes with a tiff_ that is not
// set yet. Io keeps a plain pointer back to the object, which stays valid because the object lives
// on the heap and cannot be copied.
std::unique_ptr<TiffOutputFile> TiffOutputFile::Open(const std::filesystem::path& target,
                                                     std::uint64_t sizeLimit) {
    std::unique_ptr<TiffOutputFile> output(new TiffOutputFile());
    output->sizeLimit_ = std::min(sizeLimit, kClassicTiffLimit);
    output->io_ = std::make_unique<Io>();
    output->io_->owner = output.get();
    output->io_->file = std::make_unique<leafscan::sys::AtomicFile>(target);
    if (!output->io_->file->IsOpen())
        return nullptr;
    // The callbacks use the descriptor directly, past the stream's buffer. Buffered writes through
    // Stream() must not be mixed in, or the bytes would land out of order.
    output->io_->fd = ::fileno(output->io_->file->Stream());
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return nullptr;
    // Handlers set through the options belong to this one handle, so other users of libtiff in the
    // process keep theirs.
    TIFFOpenOptionsSetErrorHandlerExtR(options, &Io::Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &Io::Quiet, nullptr);
    // Mode "w" starts a new file, a classic TIFF as there is no "8" in it; "m" turns memory
    // mapping off.
    output->tiff_ = TIFFClientOpenExt(target.c_str(), "wm", output->io_.get(), &Io::Read, &Io::Write,
                                      &Io::Seek, &Io::Close, &Io::Size, &Io::Map, &Io::Unmap, options);
    TIFFOpenOptionsFree(options);
    if (output->tiff_ == nullptr)
        return nullptr;
    return output;
}

// The body runs before io_ is destroyed, so the callbacks still have their descriptor if
// TIFFCleanup calls them. After Commit tiff_ is null and nothing is left to do.
TiffOutputFile::~TiffOutputFile() {
    if (tiff_ != nullptr)
        TIFFCleanup(tiff_);
}

const std::filesystem::path& TiffOutputFile::Target() const {
    return io_->file->Target();
}

// Works once: from here on the handle is given up whatever the outcome, so a second call returns
// false and WriteTiffPage refuses further pages.
bool TiffOutputFile::Commit(const std::function<std::filesystem::path(int)>& alternative) {
    if (tiff_ == nullptr)
        return false;
    // A discarded page's rows lie behind the last directory, which still ends the chain.
    bool ok = discard_ || TIFFFlush(tiff_) == 1;
    TIFFCleanup(tiff_);
    tiff_ = nullptr;
    // Evaluated after TIFFCleanup, so a write that fails while the handle is being closed counts
    // too. A file without one finished page is refused as well.
    ok = ok && !writeFailed_ && pages_ > 0;
    if (!ok)
        return false;
    return alternative ? io_->file->CommitNoReplace(alternative) : io_->file->Commit();
}

namespace {

// Room in WriteTiffPage's size estimate for what a page needs beside its pixels, such as its
// directory and colour map.
constexpr std::uint64_t kDirectoryReserve = 64 * 1024;

// Each byte with its bits in the opposite order.
constexpr std::array<unsigned char, 256> kReversedBits = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        // Bit 0 moves to bit 7, bit 1 to bit 6 and so on: 6 (00000110) becomes 96 (01100000).
        for (int bit = 0; bit < 8; ++bit)
            r |= ((v >> bit) & 1u) << (7 - bit);
        table[v] = static_cast<unsigned char>(r);
    }
    return table;
}();

// An 8-bit picture comes back as it is, sharing its pixels. Dividing by 257 maps the 16-bit range
// exactly (65535 / 257 = 255). Floating-point levels are taken as 0 to 1, and larger ones end at
// 255. Other depths are clipped to 0..255 without scaling.
cv::Mat To8Bit(const cv::Mat& picture) {
    if (picture.depth() == CV_8U)
        return picture;
    cv::Mat converted;
    switch (picture.depth()) {
    case CV_16U:
        picture.convertTo(converted, CV_8U, 1.0 / 257.0);
        break;
    case CV_32F:
    case CV_64F:
        picture.convertTo(converted, CV_8U, 255.0);
        break;
    default:
        picture.convertTo(converted, CV_8U);
        break;
    }
    return converted;
}

// fromThree and fromFour are OpenCV conversion codes, applied after the depth is brought to 8
// bits. An empty picture, one that is not two-dimensional, or one with more than four channels
// gives an empty result, which WriteTiffPage reports as unreadable.
cv::Mat ConvertChannels(const cv::Mat& picture, int fromThree, int fromFour) {
    if (picture.empty() || picture.dims != 2)
        return {};
    const cv::Mat eight = To8Bit(picture);
    cv::Mat result;
    switch (eight.channels()) {
    case 1:
        result = eight; // already what is asked: shared, not copied
        break;
    case 2:
        cv::extractChannel(eight, result, 0);
        break;
    case 3:
        cv::cvtColor(eight, result, fromThree);
        break;
    case 4:
        cv::cvtColor(eight, result, fromFour);
        break;
    default:
        break;
    }
    return result;
}

// Why a refused write stopped the page: the size limit, or anything else.
int RefusalOf(const TiffOutputFile& tiff) {
    return tiff.SizeRefused() ? kTiffSizeExceeded : kTiffWriteFailed;
}

} // namespace

cv::Mat ToGrayImage(const cv::Mat& picture) {
    return ConvertChannels(picture, cv::COLOR_BGR2GRAY, cv::COLOR_BGRA2GRAY);
}

cv::Mat ToRgbOrderImage(const cv::Mat& picture) {
    return ConvertChannels(picture, cv::COLOR_BGR2RGB, cv::COLOR_BGRA2RGB);
}

int TiffCompressionFromSetting(int value) {
    switch (value) {
    case 1:
        return COMPRESSION_NONE;
    case 3:
        return COMPRESSION_JPEG;
    case 4:
        return COMPRESSION_CCITTFAX4;
    default:
        return COMPRESSION_LZW;
    }
}

// Tries each level as the split in one pass: below and mu carry the pixel count and the weighted
// level sum up to t, so no split needs the pixels again.
int OtsuThreshold(const cv::Mat& grey) {
    if (grey.empty() || grey.type() != CV_8UC1)
        return 0;
    // Four partial counts let neighbouring pixels of one level count without waiting on each other.
    std::array<std::array<std::uint32_t, 256>, 4> partial{};
    std::array<std::uint64_t, 256> histogram{};
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char* row = grey.ptr<unsigned char>(y);
        int x = 0;
        for (; x + 4 <= grey.cols; x += 4) {
            ++partial[0][row[x]];
            ++partial[1][row[x + 1]];
            ++partial[2][row[x + 2]];
            ++partial[3][row[x + 3]];
        }
        for (; x < grey.cols; ++x)
            ++partial[0][row[x]];
        // Flushed every row, so no partial count can overflow however large the page.
        for (int k = 0; k < 256; ++k) {
            histogram[k] +=
                static_cast<std::uint64_t>(partial[0][k]) + partial[1][k] + partial[2][k] + partial[3][k];
        }
        partial = {};
    }
    const std::uint64_t total = static_cast<std::uint64_t>(grey.rows) * static_cast<std::uint64_t>(grey.cols);
    double muT = 0;
    for (int k = 0; k < 256; ++k)
        muT += k * static_cast<double>(histogram[k]) / static_cast<double>(total);
    std::uint64_t below = 0;
    double mu = 0;
    double best = 0;
    int threshold = 0;
    for (int t = 0; t < 256; ++t) {
        below += histogram[t];
        mu += t * static_cast<double>(histogram[t]) / static_cast<double>(total);
        // A class without pixels has no mean: such levels never split the picture.
        if (below == 0 || below == total)
            continue;
        const double w = static_cast<double>(below) / static_cast<double>(total);
        // For four pixels 10, 10, 200, 200 the mean muT is 105. At t = 10, w is 0.5 and mu is 5,
        // so spread is 105 * 0.5 - 5 = 47.5 and sigma is 2256.25 / 0.25 = 9025.
        const double spread = muT * w - mu;
        const double sigma = spread * spread / ((1.0 - w) * w);
        // Strictly greater, so the first of equal levels wins: in that example 11 to 199 also give
        // 9025 and the threshold stays 10.
        if (sigma > best) {
            best = sigma;
            threshold = t;
        }
    }
    return threshold;
}

void PackToBilevel(const cv::Mat& grey, unsigned char* buffer, int threshold) {
    const std::size_t stride = static_cast<std::size_t>(grey.cols + 7) / 8;
    // Every bit starts as 1. Whole bytes are overwritten below and the tail loop just clears bits,
    // so the pad bits need no step of their own.
    std::memset(buffer, 0xFF, stride * static_cast<std::size_t>(grey.rows));
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char* row = grey.ptr<unsigned char>(y);
        unsigned char* bits = buffer + stride * static_cast<std::size_t>(y);
        // Eight pixels make one byte; the pad bits of the last byte stay 1.
        const int whole = grey.cols / 8;
        int b = 0;
#if defined(__SSE2__)
        // Sixteen pixels at a time: "above the threshold" as a bit mask, lowest pixel in the lowest
        // bit, then each byte's bits turned round so that the first pixel is the high bit.
        const __m128i above = _mm_set1_epi8(static_cast<char>(std::min(threshold + 1, 255)));
        // At threshold 255 no pixel lies above, but the capped compare value of 255 would match
        // white pixels, so that case is left to the plain loop. The bound b + 2 <= whole keeps the
        // 16-byte load inside the row.
        for (; threshold < 255 && b + 2 <= whole; b += 2) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + b * 8));
            // SSE2 has no unsigned "greater than" for bytes, so p >= above is tested as max(p,
            // above) == p. With threshold 127, above is 128: a pixel of 128 sets its bit, one of
            // 127 does not.
            const unsigned mask =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(p, above), p)));
            bits[b] = kReversedBits[mask & 0xFF];
            bits[b + 1] = kReversedBits[mask >> 8];
        }
#endif
        // Takes the whole bytes the wide loop left, such as the fifth of five, or all of them
        // without SSE2.
        for (; b < whole; ++b) {
            const unsigned char* p = row + b * 8;
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k)
                byte = byte << 1 | static_cast<unsigned>(p[k] > threshold);
            bits[b] = static_cast<unsigned char>(byte);
        }
        // The last cols % 8 pixels. With 10 pixels, x is 8 and 9; if both are black, the masks
        // 0x80 and 0x40 turn 0xFF into 0x3F.
        for (int x = whole * 8; x < grey.cols; ++x) {
            if (row[x] <= threshold)
                bits[x >> 3] &= static_cast<unsigned char>(~(0x80u >> (x & 7)));
        }
    }
}

// Decodes, converts and estimates the size before touching the TIFF handle, so an unreadable or
// too large picture leaves the file ready for another page. Once rows are being written, a failure
// discards the page and ends the file for further ones.
int WriteTiffPage(TiffOutputFile& tiff, const std::string& picturePath, bool grey, int compression,
                  float dpi) {
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_CCITTFAX4 &&
        compression != COMPRESSION_LZW && compression != COMPRESSION_JPEG)
        return kTiffBadCompression;
    if (tiff.Discarding() || tiff.Handle() == nullptr)
        return kTiffWriteFailed;
    const bool bilevel = compression == COMPRESSION_CCITTFAX4;
    std::error_code missing;
    if (!std::filesystem::is_regular_file(picturePath, missing))
        return kTiffUnreadablePicture;
    cv::Mat picture;
    try {
        // Grey pages decode straight to grey: a JPEG then needs no colour conversion at all.
        picture = ReadPictureFile(picturePath, grey || bilevel ? cv::IMREAD_GRAYSCALE
                                                               : cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
    } catch (const cv::Exception&) {
        picture.release();
    }
    if (picture.empty())
        return kTiffUnreadablePicture;
    cv::Mat rows = grey || bilevel ? ToGrayImage(picture) : ToRgbOrderImage(picture);
    picture.release();
    if (rows.empty())
        return kTiffUnreadablePicture;

    const int width = rows.cols;
    const int height = rows.rows;
    const int samples = rows.channels();
    std::vector<unsigned char> packed;
    std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(samples);
    int bits = 8;
    // Group 4 holds one bit per pixel, so the page is packed here and the grey rows are freed;
    // width, height and samples were taken before that.
    if (bilevel) {
        stride = (static_cast<std::size_t>(width) + 7) / 8;
        packed.resize(stride * static_cast<std::size_t>(height));
        PackToBilevel(rows, packed.data(), OtsuThreshold(rows));
        rows.release();
        bits = 1;
    }
    const std::uint64_t raw = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);
    // A deliberately high estimate, as the compressed size is not known yet. A colour page of 2480
    // x 3508 has 26,099,520 raw bytes and must find 39,214,816 free. What still grows past it is
    // stopped by Io::Write.
    const std::uint64_t worst = (bilevel ? raw * 8 : raw + raw / 2) + kDirectoryReserve;
    if (tiff.BytesWritten() + worst > tiff.SizeLimit())
        return kTiffSizeExceeded;

    int photometric = PHOTOMETRIC_RGB;
    if (bilevel) {
        photometric = PHOTOMETRIC_MINISBLACK;
    } else if (samples == 1) {
        // One-channel pages get here even when colour was asked for, since ToRgbOrderImage leaves
        // them grey.
        photometric = PHOTOMETRIC_PALETTE;
        if (compression == COMPRESSION_JPEG)
            compression = COMPRESSION_LZW; // a palette page cannot be JPEG-compressed
    }
    // A resolution below 1, or one that is not a number, becomes 300.
    const float resolution = dpi >= 1.0f ? dpi : 300.0f;
    TIFF* t = tiff.Handle();
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, resolution);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, resolution);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // These JPEG settings exist in libtiff only once COMPRESSION is set, so that field must come
    // first. The page is stored as YCbCr, while JPEGCOLORMODE_RGB lets the codec take the RGB rows
    // and convert them itself; 1, 1 keeps the colour at full resolution.
    if (compression == COMPRESSION_JPEG) {
        static float coefficients[3] = {0.299f, 0.587f, 0.114f};
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 50);
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, coefficients);
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    }
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    std::vector<std::uint16_t> ramp;
    if (photometric == PHOTOMETRIC_PALETTE) {
        ramp.resize(256);
        // Spreads 0..255 over the 16-bit colour map in steps of 257: 128 becomes 32896 and 255
        // becomes 65535. The same ramp for red, green and blue makes the palette grey.
        for (int e = 0; e < 256; ++e)
            ramp[e] = static_cast<std::uint16_t>(e * 65535 / 255);
        TIFFSetField(t, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
    }
    // The default depends on the row size and the codec, so it is asked for after width, bits,
    // samples and compression are set.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));

    for (int y = 0; y < height; ++y) {
        unsigned char* row =
            bilevel ? packed.data() + stride * static_cast<std::size_t>(y) : rows.ptr<unsigned char>(y);
        if (TIFFWriteScanline(t, row, static_cast<std::uint32_t>(y), 0) < 0) {
            tiff.DiscardUnfinishedPage();
            return RefusalOf(tiff);
        }
    }
    if (TIFFWriteDirectory(t) != 1) {
        // The directory may be half-linked: the file cannot be finished.
        tiff.DiscardUnfinishedPage();
        tiff.MarkBroken();
        return kTiffWriteFailed;
    }
    // Counted after the directory is written, since Commit takes the count as proof of a finished
    // page.
    tiff.PageFinished();
    return kTiffPageWritten;
}
