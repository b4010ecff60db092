#include "batch/ConvertPage.h"

#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "pagefile/ExifThumbnail.h"
#include "pagefile/PageCodec.h"
#include "pagefile/ScanInfoExif.h"
#include "pagefile/StagedWrite.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/RegularFile.h"
#include "scan/PageOperations.h"

#include <pagecraft/Pagecraft.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace batch {

namespace {
namespace fs = std::filesystem;

PageOutcome Failed(std::string reason) {
    PageOutcome outcome;
    outcome.status = PageStatus::Failed;
    outcome.reason = std::move(reason);
    return outcome;
}

bool ParseInt(const std::string& text, int& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < -100000 || v > 100000)
        return false;
    value = static_cast<int>(v);
    return true;
}
// The header of the staged picture: its first block is read, which holds the frame header unless long
// segments come first; then the whole file.
bool StagedHeaderReads(const std::string& staged, int& width, int& height, int& colourspace) {
    constexpr std::size_t kFirstBlock = 64 * 1024;
    std::ifstream in(staged, std::ios::binary);
    std::error_code ec;
    const auto size = fs::file_size(staged, ec);
    if (!in || ec || size == 0)
        return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kFirstBlock)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::size_t>(in.gcount()) != bytes.size())
        return false;
    if (ReadJpegHeader(bytes.data(), bytes.size(), width, height, colourspace))
        return true;
    if (bytes.size() == size)
        return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data() + kFirstBlock),
            static_cast<std::streamsize>(size - kFirstBlock));
    return static_cast<std::size_t>(in.gcount()) == size - kFirstBlock &&
           ReadJpegHeader(bytes.data(), bytes.size(), width, height, colourspace);
}
bool HasJpegExtension(const fs::path& page) {
    std::string e = page.extension().string();
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e == ".jpg" || e == ".jpeg";
}

// The in-process step on a picture in memory: its result (0, or the library's code) and the picture it
// leaves in `picture`.
using PictureStep = std::function<int(cv::Mat& picture)>;

// The page decoded once into this worker's kept picture, the step on it, one encode with the page's scan
// block and one staged write. The file conversion reads, encodes, reads the block back and rewrites the
// file; the pixels are the same, since the library decodes and encodes a JPEG page the same way (accurate
// DCT, 4:2:0 colour at quality 95, a grey page in three channels). Pages this road does not take (not
// JPEG, turned by EXIF, damaged or CMYK data) go to the file conversion as before; `taken` says which.
PageOutcome ConvertPageInMemory(const std::string& path, const PictureStep& step, const char* caller,
                                const char* library, bool& taken) {
    taken = false;
    const fs::path page(path);
    if (!HasJpegExtension(page))
        return {};
    std::vector<unsigned char> bytes;
    leafscan::sys::FileError fileError = leafscan::sys::FileError::None;
    if (!leafscan::sys::ReadRegularFile(path, leafscan::sys::kMaxPageFileBytes, bytes, fileError)) {
        taken = true;
        return Failed(PageReadFailure(fileError));
    }
    // A bomb or a cut-off page, of whatever format its bytes are, is refused here; the file conversion
    // would refuse it the same way but report only that the conversion failed.
    if (PictureError error = PictureError::None;
        !PictureBytesFit(bytes.data(), bytes.size(), &error) && error != PictureError::NotPicture) {
        taken = true;
        g_Log.WriteError("[%s--%d]Page refused (%s):%s", caller, __LINE__, PictureErrorText(error),
                         path.c_str());
        return Failed(PictureErrorText(error));
    }
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return {};
    const int orientation = KP_JpegExifOrientation(bytes.data(), bytes.size());
    if (orientation != 0 && orientation != 1)
        return {};
    // Kept from page to page: a fresh full-size picture per page costs page faults on every page.
    thread_local cv::Mat picture;
    if (!pagefile::DecodePageJpegBgrInto(bytes, picture))
        return {};
    taken = true;
    std::vector<unsigned char>().swap(bytes);
    QuomScanExifInfo info;
    const bool haveInfo = ReadQuomScanExifInfo(path, info);
    if (!haveInfo)
        g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed", caller, __LINE__);
    if (const int status = step(picture); status != 0 || picture.empty()) {
        picture.release();
        g_Log.WriteError("[%s--%d]****---%s Error!---FileName:%s", caller, __LINE__, library, path.c_str());
        g_Log.WriteError("[%s--%d]Conversion failed (%d), page left as it was: %s", caller, __LINE__,
                         kPageOpCopiedSource, path.c_str());
        return Failed("conversion failed (" + std::to_string(kPageOpCopiedSource) + ")");
    }
    std::string reason;
    // No block when the page had none readable: a default record would give the page resolution 0.
    if (!pagefile::WritePageStaged(path, picture, haveInfo ? &info : nullptr, reason, caller, 95)) {
        g_Log.WriteError("[%s--%d]Write image failed:%s", caller, __LINE__, path.c_str());
        return Failed(reason.empty() ? "write failed" : reason);
    }
    PageOutcome outcome;
    outcome.status = PageStatus::Done;
    outcome.width = picture.cols;
    outcome.height = picture.rows;
    return outcome;
}

} // namespace

std::function<int(const std::string&, const std::string&, bool)>& ConversionHooks::Erase() {
    static std::function<int(const std::string&, const std::string&, bool)> hook;
    return hook;
}

std::function<int(const std::string&, const std::string&, int, int)>& ConversionHooks::Fill() {
    static std::function<int(const std::string&, const std::string&, int, int)> hook;
    return hook;
}

PageOutcome ConvertPageStaged(const std::string& path, const FileConversion& conversion, const char* caller) {
    if (path.empty() || !leafscan::sys::IsRegularFile(path))
        return Failed(path.empty() || !std::filesystem::exists(path) ? "missing" : "not a regular file");
    // A unique hidden name beside the page that keeps its extension; it takes the page's permissions,
    // reaches the disk and replaces the page only when the conversion wrote a whole picture.
    leafscan::sys::AtomicFile staged(path, leafscan::sys::AtomicFile::ForPathWriter{});
    if (!staged.IsOpen())
        return Failed("write failed");
    const std::string temporary = staged.TemporaryPath().string();
    const int result = conversion(path, temporary);
    int width = 0, height = 0, colourspace = 0;
    const bool whole = result == 0 && StagedHeaderReads(temporary, width, height, colourspace);
    if (!whole) {
        g_Log.WriteError("[%s--%d]Conversion failed (%d), page left as it was: %s", caller, __LINE__, result,
                         path.c_str());
        return Failed(result == 0 ? "no picture written" : ConversionFailure(result));
    }
    if (!staged.Commit())
        return Failed("write failed");
    PageOutcome outcome;
    outcome.status = PageStatus::Done;
    outcome.width = width;
    outcome.height = height;
    return outcome;
}

std::string ConversionFailure(int code) {
    switch (code) {
    case KP_ERR_PICTURE_TOO_LARGE:
        return PictureErrorText(PictureError::TooLarge);
    case KP_ERR_NO_MEMORY:
        return PictureErrorText(PictureError::NoMemory);
    default:
        return "conversion failed (" + std::to_string(code) + ")";
    }
}

int EraseHandwritingFile(const std::string& source, const std::string& target, bool whiteBackground) {
    if (const auto& hook = ConversionHooks::Erase())
        return hook(source, target, whiteBackground);
    return HandwrittenErase(source.c_str(), target.c_str(), whiteBackground ? 1 : 0);
}

int FillHolesFile(const std::string& source, const std::string& target, int minRadius, int maxRadius) {
    if (const auto& hook = ConversionHooks::Fill())
        return hook(source, target, minRadius, maxRadius);
    return HoleFill(source.c_str(), target.c_str(), minRadius, maxRadius);
}

PageOutcome EraseHandwritingPage(const std::string& path, bool whiteBackground) {
    static constexpr const char* kCaller = "CBatchHandwrittenEraseWindow::ProcessThread";
    const auto& hook = ConversionHooks::Erase();
    std::error_code ec;
    if (!hook && !path.empty() && fs::is_regular_file(path, ec)) {
        bool taken = false;
        PageOutcome outcome = ConvertPageInMemory(
            path,
            [whiteBackground](cv::Mat& picture) {
                // In place: the erase writes its result into the decoded pixels.
                return KP_Handwritten_Erase_Mat(picture, picture, whiteBackground ? 1 : 0);
            },
            kCaller, "KP_Handwritten_Erase", taken);
        if (taken)
            return outcome;
    }
    return ConvertPageStaged(
        path,
        [whiteBackground](const std::string& source, const std::string& target) {
            return EraseHandwritingFile(source, target, whiteBackground);
        },
        kCaller);
}

PageOutcome FillHolesPage(const std::string& path, int minRadius, int maxRadius) {
    static constexpr const char* kCaller = "CBatchFillHoleWindow::ProcessThread";
    const auto& hook = ConversionHooks::Fill();
    std::error_code ec;
    if (!hook && !path.empty() && fs::is_regular_file(path, ec)) {
        bool taken = false;
        PageOutcome outcome = ConvertPageInMemory(
            path,
            [minRadius, maxRadius](cv::Mat& picture) {
                cv::Mat filled;
                const int status = KP_Hole_Fill_Mat(picture, filled, minRadius, maxRadius);
                if (status == 0)
                    picture = filled;
                return status;
            },
            kCaller, "KP_Hole_Fill", taken);
        if (taken)
            return outcome;
    }
    return ConvertPageStaged(
        path,
        [minRadius, maxRadius](const std::string& source, const std::string& target) {
            return FillHolesFile(source, target, minRadius, maxRadius);
        },
        kCaller);
}

RadiusCheck CheckMinRadius(const std::string& text, int maxRadius) {
    if (text.empty())
        return {"20", 20, ""};
    int v = 0;
    if (!ParseInt(text, v) || v < 20 || v >= 80 || v >= maxRadius)
        return {"20", 20, "20 <= px < 80"};
    return {text, v, ""};
}

RadiusCheck CheckMaxRadius(const std::string& text, int minRadius) {
    if (text.empty())
        return {"80", 80, ""};
    int v = 0;
    if (!ParseInt(text, v) || v <= 20 || v > 80 || v <= minRadius)
        return {"80", 80, "20 < px <= 80"};
    return {text, v, ""};
}

} // namespace batch
