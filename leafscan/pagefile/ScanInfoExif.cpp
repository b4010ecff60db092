// The mapping of the scan information onto borrowed EXIF tags is a file format: tags, types and text
// forms stay as they are. Tag texts come from any file the user imports, so they are only ever data.
#include "pagefile/ScanInfoExif.h"

#include "pagefile/PageFileServices.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/RegularFile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace {

constexpr std::size_t kTextCapacity = 32;     // 31 characters of a text tag are read
constexpr std::size_t kImageIdCapacity = 128; // 127 of ImageID

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A tag's text when it is there.
bool TagText(const QuomExif& exif, int tag, std::string& text, std::size_t capacity = kTextCapacity) {
    std::vector<char> buffer(capacity, '\0');
    if (exif.GetTag(tag, buffer.data(), buffer.size()) != 0) {
        return false;
    }
    text = buffer.data();
    return true;
}

// Decimal digits alone, no sign or blank, that fit the target; anything else is not a number here.
bool ParseDigits(const std::string& text, unsigned long long limit, unsigned long long& value) {
    if (text.empty()) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > limit) {
            return false;
        }
    }
    return true;
}

// Reads a number tag: absent gives fallback, digits give their value, other text leaves the field.
template <typename T> void ReadNumberTag(const QuomExif& exif, int tag, T& field, T fallback) {
    std::string text;
    if (!TagText(exif, tag, text)) {
        field = fallback;
        return;
    }
    unsigned long long value = 0;
    if (ParseDigits(text, std::numeric_limits<T>::max(), value)) {
        field = static_cast<T>(value);
    }
}

bool ReadHead(const std::string& path, unsigned char (&head)[18], std::size_t& size) {
    std::FILE* file = leafscan::sys::IsRegularFile(path) ? std::fopen(path.c_str(), "rb") : nullptr;
    if (file == nullptr) {
        pagefile::LogError("[%s--%d]fopen failed---FileName:%s, GLE = %d", "GetQuomJpegDpi", __LINE__,
                           path.c_str(), errno);
        return false;
    }
    size = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return true;
}

} // namespace

bool GetQuomJpegDpi(const std::string& path, int& dpi) {
    unsigned char head[18] = {};
    std::size_t size = 0;
    if (!ReadHead(path, head, size)) {
        return false;
    }
    if (!HasJfifHeader(head, size) || head[13] != 1) {
        pagefile::LogInfo("[%s--%d]Resolution is not specified in DPI", "GetQuomJpegDpi", __LINE__);
        return false;
    }
    dpi = head[14] << 8 | head[15];
    return true;
}

bool SetQuomJpegDpi(const std::string& path, int dpi) {
    std::vector<unsigned char> bytes;
    leafscan::sys::FileError error = leafscan::sys::FileError::None;
    if (!leafscan::sys::ReadRegularFile(path, leafscan::sys::kMaxPageFileBytes, bytes, error)) {
        pagefile::LogError("[%s--%d]fopen failed (%s)---FileName:%s, GLE = %d", "SetQuomJpegDpi", __LINE__,
                           leafscan::sys::FileErrorText(error), path.c_str(), errno);
        return false;
    }
    // Only a real JFIF header has density bytes; any other file keeps every byte it has.
    if (!HasJfifHeader(bytes.data(), bytes.size())) {
        return false;
    }
    PutJfifDensity(bytes.data(), dpi);
    return leafscan::sys::WriteFileAtomically(path, bytes.data(), bytes.size());
}

bool ReadQuomScanExifInfo(const std::string& path, QuomScanExifInfo& info) {
    if (!FileExists(path)) {
        return false;
    }
    try {
        int dpi = 96;
        if (!GetQuomJpegDpi(path, dpi)) {
            dpi = 96;
        }
        info.StdDpi = dpi;
        info.RealDpi = dpi;

        QuomExif exif;
        if (const int opened = exif.OpenForReading(path); opened != 0) {
            pagefile::LogError("[%s--%d]Exif_open Error---FileName:%s,iRet = %d", __func__, __LINE__,
                               path.c_str(), opened);
            return false;
        }
        std::string text;
        if (!TagText(exif, kTagModel, text)) {
            info.ScanType = 0;
            return false;
        }
        unsigned long long value = 0;
        if (!ParseDigits(text, std::numeric_limits<std::int32_t>::max(), value)) {
            return false;
        }
        info.ScanType = static_cast<std::int32_t>(value);

        if (!TagText(exif, kTagImageDescription, text)) {
            info.RealDpi = pagefile::ModelRealDpi();
        } else if (ParseDigits(text, std::numeric_limits<std::int32_t>::max(), value)) {
            info.RealDpi = static_cast<std::int32_t>(value);
        }
        info.PageFlag_LR = TagText(exif, kTagCopyright, text) ? text : std::string();
        ReadNumberTag<std::uint32_t>(exif, kTagMake, info.PagePairIndex, 0);
        ReadNumberTag<std::int32_t>(exif, kTagLensMake, info.PageOrder, 0);
        info.SrcImgId = TagText(exif, kTagImageID, text, kImageIdCapacity) ? text : std::string();
        ReadNumberTag<std::int32_t>(exif, kTagLensModel, info.ColorMode, 0);
        info.DewrapFlag = TagText(exif, kTagDocumentName, text) ? text : std::string();
        return true;
    } catch (...) {
        pagefile::LogError("[%s--%d]Catch Unknown Exception, FileName:%s,GLE = %d", __func__, __LINE__,
                           path.c_str(), errno);
        return false;
    }
}

namespace {

// Where the first scan of JPEG bytes begins (its start-of-scan marker); 0 when the segments before it
// are not well formed or there is none.
std::size_t ScanStart(const std::vector<unsigned char>& jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return 0;
    }
    std::size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF) {
            return 0;
        }
        const unsigned char marker = jpeg[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xDA) {
            return i;
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            return 0; // no segment of its own before the scan in a page the writer encoded
        }
        const std::size_t length = static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (length < 2) {
            return 0;
        }
        i += 2 + length;
    }
    return 0;
}

// Sets every tag of the record (and the density and the thumbnail) on an open editor; false, logged
// under `path` (a file name or a description), when a tag could not be set.
bool ApplyScanInfo(QuomExif& exif, const QuomScanExifInfo& info, const std::string& path,
                   const std::vector<unsigned char>* thumbnail = nullptr) {
    const int stdDpi = info.StdDpi != 0 ? info.StdDpi : 96;
    // The density travels in the same rewrite as the tags, so a failure changes nothing at all.
    exif.SetJfifDensity(stdDpi);
    const int realDpi = info.RealDpi != 0 ? info.RealDpi : pagefile::ModelRealDpi();

    struct Step {
        const char* name;
        int result;
    };
    const auto failed = [&](const Step& step) {
        if (step.result == 0) {
            return false;
        }
        pagefile::LogError("[%s--%d]Exif_addtag_%s Error---FileName:%s,iRet = %d,errmsg = %s",
                           "WriteQuomScanExifInfo", __LINE__, step.name, path.c_str(), step.result,
                           exif.GetErrorMsg());
        return true;
    };
    if (failed({"ResolutionUnit", exif.AddResolutionTag(kTagResolutionUnit, 2)}) ||
        failed({"StdDpi", exif.AddResolutionTag(kTagXResolution, stdDpi)}) ||
        failed({"StdDpi", exif.AddResolutionTag(kTagYResolution, stdDpi)}) ||
        failed({"RealDpi", exif.AddTag(kTagImageDescription, std::to_string(realDpi))})) {
        return false;
    }
    if (info.ScanType == 1) {
        if (failed({"PageFlag_LR", exif.AddTag(kTagCopyright, info.PageFlag_LR)}) ||
            failed({"PagePairIndex", exif.AddTag(kTagMake, std::to_string(info.PagePairIndex))}) ||
            failed({"PageOrder", exif.AddTag(kTagLensMake, std::to_string(info.PageOrder))})) {
            return false;
        }
    } else {
        // Page-pair tags of an earlier spread would be read back as this page's.
        exif.RemoveTag(kTagCopyright);
        exif.RemoveTag(kTagMake);
        exif.RemoveTag(kTagLensMake);
    }
    if (failed({"ScanType", exif.AddTag(kTagModel, std::to_string(info.ScanType))}) ||
        failed({"SrcImgId", exif.AddTag(kTagImageID, info.SrcImgId)}) ||
        failed({"ColorMode", exif.AddTag(kTagLensModel, std::to_string(info.ColorMode))}) ||
        failed({"DewrapFlag", exif.AddTag(kTagDocumentName, info.DewrapFlag)})) {
        return false;
    }
    // A small picture of the page for the lists, made from the bytes already read; without one
    // (not a JPEG the decoder takes, no room in the block) the file keeps no older thumbnail either.
    const int thumbnailSet = thumbnail != nullptr && !thumbnail->empty()
                                 ? exif.SetThumbnail(thumbnail->data(), thumbnail->size())
                                 : exif.SetThumbnailOfPicture();
    if (thumbnailSet != 0) {
        if (thumbnail != nullptr && !thumbnail->empty())
            exif.RemoveThumbnail();
        pagefile::LogInfo("[%s--%d]No thumbnail embedded---FileName:%s,errmsg = %s", "WriteQuomScanExifInfo",
                          __LINE__, path.c_str(), exif.GetErrorMsg());
    }
    return true;
}

} // namespace

bool WriteQuomScanExifInfo(const std::string& path, const QuomScanExifInfo& info) {
    if (!FileExists(path)) {
        return false;
    }
    try {
        QuomExif exif;
        if (const int opened = exif.Open(path); opened != 0) {
            pagefile::LogError("[%s--%d]Exif_open Error---FileName:%s,iRet = %d,errmsg = %s", __func__,
                               __LINE__, path.c_str(), opened, exif.GetErrorMsg());
            return false;
        }
        if (!ApplyScanInfo(exif, info, path)) {
            return false;
        }
        if (const int written = exif.WriteTag(); written != 0) {
            pagefile::LogError("[%s--%d]Exif_writetag Error---FileName:%s,iRet = %d,errmsg = %s", __func__,
                               __LINE__, path.c_str(), written, exif.GetErrorMsg());
            return false;
        }
        return true;
    } catch (...) {
        pagefile::LogError("[%s--%d]Catch Unknown Exception, FileName:%s,GLE = %d", __func__, __LINE__,
                           path.c_str(), errno);
        return false;
    }
}

bool WriteQuomScanExifInfoToBytes(std::vector<unsigned char>& jpeg, const QuomScanExifInfo& info) {
    return WriteQuomScanExifInfoToBytes(jpeg, info, {});
}

bool WriteQuomScanExifInfoToBytes(std::vector<unsigned char>& jpeg, const QuomScanExifInfo& info,
                                  const std::vector<unsigned char>& thumbnail) {
    const std::string name = "(encoded page)";
    try {
        // With the thumbnail made already nothing needs the picture data: only the segments before it
        // are edited (given with an end marker in place of the scan) and the scan is put back after them.
        const std::size_t scan = thumbnail.empty() ? 0 : ScanStart(jpeg);
        QuomExif exif;
        int opened = 0;
        if (scan > 0) {
            std::vector<unsigned char> head(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(scan));
            head.push_back(0xFF);
            head.push_back(0xD9);
            opened = exif.OpenBytes(std::move(head));
        } else {
            opened = exif.OpenBytes(jpeg);
        }
        if (opened != 0) {
            pagefile::LogError("[%s--%d]Exif_open Error---FileName:%s,iRet = %d,errmsg = %s", __func__,
                               __LINE__, name.c_str(), opened, exif.GetErrorMsg());
            return false;
        }
        if (!ApplyScanInfo(exif, info, name, &thumbnail)) {
            return false;
        }
        std::vector<unsigned char> out;
        if (const int written = exif.WriteTagToBytes(out); written != 0) {
            pagefile::LogError("[%s--%d]Exif_writetag Error---FileName:%s,iRet = %d,errmsg = %s", __func__,
                               __LINE__, name.c_str(), written, exif.GetErrorMsg());
            return false;
        }
        if (scan > 0) {
            if (out.size() < 4 || out[out.size() - 2] != 0xFF || out.back() != 0xD9) {
                pagefile::LogError("[%s--%d]Exif_writetag Error---FileName:%s, the edited head lost its end",
                                   __func__, __LINE__, name.c_str());
                return false;
            }
            out.pop_back();
            out.pop_back();
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(scan), jpeg.end());
        }
        jpeg = std::move(out);
        return true;
    } catch (...) {
        pagefile::LogError("[%s--%d]Catch Unknown Exception, FileName:%s,GLE = %d", __func__, __LINE__,
                           name.c_str(), errno);
        return false;
    }
}

bool WriteScanInfoForPage(const std::string& target, const std::string& source, int dpi, int realDpi,
                          int scanType, int colorMode, const std::string& pageFlag,
                          const std::string& dewrapFlag, int fingerType, unsigned int pairIndex,
                          int pageOrder) {
    QuomScanExifInfo info;
    info.SrcImgId = source;
    info.StdDpi = dpi;
    info.RealDpi = realDpi;
    info.ScanType = scanType;
    info.ColorMode = colorMode;
    info.PageFlag_LR = pageFlag;
    info.DewrapFlag = dewrapFlag;
    info.FingerType = fingerType;
    info.PagePairIndex = pairIndex;
    info.PageOrder = pageOrder;
    return WriteQuomScanExifInfo(target, info);
}
