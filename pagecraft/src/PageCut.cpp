// The cut exports: automatic cut, cut by rectangle and cut by corners, each with the steps its
// callers ask for in the options, written to a base output and a destination.
#include "DailyLog.h"
#include "ErrorBoundary.h"
#include "ExportHelpers.h"
#include "ImageIo.h"
#include "PageSteps.h"

#include <pagecraft/Pagecraft.h>

#include <vision/Mocv.h>
#include <vision/PictureBuffers.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

using namespace pagecraft;

namespace {

// Selects the branch of FindPage: detection by the library, the caller's rectangle, or the
// caller's four corners.
enum class Finder { Auto, Rect, Points };
// At most one fill is applied to a page, since ApplyFills returns after the background fill.
enum class Fills {
    None,
    Auto,  // background when bPFil is 1, else black edges when bReBE is 1 and there is no extension
    Points // background when bPFil is 1, else black edges when bReBE is 1
};
// Settles both whether the conversion runs and whether its failure reaches the caller; with
// Returned alone does RunCut pass the colour status on.
enum class Colour {
    None,
    Logged,   // only when ColorMode is set; a failure is logged and the unconverted page used
    Returned, // only when ColorMode is set; a failure writes the unconverted page and is returned
    Core      // always through the colour core; a failure keeps the unconverted page
};
// Names the outputs that receive the unchanged capture when a cut fails after the source was read.
// If the source itself could not be read, nothing is written whatever the value.
enum class AfterFailure { SourceToAll, Nothing, SourceToDestination };

// One row per cut export: the one description of how the members differ.
struct CutMember {
    const char* name;
    PathKind paths;
    Finder finder;
    // Read by the automatic finder only; the other finders get their area from the caller.
    bool cornersOut;
    // Has an effect only together with rotate, with bRBO at 1 and with a corners record from the
    // caller.
    bool storeRotation;
    // Permits the orientation step; the options still have to ask for it with bRBO.
    bool rotate;
    Fills fills;
    bool scale;
    // When false, a base path in the request is ignored.
    bool base;
    Colour colour;
    AfterFailure afterFailure;
    bool defaultQuality; // destination written with the encoder's defaults instead of the options' quality
};

// Rows are filled by position and several neighbouring fields are bool, so two swapped values
// would compile without complaint. This is the only row that stores the rotation code.
constexpr CutMember kWithOpt{"KP_CutSinglePageWithOpt",
                             PathKind::Narrow,
                             Finder::Auto,
                             true,
                             true,
                             true,
                             Fills::Auto,
                             true,
                             true,
                             Colour::Logged,
                             AfterFailure::SourceToAll,
                             false};
// Differs from the row above in more than the path kind: no rotation code, no scaling, and colour
// through the core.
constexpr CutMember kWithBase{"KP_CutSinglePageWithBase",
                              PathKind::Wide,
                              Finder::Auto,
                              true,
                              false,
                              true,
                              Fills::Auto,
                              false,
                              true,
                              Colour::Core,
                              AfterFailure::SourceToAll,
                              false};
// No orientation step here, even with bRBO at 1. Returned goes with Nothing for a reason: a colour
// failure leaves the unconverted page in the destination, and any other choice would overwrite it
// with the whole capture.
constexpr CutMember kByRect{
    "KP_CutImageByRect", PathKind::Narrow,      Finder::Rect, false, false, false, Fills::None, true, true,
    Colour::Returned,    AfterFailure::Nothing, false};
// Not a plain wide twin of the row above: this one turns the page, does not scale it, and puts the
// capture in both outputs after a failure.
constexpr CutMember kByRectW{"KP_CutImageByRect_W",
                             PathKind::Wide,
                             Finder::Rect,
                             false,
                             false,
                             true,
                             Fills::None,
                             false,
                             true,
                             Colour::Core,
                             AfterFailure::SourceToAll,
                             false};
// The only row with the encoder's default quality, and the only one without a base output or
// colour step.
constexpr CutMember kByPoints{"KP_CutSinglePageByPoints",
                              PathKind::Narrow,
                              Finder::Points,
                              false,
                              false,
                              true,
                              Fills::Points,
                              false,
                              false,
                              Colour::None,
                              AfterFailure::Nothing,
                              true};
// After a failure only the destination gets the capture; the base output is left as it is.
constexpr CutMember kByPointsW{"KP_CutSinglePageByPoints_W",
                               PathKind::Wide,
                               Finder::Points,
                               false,
                               false,
                               true,
                               Fills::Points,
                               false,
                               true,
                               Colour::Core,
                               AfterFailure::SourceToDestination,
                               false};

// The paths are owned copies, but options and corners point to the caller's data, which must live
// until RunCut returns. RunCut reads options without a check, so it must be set.
struct CutRequest {
    std::string source;
    std::optional<std::string> base; // given and not empty
    std::string destination;
    const KpProcessOptions* options = nullptr;
    // May stay null; each use tests it first.
    KpPageCorners* corners = nullptr;
    KpRect rect{};
    mocv::PageQuad quad{};
};

mocv::_CutParams CutParamsFrom(const KpProcessOptions& o, bool cwbcExactlyOne) {
    mocv::_CutParams params = InitCutParams();
    params.bMultiPage = 0;
    params.nDevType = o.DevType;
    params.nExW = o.ExW;
    params.nExH = o.ExH;
    const bool whiten = cwbcExactlyOne ? o.bCWBC == 1 : o.bCWBC != 0;
    params.nCutMode = whiten ? 6 : 0;
    // A spread cut as one page is not flattened: its pages' own edges bow in to the gutter, and only
    // the book's outline keeps the print beside the fold clear of the cut's edges and fills.
    params.bBookOutline = 1;
    return params;
}

// The rectangle clipped to the picture; empty when they do not overlap.
cv::Rect ClipRect(const KpRect& r, const cv::Size& size) {
    // Right and bottom are exclusive. In a picture of 4000 x 3000 the rectangle (-10, 20, 5000,
    // 300) becomes left 0, top 20, width 4000 and height 280.
    const int64_t left = std::max<int64_t>(r.left, 0);
    const int64_t top = std::max<int64_t>(r.top, 0);
    const int64_t right = std::min<int64_t>(r.right, size.width);
    const int64_t bottom = std::min<int64_t>(r.bottom, size.height);
    // Also catches a rectangle with its sides reversed, which would otherwise give a negative
    // width or height.
    if (right <= left || bottom <= top)
        return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

// Scales a page cut from a capture of captureWidth pixels to the output resolution.
void ScaleToResolution(cv::Mat& page, int resolW, int captureWidth) {
    if (resolW <= 0 || captureWidth <= 0)
        return;
    // The factor comes from the capture's width, not the page's, so a page keeps its share of the
    // picture. With resolW 2000 and a capture of 4000 the factor is 0.5, and a page of 1501 x 2001
    // becomes 750 x 1000.
    const double f = static_cast<double>(resolW) / captureWidth;
    // The cast drops the fraction; max keeps a very thin page from reaching a width of 0, which
    // resize does not accept.
    const int w = std::max(1, static_cast<int>(page.cols * f));
    const int h = std::max(1, static_cast<int>(page.rows * f));
    // Resampling to the same size would only cost time.
    if (w == page.cols && h == page.rows)
        return;
    cv::Mat scaled;
    cv::resize(page, scaled, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    page = scaled;
}

// Whether a fill ran (the page is then a new picture).
bool ApplyFills(const CutMember& m, const CutRequest& r, cv::Mat& page) {
    const KpProcessOptions& o = *r.options;
    const bool narrow = m.paths == PathKind::Narrow;
    if (IsOne(o.bPFil)) {
        cv::Mat filled;
        if (RepairPageFillBlackBackground(page, filled) != 0) {
            if (narrow)
                g_Log().WriteError("[%s--%d]RepairPageFillBlackBackground Failed,file = %s", m.name, __LINE__,
                                   r.source.c_str());
            else
                g_Log().WriteError("[%s--%d]RepairPageFillBlackBackground Failed", m.name, __LINE__);
        }
        page = filled;
        return true;
    }
    const bool edges = IsOne(o.bReBE) && (m.fills == Fills::Points || (o.ExW == 0 && o.ExH == 0));
    if (!edges)
        return false;
    cv::Mat filled;
    if (RepairPageFillBlackEdge(page, filled, o.DevType) != 0) {
        if (narrow)
            g_Log().WriteError("[%s--%d]RepairPageFillBlackEdge Failed,file = %s", m.name, __LINE__,
                               r.source.c_str());
        else
            g_Log().WriteError("[%s--%d]RepairPageFillBlackEdge Failed", m.name, __LINE__);
    }
    page = filled;
    return true;
}

// halfPage, when given, receives the automatic cut's half copy for the orientation step and the colour
// filter (or stays empty).
int FindPage(const CutMember& m, const CutRequest& r, const cv::Mat& source, cv::Mat& page,
             cv::Mat* halfPage) {
    const KpProcessOptions& o = *r.options;
    switch (m.finder) {
    case Finder::Auto: {
        mocv::_CutParams params = CutParamsFrom(o, false);
        mocv::single_cut_pipeline(source, page, params, halfPage);
        // Both are required: a quad without a page, or a page without a quad, counts as a miss.
        if (params.quads.empty() || page.empty()) {
            if (m.paths == PathKind::Narrow)
                g_Log().WriteError("[%s--%d]single_cut_pipeline Failed --File:%s,retCut = %d", m.name,
                                   __LINE__, r.source.c_str(), KP_ERR_NO_PAGE);
            else
                g_Log().WriteError("[%s--%d]--mocv::single_cut_pipeline Failed", m.name, __LINE__);
            return KP_ERR_NO_PAGE;
        }
        // Stored only after success, so a miss leaves the caller's corners unchanged.
        if (m.cornersOut && r.corners)
            StoreQuad(params.quads.front(), *r.corners);
        return KP_OK;
    }
    case Finder::Rect: {
        const cv::Rect roi = ClipRect(r.rect, source.size());
        if (roi.empty()) {
            g_Log().WriteError("[%s--%d]--rectangle (%d,%d,%d,%d) outside the picture %dx%d,file = %s",
                               m.name, __LINE__, r.rect.left, r.rect.top, r.rect.right, r.rect.bottom,
                               source.cols, source.rows, r.source.c_str());
            return KP_ERR_EMPTY_RECT;
        }
        // source(roi) shares its pixels with the capture. The clone lets later steps change the
        // page without touching the capture, which RunCut may still write out after a failure.
        page = source(roi).clone();
        return KP_OK;
    }
    case Finder::Points: {
        mocv::_CutParams params = CutParamsFrom(o, true);
        // Here the quad is input and must be in place before the call; in the automatic branch the
        // library supplies it.
        params.quads.push_back(r.quad);
        mocv::cut_page_by_keypoints(source, page, params);
        if (page.empty()) {
            g_Log().WriteError("[%s--%d]--mocv::cut_page_by_keypoints Failed", m.name, __LINE__);
            return KP_ERR_NO_PAGE;
        }
        return KP_OK;
    }
    }
    // Each finder returns from its own branch, so this is reached only by a value outside the
    // enum.
    return KP_ERR_UNKNOWN;
}

int RunCut(const CutMember& m, const CutRequest& r) {
    const KpProcessOptions& o = *r.options;
    const int quality = OptionsQuality(o);
    cv::Mat source;
    int status = RunGuarded(m.name, __LINE__, [&] {
        if (int s = ReadImage(r.source, source, m.name, __LINE__, mocv::picture_allocator()); s != KP_OK)
            return s;
        cv::Mat page, half;
        const bool orientation = m.rotate && IsOne(o.bRBO);
        const bool colour = m.colour == Colour::Core || (m.colour != Colour::None && o.ColorMode != 0);
        // The automatic cut's half copy of the page serves the orientation step and the colour filter's
        // background estimate, each of which would otherwise halve the page again.
        cv::Mat* halfOut = orientation || (colour && o.ColorMode != 0) ? &half : nullptr;
        if (int s = FindPage(m, r, source, page, halfOut); s != KP_OK)
            return s;
        if (orientation) {
            const int code = RotatePageByTextOrientation(page, half);
            if (m.storeRotation && r.corners)
                r.corners->Result = code;
            if (code != 0)
                half.release(); // the page was turned, its half copy was not
        }
        if (m.fills != Fills::None && ApplyFills(m, r, page))
            half.release();
        if (m.scale) {
            const cv::Size before = page.size();
            ScaleToResolution(page, o.ResolW, source.cols);
            if (page.size() != before)
                half.release();
        }
        const int destQuality = m.defaultQuality ? kDefaultJpegQuality : quality;
        // Colour mode 0 leaves the page as it is: when both outputs take the same encoding, the page is
        // encoded once and the same bytes go to both files.
        if (m.base && r.base && (!colour || o.ColorMode == 0) && destQuality == quality &&
            OutputExtension(*r.base, m.paths) == OutputExtension(r.destination, m.paths)) {
            EncodedImage encoded;
            if (int s = EncodeImage(*r.base, page, quality, m.paths, encoded, m.name, __LINE__); s != KP_OK)
                return s;
            if (int s = WriteEncoded(*r.base, encoded, m.name, __LINE__); s != KP_OK)
                return s;
            return WriteEncoded(r.destination, encoded, m.name, __LINE__);
        }
        int baseStatus = KP_OK;
        std::optional<std::jthread> baseWriter;
        if (m.base && r.base) {
            if (colour && cv::getNumThreads() > 1) {
                // The base output only reads the page: with workers to spare it is encoded and
                // written while the colour filter and the destination run. A failure ends the export
                // as before, after which the capture replaces both outputs.
                baseWriter.emplace([&, basePage = page] {
                    baseStatus = WriteImageNoThrow(*r.base, basePage, quality, m.paths, m.name, __LINE__);
                });
            } else if (colour) {
                // One worker: the base output is encoded here, and only its writing, which mostly
                // waits for the disk, goes on beside the colour filter and the destination.
                EncodedImage encoded;
                if (int s = EncodeImage(*r.base, page, quality, m.paths, encoded, m.name, __LINE__);
                    s != KP_OK)
                    return s;
                baseWriter.emplace([&, bytes = std::move(encoded)] {
                    baseStatus = WriteEncodedNoThrow(*r.base, bytes, m.name, __LINE__);
                });
            } else if (int s = WriteImage(*r.base, page, quality, m.paths, m.name, __LINE__); s != KP_OK) {
                return s;
            }
        }
        int colourStatus = KP_OK;
        if (colour) {
            cv::Mat converted;
            colourStatus = ColorConvertByType(page, converted, o, half);
            half.release();
            if (colourStatus != KP_OK && m.colour == Colour::Logged)
                g_Log().WriteError("[%s--%d]--KP_ColorConvert Failed,retColorConver = %d", m.name, __LINE__,
                                   colourStatus);
            page = converted; // the unconverted page after a failure
        }
        const int destStatus = WriteImageNoThrow(r.destination, page, destQuality, m.paths, m.name, __LINE__);
        baseWriter.reset(); // joins
        if (baseStatus != KP_OK)
            return baseStatus;
        if (destStatus != KP_OK)
            return destStatus;
        return m.colour == Colour::Returned ? colourStatus : KP_OK;
    });
    if (status != KP_OK && !source.empty()) {
        // Later steps expect a picture at every destination: the unchanged capture stands in.
        // An output that is the source file itself already holds it: encoding it again would only lose.
        if (m.afterFailure == AfterFailure::SourceToAll && m.base && r.base && !SameFile(r.source, *r.base))
            WriteImage(*r.base, source, quality, m.paths, m.name, __LINE__);
        if (m.afterFailure != AfterFailure::Nothing && !SameFile(r.source, r.destination))
            WriteImage(r.destination, source, quality, m.paths, m.name, __LINE__);
    }
    return status;
}

// Takes the caller's line so that the log points to the export. The base path and corners are not
// checked, because both are optional.
bool CheckArguments(const char* name, int line, const void* source, const void* destination,
                    const KpProcessOptions* options) {
    if (source && destination && options)
        return true;
    g_Log().WriteError("[%s--%d]--null argument", name, line);
    return false;
}

// Always holds a value, so its callers use the result without a test; the type merely matches
// WideRequest.
std::optional<CutRequest> NarrowRequest(const char* source, const char* base, const char* destination,
                                        const KpProcessOptions* options) {
    CutRequest r;
    r.source = source;
    // An empty base path is treated like a missing one, as RunCut takes any value in base as a
    // request for that output.
    if (Given(base))
        r.base = std::string(base);
    r.destination = destination;
    r.options = options;
    return r;
}

std::optional<CutRequest> WideRequest(const CutMember& m, const wchar_t* source, const wchar_t* base,
                                      const wchar_t* destination, const KpProcessOptions* options) {
    // Both required paths are converted before either result is tested, so one call checks both.
    auto src = WidePath(source, m.name, __LINE__);
    auto dst = WidePath(destination, m.name, __LINE__);
    if (!src || !dst)
        return std::nullopt;
    CutRequest r;
    r.source = *src;
    r.destination = *dst;
    if (base && *base) {
        // A base path that is given but cannot be converted fails the whole request; it is not
        // dropped silently.
        auto b = WidePath(base, m.name, __LINE__);
        if (!b)
            return std::nullopt;
        r.base = *b;
    }
    r.options = options;
    return r;
}

// Keeps the corners in the order the caller gave them; any ordering is left to QuadFromCorners.
mocv::PageQuad QuadFromFloats(float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                              float y3) {
    const KpPoint2f points[4] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
    return QuadFromCorners(points);
}

} // namespace

PAGECRAFT_API int KP_GetSinglePageSegPoint(const char* source, KpPageCorners* corners) {
    const char* name = "KP_GetSinglePageSegPoint";
    if (!source || !corners) {
        g_Log().WriteError("[%s--%d]--null argument", name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat image;
        if (int s = ReadImage(source, image, name, __LINE__, mocv::picture_allocator()); s != KP_OK)
            return s;
        mocv::_CutParams params = InitCutParams();
        params.bBookOutline = 1; // the corners the single-page cut takes
        cv::Mat page;
        mocv::single_cut_pipeline(image, page, params);
        if (params.quads.empty()) {
            g_Log().WriteError("[%s--%d]--mocv::single_cut_pipeline Failed --File:%s", name, __LINE__,
                               source);
            return KP_ERR_NO_PAGE;
        }
        StoreQuad(params.quads.front(), *corners);
        return KP_OK;
    });
}

PAGECRAFT_API int KP_CutSinglePageWithOpt(const char* source, const char* baseOutput, const char* destination,
                                          const KpProcessOptions* options, KpPageCorners* corners) {
    if (!CheckArguments(kWithOpt.name, __LINE__, source, destination, options))
        return KP_ERR_BAD_ARGUMENT;
    // RunCut guards its own steps, but this outer guard is needed for building the request and for
    // the writes made after a failure.
    return RunGuarded(kWithOpt.name, __LINE__, [&] {
        auto r = NarrowRequest(source, baseOutput, destination, options);
        r->corners = corners;
        return RunCut(kWithOpt, *r);
    });
}

PAGECRAFT_API int KP_CutSinglePageWithBase(const wchar_t* source, const wchar_t* baseOutput,
                                           const wchar_t* destination, const KpProcessOptions* options,
                                           KpPageCorners* corners) {
    if (!CheckArguments(kWithBase.name, __LINE__, source, destination, options))
        return KP_ERR_BAD_ARGUMENT;
    return RunGuarded(kWithBase.name, __LINE__, [&] {
        auto r = WideRequest(kWithBase, source, baseOutput, destination, options);
        // WideRequest has a value only if every path that was given could be converted, so it must
        // be tested before use.
        if (!r)
            return KP_ERR_BAD_ARGUMENT;
        r->corners = corners;
        return RunCut(kWithBase, *r);
    });
}

PAGECRAFT_API int KP_CutImageByRect(const char* source, const char* baseOutput, const char* destination,
                                    const KpRect* rect, const KpProcessOptions* options) {
    if (!CheckArguments(kByRect.name, __LINE__, source, destination, options) || !rect) {
        // CheckArguments does not know about rect, so its log line is written here; a call with
        // both source and rect null logs twice.
        if (!rect)
            g_Log().WriteError("[%s--%d]--null argument", kByRect.name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(kByRect.name, __LINE__, [&] {
        auto r = NarrowRequest(source, baseOutput, destination, options);
        // Copied unclipped, because the picture's size is known only after RunCut has read it.
        r->rect = *rect;
        return RunCut(kByRect, *r);
    });
}

PAGECRAFT_API int KP_CutImageByRect_W(const wchar_t* source, const wchar_t* baseOutput,
                                      const wchar_t* destination, const KpRect* rect,
                                      const KpProcessOptions* options) {
    if (!CheckArguments(kByRectW.name, __LINE__, source, destination, options) || !rect) {
        if (!rect)
            g_Log().WriteError("[%s--%d]--null argument", kByRectW.name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(kByRectW.name, __LINE__, [&] {
        auto r = WideRequest(kByRectW, source, baseOutput, destination, options);
        if (!r)
            return KP_ERR_BAD_ARGUMENT;
        // As in the narrow export, a rectangle wholly outside the picture is found only in
        // FindPage, but here the capture is then written to the outputs.
        r->rect = *rect;
        return RunCut(kByRectW, *r);
    });
}

// The unnamed pointer is ignored, and there is no base output: the request gets null for it.
PAGECRAFT_API int KP_CutSinglePageByPoints(const char* source, const char* destination, const void*, float x0,
                                           float y0, float x1, float y1, float x2, float y2, float x3,
                                           float y3, const KpProcessOptions* options) {
    if (!CheckArguments(kByPoints.name, __LINE__, source, destination, options))
        return KP_ERR_BAD_ARGUMENT;
    return RunGuarded(kByPoints.name, __LINE__, [&] {
        auto r = NarrowRequest(source, nullptr, destination, options);
        // Must be set before RunCut, since the corner finder reads it and an unset quad would be
        // the default one.
        r->quad = QuadFromFloats(x0, y0, x1, y1, x2, y2, x3, y3);
        return RunCut(kByPoints, *r);
    });
}

PAGECRAFT_API int KP_CutSinglePageByPoints_W(const wchar_t* source, const wchar_t* baseOutput,
                                             const wchar_t* destination, float x0, float y0, float x1,
                                             float y1, float x2, float y2, float x3, float y3,
                                             const KpProcessOptions* options) {
    // baseOutput may be null or empty; the cut then writes the destination alone.
    if (!CheckArguments(kByPointsW.name, __LINE__, source, destination, options))
        return KP_ERR_BAD_ARGUMENT;
    return RunGuarded(kByPointsW.name, __LINE__, [&] {
        auto r = WideRequest(kByPointsW, source, baseOutput, destination, options);
        if (!r)
            return KP_ERR_BAD_ARGUMENT;
        r->quad = QuadFromFloats(x0, y0, x1, y1, x2, y2, x3, y3);
        return RunCut(kByPointsW, *r);
    });
}
