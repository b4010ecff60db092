// Work files and the atomic page-file replacement of the manual correction saves.
#include "view/ManualSaveFiles.h"

#include "core/DailyLog.h"
#include "core/ImgSize.h"
#include "core/ModelTables.h"
#include "core/PageList.h"
#include "core/PictureOps.h"
#include "core/SharedValues.h"
#include "core/WorkFolders.h"
#include "pagefile/ExifThumbnail.h"
#include "scan/PageOperations.h"

#include <pagecraft/Pagecraft.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// Stores a flattened page or spread as page files. SaveManualFlattened drives a save: it reads the
// scan block of the page file, splits and treats a spread, plans which file gets which half, has
// the files written, recolours the page files and then records the new sizes.
// FitManualFlattenToOutput belongs before it, as it sets the split column the save cuts at.
// WriteManualPageFiles finishes a temporary for each target before it renames the first, so a
// failed encode or write leaves the old files in place. The page list is held for the partner
// lookup and the size update, not during encoding and writing.
std::string MakeUniqueManualFile(const std::string& folder, const std::string& title,
                                 const std::string& ext) {
    std::string pattern = folder + "/" + title + "_XXXXXX" + ext;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemps needs a writable, terminated buffer and the length of what follows the six X: title
    // "page" with ".jpg" passes 4 and may give "page_a1B2c3.jpg". It also creates the file, so the
    // name is taken before anyone else can pick it.
    const int fd = mkstemps(buffer.data(), static_cast<int>(ext.size()));
    if (fd < 0)
        return {};
    ::close(fd);
    return std::string(buffer.data());
}

std::string MakeManualWorkFile(const std::string& title, const std::string& ext) {
    std::error_code ec;
    const std::string folder =
        g_WorkFolders.manual.empty() ? fs::temp_directory_path(ec).string() : g_WorkFolders.manual;
    // A folder that cannot be made is not reported here; the file creation below then fails and
    // the caller gets an empty name.
    if (!fs::is_directory(folder, ec))
        fs::create_directories(folder, ec);
    return MakeUniqueManualFile(folder, title, ext);
}

// Takes just the stem and extension of the source, not its content: "/a/scan.png" gives an empty
// file "scan_XXXXXX.png" in the work folder, with the X filled in.
std::string MakeManualWorkFileFor(const std::string& source) {
    const fs::path name(source);
    const std::string ext = name.extension().empty() ? std::string(".jpg") : name.extension().string();
    return MakeManualWorkFile(name.stem().string(), ext);
}

// An 8-bit, three-channel or empty picture comes back as the same matrix, sharing its pixels, so
// drawing into the result would change the input. A channel count other than 1, 3 or 4 gives an
// empty result, which callers have to check for.
cv::Mat ManualFlattenAsColour(const cv::Mat& picture) {
    if (picture.empty() || (picture.depth() == CV_8U && picture.channels() == 3))
        return picture;
    cv::Mat eight = picture;
    // No scale factor is given, so values are clipped and not mapped: a 16-bit 300 becomes 255.
    if (picture.depth() != CV_8U)
        picture.convertTo(eight, CV_8U);
    cv::Mat colour;
    if (eight.channels() == 1)
        cv::cvtColor(eight, colour, cv::COLOR_GRAY2BGR);
    else if (eight.channels() == 4)
        cv::cvtColor(eight, colour, cv::COLOR_BGRA2BGR);
    else if (eight.channels() == 3)
        colour = eight;
    return colour;
}

bool FitManualFlattenToOutput(ManualFlattened& flat, int outputWidth, int librarySplit) {
    const CImgSize capture = GetModelCaptureSize(g_nSeries, g_nCurrentModel, 1);
    // Both widths must be known, which also keeps the division from a zero width. Otherwise the
    // picture keeps its size and flat.ratio the value it came with.
    if (outputWidth > 0 && capture.width > 0 && outputWidth != capture.width) {
        // With an output width of 2000 and a capture width of 4000 the ratio is 0.5, and a picture
        // of 3600 x 2400 becomes 1800 x 1200.
        flat.ratio = static_cast<double>(outputWidth) / static_cast<double>(capture.width);
        const cv::Size size(static_cast<int>(flat.picture.cols * flat.ratio),
                            static_cast<int>(flat.picture.rows * flat.ratio));
        if (size.width <= 0 || size.height <= 0)
            return false;
        cv::Mat scaled;
        cv::resize(flat.picture, scaled, size, 0, 0, cv::INTER_LINEAR);
        flat.picture = scaled;
    }
    // The library's split is in pixels of the unscaled picture, so it is scaled too: 1700 at ratio
    // 0.5 gives 850. Zero means no split was found, and the middle of the already scaled picture
    // is taken.
    flat.splitX = librarySplit != 0 ? static_cast<int>(librarySplit * flat.ratio) : flat.picture.cols / 2;
    return true;
}

namespace {

// Turns first, then straightens. A failed straightening is logged and the page goes on as it was,
// so treatment does not stop a save.
void TreatPage(cv::Mat& page, const KpProcessOptions& options, const char* which, const char* fn) {
    if (options.bRBO == 1)
        KP_RotatePageByTextOrientation(page);
    if (options.bDeskew != 0) {
        cv::Mat straight;
        if (KP_Page_Straighten_Mat(page, straight) == 0 && !straight.empty())
            page = straight;
        else
            g_Log.WriteError("[%s--%d]****---KP_Page_Straighten_Mat For %s Error!", fn, __LINE__, which);
    }
}

} // namespace

bool SplitManualPages(const ManualFlattened& flat, const KpProcessOptions& options, cv::Mat& left,
                      cv::Mat& right, const char* fn) {
    // The split has to lie strictly inside the picture, or one half would have no columns: a width
    // of 1000 allows 1 to 999.
    if (flat.splitX <= 0 || flat.splitX >= flat.picture.cols)
        return false;
    cv::Mat l, r;
    SplitCvImg2Two(flat.picture, l, r, flat.splitX);
    if (l.rows <= 0 || r.rows <= 0 || l.cols <= 0 || r.cols <= 0)
        return false;
    // The turn and the straightening may work in place: they get copies. Otherwise the halves are only
    // read (encoded or shown), and stay views of the spread.
    const bool treated = options.bRBO == 1 || options.bDeskew != 0;
    left = treated ? l.clone() : l;
    right = treated ? r.clone() : r;
    TreatPage(left, options, "Page1", fn);
    TreatPage(right, options, "Page2", fn);
    return true;
}

bool PlanManualSpreadWrites(PageList& pages, const ManualSpreadRecord& record, const cv::Mat& left,
                            const cv::Mat& right, const QuomScanExifInfo& exif, ManualSpreadPlan& plan,
                            const char* fn) {
    // A one-sided record keeps a single half, written to both its base and its page file. The
    // partner is left alone, and so is the page flag in the scan block.
    if (record.oneSide == 1 || record.oneSide == 2) {
        const cv::Mat& kept = record.oneSide == 1 ? left : right;
        plan.writes.push_back({record.base, kept, exif});
        plan.writes.push_back({record.target, kept, exif});
        plan.currentSize = kept.size();
        return true;
    }
    if (record.order != 1 && record.order != 2) {
        g_Log.WriteError("[%s--%d]unknown page order %d", fn, __LINE__, record.order);
        return false;
    }
    // Page order 1 gives the right page the right half, order 2 the left.
    const bool mineLeft = (record.order == 1) != (record.right != 0);
    const cv::Mat& mine = mineLeft ? left : right;
    const cv::Mat& other = mineLeft ? right : left;
    // Both halves start from the scan block of the current page and differ only in the side flag
    // set below.
    QuomScanExifInfo mineExif = exif, otherExif = exif;
    mineExif.PageFlag_LR = record.right ? "R" : "L";
    otherExif.PageFlag_LR = record.right ? "L" : "R";
    plan.writes.push_back({record.base, mine, mineExif});
    plan.writes.push_back({record.target, mine, mineExif});
    plan.currentSize = mine.size();
    // The left page comes directly before its right page in the list: a right page at 7 looks for
    // its partner at 6, a left page at 6 looks at 7.
    const int candidate = record.right ? record.index - 1 : record.index + 1;
    std::string otherBase, otherTarget;
    {
        // The paths are copied out under the lock, so the list is free again while the files are
        // encoded and written.
        auto lock = pages.Hold();
        // The range check covers the first and last page; the pair index check stops a neighbour
        // from another spread being overwritten.
        if (candidate >= 0 && candidate < static_cast<int>(pages.Records().size()) &&
            pages.Records()[candidate].nPagePairIndex == record.pairIndex) {
            const ImageItemInfo& p = pages.Records()[candidate];
            otherBase = p.csBaseImport.empty() ? p.csBase : p.csBaseImport;
            otherTarget = p.csDst;
        }
    }
    if (!otherBase.empty() && !otherTarget.empty()) {
        plan.partner = candidate;
        // The partner's files are appended after the current page's two, which puts its page file
        // at index 3. SaveManualFlattened relies on that position.
        plan.writes.push_back({otherBase, other, otherExif});
        plan.writes.push_back({otherTarget, other, otherExif});
        plan.partnerSize = other.size();
    } else {
        // A missing partner is not a failure: the current page is still saved with its own half.
        g_Log.WriteError("[%s--%d]Skip neighbor image postprocess, current index = %d, page pair index = %lu",
                         fn, __LINE__, record.index, static_cast<unsigned long>(record.pairIndex));
    }
    return true;
}

namespace {

// Every byte into the file, synced before it is closed; false on any short write.
bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    // There is no O_CREAT, so the file must exist already, as the temporaries do.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    // A partial write continues where it stopped: if 4096 of 10000 bytes are taken, the next call
    // offers 5904. An interrupted call is repeated; another error or a zero result ends the loop
    // as a failure.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    ok = ok && ::fsync(fd) == 0;
    // The close stands first so that the descriptor is released after a failure too, and its own
    // error also counts.
    return ::close(fd) == 0 && ok;
}

std::string LowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool IsJpegExtension(const std::string& ext) {
    return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe";
}

// Compares where the pixels lie, not their values, so it is cheap and matches only matrices over
// the same buffer. The step matters because two views can start at one pixel and still run over
// different rows.
bool SamePicture(const cv::Mat& a, const cv::Mat& b) {
    return a.data == b.data && a.size == b.size && a.type() == b.type() && a.step[0] == b.step[0];
}

// A picture to encode once in one format, and its encoded bytes with the thumbnail of a JPEG (made
// once, of the encoded bytes, as on a file).
struct EncodeGroup {
    cv::Mat picture;
    std::string ext;
    bool encoded = false;
    std::vector<unsigned char> bytes, thumbnail;
};

// Only the encoder and the thumbnail's own codec run here, so groups can be encoded side by side.
void EncodeOnce(EncodeGroup& group, const std::vector<int>& params) noexcept {
    // Nothing may escape from here: this runs as a thread body, where an uncaught exception ends
    // the program.
    try {
        group.encoded = cv::imencode(group.ext, group.picture, group.bytes, params) && !group.bytes.empty();
    } catch (const std::exception&) {
        group.encoded = false;
    }
    if (!group.encoded || !IsJpegExtension(group.ext))
        return;
    try {
        MakeExifThumbnailJpeg(group.bytes.data(), group.bytes.size(), group.thumbnail);
    } catch (const std::exception&) {
        group.thumbnail.clear(); // made of the bytes with the scan block then
    }
}

} // namespace

bool WriteManualPageFiles(const std::vector<ManualPageWrite>& writes, int quality, const char* fn) {
    const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, quality};
    std::error_code ec;
    // A picture written to several files (base and page file) is encoded once; the pictures are encoded
    // side by side, as the encoder itself is single-threaded.
    std::vector<EncodeGroup> groups;
    std::vector<std::size_t> groupOf(writes.size(), 0);
    bool complete = true;
    for (std::size_t i = 0; i < writes.size() && complete; ++i) {
        const ManualPageWrite& w = writes[i];
        complete = !w.path.empty() && !w.picture.empty();
        if (!complete)
            break;
        const std::string ext = LowerExtension(w.path);
        std::size_t g = 0;
        // Four .jpg writes of a spread come down to two groups, one for each half. The same
        // picture under another extension needs a group of its own.
        while (g < groups.size() && !(SamePicture(groups[g].picture, w.picture) && groups[g].ext == ext))
            ++g;
        if (g == groups.size())
            groups.push_back({w.picture, ext, false, {}, {}});
        groupOf[i] = g;
    }
    if (complete) {
        std::vector<std::thread> workers;
        // The calling thread takes group 0 itself, so two groups need one extra thread. The vector
        // no longer grows here, which keeps the references held by the workers valid.
        for (std::size_t g = 1; g < groups.size(); ++g) {
            try {
                workers.emplace_back([&groups, &params, g] { EncodeOnce(groups[g], params); });
            } catch (const std::system_error&) {
                // When no thread can be started, the group is encoded here: slower, with the same
                // result.
                EncodeOnce(groups[g], params);
            }
        }
        if (!groups.empty())
            EncodeOnce(groups[0], params);
        for (std::thread& t : workers)
            t.join();
        for (const EncodeGroup& group : groups)
            complete = complete && group.encoded;
    }
    std::vector<std::string> temporaries;
    for (std::size_t i = 0; i < writes.size() && complete; ++i) {
        const ManualPageWrite& w = writes[i];
        const EncodeGroup& group = groups[groupOf[i]];
        // A JPEG gets its scan block in memory (only the head is rewritten), any other format on file.
        const bool jpeg = IsJpegExtension(group.ext);
        // Each file gets its own copy, since the scan block is put into these bytes and the
        // group's bytes may serve another file.
        std::vector<unsigned char> bytes = group.bytes;
        bool blockWritten = !jpeg || WriteQuomScanExifInfoToBytes(bytes, w.exif, group.thumbnail);
        const fs::path path(w.path);
        // The temporary lies in the target's folder, because a rename replaces a file in one step
        // only within one file system.
        const std::string t = MakeUniqueManualFile(path.parent_path().string(), "." + path.stem().string(),
                                                   path.extension().string());
        complete = !t.empty();
        if (!complete)
            break;
        temporaries.push_back(t);
        complete = WriteWholeFile(t, bytes);
        if (complete && !jpeg)
            blockWritten = WriteQuomScanExifInfo(t, w.exif);
        // A scan block that could not be written is logged, but the picture still replaces the
        // page file.
        if (complete && !blockWritten)
            g_Log.WriteError("[%s--%d]WriteQuomScanExifInfo Failed", fn, __LINE__);
    }
    // No rename has happened yet, so removing the temporaries leaves the pages as they were.
    if (!complete) {
        for (const std::string& t : temporaries)
            fs::remove(t, ec);
        g_Log.WriteError("[%s--%d]page files not written", fn, __LINE__);
        return false;
    }
    // Reached only when every write has its temporary, so both lists share one index.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (std::rename(temporaries[i].c_str(), writes[i].path.c_str()) != 0) {
            g_Log.WriteError("[%s--%d]rename failed---File:%s", fn, __LINE__, writes[i].path.c_str());
            for (std::size_t j = i; j < writes.size(); ++j)
                fs::remove(temporaries[j], ec);
            return false;
        }
    }
    return true;
}

ManualSaveOutcome SaveManualFlattened(PageList& pages, ManualFlattened& flat,
                                      const ManualSpreadRecord& record, const std::string& singleBase,
                                      const KpProcessOptions& options, const char* fn) {
    QuomScanExifInfo exif{};
    // Must come before the writing, which replaces this file. A failed read is logged and the save
    // goes on.
    if (!ReadQuomScanExifInfo(record.target, exif))
        g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed", fn, __LINE__);
    std::vector<ManualPageWrite> writes;
    int partner = -1;
    cv::Size currentSize, partnerSize;
    const bool single = record.pairIndex == 0 && record.oneSide < 1;
    if (single) {
        if (options.bRBO == 1)
            KP_RotatePageByTextOrientation(flat.picture);
        writes.push_back({singleBase, flat.picture, exif});
        writes.push_back({record.target, flat.picture, exif});
        currentSize = flat.picture.size();
    } else {
        cv::Mat left, right;
        if (!SplitManualPages(flat, options, left, right, fn))
            return ManualSaveOutcome::SplitFailed;
        // Drops this hold on the spread before encoding. Cloned halves no longer need its memory,
        // while halves that are views keep it alive through the reference count. The caller's
        // flat.picture is empty from here on.
        flat.picture.release();
        ManualSpreadPlan plan;
        if (!PlanManualSpreadWrites(pages, record, left, right, exif, plan, fn))
            return ManualSaveOutcome::WriteFailed;
        writes = std::move(plan.writes);
        currentSize = plan.currentSize;
        partnerSize = plan.partnerSize;
        partner = plan.partner;
    }
    if (!WriteManualPageFiles(writes, ColorQualityOfLevel(g_nPicStorageQuality), fn))
        return ManualSaveOutcome::WriteFailed;

    // Recolouring works on the page files; the base files keep the uncoloured picture.
    RecolourManualPage(exif.ColorMode, record.target, fn);
    if (partner >= 0)
        RecolourManualPage(exif.ColorMode, writes[3].path, fn);
    auto lock = pages.Hold();
    // The list was not held during the writing, so the indexes are checked against its present
    // length. Sizes are stored only after the files are in place, so a failed save keeps the old
    // ones.
    if (record.index < static_cast<int>(pages.Records().size())) {
        ImageItemInfo& page = pages.Records()[record.index];
        page.nWidth = currentSize.width;
        page.nHeight = currentSize.height;
        if (single)
            page.nSeamPos = flat.splitX;
    }
    if (partner >= 0 && partner < static_cast<int>(pages.Records().size())) {
        pages.Records()[partner].nWidth = partnerSize.width;
        pages.Records()[partner].nHeight = partnerSize.height;
    }
    return ManualSaveOutcome::Saved;
}

void RecolourManualPage(int mode, const std::string& page, const char* fn) {
    if (mode == 0)
        return;
    ColorModeRequest request;
    request.mode = mode;
    // Source and target are the same file, so the page is converted in place. A failure is only
    // logged, and the save still counts as done.
    request.source = page;
    request.target = page;
    request.pipe = 1;
    if (ColorConvertByMode(request) != 0)
        g_Log.WriteError("[%s--%d]ColorConvertByMode failed---FileDst:%s", fn, __LINE__, page.c_str());
}
