// The live preview's JPEG decoder over TurboJPEG.
#include "camera/JpegPreviewDecoder.h"

#include <turbojpeg.h>

namespace camera {

JpegPreviewDecoder::JpegPreviewDecoder() : handle_(tjInitDecompress()) {}

JpegPreviewDecoder::~JpegPreviewDecoder() {
    if (handle_ != nullptr)
        tjDestroy(static_cast<tjhandle>(handle_));
}

int JpegPreviewDecoder::decodeBgr(const std::uint8_t* data, std::size_t size, std::uint8_t* bgr, int width,
                                  int height, std::size_t stride, int& gotWidth, int& gotHeight) {
    if (handle_ == nullptr)
        return kNoDecoder;
    // TurboJPEG takes the length as unsigned long and the pitch as int; larger values are no preview.
    if (data == nullptr || size == 0 || size > 0x7fffffffu || bgr == nullptr || stride > 0x7fffffffu)
        return kBadStream;
    auto* tj = static_cast<tjhandle>(handle_);
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    // A stream cut inside its header can pass the header read with no size at all.
    const unsigned long length = static_cast<unsigned long>(size);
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
    if (tjDecompress2(tj, data, static_cast<unsigned long>(size), bgr, width, static_cast<int>(stride),
                      height, TJPF_BGR, flags) != 0) {
        // A warning (a truncated but decodable stream) still leaves a whole picture.
        if (tjGetErrorCode(tj) != TJERR_WARNING)
            return kBadStream;
    }
    return kOk;
}

} // namespace camera
