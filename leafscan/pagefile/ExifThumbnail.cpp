// The embedded thumbnail: made with libjpeg-turbo at a reduced DCT scale, found by walking the
// header segments and the EXIF block's directories with every offset checked.
#include "pagefile/ExifThumbnail.h"
#include "platform/sys/PictureLimits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <turbojpeg.h>

namespace {

// The thumbnail is looked at a few centimetres wide: a middling quality keeps it a few kilobytes.
constexpr int kExifThumbnailQuality = 80;

// The three codes left out lie inside the SOF range but carry tables or are reserved, so reading
// their payload as a frame header would give a meaningless size.
bool IsFrameMarker(unsigned char m) {
    // SOF0-SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// The directories of a TIFF structure held in [t, t + n).
class TiffView {
public:
    // The view borrows the bytes and copies nothing. Init must succeed before any other call,
    // because it settles the byte order that U16 and U32 read by.
    TiffView(const unsigned char* t, std::size_t n) : t_(t), n_(n) {}
    bool Init() {
        // Eight bytes are the TIFF header: the order mark, the number 42 and the offset of the
        // first directory. Passing this test is also what lets FindThumbnail read U32(4) without
        // asking Has.
        if (n_ < 8)
            return false;
        if (t_[0] == 'I' && t_[1] == 'I')
            little_ = true;
        else if (t_[0] == 'M' && t_[1] == 'M')
            little_ = false;
        else
            return false;
        // The 42 is read in the order just chosen, so mark and number must agree: bytes 2A 00 give
        // 42 after "II" but 10752 after "MM", which is refused.
        return U16(2) == 42;
    }
    // Written as a subtraction so that a huge offset or length from the file cannot wrap a sum.
    // With n_ = 100, offset 90 and length 20, the test is 20 <= 10 and fails. The offset must be
    // compared first, or n_ - offset could itself wrap.
    bool Has(std::size_t offset, std::size_t length) const { return offset <= n_ && length <= n_ - offset; }
    // U16 and U32 check nothing themselves: the caller must have covered the bytes with Has, or
    // with the size test in Init.
    unsigned U16(std::size_t o) const {
        return little_ ? t_[o] | (t_[o + 1] << 8) : (t_[o] << 8) | t_[o + 1];
    }
    std::uint32_t U32(std::size_t o) const {
        // The bytes are widened to 32 unsigned bits before shifting. As plain ints, a top byte of
        // 0x80 or more would be shifted into the sign bit.
        const std::uint32_t a = t_[o], b = t_[o + 1], c = t_[o + 2], d = t_[o + 3];
        return little_ ? (d << 24) | (c << 16) | (b << 8) | a : (a << 24) | (b << 16) | (c << 8) | d;
    }
    // The offset of the directory after the one at ifd, 0 when none or malformed.
    std::uint32_t NextDirectory(std::size_t ifd) const {
        if (!Has(ifd, 2))
            return 0;
        // A directory is a two-byte count, entries of twelve bytes each and a four-byte link to
        // the next one. At ifd 8 with 3 entries the link lies at 8 + 2 + 36 = 46.
        const std::size_t end = ifd + 2 + 12 * std::size_t{U16(ifd)};
        return Has(end, 4) ? U32(end) : 0;
    }
    // A SHORT or LONG value of count 1 of a tag of the directory at ifd.
    bool Value(std::size_t ifd, unsigned tag, std::uint32_t& value) const {
        if (!Has(ifd, 2))
            return false;
        const unsigned count = U16(ifd);
        for (unsigned k = 0; k < count; ++k) {
            const std::size_t e = ifd + 2 + 12 * std::size_t{k};
            // Each entry is checked when it is reached, so a count larger than the block can hold
            // ends the search with false instead of a read past the end.
            if (!Has(e, 12))
                return false;
            if (U16(e) != tag)
                continue;
            const unsigned type = U16(e + 2);
            // With another count the last four bytes of the entry are not a single value and may
            // be an offset. The first entry with the tag decides; a later duplicate is not tried.
            if (U32(e + 4) != 1)
                return false;
            // A SHORT fills the first two bytes of the four-byte value field in either byte order,
            // so it is read at the same place as a LONG but with U16.
            if (type == 3)
                value = U16(e + 8);
            else if (type == 4)
                value = U32(e + 8);
            else
                return false;
            return true;
        }
        return false;
    }

private:
    const unsigned char* t_;
    std::size_t n_;
    bool little_ = true;
};

// The thumbnail of the second directory of an EXIF block (its bytes after "Exif\0\0").
void FindThumbnail(const unsigned char* t, std::size_t n, JpegHead& head) {
    TiffView tiff(t, n);
    if (!tiff.Init())
        return;
    const std::uint32_t first = tiff.U32(4);
    // The first offset comes straight from the file and may point anywhere; NextDirectory checks
    // it before reading and answers 0 when it does not fit.
    const std::uint32_t second = tiff.NextDirectory(first);
    // A directory that links to itself would have the page's own directory searched as if it were
    // the thumbnail's.
    if (second == 0 || second == first)
        return;
    std::uint32_t offset = 0, length = 0;
    // Tags 0x0201 and 0x0202 hold the offset and length of the JPEG thumbnail. Four bytes are the
    // least that can hold a JPEG's start and end markers. The head is filled only when every test
    // passes, so it never holds a pointer without its size.
    if (!tiff.Value(second, 0x0201, offset) || !tiff.Value(second, 0x0202, length) || length < 4 ||
        !tiff.Has(offset, length))
        return;
    // Offsets in the block count from its TIFF header, which is t. The result points into the
    // caller's buffer and is valid only as long as that buffer is.
    head.thumbnail = t + offset;
    head.thumbnailSize = length;
}

// Owns one TurboJPEG handle and destroys it when the thread ends, since both instances are
// thread_local. Copying is deleted because two owners would destroy the same handle twice.
struct TjHandle {
    tjhandle handle;
    explicit TjHandle(tjhandle h) : handle(h) {}
    ~TjHandle() {
        if (handle != nullptr)
            tjDestroy(handle);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

// ThreadJpegDecoder and DropThreadJpegDecoder must reach the same per-thread object, so it lives
// behind this function. It starts empty and is filled on first use.
TjHandle& DecoderSlot() {
    thread_local TjHandle decoder(nullptr);
    return decoder;
}

} // namespace

tjhandle ThreadJpegDecoder() {
    TjHandle& slot = DecoderSlot();
    // The slot is empty on a thread's first call, after a drop, and after a failed
    // tjInitDecompress, so each of these leads to a new attempt here. The result can be null and
    // callers test for it.
    if (slot.handle == nullptr)
        slot.handle = tjInitDecompress();
    return slot.handle;
}

void DropThreadJpegDecoder() {
    TjHandle& slot = DecoderSlot();
    if (slot.handle != nullptr)
        tjDestroy(slot.handle);
    // Clearing the slot makes the next ThreadJpegDecoder call build a new decoder and keeps the
    // destructor from destroying this one again. A handle fetched before the drop must not be used
    // after it.
    slot.handle = nullptr;
}

// Separate from the decoder, so dropping a decoder after a damaged picture leaves an encoder
// already fetched usable.
tjhandle ThreadJpegEncoder() {
    thread_local TjHandle encoder(tjInitCompress());
    return encoder.handle;
}

bool ReadJpegHeader(const unsigned char* data, std::size_t size, int& width, int& height, int& colourspace) {
    tjhandle decoder = ThreadJpegDecoder();
    int subsampling = 0;
    // Size and pointer are tested before the bytes are indexed. Input without the FF D8 start
    // marker is turned away before it reaches the decoder, which therefore stays in its slot.
    if (decoder == nullptr || data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    if (tjDecompressHeader3(decoder, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colourspace) != 0) {
        DropThreadJpegDecoder();
        return false;
    }
    // Past the pixel limit no caller may allocate what the header claims.
    return colourspace != TJCS_CMYK && colourspace != TJCS_YCCK &&
           leafscan::sys::PictureSizeFits(width, height);
}

namespace {

// The common end of all the decoding functions; they differ only in pixel format and flags.
// TurboJPEG derives the DCT scale from the width and height passed, so these should be a size that
// TJSCALED gives for the picture. The rows buffer must hold pitch * height bytes.
JpegDecodeResult DecodeJpegRows(const unsigned char* data, std::size_t size, unsigned char* rows, int width,
                                int pitch, int height, int pixelFormat, int flags) {
    tjhandle decoder = ThreadJpegDecoder();
    if (decoder == nullptr)
        return JpegDecodeResult::Failed;
    if (tjDecompress2(decoder, data, static_cast<unsigned long>(size), rows, width, pitch, height,
                      pixelFormat, flags) == 0)
        return JpegDecodeResult::Whole;
    // The error code is read before the drop, which destroys the handle that holds it. A warning
    // costs the thread its decoder just as an error does.
    const bool warning = tjGetErrorCode(decoder) == TJERR_WARNING;
    DropThreadJpegDecoder();
    return warning ? JpegDecodeResult::Warning : JpegDecodeResult::Failed;
}

} // namespace

JpegDecodeResult DecodeJpegToBgr(const unsigned char* data, std::size_t size, unsigned char* rows, int width,
                                 int pitch, int height, int flags) {
    return DecodeJpegRows(data, size, rows, width, pitch, height, TJPF_BGR, flags);
}

JpegDecodeResult DecodeJpegToGrey(const unsigned char* data, std::size_t size, unsigned char* rows, int width,
                                  int pitch, int height, int flags) {
    return DecodeJpegRows(data, size, rows, width, pitch, height, TJPF_GRAY, flags);
}

JpegDecodeResult DecodeJpegToRgb(const unsigned char* data, std::size_t size, unsigned char* rows, int width,
                                 int pitch, int height, int flags) {
    return DecodeJpegRows(data, size, rows, width, pitch, height, TJPF_RGB, flags);
}

bool ReadJpegFrameInfo(const unsigned char* data, std::size_t size, JpegFrameInfo& info) {
    int width = 0, height = 0, colourspace = 0;
    if (!ReadJpegHeader(data, size, width, height, colourspace))
        return false;
    // Written only once the header is accepted: a refused JPEG leaves the caller's info as it was.
    info = {width, height, colourspace == TJCS_GRAY};
    return true;
}

cv::Size JpegEighthsSize(int width, int height, int eighths) {
    // TJSCALED rounds up: 1001 pixels at 4 eighths are (1001 * 4 + 7) / 8 = 501.
    const tjscalingfactor factor{eighths, 8};
    return {TJSCALED(width, factor), TJSCALED(height, factor)};
}

cv::Size CoveringJpegSize(int width, int height, cv::Size fitted) {
    const tjscalingfactor factor = CoveringScale(width, height, fitted);
    return {TJSCALED(width, factor), TJSCALED(height, factor)};
}

JpegDecodeResult DecodeJpegInto(const unsigned char* data, std::size_t size, cv::Mat& picture,
                                JpegColourOrder order, JpegDct dct) {
    // Only these two types match the one-byte and three-byte pixel formats chosen below; another
    // type would make the decoder write rows of the wrong width.
    if (picture.empty() || (picture.type() != CV_8UC1 && picture.type() != CV_8UC3))
        return JpegDecodeResult::Failed;
    // The colour order has no effect on a one-channel picture.
    const int format = picture.type() == CV_8UC1       ? TJPF_GRAY
                       : order == JpegColourOrder::Bgr ? TJPF_BGR
                                                       : TJPF_RGB;
    return DecodeJpegRows(data, size, picture.data, picture.cols, static_cast<int>(picture.step),
                          picture.rows, format,
                          dct == JpegDct::Accurate ? TJFLAG_ACCURATEDCT : TJFLAG_FASTDCT);
}

bool EncodeJpegRows(const unsigned char* rows, int width, int height, int components, int quality,
                    std::vector<unsigned char>& jpeg) {
    // Cleared before the first test, so that each return of false leaves the vector empty.
    jpeg.clear();
    tjhandle encoder = ThreadJpegEncoder();
    if (encoder == nullptr || (components != 1 && components != 3))
        return false;
    // A null pointer and size 0 tell TurboJPEG to allocate the output itself. The buffer must go
    // back through tjFree, on failure too, once its bytes are copied out.
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    const bool grey = components == 1;
    // The pitch of 0 means packed rows, width * components bytes each; rows with padding would
    // come out skewed.
    if (tjCompress2(encoder, rows, width, 0, height, grey ? TJPF_GRAY : TJPF_RGB, &bytes, &size,
                    grey ? TJSAMP_GRAY : TJSAMP_420, quality, 0) != 0) {
        tjFree(bytes);
        return false;
    }
    jpeg.assign(bytes, bytes + size);
    tjFree(bytes);
    return true;
}

JpegHeadResult ReadJpegHead(const unsigned char* data, std::size_t size, JpegHead& head) {
    head = JpegHead{};
    // Tested before the null pointer, so an empty read with no buffer asks for more bytes rather
    // than condemning the file.
    if (size < 2)
        return JpegHeadResult::NeedMore;
    if (data == nullptr)
        return JpegHeadResult::Invalid;
    if (data[0] != 0xFF || data[1] != 0xD8)
        return JpegHeadResult::Invalid;
    bool exifSeen = false;
    // From here on i stands where a marker must begin, just past the start marker at first.
    std::size_t i = 2;
    for (;;) {
        if (i + 2 > size)
            return JpegHeadResult::NeedMore;
        if (data[i] != 0xFF)
            return JpegHeadResult::Invalid;
        const unsigned char marker = data[i + 1];
        // Any number of FF bytes may precede a marker code. Stepping by one lets the last FF pair
        // up with the code that follows it.
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        // These markers stand alone, with no length field; reading one would take the next
        // marker's bytes for a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return head.width > 0 && head.height > 0 ? JpegHeadResult::Complete : JpegHeadResult::Invalid;
        if (i + 4 > size)
            return JpegHeadResult::NeedMore;
        // The length counts its own two bytes but not the marker. A length of 16 means 14 payload
        // bytes and the next marker at i + 18.
        const std::size_t length = static_cast<std::size_t>(data[i + 2]) << 8 | data[i + 3];
        if (length < 2)
            return JpegHeadResult::Invalid;
        // The segment must be present in full before its payload is looked at. On NeedMore the
        // caller passes a longer run of bytes from the start of the file, as the walk keeps no
        // state between calls.
        if (i + 2 + length > size)
            return JpegHeadResult::NeedMore;
        const unsigned char* payload = data + i + 4;
        const std::size_t payloadSize = length - 2;
        // Only the first EXIF segment is searched, even if it yields no thumbnail. It must come
        // before the frame header, where the walk ends.
        if (marker == 0xE1 && !exifSeen && payloadSize >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
            exifSeen = true;
            FindThumbnail(payload + 6, payloadSize - 6, head);
        } else if (IsFrameMarker(marker)) {
            // The frame header begins with one byte of precision, two of height, two of width and
            // one for the number of components.
            if (payloadSize < 6)
                return JpegHeadResult::Invalid;
            // Both values are big-endian: the bytes 04 B0 give 1200.
            head.height = payload[1] << 8 | payload[2];
            head.width = payload[3] << 8 | payload[4];
            // The picture data comes next: nothing after the frame header is needed.
            return head.width > 0 && head.height > 0 ? JpegHeadResult::Complete : JpegHeadResult::Invalid;
        }
        i += 2 + length;
    }
}

tjscalingfactor CoveringScale(int w, int h, cv::Size fitted) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    // Full size is the answer when no smaller scale covers the wanted size, or when the library
    // returns no list.
    tjscalingfactor chosen{1, 1};
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom)
            continue;
        // Comparing the ratios makes the result independent of the order of the library's list.
        // For 800 x 600 and a wanted 300 x 200, 3/8 gives 300 x 225 and covers it, while 2/8 gives
        // a width of 200 and does not, so 3/8 is chosen.
        if (TJSCALED(w, f) >= fitted.width && TJSCALED(h, f) >= fitted.height &&
            double(f.num) / f.denom <= double(chosen.num) / chosen.denom)
            chosen = f;
    }
    return chosen;
}

namespace {

// A page of 2480 x 3508 becomes 113 x 160: 2480 * 160 / 3508 is 113.1. The lower bound of 1 serves
// narrow strips: 10000 x 20 would otherwise get a height of 0. The 2LL factors carry the products
// in 64 bits.
cv::Size ThumbnailSize(int w, int h) {
    const int longSide = std::max(w, h);
    const int want = std::min(longSide, kExifThumbnailLongSide);
    // Rounded, not cut: the thumbnail's aspect stays within half a pixel of the page's.
    return longSide <= kExifThumbnailLongSide
               ? cv::Size(w, h)
               : cv::Size(std::max(1, static_cast<int>((2LL * w * want + longSide) / (2LL * longSide))),
                          std::max(1, static_cast<int>((2LL * h * want + longSide) / (2LL * longSide))));
}

} // namespace

bool MakeExifThumbnailJpegOfPicture(const cv::Mat& picture, std::vector<unsigned char>& thumb) {
    thumb.clear();
    tjhandle encoder = ThreadJpegEncoder();
    if (encoder == nullptr || picture.empty() || picture.depth() != CV_8U ||
        (picture.channels() != 1 && picture.channels() != 3))
        return false;
    const cv::Size target = ThumbnailSize(picture.cols, picture.rows);
    // An area shrink of the whole page reads every pixel: a linear thinning to six times the size first
    // keeps the thumbnail within a level or so of it at a tenth of the cost.
    constexpr int kThinning = 6;
    cv::Mat small;
    if (target == picture.size()) {
        // This shares the caller's pixels instead of copying them. The encoder is given the step,
        // so a view with padded rows works as well.
        small = picture;
    } else if (picture.cols > kThinning * target.width && picture.rows > kThinning * target.height) {
        // Taken only when both sides exceed six times the target, so this step always shrinks. The
        // 2480 x 3508 page goes to 678 x 960 and then to 113 x 160; one of 600 x 849 is shrunk by
        // area at once.
        cv::Mat thinned;
        cv::resize(picture, thinned, {kThinning * target.width, kThinning * target.height}, 0, 0,
                   cv::INTER_LINEAR);
        cv::resize(thinned, small, target, 0, 0, cv::INTER_AREA);
    } else {
        cv::resize(picture, small, target, 0, 0, cv::INTER_AREA);
    }
    const bool grey = small.channels() == 1;
    unsigned char* encoded = nullptr;
    unsigned long length = 0;
    if (tjCompress2(encoder, small.data, small.cols, static_cast<int>(small.step), small.rows,
                    grey ? TJPF_GRAY : TJPF_BGR, &encoded, &length, grey ? TJSAMP_GRAY : TJSAMP_420,
                    kExifThumbnailQuality, 0) != 0) {
        tjFree(encoded);
        return false;
    }
    thumb.assign(encoded, encoded + length);
    tjFree(encoded);
    return true;
}

bool MakeExifThumbnailJpeg(const unsigned char* jpeg, std::size_t size, std::vector<unsigned char>& thumb) {
    thumb.clear();
    tjhandle encoder = ThreadJpegEncoder();
    int w = 0, h = 0, colourspace = 0;
    if (encoder == nullptr || !ReadJpegHeader(jpeg, size, w, h, colourspace))
        return false;
    const cv::Size target = ThumbnailSize(w, h);
    const tjscalingfactor chosen = CoveringScale(w, h, target);
    // Allocated only after ReadJpegHeader has held the claimed size against the pixel limit. The
    // 2480 x 3508 page is decoded at 1/8, to 310 x 439. cv::Mat takes the rows first, hence the
    // height before the width.
    cv::Mat decoded(TJSCALED(h, chosen), TJSCALED(w, chosen), CV_8UC3);
    // Any complaint of the decoder, a warning too, means the picture is not whole: no thumbnail.
    if (DecodeJpegToBgr(jpeg, size, decoded.data, decoded.cols, static_cast<int>(decoded.step), decoded.rows,
                        TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) != JpegDecodeResult::Whole)
        return false;
    cv::Mat small;
    if (decoded.size() == target)
        small = decoded;
    else
        cv::resize(decoded, small, target, 0, 0, cv::INTER_AREA);
    unsigned char* encoded = nullptr;
    unsigned long length = 0;
    // The decoded picture has three channels even for a grey page. Grey subsampling makes the
    // encoder keep the luminance alone, so a grey page gets a one-component thumbnail.
    const int sampling = colourspace == TJCS_GRAY ? TJSAMP_GRAY : TJSAMP_420;
    if (tjCompress2(encoder, small.data, small.cols, static_cast<int>(small.step), small.rows, TJPF_BGR,
                    &encoded, &length, sampling, kExifThumbnailQuality, 0) != 0) {
        tjFree(encoded);
        return false;
    }
    thumb.assign(encoded, encoded + length);
    tjFree(encoded);
    return true;
}
