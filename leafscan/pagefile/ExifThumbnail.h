// The small standard thumbnail a page file carries in its EXIF block (the second image file
// directory, a JPEG), and a reader of a JPEG's header that finds it and the page's size without
// touching the picture data.
#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <turbojpeg.h>

// The long side of the thumbnail Leafscan embeds in its pages.
inline constexpr int kExifThumbnailLongSide = 160;

// The decoder's scale, of those it offers up to 1, whose picture of a w x h JPEG is the smallest that
// still covers `fitted`.
tjscalingfactor CoveringScale(int w, int h, cv::Size fitted);

// Makes the embedded thumbnail of a JPEG page from its bytes: the page decoded at the smallest DCT
// scale whose long side still reaches kExifThumbnailLongSide, shrunk by area to that long side (a
// smaller page keeps its size), and encoded as a baseline JPEG. False, with thumb empty, when the
// bytes are not a JPEG the decoder takes (CMYK, damaged, cut short).
bool MakeExifThumbnailJpeg(const unsigned char* jpeg, std::size_t size, std::vector<unsigned char>& thumb);
// The same thumbnail size made from a decoded picture (one or three 8-bit channels), so a writer that
// has just encoded the page need not decode it again: the picture is thinned by linear steps to six
// times the thumbnail's size and then shrunk by area. False, with thumb empty, for other pictures.
bool MakeExifThumbnailJpegOfPicture(const cv::Mat& picture, std::vector<unsigned char>& thumb);

// What the segments before a JPEG's picture data tell.
struct JpegHead {
    int width = 0; // of the frame header; 0 when none was found
    int height = 0;
    // The embedded thumbnail inside the bytes read; null when there is none or its directory is
    // malformed or points outside the EXIF block.
    const unsigned char* thumbnail = nullptr;
    std::size_t thumbnailSize = 0;
};

enum class JpegHeadResult {
    Complete, // the frame header was found before the picture data
    NeedMore, // a segment runs past the bytes given: read more of the file and ask again
    Invalid,  // not a JPEG, or its segments are malformed
};

// Walks the segments of the first `size` bytes of a JPEG file up to its first scan header. Every
// offset is checked against the bytes given; nothing is read outside them.
JpegHeadResult ReadJpegHead(const unsigned char* data, std::size_t size, JpegHead& head);

// One TurboJPEG decoder and encoder per thread: making them costs more than a small decode. A decoder
// that reported an error must be dropped: after an error in a header its state refuses every later
// picture, and the next call makes a new one.
tjhandle ThreadJpegDecoder();
void DropThreadJpegDecoder();
tjhandle ThreadJpegEncoder();
// The header of JPEG bytes through the thread's decoder (dropped when it fails): false when they are
// not a JPEG it reads, or one of four colour channels (CMYK, YCCK) or without pixels.
bool ReadJpegHeader(const unsigned char* data, std::size_t size, int& width, int& height, int& colourspace);
enum class JpegDecodeResult { Whole, Warning, Failed };
// Decodes JPEG bytes into blue-green-red rows of the size asked for (a DCT scale of the picture) through the
// thread's decoder (dropped when it complains). A warning leaves a whole picture whose damaged part is grey.
JpegDecodeResult DecodeJpegToBgr(const unsigned char* data, std::size_t size, unsigned char* rows, int width,
                                 int pitch, int height, int flags);
// The same into rows of the luminance alone (one byte a pixel): the colour's transforms are left out.
JpegDecodeResult DecodeJpegToGrey(const unsigned char* data, std::size_t size, unsigned char* rows, int width,
                                  int pitch, int height, int flags);
// The same into red-green-blue rows.
JpegDecodeResult DecodeJpegToRgb(const unsigned char* data, std::size_t size, unsigned char* rows, int width,
                                 int pitch, int height, int flags);

// The same header in the terms of a direct decode: the size and whether the JPEG has one component.
// False for what ReadJpegHeader refuses; four-component files are left to a general reader.
struct JpegFrameInfo {
    int width = 0;
    int height = 0;
    bool grey = false;
};
bool ReadJpegFrameInfo(const unsigned char* data, std::size_t size, JpegFrameInfo& info);
// The size of a w x h JPEG decoded at eighths/8 of it (1 to 8), rounded up as the decoder rounds it.
cv::Size JpegEighthsSize(int width, int height, int eighths);
// The size of a w x h JPEG decoded at CoveringScale(w, h, fitted).
cv::Size CoveringJpegSize(int width, int height, cv::Size fitted);
enum class JpegColourOrder { Bgr, Rgb };
enum class JpegDct { Accurate, Fast };
// Decodes JPEG bytes into picture, made by the caller at a DCT scale of the JPEG (JpegEighthsSize,
// CoveringJpegSize), through the thread's decoder: a CV_8UC1 picture takes the luminance, a CV_8UC3 one
// colour in the order asked; its own row step is kept, so it may be a view into a padded buffer. Failed
// for another type or an empty picture.
JpegDecodeResult DecodeJpegInto(const unsigned char* data, std::size_t size, cv::Mat& picture,
                                JpegColourOrder order, JpegDct dct);
// Encodes packed grey (components 1) or red-green-blue (3) rows at the quality through the thread's
// encoder, colour at 4:2:0. False, with jpeg empty, when the encoder refused them.
bool EncodeJpegRows(const unsigned char* rows, int width, int height, int components, int quality,
                    std::vector<unsigned char>& jpeg);
