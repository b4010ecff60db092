// SaveImg and the host's save-as dialog it asks through. The picture goes to a temporary file beside the
// target and replaces the target only when it is whole.
#include "tonekit/Tonekit.h"

#include "Boundary.h"
#include "platform/sys/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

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

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The extension as OpenCV picks the encoder by it: from the file name's last dot, also for ".png".
std::string encoderExtension(const fs::path& target) {
    const std::string name = target.filename().string();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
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
    std::vector<uchar> encoded;
    if (!cv::imencode(encoderExtension(target), pixels, encoded)) {
        tonekit::logFailure("SaveImg", ("the encoder could not write " + target.string()).c_str());
        return TONEKIT_SAVE_FAILED;
    }
    // Written whole beside the target and renamed over it; a replaced file keeps its permissions.
    if (!leafscan::sys::WriteFileAtomically(target, encoded.data(), encoded.size()))
        throw std::runtime_error(errnoText(("cannot replace " + target.string()).c_str()));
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
