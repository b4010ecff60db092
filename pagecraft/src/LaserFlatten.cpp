// The laser flatten exports: calibration load and release, the one-page, half-page and two-page
// flattens with their fallback to the page edges, and the pair serving the manual laser correction.
#include "DailyLog.h"
#include "ErrorBoundary.h"
#include "ExportHelpers.h"
#include "FlattenSteps.h"
#include "ImageIo.h"
#include "PageSteps.h"

#include <pagecraft/Pagecraft.h>

#include <vision/LaserCalibrationPin.h>
#include <vision/Mocv.h>
#include <vision/PictureBuffers.h>
#include <vision/SideBySide.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

using namespace pagecraft;

namespace {

// The process-wide laser state. One lock covers the width check, the reload and its update, the load
// and the release, so concurrent flattens never interleave them.
std::mutex g_laserLock;
// The path last given to mocv_load_laser_config, kept so that ReloadAndPin can load it again for
// another picture size. Read and written only under g_laserLock.
std::string g_laserPath;
// The picture width the calibration was last loaded for, also guarded by g_laserLock. It starts at
// 0, which no decoded picture has, so a flatten before any explicit load goes through a load
// first.
int g_loadedWidth = 0;

// The fixed size the source is shrunk to before the half-page seam search in
// mocv_extract_laser_info.
constexpr int kPreviewWidth = 1536, kPreviewHeight = 1152;

// Reloads the calibration for the source's size when needed and pins what is loaded for this thread's
// flatten: a reload by another flatten afterwards does not change it.
std::unique_ptr<mocv::LaserCalibrationPin> ReloadAndPin(const cv::Mat& source) {
    std::lock_guard lock(g_laserLock);
    if (source.cols != g_loadedWidth) {
        // A failed reload leaves no calibration loaded: the pin then holds none, and the flatten falls
        // back to the edges with that same view of the camera.
        try {
            mocv::load_laser_config(g_laserPath, source.cols, source.rows);
            g_loadedWidth = source.cols;
        } catch (const std::exception& e) {
            g_Log().WriteError("[%s--%d]Info:%s", __func__, __LINE__, e.what());
        }
    }
    return std::make_unique<mocv::LaserCalibrationPin>();
}

// The laser family's exception handling: which failures fall back to the page edges.
template <class Body> int RunLaser(const char* name, int line, Body&& body, bool& fallback) noexcept {
    // Only an exception can set this to true. A status returned by the body, such as a failed read
    // or write, reaches the caller with fallback false.
    fallback = false;
    try {
        return body();
    } catch (const mocv::MOCV_Exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", name, line, e.what());
        // Only "laser flatten impossible" asks for the edges; any other code of the library stands.
        fallback = e.code == mocv::MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE;
        return FailureCode(e.code);
    } catch (const cv::Exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", name, line, e.what());
        // cv::Exception derives from std::exception, so its handler must stay ahead of that one or
        // its own code would be lost. Both ask for the page edges.
        fallback = true;
        return FailureCode(e.code);
    } catch (const std::exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", name, line, e.what());
        fallback = true;
        return KP_ERR_STD_EXCEPTION;
    } catch (...) {
        // An exception of unknown type does not ask for the edges; FlattenByLaser then treats it
        // like any other failure and writes the source copies.
        g_Log().WriteError("[%s--%d]*****---Unknow Exception...", name, line);
        return KP_ERR_UNKNOWN;
    }
}

// Stops at the first null and logs one line, which names the export but not the argument. Optional
// paths such as second must not be listed by the callers.
bool Null(const char* name, std::initializer_list<const void*> args) {
    for (const void* a : args)
        if (!a) {
            g_Log().WriteError("[%s--%d]--null argument", name, __LINE__);
            return true;
        }
    return false;
}

// Turns an optional C path into a value that later steps can test; nullopt means that output was
// not asked for.
std::optional<std::string> Opt(const char* p) {
    return Given(p) ? std::optional<std::string>(p) : std::nullopt;
}

// The source and the laser picture are decoded side by side; the laser picture's failure counts (and
// is logged) only when the source was read.
int ReadPair(const char* name, const std::string& source, const char* laserPath, cv::Mat& src,
             cv::Mat& laser) {
    const std::string paths[2] = {source, laserPath};
    cv::Mat* outs[2] = {&src, &laser};
    ReadFailure failures[2];
    int codes[2] = {KP_OK, KP_OK};
    // Each task touches only its own slot in codes, failures and outs, so the two need no lock.
    // Logging waits until both are done, which keeps the order of the lines fixed.
    const auto thrown = mocv::run_side_by_side_caught(2, [&](int i) {
        codes[i] = ReadImageUnlogged(paths[i], *outs[i], failures[i], mocv::picture_allocator());
    });
    for (int i = 0; i < 2; ++i) {
        // Exceptions are raised again on the calling thread, where the caller's handlers can see
        // them. Going in order means a problem with the source hides one with the laser picture.
        if (thrown[i])
            std::rethrow_exception(thrown[i]);
        if (codes[i] != KP_OK) {
            LogReadFailure(paths[i], failures[i], name, __LINE__);
            // The laser picture may have decoded well; it is dropped so that a failed source does
            // not leave half a pair behind.
            if (i == 0)
                laser.release();
            return codes[i];
        }
    }
    return KP_OK;
}

// The whole-spread laser flattens: read, pin the calibration, flatten, and write one page or the
// spread split in two. Lines the laser model cannot use fall back to the edges, which DewarpMethod
// records; any other failure leaves copies of the source at the outputs.
int FlattenByLaser(const char* name, const FlattenFiles& f, const char* laser, KpProcessOptions& options,
                   bool twoPages) {
    const KpProcessOptions& o = options;
    FlattenStage st{name, PathKind::Narrow, true, true, true};
    const float deskew = FoldDeskew(st, o, twoPages);
    cv::Mat src, las;
    bool fallback = false;
    // The pin outlives the laser attempt: the edge fallback's view of the camera comes from the same
    // calibration (or the same absence of one) that made the lasers fail, not from whatever another
    // thread has loaded since.
    std::unique_ptr<mocv::LaserCalibrationPin> pin;
    int status = RunLaser(
        name, __LINE__,
        [&] {
            if (int s = ReadPair(name, f.source, laser, src, las); s != KP_OK)
                return s;
            pin = ReloadAndPin(src);
            mocv::_DewarpParams params = DewarpParamsFrom(o);
            cv::Mat result;
            mocv::dewarp_by_laser(src, las, result, params, deskew);
            return twoPages ? WriteTwoPages(st, result, params.nSplitCol, src.cols, o, f)
                            : WriteOnePage(st, result, src.cols, o, f);
        },
        fallback);
    if (fallback) {
        // A picture that could not be decoded fails before the pin: the fallback takes its own.
        if (!pin)
            pin = std::make_unique<mocv::LaserCalibrationPin>();
        status = twoPages ? RunEdgeFlattenTwo(f, o, PathKind::Narrow, name)
                          : RunEdgeFlattenOne(f, o, PathKind::Narrow, name);
        options.DewarpMethod = 2;
        return status;
    }
    if (status != KP_OK)
        WriteSourceCopies(src, {f.second, f.secondRight, f.destination, f.destinationRight}, f.source,
                          OptionsQuality(o), PathKind::Narrow, name);
    return status;
}

} // namespace

// Stores the path and width as the state that ReloadAndPin compares later sources with. A null
// path is stored as an empty string, since a std::string cannot be built from null.
PAGECRAFT_API int mocv_load_laser_config(const char* path, int width, int height) {
    const char* name = __func__;
    return RunGuarded(name, __LINE__, [&] {
        std::lock_guard lock(g_laserLock);
        g_laserPath = path ? path : "";
        mocv::load_laser_config(g_laserPath, width, height);
        g_loadedWidth = width;
        return KP_OK;
    });
}

PAGECRAFT_API int mocv_release_laser_config() {
    const char* name = __func__;
    return RunGuarded(name, __LINE__, [&] {
        // The same lock as in ReloadAndPin, so a release cannot fall between another thread's load
        // and its pin.
        std::lock_guard lock(g_laserLock);
        mocv::release_laser_config();
        return KP_OK;
    });
}

// The right-hand paths of FlattenFiles stay unset for a single page. options is not const because
// a fallback to the edges is reported through its DewarpMethod.
PAGECRAFT_API int mocv_dewarp_by_laser(const char* source, const char* laser, const char* second,
                                       const char* destination, KpProcessOptions* options) {
    const char* name = __func__;
    if (Null(name, {source, laser, destination, options}))
        return KP_ERR_BAD_ARGUMENT;
    FlattenFiles f;
    f.source = source;
    f.second = Opt(second);
    f.destination = destination;
    return FlattenByLaser(name, f, laser, *options, false);
}

// Flattens one page beside a seam given by the caller. It runs its own output steps instead of
// WriteOnePage and does not fall back to the page edges: any failure ends in source copies.
PAGECRAFT_API int mocv_half_page_dewarp_by_laser(const char* source, const char* laser, const char* second,
                                                 const char* destination, KpProcessOptions* options, float x1,
                                                 float y1, float x2, float y2) {
    const char* name = __func__;
    if (Null(name, {source, laser, destination, options}))
        return KP_ERR_BAD_ARGUMENT;
    const KpProcessOptions& o = *options;
    const std::optional<std::string> sec = Opt(second);
    const int quality = OptionsQuality(o);
    cv::Mat src, las;
    const int status = RunGuarded(name, __LINE__, [&] {
        if (int s = ReadPair(name, source, laser, src, las); s != KP_OK)
            return s;
        const auto pin = ReloadAndPin(src);
        mocv::_DewarpParams params = DewarpParamsFrom(o);
        params.fSeam[0] = x1;
        params.fSeam[1] = y1;
        params.fSeam[2] = x2;
        params.fSeam[3] = y2;
        // The seam is measured in columns of the laser picture, hence las.cols and not src.cols.
        // With x1 = 300, x2 = 340 and a width of 1536 the mean is 320, left of the middle at 768,
        // which by the rule in FlattenSteps.h gives side 2.
        params.nHalfPageSide = HalfPageSide(x1, x2, las.cols);
        cv::Mat result;
        // No deskew angle is passed, so straightening is left to the separate step further down.
        mocv::dewarp_by_laser(src, las, result, params);
        // The scale is ResolW / src.cols: 2304 with a 4608 wide source halves the result, whatever
        // width the flatten gave it. There is no split column to scale along.
        ResizeToTargetWidth(result, o.ResolW, src.cols, nullptr);
        if (IsOne(o.bRBO))
            RotatePageByTextOrientation(result);
        cv::Mat straight;
        // Straightening is optional: an error or an empty picture keeps the page as it was and
        // does not fail the export.
        if (RepairPageDeskewByTextLine(result, straight, o) == 0 && !straight.empty())
            result = straight;
        FillBlackBackground(result, o, name, source);
        // Written before the colour step, so the second file holds the filled page without colour
        // conversion. If this write fails the destination is not attempted here, and both paths
        // are handed to WriteSourceCopies.
        if (sec)
            if (int s = WriteImage(*sec, result, quality, PathKind::Narrow, name, __LINE__); s != KP_OK)
                return s;
        cv::Mat coloured;
        if (int c = ColorConvertByType(result, coloured, o); c != 0) {
            g_Log().WriteError("[%s--%d]--KP_ColorConvert Failed,file = %s,retColorConver = %d", name,
                               __LINE__, source, c);
            // A failed colour conversion is only logged; the destination then receives the
            // unconverted page.
            coloured = result;
        }
        return WriteImage(destination, coloured, quality, PathKind::Narrow, name, __LINE__);
    });
    if (status != KP_OK)
        WriteSourceCopies(src, {sec, std::string(destination)}, source, quality, PathKind::Narrow, name);
    return status;
}

// Same path through FlattenByLaser as the one-page export, but twoPages makes it cut the flattened
// spread and fill both destinations. Either second path may be left out on its own.
PAGECRAFT_API int mocv_dewarp2half_by_laser(const char* source, const char* laser, const char* secondLeft,
                                            const char* secondRight, const char* destinationLeft,
                                            const char* destinationRight, KpProcessOptions* options) {
    const char* name = __func__;
    if (Null(name, {source, laser, destinationLeft, destinationRight, options}))
        return KP_ERR_BAD_ARGUMENT;
    FlattenFiles f;
    f.source = source;
    f.second = Opt(secondLeft);
    f.secondRight = Opt(secondRight);
    f.destination = destinationLeft;
    f.destinationRight = destinationRight;
    return FlattenByLaser(name, f, laser, *options, true);
}

PAGECRAFT_API int mocv_extract_laser_info(const char* source, const char* laser, LaserLineInfo* info,
                                          bool halfPage) {
    const char* name = __func__;
    if (Null(name, {source, laser, info}))
        return KP_ERR_BAD_ARGUMENT;
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat src, las;
        if (int s = ReadPair(name, source, laser, src, las); s != KP_OK)
            return s;
        mocv::DewarpInfoExtractParamsCV extract;
        mocv::_DewarpParams params{};
        if (halfPage) {
            cv::Mat preview;
            // The size is fixed whatever the source's proportions: 4608 x 3456 shrinks by 3 both
            // ways. The seam found is in pixels of this preview and is passed on without scaling
            // back.
            cv::resize(src, preview, cv::Size(kPreviewWidth, kPreviewHeight), 0, 0, cv::INTER_LINEAR);
            mocv::detect_book_center_line_in_half_page_mode(preview, params.fSeam[0], params.fSeam[1],
                                                            params.fSeam[2], params.fSeam[3]);
        }
        mocv::laser_info_extract(src, las, extract, params);
        for (int i = 0; i < 4; ++i)
            info->Seam[i] = extract.fSeam[i];
        const mocv::PointGroup* groups[2] = {&extract.leftGroup, &extract.rightGroup};
        for (int side = 0; side < 2; ++side)
            for (int k = 0; k < 3; ++k) {
                // The six records hold the left page's three lines at 0 to 2 and the right page's
                // at 3 to 5; side 1, k 2 gives 5. FlattenByLaserInfo reads them back with the same
                // formula.
                LaserLinePoints& line = info->Lines[side * 3 + k];
                const mocv::PointList empty;
                const mocv::PointList& pts = size_t(k) < groups[side]->size() ? (*groups[side])[k] : empty;
                // Points beyond the record's capacity are dropped from the end of the line. Slots
                // at and after Count are not written and keep what the caller had there.
                const int n = std::min<int>(KP_LASER_LINE_POINTS, static_cast<int>(pts.size()));
                for (int i = 0; i < n; ++i) {
                    line.Points[i][0] = pts[i].x;
                    line.Points[i][1] = pts[i].y;
                }
                line.Count = n;
            }
        return KP_OK;
    });
}

namespace {

// The flatten along edited lines, kept in memory: the split column goes into info->SplitColumn.
int FlattenByLaserInfo(const char* name, const char* source, const char* laser, LaserLineInfo& info,
                       const KpProcessOptions& o, cv::Mat& result) {
    cv::Mat src, las;
    if (int s = ReadPair(name, source, laser, src, las); s != KP_OK)
        return s;
    const auto pin = ReloadAndPin(src);
    const cv::Vec4f seam(info.Seam[0], info.Seam[1], info.Seam[2], info.Seam[3]);
    // The flatten takes a list of seams, but the record holds a single one, so it is given three
    // times.
    const std::vector<cv::Vec4f> seams{seam, seam, seam};
    mocv::PointGroup lines[2];
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 3; ++k) {
            const LaserLinePoints& line = info.Lines[side * 3 + k];
            // The count comes from the caller: never past the record's ten slots.
            const int n = std::clamp<int>(line.Count, 0, KP_LASER_LINE_POINTS);
            mocv::PointList pts;
            for (int i = 0; i < n; ++i)
                pts.emplace_back(line.Points[i][0], line.Points[i][1]);
            // Pushed even when it has no points, so each side always has three lines and k keeps
            // its meaning.
            lines[side].push_back(std::move(pts));
        }
    mocv::_DewarpParams params = DewarpParamsFrom(o);
    // Only the exact value 1 chooses a side from the edited seam; otherwise the side stays as
    // DewarpParamsFrom set it.
    if (o.bHalfPage == 1)
        params.nHalfPageSide = HalfPageSide(info.Seam[0], info.Seam[2], las.cols);
    mocv::dewarp_by_laser_info(src, las, result, params, seams, lines[0], lines[1], {}, {});
    FillBlackBackground(result, o, name, source);
    // Reached only when the flatten did not throw, so after a failure info keeps its earlier split
    // column.
    info.SplitColumn = params.nSplitCol;
    return KP_OK;
}

} // namespace

PAGECRAFT_API int mocv_dewarp_by_laser_info(const char* source, const char* laser, const char* destination,
                                            LaserLineInfo* info, const KpProcessOptions* options) {
    const char* name = __func__;
    if (Null(name, {source, laser, destination, info, options}))
        return KP_ERR_BAD_ARGUMENT;
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat result;
        if (int s = FlattenByLaserInfo(name, source, laser, *info, *options, result); s != KP_OK)
            return s;
        // Uses the fixed default quality, not the one from the options. A failure is only
        // reported; unlike the other flatten exports, no source copies are written.
        return WriteImage(destination, result, kDefaultJpegQuality, PathKind::Narrow, name, __LINE__);
    });
}

PAGECRAFT_API int mocv_dewarp_by_laser_info_mat(const char* source, const char* laser, cv::Mat& destination,
                                                LaserLineInfo* info, const KpProcessOptions* options) {
    const char* name = __func__;
    // Released before the argument check, so the caller finds an empty picture after any failure,
    // a null argument included.
    destination.release();
    if (Null(name, {source, laser, info, options}))
        return KP_ERR_BAD_ARGUMENT;
    cv::Mat result;
    const int status = RunGuarded(
        name, __LINE__, [&] { return FlattenByLaserInfo(name, source, laser, *info, *options, result); });
    // The work goes into a local picture first, so one left half done by an exception never
    // reaches the caller. The assignment shares the pixels and does not copy them.
    if (status == KP_OK)
        destination = result;
    return status;
}
