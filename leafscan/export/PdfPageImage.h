// The picture of one PDF page, made ready before anything of the page is written: a JPEG the PDF can
// carry as it is keeps its own bytes (only its header is read); any other picture is decoded and
// encoded once into memory, as is every page when a quality below 90 asks for smaller pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the segments of a JPEG file say before its first scan.
struct JpegHeaderInfo {
    int frameMarker = 0; // 0xC0 .. 0xCF, 0 when there is no frame header
    int precision = 0;
    int width = 0;
    int height = 0;
    int components = 0;
    bool adobe = false;         // an Adobe segment: four-component data are stored inverted
    bool endMarker = false;     // the file ends its last scan with an end-of-image marker
    std::uint64_t fileSize = 0; // bytes of the file when it was read
};

// 0 for a JPEG file whose header was read (frameMarker tells whether a frame header was found);
// 1 the file cannot be opened or read; 2 it is no JPEG file.
int ReadJpegHeader(const std::string& path, JpegHeaderInfo& info);

// Huffman-coded, 8-bit samples, one, three or four components: a PDF reader decodes it as it is.
bool IsJpegEmbeddable(const JpegHeaderInfo& info);

struct PdfPageImage {
    int width = 0;
    int height = 0;
    int components = 0; // 1 grey, 3 RGB, 4 CMYK
    bool invertedCmyk = false;
    std::string file; // the picture file whose bytes are embedded, or empty when encoded holds them
    std::uint64_t fileSize = 0;
    std::vector<unsigned char> encoded;
};

// Makes the page picture for a PDF (pdfa: no CMYK) at the JPEG quality (1..100; 90 and above keep a
// JPEG's own bytes). 0 when ready; otherwise the picture is not usable and why is in reason.
unsigned PreparePdfPageImage(const std::string& path, int quality, bool pdfa, PdfPageImage& image,
                             std::string& reason);
