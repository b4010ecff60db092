// The edge flatten of the edge-curve view: preview and save along the corrected lines and edges.
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/PictureFile.h"
#include "core/PictureOps.h"
#include "core/PointFunctions.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "pagefile/ScanInfoExif.h"
#include "scan/PageOperations.h"
#include "ui/WindowWnd.h"
#include "view/CorrectionControls.h"
#include "view/ManualSaveFiles.h"

#include <common/EdgeCurveInfo.h>
#include <pagecraft/KpRecords.h>
#include <pagecraft/Pagecraft.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Flattens a page or spread along hand-corrected edge curves, either for a preview kept in memory
// or for a save into page files. Both paths copy the page's record into a job, turn the shown
// curves into source pixels and run the same flatten; only then do they part. The preview keeps
// the whole page or one half in m_previewMat, while the save hands the flattened result to
// SaveManualFlattened. Messages, the restoring of edges and leaving the mode are left to
// FinishPreview and FinishManualSave, which act on the result afterwards.
const char* const kSaveFn = "ImageControlEx4::SaveEdgeImage";
const char* const kPreviewFn = "ImageControlEx4::PreviewEdgeImage";

// A copy by value of the record's fields, so that the slow flatten and the save can work from it
// without holding the page list.
struct EdgeJob {
    std::string source, base, secondBase, target;
    int outputWidth = 0;
    std::uint32_t pairIndex = 0;
    int right = 0, order = 0, oneSide = 0;
    KpProcessOptions options{};
};

// The lock lasts until the return, because page refers straight into the records. An index outside
// the list, negative ones included, gives false and leaves job as it was.
bool MakeEdgeJob(PageList& pages, int index, EdgeJob& job) {
    auto lock = pages.Hold();
    if (index < 0 || index >= static_cast<int>(pages.Records().size()))
        return false;
    const ImageItemInfo& page = pages.Records()[index];
    job.base = page.csBase;
    // Falls back to csBase when the page has no import base; the save passes both bases on.
    job.secondBase = page.csBaseImport.empty() ? page.csBase : page.csBaseImport;
    job.target = page.csDst;
    job.outputWidth = page.nResolutionWidth;
    job.pairIndex = page.nPagePairIndex;
    job.right = page.bRight;
    job.order = page.nPageOrder;
    job.oneSide = page.nOneSidePage;
    job.options = page.options;
    return true;
}

// The edges in source pixels; false (logged) when a curve has too few control points to flatten by.
bool SourceEdges(const EdgeCurveInfo& shown, float fitScale, EdgeCurveInfo& out, const char* fn) {
    out = shown;
    // The inverse of the display scale: at a fitScale of 0.25 back is 4, so an end shown at (100,
    // 50) lies at (400, 200) in the source. A scale of zero or less would give no usable inverse,
    // so the coordinates are then taken as they are.
    const float back = fitScale > 0 ? 1.0F / fitScale : 1.0F;
    // Each line stores its two ends as x, y, x, y: end 0 uses elements 0 and 1, end 1 uses 2 and
    // 3. Only the copy in out is scaled, so the curves on screen keep their place.
    for (float* line : {out.Line0, out.Line1, out.Line2}) {
        for (int end = 0; end < 2; ++end) {
            const KP_Point2f p = ScalePt(MakePoint2f(line[end * 2], line[end * 2 + 1]), back);
            line[end * 2] = p.x;
            line[end * 2 + 1] = p.y;
        }
    }
    for (EdgeCurveBlock* block : {&out.RT, &out.RB, &out.LT, &out.LB})
        ScaleCurvePoints(*block, back);
    // One short curve is enough to refuse all four. By now out is already filled and scaled, so
    // callers must go by the return value and not by its contents.
    if (out.LT.CPCnt < 3 || out.LB.CPCnt < 3 || out.RT.CPCnt < 3 || out.RB.CPCnt < 3) {
        g_Log.WriteError(
            "[%s--%d]Invalid Edge Adjust For Control Point, LT.CPCnt = %d, LB.CPCnt = %d, RT.CPCnt "
            "= %d, RB.CPCnt = %d",
            fn, __LINE__, out.LT.CPCnt, out.LB.CPCnt, out.RT.CPCnt, out.RB.CPCnt);
        return false;
    }
    return true;
}

// Flattens into a unique work file (removed again), reads it back, scales it to the output width and
// places the split. The library's second, uncoloured copy is not asked for: the save flattens with
// colour mode 0, where both are the same picture, and the preview shows the coloured one.
bool Flatten(const std::string& source, const EdgeJob& job, const KpProcessOptions& options,
             const EdgeCurveInfo& edges, bool forSave, ManualFlattened& out) {
    const std::string title = fs::path(source).stem().string();
    const std::string destination = MakeManualWorkFile(title + (forSave ? "_save" : "_preview"), ".jpg");
    std::error_code ec;
    if (destination.empty())
        return false;
    int split = 0;
    // A hook that has been set replaces the library call. Both routes write the picture to
    // destination and the split column to split, so everything below is the same for either.
    if (ImageControlEx4::UnfoldByEdgeHook())
        out.code =
            ImageControlEx4::UnfoldByEdgeHook()(source, std::string(), destination, options, edges, split);
    else
        out.code = KP_UnfoldPageByEdgeOnManual(source.c_str(), nullptr, destination.c_str(), &options, &edges,
                                               &split);
    if (out.code == 0)
        out.picture = ReadPictureFile(destination, cv::IMREAD_COLOR);
    // Removed before the code is looked at, so a failed flatten leaves no work file behind either.
    // Passing ec keeps a failed removal from throwing.
    fs::remove(destination, ec);
    if (out.code != 0) {
        g_Log.WriteError("[%s--%d]KP_UnfoldByManual---SrcFileName:%s", kSaveFn, __LINE__, source.c_str());
        return false;
    }
    // Here the flatten reported success but its file gave no picture. out.code stays 0, and
    // PreviewEdgeImage uses that to tell this case from a refused flatten.
    if (out.picture.empty() || out.picture.cols < 1 || out.picture.rows < 1) {
        g_Log.WriteError("[%s--%d]Manual edge unfold output invalid, Ret = %d, SrcFile = %s, MidLine = %d",
                         kSaveFn, __LINE__, out.code, source.c_str(), split);
        return false;
    }
    return FitManualFlattenToOutput(out, job.outputWidth, split);
}

// Which half the edited record gets: page order 1 gives the right page the right half, order 2 the left.
bool RecordGetsLeft(int order, int right) {
    // Order 1 with right 0 is true != false, so left; order 2 with right 1 is false != true, also
    // left. Every order other than 1 is treated like 2, so the caller has to rule out other values
    // first.
    return (order == 1) != (right != 0);
}

} // namespace

// Returned by reference so that a caller can assign a replacement. It starts empty, which makes
// Flatten use the library.
ImageControlEx4::UnfoldByEdgeFn& ImageControlEx4::UnfoldByEdgeHook() {
    static UnfoldByEdgeFn hook;
    return hook;
}

// Handed out untranslated; FinishManualSave passes it through TranslateText when it is shown.
const char* ImageControlEx4::EdgeFailedText() {
    return "处理出错，请调整页面边缘线再重试！";
}

// Returns 0 on failure and 1 otherwise. A 1 does not promise a new picture: a spread without a
// split position, or with a page order other than 1 and 2, leaves m_previewMat as it was.
int ImageControlEx4::PreviewEdgeImage() {
    EdgeJob job;
    if (!MakeEdgeJob(m_pages, m_nPageIndex, job))
        return 0;
    EdgeCurveInfo* edges = new EdgeCurveInfo{};
    // Owns the block edges points to, so each early return below frees it.
    const std::unique_ptr<EdgeCurveInfo> hold(edges);
    if (!SourceEdges(*m_pEdges, m_fScale, *edges, kPreviewFn))
        return 0;
    ManualFlattened flat;
    // Only a nonzero flatten code asks for the detected edges to come back; with code 0 the user's
    // corrected edges stay in place.
    if (!Flatten(m_strSourcePath, job, job.options, *edges, false, flat)) {
        // The control goes back to the detected edges; the redraw belongs to the UI thread.
        m_bRestoreAfterPreview = flat.code != 0;
        return 0;
    }
    // A page with no pair that is not a one-sided page is shown whole. Turning by text orientation
    // is done only on this path.
    if (job.pairIndex == 0 && job.oneSide < 1) {
        if (job.options.bRBO == 1)
            KP_RotatePageByTextOrientation(flat.picture);
        m_previewMat = flat.picture;
        return 1;
    }
    if (flat.splitX <= 0)
        return 1;
    cv::Mat left, right;
    if (!SplitManualPages(flat, job.options, left, right, kPreviewFn))
        return 0;
    // The clone gives the preview its own pixels, so the full spread can be freed when this method
    // returns.
    if (job.order == 1 || job.order == 2)
        m_previewMat = (RecordGetsLeft(job.order, job.right) ? left : right).clone();
    return 1;
}

// The flag is cleared whatever the status, so one failed preview cannot reset the edges after a
// later one.
void ImageControlEx4::FinishPreview(int status) {
    if (status == 0 && m_bRestoreAfterPreview)
        RestoreDetectedEdges(0);
    m_bRestoreAfterPreview = false;
}

// The last field of the result decides whether the mode ends. Most failures leave it false so the
// user can adjust the edges and try again; a failed split and a success set it.
ManualCorrectionResult ImageControlEx4::SaveEdgeImage() {
    const ManualCorrectionResult failed{0, EdgeFailedText(), false};
    EdgeJob job;
    if (!MakeEdgeJob(m_pages, m_nPageIndex, job))
        return failed;
    if (job.target.empty())
        job.target = m_strTargetFile;
    std::unique_ptr<EdgeCurveInfo> edges(new EdgeCurveInfo{});
    if (!SourceEdges(*m_pEdges, m_fScale, *edges, kSaveFn))
        return failed;
    // Colour mode 0 goes into a copy used for the flatten alone. SaveManualFlattened still gets
    // job.options with the page's own mode.
    KpProcessOptions options = job.options;
    options.ColorMode = 0;
    ManualFlattened flat;
    if (!Flatten(m_strSourcePath, job, options, *edges, true, flat))
        return failed;

    const ManualSaveOutcome saved = SaveManualFlattened(
        m_pages, flat,
        {m_nPageIndex, job.secondBase, job.target, job.right, job.order, job.oneSide, job.pairIndex},
        job.base, job.options, kSaveFn);
    if (saved == ManualSaveOutcome::SplitFailed) {
        // The spread cannot be split along these edges: the correction ends, and says so.
        g_Log.WriteError("[%s--%d]SplitCvImg2Two Failed---SrcFileName:%s", kSaveFn, __LINE__,
                         m_strSourcePath.c_str());
        return {0, EdgeFailedText(), true};
    }
    if (saved == ManualSaveOutcome::WriteFailed)
        return failed;
    return {1, {}, true};
}

// The message comes first, while the view is still in its edit state. m_onExit runs last, so the
// callback finds that state already reset.
void ImageControlEx4::FinishManualSave(const ManualCorrectionResult& result) {
    if (!result.message.empty()) {
        ui::HWND parent = GetOwner() ? GetOwner()->GetHWND() : nullptr;
        ShowMsgDialog(parent, TranslateText(result.message), "", kMsgIconInfo, 0, 0);
    }
    // A failure that can be retried stops here and keeps the user's edits.
    if (!result.endsMode)
        return;
    ResetEditState();
    if (m_onExit)
        m_onExit();
}
