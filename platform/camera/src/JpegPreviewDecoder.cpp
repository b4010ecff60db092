// The live preview's JPEG decoder over TurboJPEG.
#include "camera/JpegPreviewDecoder.h"

#include "PlanePixels.h"
#include "camera/PlaneResizer.h"

#include <turbojpeg.h>

#include <algorithm>

namespace camera {

// Decodes JPEG preview frames into BGR or BGRA pixels, either straight from the stream or in two
// steps through luminance and chroma planes. The stream entry points first pass checkStream, which
// reads the header and turns away frames of another size or without three-component colour. The
// plane route runs decodePlanes first, then either pixelsFromPlanes at the same size or
// pixelsFromResizedPlanes at the view's size. One TurboJPEG handle and the scratch buffers
// resized_ and rows_ are shared without a lock, so calls on one decoder must not overlap. Failures
// come back as result codes.
JpegPreviewDecoder::JpegPreviewDecoder() : handle_(tjInitDecompress()) {}

JpegPreviewDecoder::~JpegPreviewDecoder() {
    if (handle_ != nullptr)
        tjDestroy(static_cast<tjhandle>(handle_));
}

// Takes the first entry of kReductions whose reduced picture still covers the view both ways, so
// the order of that table decides the result. A view without a size, or one no entry covers, gets
// the full picture.
int JpegPreviewDecoder::reductionFor(int width, int height, int viewWidth, int viewHeight) {
    if (viewWidth <= 0 || viewHeight <= 0)
        return 1;
    for (int reduction : kReductions)
        if (reducedSide(width, reduction) >= viewWidth && reducedSide(height, reduction) >= viewHeight)
            return reduction;
    return 1;
}

int JpegPreviewDecoder::decodeBgr(const std::uint8_t* data, std::size_t size, std::uint8_t* bgr, int width,
                                  int height, std::size_t stride, int& gotWidth, int& gotHeight) {
    return decodeBgrReduced(data, size, 1, bgr, width, height, stride, gotWidth, gotHeight);
}

// Width and height are the size of the stream before reduction, while the buffer receives the
// reduced picture. A 640x480 stream at reduction 2 writes 320x240 pixels, and stride is counted in
// bytes.
int JpegPreviewDecoder::decodeBgrReduced(const std::uint8_t* data, std::size_t size, int reduction,
                                         std::uint8_t* bgr, int width, int height, std::size_t stride,
                                         int& gotWidth, int& gotHeight) {
    return decodeReduced(data, size, reduction, Pixels::Bgr, bgr, width, height, stride, gotWidth, gotHeight);
}

// The result codes have an order: decoder, reduction, stream, colour, size. gotWidth and gotHeight
// are written only once the header has been read, so they keep the caller's values after the
// earlier failures.
int JpegPreviewDecoder::checkStream(const std::uint8_t* data, std::size_t size, int reduction, int width,
                                    int height, int& gotWidth, int& gotHeight, int& subsampling) {
    if (handle_ == nullptr)
        return kNoDecoder;
    if (reduction != 1 && reduction != 2 && reduction != 4)
        return kBadReduction;
    // TurboJPEG takes the length as unsigned long; a larger stream is no preview.
    if (data == nullptr || size == 0 || size > 0x7fffffffu)
        return kBadStream;
    auto* tj = static_cast<tjhandle>(handle_);
    int w = 0, h = 0, colourspace = 0;
    // A stream cut inside its header can pass the header read with no size at all.
    if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &subsampling, &colourspace) !=
            0 ||
        w <= 0 || h <= 0)
        return kBadStream;
    // Set before the remaining checks, so that a caller who gets kWrongSize learns the stream's
    // real size and can prepare buffers for it.
    gotWidth = w;
    gotHeight = h;
    // The plane code below works on exactly one luminance and two chroma planes; grey has no
    // chroma and the CMYK kinds have a fourth component.
    if (colourspace == TJCS_GRAY || colourspace == TJCS_CMYK || colourspace == TJCS_YCCK ||
        subsampling == TJSAMP_GRAY)
        return kNotColour;
    if (w != width || h != height)
        return kWrongSize;
    return kOk;
}

namespace {

// The preview is repainted 25 times a second and replaced by the next frame; the fast transform
// and plain upsampling cost a barely visible loss that a still or a page file must not have.
// The scan limit keeps a hostile progressive stream from taking the UI thread for seconds.
constexpr int kFlags = TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE | TJFLAG_LIMITSCANS;

// A warning (a truncated but decodable stream) still leaves a whole picture.
bool Decoded(tjhandle tj, int rc) {
    return rc == 0 || tjGetErrorCode(tj) == TJERR_WARNING;
}

} // namespace

int JpegPreviewDecoder::decodeReduced(const std::uint8_t* data, std::size_t size, int reduction,
                                      Pixels pixels, std::uint8_t* bgr, int width, int height,
                                      std::size_t stride, int& gotWidth, int& gotHeight) {
    if (handle_ == nullptr)
        return kNoDecoder;
    if (reduction != 1 && reduction != 2 && reduction != 4)
        return kBadReduction;
    // TurboJPEG takes the pitch as int; a larger one is no preview.
    if (bgr == nullptr || stride > 0x7fffffffu)
        return kBadStream;
    // checkStream compares the header with width and height before any pixel is written, since the
    // caller's buffer was sized from those two numbers.
    int subsampling = 0;
    if (const int rc = checkStream(data, size, reduction, width, height, gotWidth, gotHeight, subsampling);
        rc != kOk)
        return rc;
    auto* tj = static_cast<tjhandle>(handle_);
    // TurboJPEG picks the scaling whose picture fits the size asked for: the reduced size gives 1/2 or
    // 1/4 exactly.
    return Decoded(tj, tjDecompress2(tj, data, static_cast<unsigned long>(size), bgr,
                                     reducedSide(width, reduction), static_cast<int>(stride),
                                     reducedSide(height, reduction),
                                     pixels == Pixels::Bgra ? TJPF_BGRA : TJPF_BGR, kFlags))
               ? kOk
               : kBadStream;
}

// Plane sizes are rounded up to whole chroma samples, while lumaWidth and lumaHeight keep the true
// picture size. At 4:2:0 a picture 5 wide gets a luminance plane 6 wide and chroma planes 3 wide.
void JpegPreviewDecoder::Planes::shape(int lumaW, int lumaH, int sub) {
    lumaWidth = lumaW;
    lumaHeight = lumaH;
    subsampling = sub;
    for (int i = 0; i < 3; ++i) {
        width[i] = tjPlaneWidth(i, lumaW, sub);
        height[i] = tjPlaneHeight(i, lumaW > 0 ? lumaH : 0, sub);
        bytes[i].resize(static_cast<std::size_t>(width[i]) * static_cast<std::size_t>(height[i]));
    }
}

// True when the luminance plane needs no padding. At 4:2:0 a 640x480 view passes, but 641 is
// padded to 642 and fails.
bool JpegPreviewDecoder::Planes::holdWholeChroma(int lumaW, int lumaH, int sub) {
    return lumaW > 0 && lumaH > 0 && tjPlaneWidth(0, lumaW, sub) == lumaW &&
           tjPlaneHeight(0, lumaH, sub) == lumaH;
}

namespace {

// The decoder's colour conversion of full-range YCbCr: 16-bit fixed-point factors, each term rounded
// as its tables round it, so that one pixel comes out as the whole picture's conversion has it.
constexpr long kFix1_402 = 91881, kFix1_772 = 116130, kFix0_71414 = 46802, kFix0_34414 = 22554;
// Half of 65536, added before the shift by 16 so that the result rounds to nearest instead of
// down.
constexpr long kHalf = 1L << 15;

// The conversion can leave the byte range, and a bare cast would wrap: luminance 255 with a red
// term of 178 gives 433, which would become 177 instead of 255.
std::uint8_t Clamped(long v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

// Converts one pixel without building the whole picture. x and y must lie inside the picture, and
// the planes must have been shaped and filled.
void JpegPreviewDecoder::Planes::pixel(int x, int y, std::uint8_t bgr[3]) const {
    // Plain upsampling repeats each chroma sample over the luminance samples of its block.
    const int h = tjMCUWidth[subsampling] / 8, v = tjMCUHeight[subsampling] / 8;
    const long luma = bytes[0][static_cast<std::size_t>(y) * width[0] + x];
    // One index serves both chroma planes, as they have the same width. At 4:2:0 pixel (5, 3) uses
    // chroma column 2 of row 1.
    const std::size_t c = static_cast<std::size_t>(y / v) * width[1] + x / h;
    // Chroma is stored with 128 as its zero. Samples 100, 128, 100 give cb 0 and cr -28, hence
    // blue 100, green 120 and red 61.
    const long cb = static_cast<long>(bytes[1][c]) - 128, cr = static_cast<long>(bytes[2][c]) - 128;
    bgr[0] = Clamped(luma + ((kFix1_772 * cb + kHalf) >> 16));
    // Both green terms share one rounding half; rounding them separately could shift the result by
    // one.
    bgr[1] = Clamped(luma + ((-kFix0_34414 * cb + kHalf - kFix0_71414 * cr) >> 16));
    bgr[2] = Clamped(luma + ((kFix1_402 * cr + kHalf) >> 16));
}

int JpegPreviewDecoder::decodePlanes(const std::uint8_t* data, std::size_t size, int width, int height,
                                     Planes& planes, int& gotWidth, int& gotHeight) {
    int subsampling = 0;
    if (const int rc = checkStream(data, size, 1, width, height, gotWidth, gotHeight, subsampling); rc != kOk)
        return rc;
    // Must follow checkStream: the subsampling comes from the header, and the size match ensures
    // the planes fit what the library writes. If the decode then fails, the planes keep the new
    // shape but their contents are not a usable picture.
    planes.shape(width, height, subsampling);
    auto* tj = static_cast<tjhandle>(handle_);
    unsigned char* rows[3] = {planes.data(0), planes.data(1), planes.data(2)};
    int strides[3] = {planes.width[0], planes.width[1], planes.width[2]};
    return Decoded(tj, tjDecompressToYUVPlanes(tj, data, static_cast<unsigned long>(size), rows,
                                               planes.lumaWidth, strides, planes.lumaHeight, kFlags))
               ? kOk
               : kBadStream;
}

// The range test comes first because subsampling indexes the library's tables. 4:4:4, 4:2:2, 4:4:0
// and 4:2:0 qualify; 4:1:1, with four luminance columns per chroma sample, is left to the library.
bool JpegPreviewDecoder::ownConversion(int subsampling) const {
    if (conversion_ == Conversion::Library || subsampling < 0 || subsampling >= TJ_NUMSAMP)
        return false;
    const int h = tjMCUWidth[subsampling] / 8, v = tjMCUHeight[subsampling] / 8;
    return (h == 1 || h == 2) && (v == 1 || v == 2);
}

// Scales the planes to the view and writes BGRA. The view must be a whole number of chroma samples
// each way, otherwise the result is kBadStream.
int JpegPreviewDecoder::pixelsFromResizedPlanes(const Planes& planes, PlaneResizer resizers[3], int viewWidth,
                                                int viewHeight, std::uint8_t* out, std::size_t stride) {
    if (handle_ == nullptr)
        return kNoDecoder;
    if (out == nullptr || stride > 0x7fffffffu || planes.subsampling < 0 ||
        planes.subsampling >= TJ_NUMSAMP || planes.lumaWidth <= 0 || planes.lumaHeight <= 0 ||
        !Planes::holdWholeChroma(viewWidth, viewHeight, planes.subsampling))
        return kBadStream;
    for (int i = 0; i < 3; ++i)
        if (planes.bytes[i].size() <
            static_cast<std::size_t>(planes.width[i]) * static_cast<std::size_t>(planes.height[i]))
            return kBadStream;
    const int sub = planes.subsampling;
    // The source of each plane: the luminance plane's padding to whole chroma samples is no part of
    // the picture.
    const int srcW[3] = {planes.lumaWidth, planes.width[1], planes.width[2]};
    const int srcH[3] = {planes.lumaHeight, planes.height[1], planes.height[2]};
    int w[3], h[3];
    for (int i = 0; i < 3; ++i) {
        w[i] = tjPlaneWidth(i, viewWidth, sub);
        h[i] = tjPlaneHeight(i, viewHeight, sub);
    }
    // The library converts a whole picture at once, so this path resizes complete planes into
    // resized_ first. The path below needs only a strip of rows.
    if (!ownConversion(sub)) {
        resized_.shape(viewWidth, viewHeight, sub);
        for (int i = 0; i < 3; ++i)
            resizers[i].resize(planes.data(i), srcW[i], srcH[i], static_cast<std::size_t>(planes.width[i]),
                               resized_.data(i), w[i], h[i], static_cast<std::size_t>(w[i]));
        return pixelsFromPlanes(resized_, Pixels::Bgra, out, stride);
    }
    const int ch = tjMCUWidth[sub] / 8, cv = tjMCUHeight[sub] / 8;
    // Per chroma row: its two chroma rows and the luminance rows it covers.
    rows_.resize(static_cast<std::size_t>(w[0]) * cv + 2 * static_cast<std::size_t>(w[1]));
    // The strip holds cv luminance rows followed by one row of each chroma plane. For a view 640
    // wide at 4:2:0 that is 1280 + 320 + 320 = 1920 bytes, reused for each chroma row.
    std::uint8_t* luma = rows_.data();
    std::uint8_t* chroma[2] = {luma + static_cast<std::size_t>(w[0]) * cv,
                               luma + static_cast<std::size_t>(w[0]) * cv + w[1]};
    const bool wide = conversion_ == Conversion::Own;
    for (int c = 0; c < h[1]; ++c) {
        // At 4:2:0 chroma row 10 covers luminance rows 20 and 21, so from is 20 and to is 22.
        const int from = c * cv, to = std::min(from + cv, h[0]);
        if (from >= to)
            break;
        for (int i = 1; i < 3; ++i)
            resizers[i].resizeRows(planes.data(i), srcW[i], srcH[i],
                                   static_cast<std::size_t>(planes.width[i]), chroma[i - 1], w[i], h[i],
                                   static_cast<std::size_t>(w[i]), c, c + 1);
        resizers[0].resizeRows(planes.data(0), srcW[0], srcH[0], static_cast<std::size_t>(planes.width[0]),
                               luma, w[0], h[0], static_cast<std::size_t>(w[0]), from, to);
        // The source describes just this strip. Its chroma strides are 0 because a strip has a
        // single chroma row, so there is no second row to step to.
        planepixels::Source source{{luma, chroma[0], chroma[1]},
                                   {static_cast<std::size_t>(w[0]), 0, 0},
                                   viewWidth,
                                   to - from,
                                   ch,
                                   cv};
        // The strip's own height says nothing of the whole picture, so the full pixel count is
        // passed along with it.
        source.picturePixels = static_cast<std::size_t>(viewWidth) * static_cast<std::size_t>(viewHeight);
        source.noFence = true;
        // Rows are counted from 0 within the strip, so the output pointer carries the offset into
        // the picture.
        planepixels::convertRows(source, out + static_cast<std::size_t>(from) * stride, stride, 0, to - from,
                                 wide);
    }
    // The strips were converted with noFence set, so this one call stands for all of them and has
    // to come before the return.
    planepixels::fence();
    return kOk;
}

int JpegPreviewDecoder::pixelsFromPlanes(const Planes& planes, Pixels pixels, std::uint8_t* out,
                                         std::size_t stride) {
    if (handle_ == nullptr)
        return kNoDecoder;
    if (out == nullptr || stride > 0x7fffffffu || planes.subsampling < 0 || planes.lumaWidth <= 0 ||
        planes.lumaHeight <= 0)
        return kBadStream;
    for (int i = 0; i < 3; ++i)
        if (planes.bytes[i].size() <
            static_cast<std::size_t>(planes.width[i]) * static_cast<std::size_t>(planes.height[i]))
            return kBadStream;
    // Only BGRA can take this branch; BGR output goes to the library whatever the conversion
    // setting.
    if (pixels == Pixels::Bgra && ownConversion(planes.subsampling)) {
        // Our own conversion where the chroma covers one or two samples each way.
        const int h = tjMCUWidth[planes.subsampling] / 8, v = tjMCUHeight[planes.subsampling] / 8;
        {
            const planepixels::Source source{{planes.data(0), planes.data(1), planes.data(2)},
                                             {static_cast<std::size_t>(planes.width[0]),
                                              static_cast<std::size_t>(planes.width[1]),
                                              static_cast<std::size_t>(planes.width[2])},
                                             planes.lumaWidth,
                                             planes.lumaHeight,
                                             h,
                                             v};
            planepixels::convertRows(source, out, stride, 0, planes.lumaHeight,
                                     conversion_ == Conversion::Own);
            return kOk;
        }
    }
    auto* tj = static_cast<tjhandle>(handle_);
    const unsigned char* rows[3] = {planes.data(0), planes.data(1), planes.data(2)};
    const int strides[3] = {planes.width[0], planes.width[1], planes.width[2]};
    // The planes are already decoded, so the scan limit has no meaning here and is masked out.
    // Unlike the stream decodes, only a return of 0 counts as success.
    return tjDecodeYUVPlanes(tj, rows, strides, planes.subsampling, out, planes.lumaWidth,
                             static_cast<int>(stride), planes.lumaHeight,
                             pixels == Pixels::Bgra ? TJPF_BGRA : TJPF_BGR, kFlags & ~TJFLAG_LIMITSCANS) == 0
               ? kOk
               : kBadStream;
}

} // namespace camera
