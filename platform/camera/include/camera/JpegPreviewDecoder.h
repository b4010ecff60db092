// Decoding of live preview samples: one reused decoder straight into the caller's rows (blue-green-red,
// or with a fourth, opaque byte as a view paints them), with the fast integer transform and plain
// upsampling, at full size or reduced by the transform itself for a view that shows the frame
// smaller. Stills and page files never come through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camera {

class PlaneResizer;

class JpegPreviewDecoder {
public:
    static constexpr int kOk = 0;
    static constexpr int kBadStream = -1;    // not a JPEG stream, or the decoder failed on it
    static constexpr int kWrongSize = -2;    // a JPEG of another size than the target
    static constexpr int kNotColour = -3;    // grey or CMYK: not a three-component picture
    static constexpr int kNoDecoder = -4;    // the decoder could not be created
    static constexpr int kBadReduction = -5; // a reduction other than 1, 2 or 4

    // The reductions offered, largest first: the transform's 1/2 and 1/4 scalings and the full size.
    // Its 7/8 and 3/4 scalings are left out: their inverse transforms have no vector code, and a
    // 1536 x 1152 sample decodes at 7/8 in about twice the time of the whole picture.
    static constexpr int kReductions[] = {4, 2, 1};

    // The rows written: three bytes a pixel, or four with the fourth 255 (a view's 32-bit pixels).
    enum class Pixels { Bgr, Bgra };
    static constexpr int bytesPerPixel(Pixels pixels) { return pixels == Pixels::Bgra ? 4 : 3; }

    // A side of `side` pixels decoded at 1/`reduction`, rounded up as the transform rounds it.
    static constexpr int reducedSide(int side, int reduction) { return (side + reduction - 1) / reduction; }
    // A position in a picture decoded at 1/`reduction`, in the whole picture's pixels: a reduced pixel
    // stands for a square of reduction x reduction pixels and its centre is the square's middle.
    static constexpr float toWholePixels(float v, int reduction) {
        return (v + 0.5f) * static_cast<float>(reduction) - 0.5f;
    }
    // The largest reduction whose picture still covers a view of viewWidth x viewHeight pixels, so
    // that the view is never filled from fewer pixels than it shows; 1 for a view of no size.
    static int reductionFor(int width, int height, int viewWidth, int viewHeight);

    JpegPreviewDecoder();
    ~JpegPreviewDecoder();
    JpegPreviewDecoder(const JpegPreviewDecoder&) = delete;
    JpegPreviewDecoder& operator=(const JpegPreviewDecoder&) = delete;

    // Decodes `data` into `width` x `height` BGR pixels at `bgr` (rows `stride` bytes apart) when the
    // stream has exactly that size; otherwise nothing is written. The stream's size is reported in
    // `gotWidth`/`gotHeight` whenever its header could be read.
    int decodeBgr(const std::uint8_t* data, std::size_t size, std::uint8_t* bgr, int width, int height,
                  std::size_t stride, int& gotWidth, int& gotHeight);
    // The same for a stream of `width` x `height` decoded at 1/`reduction`: `bgr` receives
    // reducedSide(width) x reducedSide(height) pixels. Reducing in the transform skips most of the
    // inverse transform, upsampling and colour conversion; the entropy decoding stays whole.
    int decodeBgrReduced(const std::uint8_t* data, std::size_t size, int reduction, std::uint8_t* bgr,
                         int width, int height, std::size_t stride, int& gotWidth, int& gotHeight);
    // The same into rows of `pixels`: a view that paints 32-bit pixels gets them from the decoder
    // itself, with no pass of its own to add the fourth byte.
    int decodeReduced(const std::uint8_t* data, std::size_t size, int reduction, Pixels pixels,
                      std::uint8_t* out, int width, int height, std::size_t stride, int& gotWidth,
                      int& gotHeight);

    // The luminance and the two chroma planes of a stream as stored (no upsampling, no colour
    // conversion), for a view that resizes the frame: three planes of one byte a sample are far
    // cheaper to resize than the 32-bit pixels made of them. A plane's rows are its width apart.
    struct Planes {
        std::vector<std::uint8_t> bytes[3];
        int width[3] = {}, height[3] = {};
        int lumaWidth = 0, lumaHeight = 0;
        int subsampling = -1; // the stream's chroma subsampling, in TurboJPEG's numbering
        const std::uint8_t* data(int i) const { return bytes[i].data(); }
        std::uint8_t* data(int i) { return bytes[i].data(); }
        // Sizes the planes for a luminance plane of lumaW x lumaH at `sub` (storage is kept when it
        // is large enough).
        void shape(int lumaW, int lumaH, int sub);
        // True when the planes of a lumaW x lumaH picture at `sub` hold whole chroma samples, so
        // that their luminance plane is the picture's size with no padding. Nothing is allocated.
        static bool holdWholeChroma(int lumaW, int lumaH, int sub);
        // The blue, green and red bytes pixelsFromPlanes gives pixel (x, y) of the luminance plane,
        // worked out for that one pixel: the chroma sample that covers it (plain upsampling) and the
        // decoder's own fixed-point colour conversion. For a look at a few pixels without making
        // the whole picture; x and y must lie inside lumaWidth x lumaHeight.
        void pixel(int x, int y, std::uint8_t bgr[3]) const;
    };
    // The whole stream decoded into `planes` (sized here), with the checks of decodeBgr. Whole size
    // only: TurboJPEG's reduced decode gives chroma planes of another size than its planes' sizes.
    int decodePlanes(const std::uint8_t* data, std::size_t size, int width, int height, Planes& planes,
                     int& gotWidth, int& gotHeight);
    // Planes made into lumaWidth x lumaHeight pixels at `out` (rows `stride` bytes apart), with the
    // colour conversion and the plain upsampling of decodeReduced. 32-bit pixels of a stream whose
    // chroma covers one or two samples each way (4:2:0, 4:2:2, 4:4:0, 4:4:4) are made by our own
    // conversion, which reads the planes where they are (32 pixels at a time with AVX2) and gives the
    // library's bytes; the library makes the others.
    int pixelsFromPlanes(const Planes& planes, Pixels pixels, std::uint8_t* out, std::size_t stride);

    // The planes resized to viewWidth x viewHeight, each by its resizer into the plane sizes of that
    // view (as PlaneResizer::resize makes them), and made into 32-bit pixels at `out` as
    // pixelsFromPlanes makes them: the same bytes, made a few rows at a time while the resized rows
    // are in the caches, with no planes of the view's size written. The view must hold whole chroma
    // samples of the planes' subsampling (Planes::holdWholeChroma).
    int pixelsFromResizedPlanes(const Planes& planes, PlaneResizer resizers[3], int viewWidth, int viewHeight,
                                std::uint8_t* out, std::size_t stride);

    // Which conversion pixelsFromPlanes uses where it may use its own (for comparing them): the
    // fastest this processor runs, our plain one, or always the library's.
    enum class Conversion { Own, OwnPlain, Library };
    void setConversion(Conversion conversion) { conversion_ = conversion; }

private:
    // The header's checks shared by every decode: kOk with the stream's size and subsampling.
    // True when pixelsFromPlanes converts planes of this subsampling into 32-bit pixels itself.
    bool ownConversion(int subsampling) const;
    int checkStream(const std::uint8_t* data, std::size_t size, int reduction, int width, int height,
                    int& gotWidth, int& gotHeight, int& subsampling);

    void* handle_ = nullptr; // tjhandle, kept from one frame to the next
    Conversion conversion_ = Conversion::Own;
    std::vector<std::uint8_t> rows_; // resized rows of a view, for pixelsFromResizedPlanes
    Planes resized_;                 // a view's planes, where the library converts them
};

} // namespace camera
