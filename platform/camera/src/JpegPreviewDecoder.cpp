// The live preview's JPEG decoder over TurboJPEG.
#include "camera/JpegPreviewDecoder.h"

#include <turbojpeg.h>

namespace camera {

JpegPreviewDecoder::JpegPreviewDecoder() : handle_(tjInitDecompress()) {}

JpegPreviewDecoder::~JpegPreviewDecoder() {
    if (handle_ != nullptr)
        tjDestroy(static_cast<tjhandle>(handle_));
}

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

int JpegPreviewDecoder::decodeBgrReduced(const std::uint8_t* data, std::size_t size, int reduction,
                                         std::uint8_t* bgr, int width, int height, std::size_t stride,
                                         int& gotWidth, int& gotHeight) {
    return decodeReduced(data, size, reduction, Pixels::Bgr, bgr, width, height, stride, gotWidth, gotHeight);
}

int JpegPreviewDecoder::decodeReduced(const std::uint8_t* data, std::size_t size, int reduction,
                                      Pixels pixels, std::uint8_t* bgr, int width, int height,
                                      std::size_t stride, int& gotWidth, int& gotHeight) {
    if (handle_ == nullptr)
        return kNoDecoder;
    if (reduction != 1 && reduction != 2 && reduction != 4)
        return kBadReduction;
    // TurboJPEG takes the length as unsigned long and the pitch as int; larger values are no preview.
    if (data == nullptr || size == 0 || size > 0x7fffffffu || bgr == nullptr || stride > 0x7fffffffu)
        return kBadStream;
    auto* tj = static_cast<tjhandle>(handle_);
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    // A stream cut inside its header can pass the header read with no size at all.
    const auto length = static_cast<unsigned long>(size);
    if (tjDecompressHeader3(tj, data, length, &w, &h, &subsampling, &colourspace) != 0 || w <= 0 || h <= 0)
        return kBadStream;
    gotWidth = w;
    gotHeight = h;
    if (colourspace == TJCS_GRAY || colourspace == TJCS_CMYK || colourspace == TJCS_YCCK)
        return kNotColour;
    if (w != width || h != height)
        return kWrongSize;
    // The preview is repainted 25 times a second and replaced by the next frame; the fast transform
    // and plain upsampling cost a barely visible loss that a still or a page file must not have.
    // The scan limit keeps a hostile progressive stream from taking the UI thread for seconds.
    const int flags = TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE | TJFLAG_LIMITSCANS;
    // TurboJPEG picks the scaling whose picture fits the size asked for: the reduced size gives 1/2 or
    // 1/4 exactly.
    if (tjDecompress2(tj, data, length, bgr, reducedSide(width, reduction), static_cast<int>(stride),
                      reducedSide(height, reduction), pixels == Pixels::Bgra ? TJPF_BGRA : TJPF_BGR,
                      flags) != 0) {
        // A warning (a truncated but decodable stream) still leaves a whole picture.
        if (tjGetErrorCode(tj) != TJERR_WARNING)
            return kBadStream;
    }
    return kOk;
}

} // namespace camera
