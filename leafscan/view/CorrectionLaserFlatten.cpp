// The laser-line flatten of the laser-line view: preview and save along the corrected seam and lines.
#include "core/DailyLog.h"
#include "core/PictureOps.h"
#include "core/PublicData.h"
#include "core/ScanInfoExif.h"
#include "core/SharedValues.h"
#include "core/WorkFolders.h"
#include "mainwindow/ImageItemInfo.h"
#include "scan/PageOperations.h"
#include "view/CorrectionControls.h"

#include <common/LaserLineInfo.h>
#include <pagecraft/KpRecords.h>
#include <pagecraft/Pagecraft.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kFn = "ImageControlEx3::SaveLaserLineImage";

std::string UniqueFile(const std::string& folder, const std::string& title, const std::string& ext) {
    std::string pattern = folder + "/" + title + "_XXXXXX" + ext;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), static_cast<int>(ext.size()));
    if (fd < 0)
        return {};
    ::close(fd);
    return std::string(buffer.data());
}

std::string LaserWorkFile(const std::string& source) {
    std::error_code ec;
    const std::string folder =
        g_WorkFolders.manual.empty() ? fs::temp_directory_path(ec).string() : g_WorkFolders.manual;
    if (!fs::is_directory(folder, ec))
        fs::create_directories(folder, ec);
    // Lossless, so that the page files are the only JPEG encode of the flattened spread (as on the
    // automatic road); a second encode would add its loss to every corrected page.
    const fs::path name(source);
    return UniqueFile(folder, name.stem().string(), ".bmp");
}

struct LaserJob {
    std::string source, lines, base, target;
    int outputWidth = 0;
    std::uint32_t pairIndex = 0;
    int right = 0, order = 0, oneSide = 0;
    KpProcessOptions options{};
    LaserLineInfo info{};
};

// The flattened spread read back and scaled to the page's output width; the ratio used.
struct Flattened {
    cv::Mat picture;
    double ratio = 1.0;
    int splitX = 0;
};

// One page file to replace: its picture and scan block.
struct PageWrite {
    std::string path;
    cv::Mat picture;
    QuomScanExifInfo exif;
};

int RunFlatten(LaserJob& job, const std::string& work) {
    if (ImageControlEx3::DewarpByLaserHook())
        return ImageControlEx3::DewarpByLaserHook()(job.source, job.lines, work, job.info, job.options);
    return mocv_dewarp_by_laser_info(job.source.c_str(), job.lines.c_str(), work.c_str(), &job.info,
                                     &job.options);
}

// Flatten, read back, scale and place the split. False when the flatten or the read-back failed.
bool Flatten(LaserJob& job, Flattened& out, const char* fn) {
    const std::string work = LaserWorkFile(job.source);
    if (work.empty())
        return false;
    const int code = RunFlatten(job, work);
    std::error_code ec;
    if (code == 0)
        out.picture = cv::imread(work, cv::IMREAD_COLOR);
    fs::remove(work, ec);
    if (code != 0 || out.picture.empty()) {
        g_Log.WriteError("[%s--%d]KP_UnfoldByManual%s---SrcFileName:%s---LineFileName:%s", fn, __LINE__,
                         code != 0 ? " Failed" : "", job.source.c_str(), job.lines.c_str());
        return false;
    }
    const CImgSize capture = CPublicData::GetModelCaptureSize(g_nSeries, g_nCurrentModel, 1);
    if (job.outputWidth > 0 && capture.width > 0 && job.outputWidth != capture.width) {
        out.ratio = static_cast<double>(job.outputWidth) / static_cast<double>(capture.width);
        const cv::Size size(static_cast<int>(out.picture.cols * out.ratio),
                            static_cast<int>(out.picture.rows * out.ratio));
        if (size.width <= 0 || size.height <= 0)
            return false;
        cv::Mat scaled;
        cv::resize(out.picture, scaled, size, 0, 0, cv::INTER_LINEAR);
        out.picture = scaled;
    }
    // Without a seam from the library the spread is split at the middle of the picture as it now is.
    out.splitX =
        job.info.SplitColumn != 0 ? static_cast<int>(job.info.SplitColumn * out.ratio) : out.picture.cols / 2;
    return true;
}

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

// Splits into copies of the two halves, each turned and straightened; false when a half is empty.
bool SplitPages(const Flattened& flat, const KpProcessOptions& options, cv::Mat& left, cv::Mat& right,
                const char* fn) {
    if (flat.splitX <= 0 || flat.splitX >= flat.picture.cols)
        return false;
    cv::Mat l, r;
    SplitCvImg2Two(flat.picture, l, r, flat.splitX);
    if (l.rows <= 0 || r.rows <= 0 || l.cols <= 0 || r.cols <= 0)
        return false;
    left = l.clone();
    right = r.clone();
    TreatPage(left, options, "Page1", fn);
    TreatPage(right, options, "Page2", fn);
    return true;
}

// Writes every file whole into a temporary beside it, then renames them one after another.
bool WriteAll(const std::vector<PageWrite>& writes, int quality) {
    const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, quality};
    std::vector<std::string> temporaries;
    std::error_code ec;
    bool complete = true;
    for (const PageWrite& w : writes) {
        const fs::path path(w.path);
        std::string t = w.path.empty() || w.picture.empty()
                            ? std::string()
                            : UniqueFile(path.parent_path().string(), "." + path.stem().string(),
                                         path.extension().string());
        complete = !t.empty();
        if (complete) {
            temporaries.push_back(t);
            try {
                complete = cv::imwrite(t, w.picture, params);
            } catch (const cv::Exception&) {
                complete = false;
            }
        }
        if (complete && !WriteQuomScanExifInfo(t, w.exif))
            g_Log.WriteError("[%s--%d]WriteQuomScanExifInfo Failed", kFn, __LINE__);
        if (!complete)
            break;
    }
    if (!complete) {
        for (const std::string& t : temporaries)
            fs::remove(t, ec);
        g_Log.WriteError("[%s--%d]page files not written", kFn, __LINE__);
        return false;
    }
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (std::rename(temporaries[i].c_str(), writes[i].path.c_str()) != 0) {
            g_Log.WriteError("[%s--%d]rename failed---File:%s", kFn, __LINE__, writes[i].path.c_str());
            for (std::size_t j = i; j < writes.size(); ++j)
                fs::remove(temporaries[j], ec);
            return false;
        }
    }
    return true;
}

void Recolour(int mode, const std::string& page) {
    if (mode == 0)
        return;
    ColorModeRequest request;
    request.mode = mode;
    request.source = page;
    request.target = page;
    request.pipe = 1;
    if (ColorConvertByMode(request) != 0)
        g_Log.WriteError("[%s--%d]ColorConvertByMode failed---FileDst:%s", kFn, __LINE__, page.c_str());
}

} // namespace

ImageControlEx3::DewarpByLaserFn& ImageControlEx3::DewarpByLaserHook() {
    static DewarpByLaserFn hook;
    return hook;
}

const char* ImageControlEx3::LaserFailedText() {
    return "处理出错，请调整中缝线、激光线再重试！";
}

namespace {

// The job of the control's page with the corrected lines in capture pixels; false without a page.
bool MakeLaserJob(int index, cv::Point2f ratio, cv::Point2f top, cv::Point2f bottom,
                  const std::vector<cv::Point2f> (&lines)[6], LaserJob& job) {
    std::lock_guard lock(g_ImagesLock);
    if (index < 0 || index >= static_cast<int>(g_vstuImages.size()))
        return false;
    const ImageItemInfo& page = g_vstuImages[index];
    job.source = page.csSrc;
    job.lines = page.csLines;
    job.base = page.csBaseImport.empty() ? page.csBase : page.csBaseImport;
    job.target = page.csDst;
    job.outputWidth = page.nResolutionWidth;
    job.pairIndex = page.nPagePairIndex;
    job.right = page.bRight;
    job.order = page.nPageOrder;
    job.oneSide = page.nOneSidePage;
    job.options = page.options;
    job.info.Seam[0] = top.x * ratio.x;
    job.info.Seam[1] = top.y * ratio.y;
    job.info.Seam[2] = bottom.x * ratio.x;
    job.info.Seam[3] = bottom.y * ratio.y;
    for (int i = 0; i < KP_LASER_LINES; ++i) {
        const int count = std::min<int>(static_cast<int>(lines[i].size()), KP_LASER_LINE_POINTS);
        job.info.Lines[i].Count = count;
        for (int j = 0; j < count; ++j) {
            job.info.Lines[i].Points[j][0] = lines[i][j].x * ratio.x;
            job.info.Lines[i].Points[j][1] = lines[i][j].y * ratio.y;
        }
    }
    return true;
}

} // namespace

int ImageControlEx3::PreViewLaserLine() {
    LaserJob job;
    if (!MakeLaserJob(m_nPageIndex, CaptureToLineRatio(), m_ptSeamTop, m_ptSeamBottom, m_vLaserLines, job))
        return 0;
    const char* fn = "ImageControlEx3::PreViewLaserLine";
    Flattened flat;
    if (!Flatten(job, flat, fn))
        return 0;
    if (job.pairIndex > 0 || job.oneSide > 0) {
        if (flat.splitX <= 0)
            return 1;
        cv::Mat left, right;
        if (!SplitPages(flat, job.options, left, right, fn))
            return 0;
        if (job.order == 1)
            m_previewMat = job.right ? right : left;
        else if (job.order == 2)
            m_previewMat = job.right ? left : right;
        return 1;
    }
    if (job.options.bRBO == 1)
        KP_RotatePageByTextOrientation(flat.picture);
    m_previewMat = flat.picture;
    return 1;
}

ManualCorrectionResult ImageControlEx3::SaveLaserLineImage() {
    const ManualCorrectionResult failed{0, LaserFailedText(), false};
    {
        std::lock_guard lock(g_ImagesLock);
        if (m_nPageIndex < 0 || m_nPageIndex >= static_cast<int>(g_vstuImages.size()))
            return {0, {}, false};
    }
    const int quality = ColorQualityOfLevel(g_nPicStorageQuality);
    LaserJob job;
    if (!MakeLaserJob(m_nPageIndex, CaptureToLineRatio(), m_ptSeamTop, m_ptSeamBottom, m_vLaserLines, job))
        return {0, {}, false};
    if (job.target.empty())
        job.target = m_strTargetFile;
    Flattened flat;
    if (!Flatten(job, flat, kFn))
        return failed;

    QuomScanExifInfo exif{};
    if (!ReadQuomScanExifInfo(job.target, exif))
        g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed", kFn, __LINE__);

    std::vector<PageWrite> writes;
    int partner = -1;
    cv::Size currentSize, partnerSize;
    bool single = false;
    if (job.pairIndex > 0 || job.oneSide > 0) {
        cv::Mat left, right;
        if (!SplitPages(flat, job.options, left, right, kFn)) {
            // The spread cannot be split along these lines: the correction ends, and says so.
            g_Log.WriteError("[%s--%d]SplitCvImg2Two Failed---SrcFileName:%s---LineFileName:%s", kFn,
                             __LINE__, job.source.c_str(), job.lines.c_str());
            return {0, LaserFailedText(), true};
        }
        flat.picture.release();
        if (job.oneSide == 1 || job.oneSide == 2) {
            const cv::Mat& kept = job.oneSide == 1 ? left : right;
            writes.push_back({job.base, kept, exif});
            writes.push_back({job.target, kept, exif});
            currentSize = kept.size();
        } else {
            if (job.order != 1 && job.order != 2) {
                g_Log.WriteError("[%s--%d]unknown page order %d", kFn, __LINE__, job.order);
                return failed;
            }
            const bool currentLeft = (job.order == 1) != (job.right != 0);
            const cv::Mat& mine = currentLeft ? left : right;
            const cv::Mat& other = currentLeft ? right : left;
            QuomScanExifInfo mineExif = exif, otherExif = exif;
            mineExif.PageFlag_LR = job.right ? "R" : "L";
            otherExif.PageFlag_LR = job.right ? "L" : "R";
            writes.push_back({job.base, mine, mineExif});
            writes.push_back({job.target, mine, mineExif});
            currentSize = mine.size();
            const int candidate = job.right ? m_nPageIndex - 1 : m_nPageIndex + 1;
            std::string otherBase, otherTarget;
            {
                std::lock_guard lock(g_ImagesLock);
                if (candidate >= 0 && candidate < static_cast<int>(g_vstuImages.size()) &&
                    g_vstuImages[candidate].nPagePairIndex == job.pairIndex) {
                    const ImageItemInfo& p = g_vstuImages[candidate];
                    otherBase = p.csBaseImport.empty() ? p.csBase : p.csBaseImport;
                    otherTarget = p.csDst;
                }
            }
            if (!otherBase.empty() && !otherTarget.empty()) {
                partner = candidate;
                writes.push_back({otherBase, other, otherExif});
                writes.push_back({otherTarget, other, otherExif});
                partnerSize = other.size();
            } else {
                g_Log.WriteError(
                    "[%s--%d]Skip neighbor image postprocess, current index = %d, page pair index "
                    "= %lu",
                    kFn, __LINE__, m_nPageIndex, static_cast<unsigned long>(job.pairIndex));
            }
        }
    } else {
        single = true;
        if (job.options.bRBO == 1)
            KP_RotatePageByTextOrientation(flat.picture);
        writes.push_back({job.base, flat.picture, exif});
        writes.push_back({job.target, flat.picture, exif});
        currentSize = flat.picture.size();
    }
    if (!WriteAll(writes, quality))
        return failed;

    Recolour(exif.ColorMode, job.target);
    if (partner >= 0)
        Recolour(exif.ColorMode, writes[3].path);
    {
        std::lock_guard lock(g_ImagesLock);
        if (m_nPageIndex < static_cast<int>(g_vstuImages.size())) {
            ImageItemInfo& page = g_vstuImages[m_nPageIndex];
            page.nWidth = currentSize.width;
            page.nHeight = currentSize.height;
            if (single)
                page.nSeamPos = flat.splitX;
        }
        if (partner >= 0 && partner < static_cast<int>(g_vstuImages.size())) {
            g_vstuImages[partner].nWidth = partnerSize.width;
            g_vstuImages[partner].nHeight = partnerSize.height;
        }
        StoreLaserLines();
    }
    return {1, {}, true};
}
