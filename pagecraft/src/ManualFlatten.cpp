// Manual edge flattening: edge detection into the correction record, curves from control points, and
// the one- and two-page flattens by the edges the user edited.
#include "DailyLog.h"
#include "ErrorBoundary.h"
#include "ExportHelpers.h"
#include "FlattenSteps.h"
#include "ImageIo.h"

#include <pagecraft/Pagecraft.h>

#include <vision/Mocv.h>

#include <algorithm>

using namespace pagecraft;

namespace {

// Copies a detected list into its slot when it holds a point: at most `slots` points.
void StoreList(const mocv::PointList& pts, KP_Point2f* slot, int32_t& count, int slots) {
    // An empty list leaves both the slot and its count as the caller passed them in, so the record
    // keeps its earlier content there.
    if (pts.empty())
        return;
    // With 10 slots and 14 detected points the first 10 are stored and count becomes 10.
    const int n = std::min<int>(slots, static_cast<int>(pts.size()));
    for (int i = 0; i < n; ++i)
        slot[i] = {pts[i].x, pts[i].y};
    count = n;
}

// A missing index yields the static empty list. It has to be static because a reference is
// returned, and a local list would be gone by the time StoreList reads it.
const mocv::PointList& ListAt(const mocv::PointGroup& g, size_t i) {
    static const mocv::PointList kEmpty;
    return i < g.size() ? g[i] : kEmpty;
}

// The record is written only after both the read and the extraction have succeeded, so a picture
// that cannot be loaded leaves info unchanged.
int Detect(const std::string& path, EdgeCurveInfo* info, const char* name) {
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat image;
        if (int s = ReadImage(path, image, name, __LINE__); s != KP_OK)
            return s;
        mocv::DewarpInfoExtractParamsCV extract;
        mocv::edge_info_extract(image, extract);
        // The seam goes into Line1, between the two outer lines. FlattenByRecord hands the lines
        // back to the library in the order 0, 1, 2, so both places must keep the same order.
        for (int i = 0; i < 4; ++i) {
            info->Line0[i] = extract.fLineA[i];
            info->Line1[i] = extract.fSeam[i];
            info->Line2[i] = extract.fLineB[i];
        }
        // Holds pointers only: the block belongs to the caller's record and the groups to extract,
        // which must outlive the loop below.
        struct Slot {
            EdgeCurveBlock* block;
            const mocv::PointGroup* curves;
            const mocv::PointGroup* controls;
            size_t index;
        };
        // Index 0 of a group belongs to LT or RT and index 1 to LB or RB. FlattenByRecord rebuilds
        // the groups in this order, so a change here needs the same change there.
        const Slot slots[4] = {{&info->LT, &extract.leftCurves, &extract.leftGroup, 0},
                               {&info->LB, &extract.leftCurves, &extract.leftGroup, 1},
                               {&info->RT, &extract.rightCurves, &extract.rightGroup, 0},
                               {&info->RB, &extract.rightCurves, &extract.rightGroup, 1}};
        for (const Slot& s : slots) {
            // Curves and controls are stored independently: a group with a single list fills the
            // first block and leaves the second one's points and count alone.
            StoreList(ListAt(*s.curves, s.index), s.block->Pts, s.block->Cnt, KP_EDGE_CURVE_POINTS);
            StoreList(ListAt(*s.controls, s.index), s.block->CPts, s.block->CPCnt, KP_EDGE_CONTROL_POINTS);
        }
        return KP_OK;
    });
}

// A block's lists as point lists; the caller's counts are clipped to the slots.
mocv::PointList Curve(const EdgeCurveBlock& b) {
    // A negative count becomes 0 and gives an empty list.
    const int n = std::clamp<int>(b.Cnt, 0, KP_EDGE_CURVE_POINTS);
    mocv::PointList out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(b.Pts[i].x, b.Pts[i].y);
    return out;
}
// The control points have their own count and their own capacity, so this clamp must not borrow
// the limits used in Curve.
mocv::PointList Controls(const EdgeCurveBlock& b) {
    const int n = std::clamp<int>(b.CPCnt, 0, KP_EDGE_CONTROL_POINTS);
    mocv::PointList out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(b.CPts[i].x, b.CPts[i].y);
    return out;
}

// The library call both manual flattens start with; writes the split column into params.
cv::Mat FlattenByRecord(const cv::Mat& source, const EdgeCurveInfo& info, mocv::_DewarpParams& params) {
    // The parameter is a reference to an array of exactly four floats, so a record field of
    // another length would not compile.
    const auto line = [](const float(&l)[4]) { return cv::Vec4f(l[0], l[1], l[2], l[3]); };
    const std::vector<cv::Vec4f> lines{line(info.Line0), line(info.Line1), line(info.Line2)};
    const mocv::PointGroup leftCtrl{Controls(info.LT), Controls(info.LB)};
    const mocv::PointGroup rightCtrl{Controls(info.RT), Controls(info.RB)};
    const mocv::PointGroup leftCurves{Curve(info.LT), Curve(info.LB)};
    const mocv::PointGroup rightCurves{Curve(info.RT), Curve(info.RB)};
    cv::Mat result;
    // All four groups have the same type, controls before curves and left before right; the
    // compiler would not notice two of them swapped.
    mocv::dewarp_by_egde_info(source, result, params, lines, leftCtrl, rightCtrl, leftCurves, rightCurves);
    return result;
}

// Flattens into one page and reports the split column. After a failure the destination may still
// receive a copy of the source, so the status, not the presence of a file, tells whether the
// flatten worked.
int ManualOne(const FlattenFiles& f, const KpProcessOptions& o, const EdgeCurveInfo& info, int* split,
              PathKind kind, const char* name) {
    const FlattenStage st{name, kind, false, false, false};
    // Declared outside the guarded lambda so that the failure branch can still use the picture
    // that was read.
    cv::Mat source;
    const int status = RunGuarded(name, __LINE__, [&] {
        if (int s = ReadImage(f.source, source, name, __LINE__); s != KP_OK)
            return s;
        mocv::_DewarpParams params = DewarpParamsFrom(o);
        cv::Mat result = FlattenByRecord(source, info, params);
        // The column is copied after the library call has set it, and goes to the resize by
        // pointer so that it can follow the change of width.
        int column = params.nSplitCol;
        ResizeToTargetWidth(result, o.ResolW, source.cols, &column);
        *split = column;
        // The resize is done: the one-page stage must not scale again.
        KpProcessOptions rest = o;
        rest.ResolW = 0;
        // The width passed on is that of the capture, not of the resized result. The split is
        // already stored at this point, which is why the failure branch sets it back to 0.
        return WriteOnePage(st, result, source.cols, rest, f);
    });
    if (status != KP_OK) {
        *split = 0;
        // Only the destination is listed here; the second output gets no copy, whereas ManualTwo
        // lists all its outputs.
        WriteSourceCopies(source, {f.destination}, f.source, OptionsQuality(o), kind, name);
    }
    return status;
}

// Unlike ManualOne this does not resize first: WriteTwoPages gets the flattened picture, the split
// column that belongs to it and the options with ResolW still set. The column is not reported to
// the caller.
int ManualTwo(const FlattenFiles& f, const KpProcessOptions& o, const EdgeCurveInfo& info, PathKind kind,
              const char* name) {
    const FlattenStage st{name, kind, false, false, false};
    cv::Mat source;
    const int status = RunGuarded(name, __LINE__, [&] {
        if (int s = ReadImage(f.source, source, name, __LINE__); s != KP_OK)
            return s;
        mocv::_DewarpParams params = DewarpParamsFrom(o);
        cv::Mat result = FlattenByRecord(source, info, params);
        return WriteTwoPages(st, result, params.nSplitCol, source.cols, o, f);
    });
    if (status != KP_OK)
        WriteSourceCopies(source, {f.second, f.secondRight, f.destination, f.destinationRight}, f.source,
                          OptionsQuality(o), kind, name);
    return status;
}

// Stops at the first null and logs one line for it, under the export's name. True means the caller
// must return.
bool AnyNull(const char* name, std::initializer_list<const void*> args) {
    for (const void* a : args)
        if (!a) {
            g_Log().WriteError("[%s--%d]--null argument", name, __LINE__);
            return true;
        }
    return false;
}

std::optional<std::string> Opt(const char* p) {
    return Given(p) ? std::optional<std::string>(p) : std::nullopt;
}

// Wide paths of a request; false after a bad text (logged).
bool Widen(const char* name,
           std::initializer_list<std::pair<const wchar_t*, std::optional<std::string>*>> in) {
    // A null or empty path is skipped and its output stays without a value, yet the result is
    // still true. Callers must therefore test their required paths themselves after this returns.
    for (const auto& [w, out] : in) {
        if (!w || !*w)
            continue;
        auto s = WidePath(w, name, __LINE__);
        if (!s)
            return false;
        *out = *s;
    }
    return true;
}

} // namespace

// The null check must come first, because Detect takes a std::string and building one from a null
// pointer is undefined.
PAGECRAFT_API int KP_DetectEdge4UnfoldPage(const char* path, EdgeCurveInfo* info) {
    if (AnyNull(__func__, {path, info}))
        return KP_ERR_BAD_ARGUMENT;
    return Detect(path, info, __func__);
}

PAGECRAFT_API int KP_DetectEdge4UnfoldPage_W(const wchar_t* path, EdgeCurveInfo* info) {
    if (AnyNull(__func__, {path, info}))
        return KP_ERR_BAD_ARGUMENT;
    // A path that cannot be converted ends here as a bad argument, before info is touched.
    auto p = WidePath(path, __func__, __LINE__);
    if (!p)
        return KP_ERR_BAD_ARGUMENT;
    return Detect(*p, info, __func__);
}

PAGECRAFT_API int KP_GetCurveFromCtrlPoints(const KP_Point2f* points, int count, KP_Point2f* curve,
                                            int* curveCount) {
    const char* name = __func__;
    // A negative count is refused, but zero goes through and gives the fitting an empty list.
    if (AnyNull(name, {points, curve, curveCount}) || count < 0)
        return KP_ERR_BAD_ARGUMENT;
    return RunGuarded(name, __LINE__, [&] {
        mocv::PointList pts;
        for (int i = 0; i < count; ++i)
            pts.emplace_back(points[i].x, points[i].y);
        mocv::PointList dense;
        mocv::poly_curve_fitting(pts, dense, 21);
        // The caller's curve array needs room for KP_EDGE_CURVE_POINTS points; a longer result is
        // cut at that number. If the fitting throws, neither the array nor curveCount has been
        // written.
        const int n = std::min<int>(KP_EDGE_CURVE_POINTS, static_cast<int>(dense.size()));
        for (int i = 0; i < n; ++i)
            curve[i] = {dense[i].x, dense[i].y};
        *curveCount = n;
        return KP_OK;
    });
}

PAGECRAFT_API int KP_UnfoldPageByEdgeOnManual(const char* source, const char* second, const char* destination,
                                              const KpProcessOptions* options, const EdgeCurveInfo* info,
                                              int* splitColumn) {
    // second is left out of the check because it is optional.
    if (AnyNull(__func__, {source, destination, options, info, splitColumn}))
        return KP_ERR_BAD_ARGUMENT;
    FlattenFiles f;
    f.source = source;
    f.second = Opt(second);
    f.destination = destination;
    return ManualOne(f, *options, *info, splitColumn, PathKind::Narrow, __func__);
}

PAGECRAFT_API int KP_UnfoldPageByEdgeOnManual_W(const wchar_t* source, const wchar_t* second,
                                                const wchar_t* destination, const KpProcessOptions* options,
                                                const EdgeCurveInfo* info, int* splitColumn) {
    if (AnyNull(__func__, {source, destination, options, info, splitColumn}))
        return KP_ERR_BAD_ARGUMENT;
    std::optional<std::string> src, sec, dst;
    // Widen skips empty text, so an empty source or destination is refused here, while the narrow
    // export refuses only null for them.
    if (!Widen(__func__, {{source, &src}, {second, &sec}, {destination, &dst}}) || !src || !dst)
        return KP_ERR_BAD_ARGUMENT;
    FlattenFiles f;
    f.source = *src;
    f.second = sec;
    f.destination = *dst;
    return ManualOne(f, *options, *info, splitColumn, PathKind::Wide, __func__);
}

PAGECRAFT_API int KP_UnfoldPage2HalfByEdgeOnManual(const char* source, const char* secondLeft,
                                                   const char* secondRight, const char* destinationLeft,
                                                   const char* destinationRight,
                                                   const KpProcessOptions* options,
                                                   const EdgeCurveInfo* info) {
    // The two second outputs are optional and independent of each other, so one side can be asked
    // for alone; both destinations are required.
    if (AnyNull(__func__, {source, destinationLeft, destinationRight, options, info}))
        return KP_ERR_BAD_ARGUMENT;
    FlattenFiles f;
    f.source = source;
    f.second = Opt(secondLeft);
    f.secondRight = Opt(secondRight);
    f.destination = destinationLeft;
    f.destinationRight = destinationRight;
    return ManualTwo(f, *options, *info, PathKind::Narrow, __func__);
}

PAGECRAFT_API int KP_UnfoldPage2HalfByEdgeOnManual_W(const wchar_t* source, const wchar_t* secondLeft,
                                                     const wchar_t* secondRight,
                                                     const wchar_t* destinationLeft,
                                                     const wchar_t* destinationRight,
                                                     const KpProcessOptions* options,
                                                     const EdgeCurveInfo* info) {
    if (AnyNull(__func__, {source, destinationLeft, destinationRight, options, info}))
        return KP_ERR_BAD_ARGUMENT;
    std::optional<std::string> src, sl, sr, dl, dr;
    // The three required paths are tested after the conversion because Widen lets an empty one
    // pass; sl and sr may rightly stay without a value.
    if (!Widen(__func__, {{source, &src},
                          {secondLeft, &sl},
                          {secondRight, &sr},
                          {destinationLeft, &dl},
                          {destinationRight, &dr}}) ||
        !src || !dl || !dr)
        return KP_ERR_BAD_ARGUMENT;
    FlattenFiles f;
    f.source = *src;
    f.second = sl;
    f.secondRight = sr;
    f.destination = *dl;
    f.destinationRight = *dr;
    return ManualTwo(f, *options, *info, PathKind::Wide, __func__);
}
