// JPEG helpers over libjpeg for the camera layer and page files: size and decode from memory,
// red/blue swap of packed 24-bit pixels, and re-encoding a file with a given quality and density.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reads the header of a JPEG held in memory. 0 and the size on a normal header; another header
// result unchanged; a libjpeg error gives its message code. width and height stay untouched on failure.
int GetJpegSizeFromMemory(const unsigned char* data, std::size_t size, int& width, int& height);

// Decodes a JPEG held in memory into packed rows (no padding). On success the caller owns *buffer
// and frees it with std::free. On failure *buffer is null: -1 decompression did not start,
// -2 no memory, or libjpeg's message code.
int DecodeJpegFromMemory(const unsigned char* data, std::size_t size, int& components, int& width,
                         int& height, unsigned char** buffer);

// Swaps the first and third byte of every 3-byte pixel; a null buffer does nothing.
void SwapRedBlue24(unsigned char* buffer, int columns, int rows);

// Re-encodes source into target with the given quality; when both densities (their low 16 bits) are
// non-zero they are written as dots per inch. Only the image data is re-encoded: EXIF and other
// markers of the source are not carried over. The target is written under a temporary name in its
// folder and renamed when whole, so a failure never leaves a broken target.
// 0 done; -2 no memory; -3 source or target cannot be opened; -4 empty source; -5 short read;
// -6 the finished file could not be put in place; else libjpeg's message code.
int SaveJpegWithQualityAndDpi(const char* sourcePath, const char* targetPath, int quality, int xDensity,
                              int yDensity);

// Encodes packed rows (grey, RGB, or CMYK by component count) into a JPEG file with the given quality
// and, when both are non-zero, density in dots per inch; written whole under a temporary name and
// renamed. The codes are those of SaveJpegWithQualityAndDpi.
int SaveJpegPixels(const char* targetPath, const unsigned char* pixels, int width, int height, int components,
                   int quality, int xDensity, int yDensity);

// Encodes packed rows (grey, RGB, or CMYK by component count) into JPEG bytes in memory, without a
// density. 0 done (jpeg holds the file), -3 bad arguments, -2 no memory, else libjpeg's message code.
int EncodeJpegToMemory(const unsigned char* pixels, int width, int height, int components, int quality,
                       std::vector<unsigned char>& jpeg);

// Whether the JPEG read from file decodes whole: it is decoded at an eighth of its size with the fast
// DCT and nothing kept. False, with libjpeg's message (or "no JPEG header") in reason, for a file that
// is not a JPEG, is damaged or ends before its picture does.
bool JpegDecodesWhole(std::FILE* file, std::string& reason);
