// File and folder helpers of the page lists.
#include "pagefile/FileHelpers.h"

#include "common/TextUtil.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <jpeglib.h>

#include <QDesktopServices>
#include <QUrl>

#include "pagefile/PageFileServices.h"
#include "platform/ipc/Process.h"
#include "platform/sys/Folders.h"
#include "platform/sys/RegularFile.h"

namespace fs = std::filesystem;

namespace {

// The regular files directly in a folder, by name, in the order the file system gives them.
template <typename Visit> void forEachFile(const std::string& folder, Visit visit) {
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: it is visited as an
    // empty one. An error while advancing ends the walk, and what was visited before it stands.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        // The test follows symbolic links, so a link to a regular file is visited too.
        if (!it->is_regular_file(typeEc))
            continue;
        // Hidden names are the staged writes of the batch windows (and of AtomicFile): never pages.
        if (it->path().filename().string().starts_with('.'))
            continue;
        // A visitor that returns false ends the walk; the two functions that only ask whether a
        // JPEG exists stop at the first match this way.
        if (!visit(it->path()))
            return;
    }
}

// Accepts "scan.01.JPG": what counts is the text after the last dot, in either case.
bool hasJpegExtensionLastDot(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot + 1);
    return leafscan::text::EqualsIgnoringCase(ext, "jpg") || leafscan::text::EqualsIgnoringCase(ext, "jpeg");
}

// Stricter than the last-dot rule: "scan.01.jpg" gives the extension "01.jpg" and is left out, and
// so is "page.JPG", as the case must match.
bool hasJpegExtensionFirstDot(const std::string& name) {
    size_t dot = name.find('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot + 1);
    return ext == "jpg" || ext == "jpeg";
}

// The one rule of the two content-checking listings.
bool isConfirmedJpeg(const fs::path& path, const char* function) {
    // The name is tested first, because the next test reads the whole file.
    if (!hasJpegExtensionLastDot(path.filename().string()))
        return false;
    if (IsJPGFile(path.string()))
        return true;
    pagefile::LogError("[%s--%d]:File \"%s\" is not a JPG file", function, __LINE__, path.c_str());
    return false;
}

// libjpeg knows only the base part and hands back a pointer to it. It must stay the first member
// for the cast in onJpegFatal to reach the jump buffer.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// A fatal decoder error returns here instead of ending the process.
void onJpegFatal(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    // libjpeg requires that its error_exit handler does not return. The jump lands in is_jpeg,
    // whose frame is still active whenever the library calls this.
    std::longjmp(manager->jump, 1);
}

// Replaces the default handler, which prints the library's messages to stderr.
void onJpegMessage(j_common_ptr) {}

// Guards both recursive deletions: true for an empty or relative path, the root folder and the
// user's home folder. Folders inside the home folder are not refused.
bool isRefusedForDeletion(const std::string& folder) {
    if (folder.empty() || folder[0] != '/')
        return true;
    std::error_code ec;
    // Resolving links and ".." first catches other spellings of a refused folder, such as
    // "/tmp/.." for the root or a link to the home folder. The path need not exist; if resolving
    // fails, the spelling alone is normalised.
    fs::path target = fs::weakly_canonical(fs::path(folder), ec);
    if (ec)
        target = fs::path(folder).lexically_normal();
    if (target == fs::path("/") || target.empty())
        return true;
    fs::path home = leafscan::sys::homeDir();
    if (!home.empty()) {
        fs::path canonicalHome = fs::weakly_canonical(home, ec);
        if (ec)
            canonicalHome = home.lexically_normal();
        // A trailing "/" makes the two compare unequal; compare without it.
        auto strip = [](const fs::path& p) {
            std::string s = p.string();
            // The size test keeps the root folder as "/" instead of an empty string.
            while (s.size() > 1 && s.back() == '/')
                s.pop_back();
            return s;
        };
        if (strip(target) == strip(canonicalHome))
            return true;
    }
    return false;
}

} // namespace

// Returns 0 for anything that exists, a folder included, 2 when the path or one of its parents is
// missing, and the errno value for other failures.
int CheckFileValidity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return 0;
    // Saved at once, since the logging call may change errno.
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
        pagefile::LogError("[%s--%d]File does not exist: %s, Error: %d", "CheckFileValidity", __LINE__,
                           path.c_str(), err);
        return 2;
    }
    pagefile::LogError("[%s--%d]GetFileAttributes failed: %s, Error: %d", "CheckFileValidity", __LINE__,
                       path.c_str(), err);
    return err;
}

// Takes a file as finished when two looks 100 ms apart find the same non-zero size. It blocks the
// calling thread: for a file that stays empty, 3 tries take about 3 * 100 + 2 * 200 = 700 ms. With
// tries at 0 or below it returns false without waiting.
bool IsFileReadyForThumb(const std::string& path, int tries) {
    if (path.empty())
        return false;
    // A FIFO or a device under a page's name is never ready: opening it could block.
    std::error_code statEc;
    // A path that does not exist yet passes this test, as the file may still appear during the
    // tries.
    if (fs::exists(path, statEc) && !leafscan::sys::IsRegularFile(path))
        return false;
    // Opening the file proves it can be read, which its size alone would not. A failure of either
    // gives -1, distinct from the 0 of an empty file.
    const auto sizeWhenOpen = [&path]() -> std::int64_t {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return -1;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        return ec ? -1 : static_cast<std::int64_t>(size);
    };
    for (int attempt = 0; attempt < tries; ++attempt) {
        std::error_code ec;
        if (fs::exists(path, ec)) {
            const std::int64_t first = sizeWhenOpen();
            if (first >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const std::int64_t second = sizeWhenOpen();
                // A size of 0 never counts as ready, even when stable: the writer may have created
                // the file and written nothing yet.
                if (first > 0 && first == second)
                    return true;
            }
        }
        if (attempt + 1 < tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Reads no further than the header, so a file cut short in its picture data still passes.
bool is_jpeg(const unsigned char* buffer, size_t length) {
    if (buffer == nullptr || length == 0)
        return false;
    // Zeroed so that the destroy call after a jump finds null pointers when jpeg_create_decompress
    // failed before setting anything up.
    jpeg_decompress_struct info{};
    JpegErrorManager errors{};
    // Fills in all the default handlers, so it must come before the two overrides below, which it
    // would otherwise undo.
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onJpegFatal;
    errors.base.output_message = onJpegMessage;
    // Locals that must survive the jump are not modified after setjmp.
    if (setjmp(errors.jump) != 0) {
        // The message is built from the state in info and must be formatted before that is
        // destroyed.
        char message[JMSG_LENGTH_MAX] = {};
        (*info.err->format_message)(reinterpret_cast<j_common_ptr>(&info), message);
        pagefile::LogError("[%s--%d]jpeg_decompress!------ErrMsg = %s", "is_jpeg", __LINE__, message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Called after setjmp because creation can already fail fatally. The jump skips destructors,
    // so no object that needs one should be declared between setjmp and the end of the decoding.
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, buffer, static_cast<unsigned long>(length));
    bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    jpeg_destroy_decompress(&info);
    return ok;
}

bool IsJPGFile(const std::string& path) {
    // Reading a large file can throw, for instance when memory runs out; the callers then get a
    // plain false and a listing goes on with the next file.
    try {
        std::vector<unsigned char> buffer;
        leafscan::sys::FileError error = leafscan::sys::FileError::None;
        if (!leafscan::sys::ReadRegularFile(path, leafscan::sys::kMaxPageFileBytes, buffer, error) ||
            buffer.empty())
            return false;
        return is_jpeg(buffer.data(), buffer.size());
    } catch (const std::exception& e) {
        pagefile::LogError("[%s--%d]exception caught---ErrMsg = %s, ErrCode = %d", "IsJPGFile", __LINE__,
                           e.what(), errno);
    } catch (...) {
        pagefile::LogError("[%s--%d]Catch unknow error, GLE = %d", "IsJPGFile", __LINE__, errno);
    }
    return false;
}

// Appends to paths without clearing it; the result tells whether this call added something. With
// nameFilter, names that have no running number are left out, and "image0.jpg" too, since its
// number is 0.
bool FindMyDataFromDirectory(const std::string& folder, std::vector<std::string>& paths, bool nameFilter) {
    bool found = false;
    forEachFile(folder, [&](const fs::path& p) {
        if (isConfirmedJpeg(p, "FindMyDataFromDirectory") &&
            (!nameFilter || GetDefaultNameNumber(p.string()) != 0)) {
            paths.push_back(p.string());
            found = true;
        }
        return true;
    });
    return found;
}

bool IsHaveJPGFileDir(const std::string& folder) {
    bool found = false;
    forEachFile(folder, [&](const fs::path& p) {
        found = isConfirmedJpeg(p, "IsHaveJPGFileDir");
        // Stops at the first confirmed JPEG, so the files after it are not read.
        return !found;
    });
    return found;
}

// Goes by the name alone and opens no file, so unlike FindMyDataFromDirectory it also lists files
// whose content is not a JPEG.
bool FindJpgFilesInFolder(const std::string& folder, std::vector<std::string>& paths) {
    bool found = false;
    forEachFile(folder, [&](const fs::path& p) {
        if (hasJpegExtensionFirstDot(p.filename().string())) {
            paths.push_back(p.string());
            found = true;
        }
        return true;
    });
    return found;
}

bool FolderHasJpgFiles(const std::string& folder) {
    bool found = false;
    forEachFile(folder, [&](const fs::path& p) {
        found = hasJpegExtensionFirstDot(p.filename().string());
        return !found;
    });
    return found;
}

// Yields the digits at the end of a name that begins with "image": "image0012.jpg" gives 12 and
// "image-2-15.jpg" gives 15. A result of 0 stands for no number as well as for the number 0.
long long GetDefaultNameNumber(const std::string& path) {
    std::string name = GetPathFileName(path);
    // The argument is a set of characters, not a suffix: trailing dots and letters j, p and g are
    // dropped until another character is met. In "image0012.jpg" that is the 2.
    size_t end = name.find_last_not_of(".jpg");
    name = end == std::string::npos ? std::string() : name.substr(0, end + 1);
    if (name.compare(0, 5, "image") != 0)
        return 0;
    size_t digits = name.size();
    // The bound of 5 keeps the scan from running back into the "image" prefix.
    while (digits > 5 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    long long n = 0;
    for (size_t i = digits; i < name.size(); ++i) {
        // A number too long for the counter is no running number.
        if (n > (9223372036854775807LL - 9) / 10)
            return 0;
        // The limit was checked before this step, so n * 10 + 9 still fits.
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

std::string GetPathFileName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder is cut off first, so a dot in its name does not count: "/a.b/page" gives "page". Only
// the last extension goes: "a.b.jpg" gives "a.b".
std::string GetFileTitleFromPath(const std::string& path) {
    std::string name = GetPathFileName(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Trailing slashes are ignored: "/a/b//" gives "/a". "/a" and "/" both give "/", and a name
// without a folder gives an empty string.
std::string GetFolderFromPath(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string MoveFileToFolder(const std::string& filePath, const std::string& folder) {
    if (filePath.empty())
        return {};
    std::error_code ec;
    // Makes one level only. Its error is not looked at, because the rename resets ec and fails by
    // itself if the folder is missing.
    fs::create_directory(folder, ec);
    std::string target = folder + "/" + GetPathFileName(filePath);
    // Replaces a file of the same name in the folder, as the copy below does with
    // overwrite_existing.
    fs::rename(filePath, target, ec);
    if (ec == std::errc::cross_device_link) {
        // Another file system: copy whole, then drop the original.
        std::error_code copyEc;
        if (fs::copy_file(filePath, target, fs::copy_options::overwrite_existing, copyEc) && !copyEc) {
            // If the original cannot be removed, the copy is deleted again, so that the page does
            // not end up in both places. The deletion reports into copyEc, which leaves the first
            // error in ec to make the move fail.
            fs::remove(filePath, ec);
            if (ec)
                fs::remove(target, copyEc);
        } else {
            // copy_file can return false; if it left no error code, one is supplied here so that
            // the failure is still reported.
            ec = copyEc ? copyEc : std::make_error_code(std::errc::io_error);
        }
    }
    if (ec) {
        pagefile::LogError("[%s--%d]Move %s to %s failed: %s", "MoveFileToFolder", __LINE__, filePath.c_str(),
                           target.c_str(), ec.message().c_str());
        return {};
    }
    return target;
}

bool OpenFolderInShell(const std::string& folder) {
    if (folder.empty())
        return false;
    return leafscan::ipc::openWithDesktop(folder);
}

// Returns a reference, so a caller installs a hook by assigning to the result. It is created on
// first use and stays empty until then.
std::function<bool(const std::string&)>& DesktopOpenHook() {
    static std::function<bool(const std::string&)> hook;
    return hook;
}

bool OpenWithDesktop(const std::string& path) {
    if (path.empty())
        return false;
    // An empty std::function tests false, so without a hook the path goes on to Qt.
    if (const auto& hook = DesktopOpenHook())
        return hook(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

bool DeleteFilesInFolder(const std::string& folder) {
    bool ok = true;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        // is_directory follows links, hence the second test: a link to a folder is removed itself
        // and its target stays, while real subfolders are kept.
        if (it->is_directory(typeEc) && !it->is_symlink(typeEc))
            continue;
        std::error_code removeEc;
        // A failed removal is remembered but does not stop the others.
        if (!fs::remove(it->path(), removeEc) || removeEc)
            ok = false;
    }
    return ok;
}

// Success means that nothing is left at the path, so a folder that was already gone counts as
// deleted. DeleteDirectoryTree answers false in that case.
bool DeleteFolderByCmd(const std::string& folder) {
    if (isRefusedForDeletion(folder)) {
        pagefile::LogError("[%s--%d]Refused to delete the folder \"%s\"", "DeleteFolderByCmd", __LINE__,
                           folder.c_str());
        return false;
    }
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // present and is removed.
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return true;
    fs::remove_all(folder, ec);
    if (ec) {
        pagefile::LogError("[%s--%d]Delete %s failed: %s", "DeleteFolderByCmd", __LINE__, folder.c_str(),
                           ec.message().c_str());
        return false;
    }
    return !fs::exists(fs::symlink_status(folder, ec));
}

bool DeleteDirectoryTree(const std::string& folder) {
    if (isRefusedForDeletion(folder)) {
        pagefile::LogError("[%s--%d]Refused to delete the folder \"%s\"", "DeleteDirectoryTree", __LINE__,
                           folder.c_str());
        return false;
    }
    std::error_code ec;
    // Looks at the path without following a link, so a link to a folder gives false and is left in
    // place.
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return false;
    // On an error remove_all returns the largest value of its type, which also passes the first
    // test; ec, filled by the call before it is read, tells the two apart.
    return fs::remove_all(folder, ec) > 0 && !ec;
}

bool __mkdir(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // EEXIST covers another process making the folder between the stat and this call. Only the
    // last level is created; a missing parent is a failure.
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)
        return true;
    pagefile::LogError("[%s--%d]_mkdir For %s Failed---GLE = %d", "__mkdir", __LINE__, folder.c_str(), errno);
    return false;
}

bool IsPathWritable(const std::string& testFilePath) {
    // Without a slash, rfind gives npos, and adding 1 wraps it to 0. The empty folder part makes
    // the probes land in the working directory.
    std::string folder = testFilePath.substr(0, testFilePath.rfind('/') + 1); // "" without a folder
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    std::string probeFolder = folder + std::to_string(static_cast<unsigned int>(ticks & 0x7FFFFFFF));
    // The folder must allow both a new subfolder and, further down, a new file.
    if (::mkdir(probeFolder.c_str(), 0700) != 0)
        return false;
    ::rmdir(probeFolder.c_str());
    // Create the test file only when nothing is there; a file of that name is the user's and stays.
    std::string probeFile = testFilePath;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_EXCL makes checking and creating one step: an existing file is neither opened nor
        // truncated, and what is unlinked below was made here.
        int fd = ::open(probeFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probeFile.c_str());
            return true;
        }
        if (errno != EEXIST)
            return false;
        struct stat st {};
        // Something that is not a file (a folder, say) can never be written as the test file.
        if (::lstat(probeFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        // Shared by all calls, and joined with the process id so that parallel probes choose
        // different names. The leading dot makes forEachFile skip such a file if a listing runs
        // meanwhile. The first attempt uses the name asked for, the other seven these.
        static std::atomic<unsigned> counter{0};
        probeFile =
            folder + ".leafscan-write-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    }
    return false;
}

bool CopyFileContents(int in, int out) {
    // In the kernel where it can; a plain copy where the file systems do not allow it.
    for (;;) {
        // Null offsets make the call use and advance the descriptors' own positions, so the plain
        // loop below continues where this one stopped. At most 1 GiB is asked for at a time, and a
        // return of 0 marks the end of the input.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
                break;
            return false;
        }
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take only part of the data: if 40000 of 65536 bytes go out, the next call
        // starts at 40000 with the remaining 25536.
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer + written, static_cast<size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += w;
        }
    }
}
