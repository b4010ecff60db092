// Operations on page files by path: re-saving a finished page at the configured size, quality and
// resolution, converting a picture, describing a picture file, and moving imported pages under
// numbered names in natural order. They keep no state; failures are results plus a log entry.
#pragma once

#include "core/PageRecord.h"

#include <cstdint>
#include <string>
#include <vector>

// JPEG quality of the storage quality level: 1 gives 55, 2 gives 75, 3 gives 90, other levels 999
// (the encoder treats it as 100).
int StorageQualityOfLevel(int level);

// 0 done, 1 the short path could not be had, -1 exception. With resize (and a configured size) the
// page is resized and encoded once with the storage quality and g_nOutputDpi; else only re-encoded.
int ChangeResolutionDpi(const std::string& path, bool resize);
// Re-encodes the page in place with the quality and density; true when the file was rewritten whole.
bool SetJpgQualityAndDpi(const std::string& path, int quality, std::uint16_t dpi);
// Linux paths have no short form: the path comes back unchanged with 0.
int GetShortPathForLongPath(const std::string& longPath, std::string& shortPath);
// Saves a JPEG source as a JPEG target with the library's named qualities (good, normal, bad).
bool FreeImage_SaveJPEGWithQuality(const std::string& source, const std::string& target, int quality);
// Converts a picture to the format of the target's extension; 0 done, -1 unreadable source, -2 the
// encoder refused the target format, -3 the target could not be written.
int ConvertImageWithOpenCV(const std::string& source, std::string target, int pngCompression);
// 1 for a ".jpg"/".jpeg" file, 0 for other files and for a file that cannot be opened.
int GetImageInfo(ImageCellInfo& info, const std::string& path, bool readDpi);

// Moves the JPEG files of sourceFolder into targetFolder in natural order: under their own names when
// digits is -1, else as prefix + counter (at least digits wide) + ".jpg", recording each new path in
// the page-list entry at index (text selector 0..3: csSrc, csLines, csBase, csDst). A failed move
// keeps the old path, does not advance the counter and is logged. Always 0.
int RenameFilesWithCounter(const std::string& sourceFolder, const std::string& targetFolder, int selector,
                           int& index, std::vector<ImageItemInfo>& pages, std::int64_t& counter, int digits,
                           const std::string& prefix);
// Plain names first in title order, then names ending in digits in number order.
void SortJpgFileList(std::vector<std::string>& files);
bool CompareJpgNames(const std::string& a, const std::string& b);
bool CompareJpgNamesNumeric(const std::string& a, const std::string& b);
bool EndsWithDigits(const std::string& text);
void GetFileListField(int selector, int index, std::vector<ImageItemInfo> pages, std::string& out);
