// libjpeg-turbo decoding and encoding of page files, with the checks that keep them equal to the
// general codec.
#include "JpegDecode.h"

#include "platform/sys/PictureLimits.h"

#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace pagecraft {

namespace {

struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

} // namespace

int JpegExifOrientation(const unsigned char* d, size_t n) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return 1;
    size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF)
            return 1;
        const unsigned char marker = d[i + 1];
        if (marker == 0xFF) { // fill byte before a marker
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // metadata ends where the picture data starts
            return 1;
        const size_t length = (static_cast<size_t>(d[i + 2]) << 8) | d[i + 3];
        if (length < 2 || i + 2 + length > n)
            return 1;
        if (marker == 0xE1 && length >= 16 && std::memcmp(d + i + 4, "Exif\0\0", 6) == 0) {
            const unsigned char* t = d + i + 10;
            const size_t tn = length - 8;
            const bool little = t[0] == 'I' && t[1] == 'I';
            if (!little && !(t[0] == 'M' && t[1] == 'M'))
                return 1;
            auto u16 = [&](size_t o) -> unsigned {
                return little ? t[o] | (t[o + 1] << 8) : (t[o] << 8) | t[o + 1];
            };
            auto u32 = [&](size_t o) -> size_t {
                return little ? (size_t{t[o + 3]} << 24) | (size_t{t[o + 2]} << 16) |
                                    (size_t{t[o + 1]} << 8) | t[o]
                              : (size_t{t[o]} << 24) | (size_t{t[o + 1]} << 16) | (size_t{t[o + 2]} << 8) |
                                    t[o + 3];
            };
            const size_t ifd = u32(4);
            if (ifd + 2 > tn)
                return 1;
            const unsigned count = u16(ifd);
            for (unsigned k = 0; k < count; ++k) {
                const size_t e = ifd + 2 + 12 * size_t{k};
                if (e + 12 > tn)
                    return 1;
                if (u16(e) == 0x0112)
                    return static_cast<int>(u16(e + 8));
            }
            return 1;
        }
        i += 2 + length;
    }
    return 1;
}

bool DecodeJpegFast(const unsigned char* data, size_t size, cv::Mat& out, cv::MatAllocator* allocator) {
    out.release();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    // The general decoder turns pictures by their EXIF orientation; leave those to it.
    const int orientation = JpegExifOrientation(data, size);
    if (orientation != 1 && orientation != 0)
        return false;
    std::unique_ptr<void, TjDeleter> handle(tjInitDecompress());
    if (!handle)
        return false;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height,
                            &subsampling, &colourspace) != 0)
        return false;
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK || width <= 0 || height <= 0)
        return false;
    // Callers check the whole header first; this keeps the decode itself from ever taking a bomb.
    if (!leafscan::sys::PictureSizeFits(width, height))
        return false;
    cv::Mat image;
    image.allocator = allocator;
    image.create(height, width, CV_8UC3);
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), image.data, width,
                      static_cast<int>(image.step), height, TJPF_BGR, 0) != 0)
        return false; // warnings count as errors here: the general decoder decides about damaged files
    out = image;
    return true;
}

void JpegBytes::Free::operator()(unsigned char* p) const {
    tjFree(p);
}

bool JpegFastTakes(const cv::Mat& image, int quality) {
    return !image.empty() && image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3) &&
           image.dims == 2 && quality >= 0 && quality <= 100;
}

bool EncodeJpegFast(const cv::Mat& image, int quality, JpegBytes& out) {
    out = {};
    if (!JpegFastTakes(image, quality))
        return false;
    std::unique_ptr<void, TjDeleter> handle(tjInitCompress());
    if (!handle)
        return false;
    const bool grey = image.channels() == 1;
    // Below quality 96 the turbo interface picks the fast, less accurate DCT unless told otherwise; the
    // accurate one is what the general encoder uses and what page files have always been written with.
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle.get(), image.data, image.cols, static_cast<int>(image.step),
                                   image.rows, grey ? TJPF_GRAY : TJPF_BGR, &bytes, &size,
                                   grey ? TJSAMP_GRAY : TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    out.data.reset(bytes);
    if (status != 0 || size == 0) {
        out = {};
        return false;
    }
    out.size = size;
    return true;
}

namespace {

// One streamed encoding: the library's record, its error and destination managers, and the piece
// being filled. The callbacks find it through the record's client_data.
struct Stream {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_destination_mgr destination{};
    std::jmp_buf failed{};
    std::unique_ptr<unsigned char[]> piece;
    size_t pieceSize = 0;
    const JpegPieceWriter* write = nullptr;
    bool writeFailed = false;
};

Stream& StreamOf(j_common_ptr info) {
    return *static_cast<Stream*>(info->client_data);
}

// Hands bytes to the writer; false (never an exception through the library's frames) when it refuses.
bool HandOut(Stream& s, size_t size) {
    if (size == 0)
        return true;
    try {
        return (*s.write)(s.piece.get(), size);
    } catch (...) {
        return false;
    }
}

[[noreturn]] void StopEncoding(j_common_ptr info) {
    std::longjmp(StreamOf(info).failed, 1);
}

void NoMessage(j_common_ptr) {}

void StartPiece(j_compress_ptr info) {
    Stream& s = StreamOf(reinterpret_cast<j_common_ptr>(info));
    s.destination.next_output_byte = s.piece.get();
    s.destination.free_in_buffer = s.pieceSize;
}

boolean PieceFull(j_compress_ptr info) {
    Stream& s = StreamOf(reinterpret_cast<j_common_ptr>(info));
    if (!HandOut(s, s.pieceSize)) {
        s.writeFailed = true;
        StopEncoding(reinterpret_cast<j_common_ptr>(info));
    }
    StartPiece(info);
    return TRUE;
}

void LastPiece(j_compress_ptr info) {
    Stream& s = StreamOf(reinterpret_cast<j_common_ptr>(info));
    if (!HandOut(s, s.pieceSize - s.destination.free_in_buffer)) {
        s.writeFailed = true;
        StopEncoding(reinterpret_cast<j_common_ptr>(info));
    }
}

// The encoding itself, with the settings tjCompress2 takes from EncodeJpegFast's arguments. The jump
// target lives in this frame alone, and everything a failure reads afterwards is in s.
bool RunStreamedEncoder(Stream& s, const cv::Mat& image, int quality) {
    s.info.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = StopEncoding;
    s.errors.output_message = NoMessage;
    if (setjmp(s.failed) != 0) {
        jpeg_destroy_compress(&s.info);
        return false;
    }
    jpeg_create_compress(&s.info);
    s.info.client_data = &s;
    s.destination.init_destination = StartPiece;
    s.destination.empty_output_buffer = PieceFull;
    s.destination.term_destination = LastPiece;
    s.info.dest = &s.destination;

    const bool grey = image.channels() == 1;
    s.info.image_width = static_cast<JDIMENSION>(image.cols);
    s.info.image_height = static_cast<JDIMENSION>(image.rows);
    s.info.input_components = grey ? 1 : 3;
    s.info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&s.info);
    jpeg_set_quality(&s.info, quality, TRUE);
    s.info.dct_method = JDCT_ISLOW;
    jpeg_set_colorspace(&s.info, grey ? JCS_GRAYSCALE : JCS_YCbCr);
    // 4:2:0: the luma component takes 2 x 2 samples per chroma sample.
    s.info.comp_info[0].h_samp_factor = grey ? 1 : 2;
    s.info.comp_info[0].v_samp_factor = grey ? 1 : 2;
    for (int c = 1; c < s.info.num_components; ++c) {
        s.info.comp_info[c].h_samp_factor = 1;
        s.info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&s.info, TRUE);
    constexpr int kRowsAtOnce = 16; // one 4:2:0 block row
    JSAMPROW rows[kRowsAtOnce];
    while (s.info.next_scanline < s.info.image_height) {
        const int first = static_cast<int>(s.info.next_scanline);
        const int count = std::min(kRowsAtOnce, image.rows - first);
        for (int i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(image.ptr<unsigned char>(first + i));
        jpeg_write_scanlines(&s.info, rows, static_cast<JDIMENSION>(count));
    }
    jpeg_finish_compress(&s.info);
    jpeg_destroy_compress(&s.info);
    return true;
}

} // namespace

StreamedJpeg EncodeJpegStreamed(const cv::Mat& image, int quality, size_t piece,
                                const JpegPieceWriter& write) {
    if (!JpegFastTakes(image, quality))
        return StreamedJpeg::NotTaken;
    Stream s;
    s.pieceSize = std::max<size_t>(piece, 1);
    s.piece = std::make_unique_for_overwrite<unsigned char[]>(s.pieceSize);
    s.write = &write;
    if (RunStreamedEncoder(s, image, quality))
        return StreamedJpeg::Written;
    return s.writeFailed ? StreamedJpeg::WriteFailed : StreamedJpeg::EncodeFailed;
}

} // namespace pagecraft
