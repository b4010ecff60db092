// The page view's edits: adjustment and free rotation as a pending edit previewed on a display level,
// quarter turns and flips, the save in place that keeps the page's scan information, save-as, the
// snapshot and the clipboard copy.
#include "core/DailyLog.h"
#include "core/PictureOps.h"
#include "lists/WaitWindows.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/AtomicFile.h"
#include "tonekit/Tonekit.h"
#include "ui/PaintManager.h"
#include "ui/TrayIcon.h"
#include "view/ImageControlEx.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <functional>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void LogOpenCv(const char* where, int line, const cv::Exception& e) {
    g_Log.WriteError("[%s--%d]OpenCV Exception, errMsg = %s, errCode = %d", where, line, e.what(), e.code);
}

// The free rotation: the picture turned by the angle about its centre into the size that holds it,
// white around, bilinear.
cv::Mat RotateFree(const cv::Mat& s, int angle) {
    const int w = s.cols, h = s.rows;
    const double c = std::fmod(std::abs(angle), 180.0) * CV_PI / 180.0;
    const int outW = static_cast<int>(h * std::abs(std::sin(c)) + w * std::abs(std::cos(c)) + 1);
    const int outH = static_cast<int>(h * std::abs(std::cos(c)) + w * std::abs(std::sin(c)) + 1);
    // The picture sits centred in a white square of its diagonal plus 10; each output pixel at (dx, dy)
    // from the output's centre samples that square at (d/2 + cos·dx + sin·dy, d/2 - sin·dx + cos·dy).
    const int d = static_cast<int>(std::sqrt(1.0 * w * w + 1.0 * h * h)) + 10;
    const double ox = (d + 1) / 2 - w / 2, oy = (d + 1) / 2 - h / 2;
    const double theta = (angle >= 1 ? 1.0 : -1.0) * std::abs(angle) * CV_PI / 180.0;
    const double cs = std::cos(theta), sn = std::sin(theta);
    const double cx = (outW - 1) * 0.5, cy = (outH - 1) * 0.5;
    cv::Mat m = (cv::Mat_<double>(2, 3) << cs, sn, d * 0.5 - ox - cs * cx - sn * cy, -sn, cs,
                 d * 0.5 - oy + sn * cx - cs * cy);
    cv::Mat out;
    cv::warpAffine(s, out, m, cv::Size(outW, outH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(255));
    return out;
}

// Writes all bytes to fd; false with errno on a short write.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SyncPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// ---- the pending edit ----

cv::Mat ImageControlEx::ComputeEditOf(const PendingEdit& edit, const cv::Mat& source, double r) {
    if (edit.kind == EditKind::Rotate)
        return RotateFree(source, edit.angle);
    if (edit.kind != EditKind::Adjust)
        return source;
    // A reduced level is r times smaller than the page: the blur and the stroke kernel shrink with it.
    cv::Mat result;
    const PictureAdjustment a{edit.stroke, edit.contrast, edit.sharpen, edit.type};
    return AdjustPicture(source, result, a, r > 1.0 ? 1.0 / r : 1.0) ? result : source;
}

void ImageControlEx::RebuildPreview() {
    m_preview.release();
    if (m_edit.kind == EditKind::None || m_srcLevels.IsEmpty())
        return;
    // The level nearest the drawn size (by ratio, either side): the result's drawn rectangle, fitted or
    // zoomed. A preview step computes the whole edit on it, so a level half again as large as needed
    // would cost up to four times as much for no visible gain.
    const ui::Rect r = CurrentImageRect();
    const cv::Size full = ShownSize();
    int level = 0;
    if (!r.IsEmpty() && full.width > 0) {
        const double wanted = 1.0 * m_source.cols * r.GetWidth() / full.width;
        double best = 0;
        for (int i = 0; i < m_srcLevels.Count(); ++i) {
            const double off = std::abs(std::log(m_srcLevels.Level(i).cols / wanted));
            if (i == 0 || off < best) {
                best = off;
                level = i;
            }
        }
    }
    const cv::Mat& base = m_srcLevels.Level(level);
    m_preview = ComputeEdit(base, 1.0 * m_source.cols / base.cols);
}

void ImageControlEx::RotateAnyAngle(int angle) {
    // While the page is still being decoded the edit waits for it; its preview comes with the picture.
    if (m_source.empty() && !IsDecodePending())
        return;
    try {
        m_edit = {};
        m_edit.kind = EditKind::Rotate;
        m_edit.angle = angle;
        m_shown = m_source;
        m_levels = m_srcLevels;
        RebuildPreview();
    } catch (const cv::Exception& e) {
        LogOpenCv("ImageControlEx::RotateAnyAngle", __LINE__, e);
    }
    m_bModified = true;
    Invalidate();
}

void ImageControlEx::ImgPropertyAdjust(int strokeSteps, int contrastPercent, int sharpenAmount, int type) {
    if (type < 1 || type > 3 || (m_source.empty() && !IsDecodePending()))
        return;
    try {
        m_edit = {};
        m_edit.kind = EditKind::Adjust;
        m_edit.stroke = strokeSteps;
        m_edit.contrast = contrastPercent;
        m_edit.sharpen = sharpenAmount;
        m_edit.type = type;
        m_shown = m_source;
        m_levels = m_srcLevels;
        RebuildPreview();
    } catch (const cv::Exception& e) {
        LogOpenCv("ImageControlEx::ImgPropertyAdjust", __LINE__, e);
    }
    m_bModified = true;
    Invalidate();
}

void ImageControlEx::ApplyPendingEdit() {
    if (m_edit.kind == EditKind::None || m_source.empty())
        return;
    try {
        cv::Mat result = ComputeEdit(m_source, 1.0);
        m_edit = {};
        m_preview.release();
        InstallPictures(std::move(result), m_source);
    } catch (const cv::Exception& e) {
        LogOpenCv("ImageControlEx::ApplyPendingEdit", __LINE__, e);
        m_edit = {};
        m_preview.release();
    }
}

const cv::Mat& ImageControlEx::ShownPicture() {
    ApplyPendingEdit();
    return m_shown;
}

void ImageControlEx::InstallPictures(cv::Mat shown, cv::Mat source) {
    m_scaled = {};
    const bool one = shown.data == source.data;
    m_shown = std::move(shown);
    m_source = std::move(source);
    m_levels.Build(m_shown, LevelMinSide());
    if (one)
        m_srcLevels = m_levels;
    else
        m_srcLevels.Build(m_source, LevelMinSide());
    Invalidate();
}

// ---- quarter turns and flips ----

void ImageControlEx::RotationImage(int turn, const std::string& direction) {
    if (m_shown.empty())
        return;
    try {
        ApplyPendingEdit();
        cv::Mat result;
        if (direction == "L" || direction == "R") {
            IplImage header = cvIplImage(m_shown);
            if (IplImage* turned = RotateBasic(&header, turn)) {
                result = cv::cvarrToMat(turned).clone();
                cvReleaseImage(&turned);
            }
        } else if (direction == "LR" || direction == "TB") {
            // A new matrix: the picture's buffer may be shared with the source or a snapshot.
            cv::flip(m_shown, result, direction == "LR" ? 1 : 0);
        }
        if (!result.empty()) {
            // Both pictures take the turned content; a turn drops the zoom.
            m_bZoomed = false;
            cv::Mat both = result;
            InstallPictures(both, result);
        }
    } catch (const cv::Exception& e) {
        LogOpenCv("ImageControlEx::RotationImage", __LINE__, e);
    }
    m_bModified = true;
    Invalidate();
}

// ---- saving ----

namespace {

struct SaveOutcome {
    bool ok = false;
    cv::Mat result;       // the full-resolution picture of a pending edit, empty without one
    PictureLevels levels; // of the result, built on the worker too
};

// The file work of a save, off the user-interface thread: it reads the matrices it was given (shared,
// never written) and touches only files.
SaveOutcome WritePage(const std::string& path, const cv::Mat& shown, const std::function<cv::Mat()>& apply,
                      int fileChannels, const std::vector<int>& params) {
    constexpr const char* kWhere = "ImageControlEx::SaveEx";
    SaveOutcome out;
    QuomScanExifInfo info{};
    const bool hasInfo = ReadQuomScanExifInfo(path, info);
    if (!hasInfo)
        g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed", kWhere, __LINE__);
    std::vector<unsigned char> bytes;
    try {
        if (apply)
            out.result = apply();
        cv::Mat picture = apply ? out.result : shown;
        if (fileChannels == 1 && picture.channels() == 3)
            cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
        std::string ext = std::filesystem::path(path).extension().string();
        if (ext.empty())
            ext = ".jpg";
        if (!cv::imencode(ext, picture, bytes, params) || bytes.empty()) {
            g_Log.WriteError("[%s--%d]Encoding Failed, %s", kWhere, __LINE__, path.c_str());
            return out;
        }
    } catch (const cv::Exception& e) {
        LogOpenCv(kWhere, __LINE__, e);
        return out;
    }
    // A unique temporary file in the page's folder, renamed over the page only when whole.
    std::filesystem::path made;
    const int fd = leafscan::sys::MakeTemporaryBeside(path, false, made);
    const std::string temp = made.string();
    if (fd < 0) {
        g_Log.WriteError("[%s--%d]Save Failed (temporary file, errno %d), %s", kWhere, __LINE__, errno,
                         path.c_str());
        return out;
    }
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    const int writeErrno = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && hasInfo && !WriteQuomScanExifInfo(temp, info)) {
        g_Log.WriteError("[%s--%d]WriteQuomScanExifInfo Failed", kWhere, __LINE__);
        ok = false;
    }
    ok = ok && SyncPath(temp) && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int e = errno != 0 ? errno : writeErrno;
        ::unlink(temp.c_str());
        g_Log.WriteError("[%s--%d]Save Failed (errno %d), the page is unchanged: %s", kWhere, __LINE__, e,
                         path.c_str());
        return out;
    }
    SyncPath(made.parent_path().string());
    out.ok = true;
    return out;
}

} // namespace

bool ImageControlEx::SaveEx(const std::string& path, const std::vector<int>& params) {
    if (path.empty() || m_source.empty()) {
        g_Log.WriteError("[%s--%d]No picture to save to %s", "ImageControlEx::SaveEx", __LINE__,
                         path.c_str());
        return false;
    }
    // The full-resolution edit, the encoding and the file work run on a worker behind the wait window
    // over the view, then this thread installs the result.
    std::function<cv::Mat()> apply;
    if (m_edit.kind != EditKind::None)
        apply = [edit = m_edit, source = m_source] { return ComputeEditOf(edit, source, 1.0); };
    // The result's display levels are built there as well: the source and its levels stay as they are.
    SaveOutcome outcome;
    const ui::HWND owner = m_pManager != nullptr ? m_pManager->GetPaintWindow() : nullptr;
    RunBehindPlainWaitWindow(owner, GetPos(),
                             [&outcome, &path, &params, shown = m_shown, apply, channels = m_nFileChannels,
                              minSide = LevelMinSide()] {
                                 outcome = WritePage(path, shown, apply, channels, params);
                                 if (!outcome.result.empty())
                                     outcome.levels.Build(outcome.result, minSide);
                             });
    if (!outcome.result.empty()) {
        m_edit = {};
        m_preview.release();
        m_scaled = {};
        m_shown = std::move(outcome.result);
        m_levels = std::move(outcome.levels);
        Invalidate();
    }
    if (!outcome.ok)
        return false;
    m_bModified = false;
    return true;
}

bool ImageControlEx::SaveImage() {
    if (m_shown.empty())
        return false;
    try {
        cv::Mat picture = ShownPicture();
        IplImage header = cvIplImage(picture);
        return SaveImg(&header, 1, nullptr) == TONEKIT_SAVE_OK;
    } catch (const cv::Exception& e) {
        LogOpenCv("ImageControlEx::SaveImage", __LINE__, e);
        return false;
    }
}

void ImageControlEx::SavePicSrcData(int tag) {
    m_nSavedTag = tag;
    m_bSnapshotPending = !HasImage() && !m_strFile.empty();
    if (m_bSnapshotPending) {
        m_saved.release();
        return;
    }
    try {
        // Shares the shown picture's buffer: edits make new matrices and never write into it.
        m_saved = ShownPicture();
        m_nSavedTag = tag;
    } catch (const cv::Exception& e) {
        LogOpenCv("ImageControlEx::SavePicSrcData", __LINE__, e);
    }
}

int ImageControlEx::CopyImageToClipboard() {
    if (m_shown.empty())
        return 0;
    const cv::Mat& picture = ShownPicture();
    return ui::CopyImageToClipboard(PictureLevels::Wrap(picture).copy()) ? 1 : 0;
}
