// The scan information of a page file: its record read from and written into the EXIF block, and the
// density of the JFIF header. Every component that rewrites a page carries the block over with these.
#pragma once

#include "pagefile/QuomExif.h"

#include <string>
#include <vector>

// True when the scan type was found; a failed read keeps what was already filled (the two DPI values,
// and ScanType 0 when the Model tag is missing). False without a log entry when there is no file.
bool ReadQuomScanExifInfo(const std::string& path, QuomScanExifInfo& info);
// True when every tag was set and the file written whole; the record is not changed. A file whose
// header is JFIF also gets StdDpi (96 when 0) as its density, and a JPEG page a standard EXIF thumbnail
// of its picture (at most kExifThumbnailLongSide pixels long), in the same rewrite.
bool WriteQuomScanExifInfo(const std::string& path, const QuomScanExifInfo& info);
// The same on an encoded JPEG page in memory, so a writer can write the page once: the bytes are
// replaced only when every step succeeded.
bool WriteQuomScanExifInfoToBytes(std::vector<unsigned char>& jpeg, const QuomScanExifInfo& info);
// The same with the page's thumbnail made already (MakeExifThumbnailJpegOfPicture of the picture just
// encoded), so the page is not decoded again for it; an empty one is made from the bytes as above.
// With a thumbnail only the segments before the coded picture are rewritten; the coded picture is
// carried over byte for byte.
bool WriteQuomScanExifInfoToBytes(std::vector<unsigned char>& jpeg, const QuomScanExifInfo& info,
                                  const std::vector<unsigned char>& thumbnail);
// Builds a record (StdDpi from dpi, the output density) and writes it into the target.
bool WriteScanInfoForPage(const std::string& target, const std::string& source, int dpi, int realDpi,
                          int scanType, int colorMode, const std::string& pageFlag,
                          const std::string& dewrapFlag, int fingerType, unsigned int pairIndex,
                          int pageOrder);

// The X density of a JFIF header in dots per inch. False when the file does not begin with a JFIF
// segment or its unit is not dots per inch.
bool GetQuomJpegDpi(const std::string& path, int& dpi);
// Sets the JFIF density to dpi dots per inch by rewriting the file whole under a temporary name.
// False, with the file untouched, when it does not begin with a JFIF segment.
bool SetQuomJpegDpi(const std::string& path, int dpi);
