// SaveImg and the host's save-as dialog it asks through. The picture goes to a temporary file beside the
// target and replaces the target only when it is whole.
#include "tonekit/Tonekit.h"

#include "Boundary.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;

namespace {

// The save-as choices, in QFileDialog's form. GIF stays a choice of the list although no installed
// encoder writes it: such a save reports failure.
constexpr const char* kSaveFilter = "BMP(*.bmp);;JPEG(*.jpg);;PNG(*.png);;GIF(*.gif);;(*.tif);;(*.*)";
constexpr std::size_t kDialogPathCapacity = 65535;

struct SaveDialogHook {
    TonekitSaveDialog dialog = nullptr;
    void* context = nullptr;
};

std::mutex g_hookMutex;
SaveDialogHook g_hook;

SaveDialogHook currentHook() {
    std::lock_guard lock(g_hookMutex);
    return g_hook;
}

// The target from the host's dialog; empty when it was cancelled or none is installed.
std::string askForTarget() {
    const SaveDialogHook hook = currentHook();
    if (hook.dialog == nullptr)
        return {};
    std::vector<char> path(kDialogPathCapacity, '\0');
    if (hook.dialog(hook.context, kSaveFilter, path.data(), path.size()) == 0)
        return {};
    if (std::memchr(path.data(), '\0', path.size()) == nullptr)
        throw std::length_error("the dialog's path does not fit its buffer");
    return path.data();
}

// Removes the temporary file on every path that does not rename it into place.
class TempFile {
public:
    explicit TempFile(fs::path path) : m_path(std::move(path)) {}
    TempFile(TempFile&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }
    void release() { m_path.clear(); }

private:
    fs::path m_path;
};

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The extension as OpenCV picks the encoder by it: from the file name's last dot, also for ".png".
std::string encoderExtension(const fs::path& target) {
    const std::string name = target.filename().string();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// A new empty file in the target's folder whose name ends in the target's extension, since the encoder is
// chosen by it. It gets the umask's permissions, as any new file would.
TempFile createTempBeside(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string name = ".tonekit-";
        for (int i = 0; i < 8; ++i)
            name += kLetters[pick(random)];
        name += encoderExtension(target);
        fs::path candidate = folder / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return TempFile(std::move(candidate));
        }
        if (errno != EEXIST)
            throw std::runtime_error(errnoText("cannot create a temporary file beside the target"));
    }
    throw std::runtime_error("no free temporary file name beside the target");
}

// Gives the written file the replaced file's permissions (only now: they may forbid writing) and puts
// its contents on disk before it is renamed over the target.
void finishFile(const fs::path& path, const struct stat* replaced) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(errnoText("cannot reopen the written file"));
    std::string failure;
    if (replaced != nullptr && ::fchmod(fd, replaced->st_mode & 07777) != 0)
        failure = errnoText("cannot set the permissions of the written file");
    else if (::fsync(fd) != 0)
        failure = errnoText("cannot flush the written file");
    ::close(fd);
    if (!failure.empty())
        throw std::runtime_error(failure);
}

long writeImage(const IplImage& image, const fs::path& target) {
    if (!cv::haveImageWriter(target.string())) {
        tonekit::logFailure("SaveImg", ("no encoder writes " + target.string()).c_str());
        return TONEKIT_SAVE_FAILED;
    }
    cv::Mat pixels = cv::cvarrToMat(&image);
    // As the plain-structure save did, a picture stored bottom row first is written the right way up.
    if (image.origin == IPL_ORIGIN_BL) {
        cv::Mat upright;
        cv::flip(pixels, upright, 0);
        pixels = upright;
    }
    // Writing in place would have failed on a write-protected file; replacing it must fail as well.
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (replacing && ::access(target.c_str(), W_OK) != 0) {
        tonekit::logFailure("SaveImg", errnoText(("cannot write " + target.string()).c_str()).c_str());
        return TONEKIT_SAVE_FAILED;
    }
    TempFile temp = createTempBeside(target);
    if (!cv::imwrite(temp.path().string(), pixels)) {
        tonekit::logFailure("SaveImg", ("the encoder could not write " + target.string()).c_str());
        return TONEKIT_SAVE_FAILED;
    }
    finishFile(temp.path(), replacing ? &existing : nullptr);
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        throw std::runtime_error(errnoText(("cannot replace " + target.string()).c_str()));
    temp.release();
    return TONEKIT_SAVE_OK;
}

} // namespace

void SetSaveDialogHook(TonekitSaveDialog dialog, void* context) {
    std::lock_guard lock(g_hookMutex);
    g_hook = SaveDialogHook{dialog, context};
}

long SaveImg(IplImage* image, int showDialog, char* path) {
    return tonekit::guarded<long>("SaveImg", TONEKIT_SAVE_FAILED, [&]() -> long {
        if (image == nullptr || image->imageData == nullptr)
            return TONEKIT_SAVE_NO_PICTURE;
        const std::string target =
            showDialog != 0 ? askForTarget() : std::string(path != nullptr ? path : "");
        if (target.empty())
            return TONEKIT_SAVE_CANCELLED;
        return writeImage(*image, fs::path(target));
    });
}
