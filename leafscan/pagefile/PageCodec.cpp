/*
 * Decodes and encodes page JPEGs with the TurboJPEG handles that ThreadJpegDecoder and
 * ThreadJpegEncoder return, keeping OpenCV as the second route. Both decoders read the header
 * first, check colour space and size, then size the picture and decompress into it. They differ in
 * what a refusal leads to: DecodePageJpeg hands the bytes to OpenCV, while DecodePageJpegBgrInto
 * returns false and leaves any other attempt to its caller. A TurboJPEG decode call that fails is
 * followed by DropThreadJpegDecoder.
 */
#include "pagefile/PageCodec.h"

#include "pagefile/ExifThumbnail.h"

#include <opencv2/imgcodecs.hpp>

#include <exception>

namespace pagefile {

namespace {

// An OpenCV exception becomes an empty picture, so callers have a single failure to test for.
cv::Mat DecodeThroughOpenCv(const std::vector<unsigned char>& bytes) {
    try {
        return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

cv::Mat DecodePageJpeg(const std::vector<unsigned char>& bytes) {
    tjhandle decoder = ThreadJpegDecoder();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (decoder == nullptr || bytes.size() < 4 ||
        tjDecompressHeader3(decoder, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colourspace) != 0) {
        DropThreadJpegDecoder();
        return DecodeThroughOpenCv(bytes);
    }
    const bool grey = colourspace == TJCS_GRAY;
    if ((!grey && colourspace != TJCS_YCbCr && colourspace != TJCS_RGB) || width < 1 || height < 1)
        return DecodeThroughOpenCv(bytes);
    // TurboJPEG writes rows at the pitch given as step: 1000 bytes for a grey page 1000 pixels
    // wide, 3000 for a colour one.
    cv::Mat picture(height, width, grey ? CV_8UC1 : CV_8UC3);
    if (tjDecompress2(decoder, bytes.data(), static_cast<unsigned long>(bytes.size()), picture.data, width,
                      static_cast<int>(picture.step), height, grey ? TJPF_GRAY : TJPF_BGR,
                      TJFLAG_ACCURATEDCT) != 0) {
        // A damaged page is read the way it always was, warnings and all.
        DropThreadJpegDecoder();
        return DecodeThroughOpenCv(bytes);
    }
    return picture;
}

bool DecodePageJpegBgrInto(const std::vector<unsigned char>& bytes, cv::Mat& picture) {
    tjhandle decoder = ThreadJpegDecoder();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (decoder == nullptr || bytes.size() < 4 ||
        tjDecompressHeader3(decoder, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colourspace) != 0) {
        DropThreadJpegDecoder();
        return false;
    }
    if ((colourspace != TJCS_GRAY && colourspace != TJCS_YCbCr && colourspace != TJCS_RGB) || width < 1 ||
        height < 1)
        return false;
    // When size and type already match, create keeps the buffer, so other cv::Mat headers sharing
    // it see the new pixels too.
    picture.create(height, width, CV_8UC3);
    if (tjDecompress2(decoder, bytes.data(), static_cast<unsigned long>(bytes.size()), picture.data, width,
                      static_cast<int>(picture.step), height, TJPF_BGR, TJFLAG_ACCURATEDCT) != 0) {
        DropThreadJpegDecoder();
        // Rows may have been written before the failure, so the picture is emptied rather than
        // left half decoded.
        picture.release();
        return false;
    }
    return true;
}

bool EncodePageJpeg(const cv::Mat& picture, int quality, std::vector<unsigned char>& out) {
    out.clear();
    if (picture.empty())
        return false;
    tjhandle encoder = ThreadJpegEncoder();
    const bool direct = picture.depth() == CV_8U && (picture.channels() == 1 || picture.channels() == 3);
    if (encoder != nullptr && direct) {
        const bool grey = picture.channels() == 1;
        // A null buffer with length 0 lets TurboJPEG allocate the output itself; it must go back
        // through tjFree, on success and on failure alike.
        unsigned char* encoded = nullptr;
        unsigned long length = 0;
        if (tjCompress2(encoder, picture.data, picture.cols, static_cast<int>(picture.step), picture.rows,
                        grey ? TJPF_GRAY : TJPF_BGR, &encoded, &length, grey ? TJSAMP_GRAY : TJSAMP_420,
                        quality, TJFLAG_ACCURATEDCT) == 0) {
            out.assign(encoded, encoded + length);
            tjFree(encoded);
            return true;
        }
        tjFree(encoded);
    }
    try {
        // Reached without an encoder, for other depths or channel counts, and after a failed
        // direct encode.
        return cv::imencode(".jpg", picture, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
}

} // namespace pagefile
