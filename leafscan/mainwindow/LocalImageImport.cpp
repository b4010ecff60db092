// The import of local pictures: content check, copies, names and undo.
#include "mainwindow/LocalImageImport.h"

#include "core/DailyLog.h"
#include "core/PageFileOps.h"
#include "core/PageNaming.h"
#include "core/PathParts.h"
#include "core/PictureFile.h"
#include "mainwindow/MainWindow.h"
#include "pagefile/FileHelpers.h"
#include "pagefile/JpegFunctions.h"
#include "pagefile/QuomExif.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/PictureLimits.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The log lines below all carry this name, whichever function writes them, so one import can be
// followed in the log under a single tag.
constexpr const char* kWhere = "MainWindow::InsertLocalImage";

// Six characters that make a name clash unlikely. Uniqueness itself comes from O_EXCL in
// CopyToFreshName, which simply asks for another suffix after a clash.
std::string RandomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One state per thread needs no lock. The process id, the variable's address and the clock are
    // mixed in so that two threads or processes do not walk through the same names.
    static thread_local unsigned long long state =
        static_cast<unsigned long long>(::getpid()) * 6364136223846793005ULL ^
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&state)) ^
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string text(6, 'a');
    for (char& c : text) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The high bits are used because the low bits of such a generator repeat after short
        // periods. The -1 leaves out the string's terminating zero.
        c = kChars[(state >> 33) % (sizeof kChars - 1)];
    }
    return text;
}

// The result includes the dot, or is empty when there is none, which is why NumberedName adds no
// dot itself.
std::string Extension(const std::string& path) {
    return fs::path(path).extension().string();
}

// The number at the end of a title with the prefix, or -1.
long long NumberAfterPrefix(const std::string& title, const std::string& prefix) {
    // A title equal to the prefix has no number and gives -1 too.
    if (title.size() <= prefix.size() || title.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const std::string digits = title.substr(prefix.size());
    // Eighteen digits always fit a long long; without the limit a longer run of digits could make
    // stoll throw. With the prefix "A", "A012" gives 12, while "A12b" gives -1.
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(digits);
}

// digits is a minimum width: 7 with 3 digits becomes "007", but 1000 stays "1000" and is not cut.
std::string NumberedName(const std::string& folder, const std::string& prefix, long long number, int digits,
                         const std::string& extension) {
    char text[40];
    std::snprintf(text, sizeof text, "%0*lld", digits, number);
    return folder + "/" + prefix + text + extension;
}

} // namespace

bool CheckJpegContent(const std::string& path, std::string& reason) {
    // Opened without blocking (a FIFO picked in the file dialog would hang the import and its cancel),
    // and judged by its header before libjpeg allocates what the header claims.
    leafscan::sys::FileError fileError = leafscan::sys::FileError::None;
    const int fd = leafscan::sys::OpenRegularFile(path, fileError);
    if (fd < 0) {
        reason = fileError == leafscan::sys::FileError::NotRegular
                     ? PictureErrorText(PictureError::NotRegular)
                     : std::strerror(errno);
        return false;
    }
    const leafscan::sys::PictureCheck check = leafscan::sys::CheckPictureDescriptor(fd);
    // Only these two verdicts reject the file here; any other result is left to the full decode
    // below.
    if (check == leafscan::sys::PictureCheck::TooLarge || check == leafscan::sys::PictureCheck::Damaged) {
        reason = PictureErrorText(check == leafscan::sys::PictureCheck::TooLarge ? PictureError::TooLarge
                                                                                 : PictureError::Damaged);
        ::close(fd);
        return false;
    }
    // On success the stream owns the descriptor and fclose closes it. On failure the descriptor is
    // still ours and is closed by hand.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        ::close(fd);
        return false;
    }
    const bool good = JpegDecodesWhole(file, reason);
    std::fclose(file);
    return good;
}

std::string CopyToFreshName(const std::string& source, const std::string& folder, const std::string& stem,
                            const std::string& extension) {
    leafscan::sys::FileError fileError = leafscan::sys::FileError::None;
    const int in = leafscan::sys::OpenRegularFile(source, fileError);
    if (in < 0)
        return {};
    std::string target;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        target = folder + "/" + stem + RandomSuffix() + extension;
        out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a name that is already taken is worth another try. Any other error, such as a
        // missing folder, would come back with each new suffix.
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        // Closing the source may overwrite errno, which the caller logs as the reason.
        const int error = errno;
        ::close(in);
        errno = error;
        return {};
    }
    const bool copied = CopyFileContents(in, out);
    // Taken before the closes and the unlink, which could replace the copy's own error.
    const int error = errno;
    ::close(in);
    // The close comes first in the condition so that it runs even after a failed copy. Its result
    // counts because some file systems report a write error only at close.
    if (::close(out) != 0 || !copied) {
        ::unlink(target.c_str());
        errno = copied ? errno : error;
        return {};
    }
    return target;
}

LocalImportResult RunLocalImport(const std::vector<std::string>& sources, const std::string& pageFolder,
                                 const std::string& backupRoot, std::stop_token stop,
                                 const std::function<void(int done, int total)>& progress) {
    LocalImportResult result;
    const int total = static_cast<int>(sources.size());
    // mkdtemp needs the six X at the very end and overwrites them in place, so this string
    // afterwards holds the real folder name.
    std::string pattern = backupRoot + "/importXXXXXX";
    std::error_code ec;
    // The error is not looked at here: if the root could not be made, mkdtemp fails next and
    // reports it.
    fs::create_directories(backupRoot, ec);
    if (::mkdtemp(pattern.data()) == nullptr) {
        g_Log.WriteError("[%s--%d]Backup folder in %s not made, errno = %d", kWhere, __LINE__,
                         backupRoot.c_str(), errno);
        result.failed = true;
        return result;
    }
    // Set only once the folder exists, so RemoveImportCopies has no folder to remove after a
    // failed mkdtemp.
    result.backupFolder = pattern;
    int done = 0;
    for (const std::string& source : sources) {
        // A stop request takes effect between files, not in the middle of a copy. The pictures
        // copied so far stay in the result for the undo.
        if (stop.stop_requested()) {
            result.cancelled = true;
            return result;
        }
        std::string reason;
        if (!CheckJpegContent(source, reason)) {
            g_Log.WriteError("[%s--%d]Skipped %s: %s", kWhere, __LINE__, source.c_str(), reason.c_str());
            // A bad picture does not end the run; it is listed with its reason and the next one
            // follows.
            result.skipped.emplace_back(source, reason);
        } else {
            ImportedPicture picture;
            picture.source = source;
            // Hidden and marked as a temporary until the names are applied: one that a killed import
            // leaves is removed at a later start.
            picture.pageCopy = CopyToFreshName(
                source, pageFolder, std::string(".import") + leafscan::sys::kTemporaryMarker, ".jpg");
            if (picture.pageCopy.empty()) {
                g_Log.WriteError("[%s--%d]Copy of %s into %s failed, errno = %d", kWhere, __LINE__,
                                 source.c_str(), pageFolder.c_str(), errno);
                result.failed = true;
                return result;
            }
            // Added before the backup is made: if that copy fails, RemoveImportCopies still finds
            // the page copy through this entry.
            result.pictures.push_back(picture);
            ImportedPicture& added = result.pictures.back();
            // Copied from the page copy, not from the source, so both hold the same bytes even if
            // the source changes meanwhile.
            added.backupCopy = CopyToFreshName(added.pageCopy, result.backupFolder, "page", ".jpg");
            if (added.backupCopy.empty()) {
                g_Log.WriteError("[%s--%d]Backup copy of %s failed, errno = %d", kWhere, __LINE__,
                                 source.c_str(), errno);
                result.failed = true;
                return result;
            }
            ImageItemInfo& record = added.record;
            record.csDst = added.pageCopy;
            record.csBaseImport = added.backupCopy;
            QuomScanExifInfo info;
            if (!ReadQuomScanExifInfo(added.pageCopy, info)) {
                // Not a failure of the import: a picture without this information keeps the
                // record's default scan fields.
                g_Log.WriteInfo("[%s--%d]ReadQuomScanExifInfo Failed", kWhere, __LINE__);
            } else {
                record.nScanStyle = info.ScanType;
                if (info.ScanType == 1) {
                    record.nPagePairIndex = info.PagePairIndex;
                    record.bRight = info.PageFlag_LR == "R" ? 1 : 0;
                }
            }
            ImageCellInfo cell;
            // Here a nonzero return means that the size was read.
            if (GetImageInfo(cell, added.pageCopy, false) != 0) {
                record.nWidth = cell.nWidth;
                record.nHeight = cell.nHeight;
            }
        }
        // Skipped files count as well, so a run that goes through the whole list reports done
        // equal to total.
        ++done;
        if (progress)
            progress(done, total);
    }
    return result;
}

void RemoveImportCopies(const LocalImportResult& result) {
    for (const ImportedPicture& picture : result.pictures) {
        // Errors are ignored, and removing a path that is already gone is not one. The page copy
        // and the record may therefore name the same file.
        std::error_code ec;
        // The page copy may already carry its final name when a later step failed: its record knows.
        for (const std::string* path : {&picture.pageCopy, &picture.record.csDst, &picture.backupCopy})
            if (!path->empty())
                fs::remove(*path, ec);
    }
    if (!result.backupFolder.empty()) {
        std::error_code ec;
        // Only an empty folder goes: anything else in it is not this import's.
        fs::remove(result.backupFolder, ec);
        if (ec)
            g_Log.WriteError("[%s--%d]Backup folder %s not removed: %s", kWhere, __LINE__,
                             result.backupFolder.c_str(), ec.message().c_str());
    }
}

InsertNamePlan PlanInsertNames(const std::vector<ImageItemInfo>& pages, int selected,
                               const std::vector<ImageItemInfo>& added, const std::string& pageFolder,
                               const RenameRule& scanRule, const std::vector<std::string>& existingNames) {
    InsertNamePlan plan;
    const int n = static_cast<int>(pages.size());
    // An index outside the list becomes n, which makes the insertion an append.
    const int at = selected >= 0 && selected < n ? selected : n;
    plan.pages.assign(pages.begin(), pages.begin() + at);
    plan.pages.insert(plan.pages.end(), added.begin(), added.end());
    plan.pages.insert(plan.pages.end(), pages.begin() + at, pages.end());
    const int count = static_cast<int>(added.size());
    // The map is keyed by the path the file has on disk now, so each page may go through here only
    // once; a second call would use the new name as the key.
    auto rename = [&plan](ImageItemInfo& page, const std::string& name) {
        if (page.csDst != name) {
            plan.renames[page.csDst] = name;
            page.csDst = name;
        }
    };

    std::string prefix;
    int digits = 0;
    // An append has no selected page and takes -1, which leads to the scan naming further down.
    const std::int64_t serial =
        at < n ? SplitNameSerial(pages[static_cast<size_t>(at)].csDst, prefix, digits) : -1;
    if (serial >= 0) {
        // The selected page's group from it on: the following pages with the same prefix and a number.
        const std::string folder = GetFolderOfPath(pages[static_cast<size_t>(at)].csDst, false);
        // The group ends at the first page with another prefix or no number, even if matching
        // pages come later. The selected page always matches itself, so at least one page moves
        // up.
        int end = at;
        while (end < n) {
            std::string p;
            int d = 0;
            if (SplitNameSerial(pages[static_cast<size_t>(end)].csDst, p, d) < 0 || p != prefix)
                break;
            ++end;
        }
        long long number = serial;
        // The range covers the new pages and then the moved group, numbered without gaps. With
        // scan_007 selected, scan_008 behind it and two pictures added, the new ones become 007
        // and 008, the old ones 009 and 010. A new name can thus be another page's current one, so
        // the renames cannot simply be applied one by one in list order.
        for (int i = at; i < at + count + (end - at); ++i) {
            ImageItemInfo& page = plan.pages[static_cast<size_t>(i)];
            rename(page, NumberedName(folder, prefix, number++, digits, Extension(page.csDst)));
        }
        return plan;
    }
    // No number to continue: the scan naming, after the highest number of its prefix in the folder.
    RenameRule rule = scanRule;
    rule.bNumbering = 1;
    rule.bTimestamp = 0;
    // Names that do not fit give -1 and never win, so numbering starts at 1 when nothing matches.
    // With A003 and A010 present, the first new page gets number 11.
    long long highest = 0;
    for (const std::string& name : existingNames)
        highest = std::max(highest, NumberAfterPrefix(GetFileTitleOfPath(name), rule.szPrefix));
    for (const ImageItemInfo& page : pages)
        highest = std::max(highest, NumberAfterPrefix(GetFileTitleOfPath(page.csDst), rule.szPrefix));
    for (int k = 0; k < count; ++k) {
        ImageItemInfo& page = plan.pages[static_cast<size_t>(at + k)];
        rename(page, NumberedName(pageFolder, rule.szPrefix, highest + 1 + k, rule.nDigits, ".jpg"));
    }
    return plan;
}
