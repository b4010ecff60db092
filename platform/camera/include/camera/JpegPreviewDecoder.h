// Decoding of live preview samples: one reused decoder straight into the caller's BGR rows, with the
// fast integer transform and plain upsampling. Stills and page files never come through here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camera {

class JpegPreviewDecoder {
public:
    static constexpr int kOk = 0;
    static constexpr int kBadStream = -1; // not a JPEG stream, or the decoder failed on it
    static constexpr int kWrongSize = -2; // a JPEG of another size than the target
    static constexpr int kNotColour = -3; // grey or CMYK: not a three-component picture
    static constexpr int kNoDecoder = -4; // the decoder could not be created

    JpegPreviewDecoder();
    ~JpegPreviewDecoder();
    JpegPreviewDecoder(const JpegPreviewDecoder&) = delete;
    JpegPreviewDecoder& operator=(const JpegPreviewDecoder&) = delete;

    // Decodes `data` into `width` x `height` BGR pixels at `bgr` (rows `stride` bytes apart) when the
    // stream has exactly that size; otherwise nothing is written. The stream's size is reported in
    // `gotWidth`/`gotHeight` whenever its header could be read.
    int decodeBgr(const std::uint8_t* data, std::size_t size, std::uint8_t* bgr, int width, int height,
                  std::size_t stride, int& gotWidth, int& gotHeight);

private:
    void* handle_ = nullptr; // tjhandle, kept from one frame to the next
};

} // namespace camera
