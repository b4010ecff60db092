// Work files and the atomic page-file replacement of the manual correction saves.
#include "view/ManualSaveFiles.h"

#include "core/DailyLog.h"
#include "core/PictureOps.h"
#include "core/PublicData.h"
#include "core/SharedValues.h"
#include "core/WorkFolders.h"
#include "mainwindow/ImageItemInfo.h"
#include "scan/PageOperations.h"

#include <pagecraft/Pagecraft.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

std::string MakeUniqueManualFile(const std::string& folder, const std::string& title,
                                 const std::string& ext) {
    std::string pattern = folder + "/" + title + "_XXXXXX" + ext;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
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
    if (!fs::is_directory(folder, ec))
        fs::create_directories(folder, ec);
    return MakeUniqueManualFile(folder, title, ext);
}

std::string MakeManualWorkFileFor(const std::string& source) {
    const fs::path name(source);
    const std::string ext = name.extension().empty() ? std::string(".jpg") : name.extension().string();
    return MakeManualWorkFile(name.stem().string(), ext);
}

bool FitManualFlattenToOutput(ManualFlattened& flat, int outputWidth, int librarySplit) {
    const CImgSize capture = CPublicData::GetModelCaptureSize(g_nSeries, g_nCurrentModel, 1);
    if (outputWidth > 0 && capture.width > 0 && outputWidth != capture.width) {
        flat.ratio = static_cast<double>(outputWidth) / static_cast<double>(capture.width);
        const cv::Size size(static_cast<int>(flat.picture.cols * flat.ratio),
                            static_cast<int>(flat.picture.rows * flat.ratio));
        if (size.width <= 0 || size.height <= 0)
            return false;
        cv::Mat scaled;
        cv::resize(flat.picture, scaled, size, 0, 0, cv::INTER_LINEAR);
        flat.picture = scaled;
    }
    flat.splitX = librarySplit != 0 ? static_cast<int>(librarySplit * flat.ratio) : flat.picture.cols / 2;
    return true;
}

namespace {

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

bool PlanManualSpreadWrites(const ManualSpreadRecord& record, const cv::Mat& left, const cv::Mat& right,
                            const QuomScanExifInfo& exif, ManualSpreadPlan& plan, const char* fn) {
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
    QuomScanExifInfo mineExif = exif, otherExif = exif;
    mineExif.PageFlag_LR = record.right ? "R" : "L";
    otherExif.PageFlag_LR = record.right ? "L" : "R";
    plan.writes.push_back({record.base, mine, mineExif});
    plan.writes.push_back({record.target, mine, mineExif});
    plan.currentSize = mine.size();
    const int candidate = record.right ? record.index - 1 : record.index + 1;
    std::string otherBase, otherTarget;
    {
        std::lock_guard lock(g_ImagesLock);
        if (candidate >= 0 && candidate < static_cast<int>(g_vstuImages.size()) &&
            g_vstuImages[candidate].nPagePairIndex == record.pairIndex) {
            const ImageItemInfo& p = g_vstuImages[candidate];
            otherBase = p.csBaseImport.empty() ? p.csBase : p.csBaseImport;
            otherTarget = p.csDst;
        }
    }
    if (!otherBase.empty() && !otherTarget.empty()) {
        plan.partner = candidate;
        plan.writes.push_back({otherBase, other, otherExif});
        plan.writes.push_back({otherTarget, other, otherExif});
        plan.partnerSize = other.size();
    } else {
        g_Log.WriteError("[%s--%d]Skip neighbor image postprocess, current index = %d, page pair index = %lu",
                         fn, __LINE__, record.index, static_cast<unsigned long>(record.pairIndex));
    }
    return true;
}

bool WriteManualPageFiles(const std::vector<ManualPageWrite>& writes, int quality, const char* fn) {
    const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, quality};
    std::vector<std::string> temporaries;
    std::error_code ec;
    bool complete = true;
    for (const ManualPageWrite& w : writes) {
        const fs::path path(w.path);
        const std::string t =
            w.path.empty() || w.picture.empty()
                ? std::string()
                : MakeUniqueManualFile(path.parent_path().string(), "." + path.stem().string(),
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
            g_Log.WriteError("[%s--%d]WriteQuomScanExifInfo Failed", fn, __LINE__);
        if (!complete)
            break;
    }
    if (!complete) {
        for (const std::string& t : temporaries)
            fs::remove(t, ec);
        g_Log.WriteError("[%s--%d]page files not written", fn, __LINE__);
        return false;
    }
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

void RecolourManualPage(int mode, const std::string& page, const char* fn) {
    if (mode == 0)
        return;
    ColorModeRequest request;
    request.mode = mode;
    request.source = page;
    request.target = page;
    request.pipe = 1;
    if (ColorConvertByMode(request) != 0)
        g_Log.WriteError("[%s--%d]ColorConvertByMode failed---FileDst:%s", fn, __LINE__, page.c_str());
}
