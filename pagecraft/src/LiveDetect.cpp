// Live-view exports: page frames, several pages, the book's centre line and page turns.
#include "DailyLog.h"
#include "ErrorBoundary.h"
#include "ExportHelpers.h"
#include "RawBuffer.h"

#include <pagecraft/Pagecraft.h>

#include <vision/Mocv.h>

#include <algorithm>
#include <cstring>

using namespace pagecraft;

namespace {

// A miss zeroes every corner before KP_ERR_NO_PAGE goes back, so a caller that draws without
// looking at the status does not repeat the last frame's page. Exceptions are not caught here:
// both callers run it inside RunGuarded.
int DetectSingle(const cv::Mat& image, KpPageCorners& corners, int devType, const char* name) {
    mocv::_CutParams params = InitCutParams();
    params.bMultiPage = 0;
    params.nDevType = devType;
    mocv::page_keypoints_detect(image, params);
    if (params.quads.empty()) {
        std::memset(corners.Points, 0, sizeof corners.Points);
        g_Log().WriteError("[%s--%d]--mocv::page_keypoints_detect Failed", name, __LINE__);
        return KP_ERR_NO_PAGE;
    }
    // front() is valid because the empty list has returned above; further quads are ignored.
    StoreQuad(params.quads.front(), corners);
    return KP_OK;
}

// Finding no page is not an error here, unlike in DetectSingle: the empty list still goes to
// StoreQuads and the status is KP_OK.
int DetectMulti(const cv::Mat& image, KpMultiPageCorners& pages, int devType) {
    mocv::_CutParams params = InitCutParams();
    params.bMultiPage = 1;
    params.nDevType = devType;
    mocv::page_keypoints_detect(image, params);
    StoreQuads(params.quads, pages);
    return KP_OK;
}

// Both end points are filled whether or not a seam is found; the returned status tells a detected
// line from the fallback. The library writes into locals, so values left by a call that fails half
// way never reach the caller.
int DetectLine(const cv::Mat& image, float top[2], float bottom[2], const char* name, int line) {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    const int status = RunGuarded(name, line, [&] {
        mocv::detect_book_center_line_in_half_page_mode(image, x1, y1, x2, y2);
        return KP_OK;
    });
    if (status == 0) {
        top[0] = x1;
        top[1] = y1;
        bottom[0] = x2;
        bottom[1] = y2;
    } else {
        // Without a seam the vertical centre of the picture is the best guess the live view can draw.
        const int half = image.cols / 2; // the integer half, as the live view draws it
        // A picture of 1921 x 1080 gives half = 960 and a line from (960, 0) to (960, 1079).
        const auto cx = static_cast<float>(half);
        top[0] = cx;
        top[1] = 0.0f;
        bottom[0] = cx;
        // For an empty picture max turns the -1 into 0, so the line does not end above the
        // picture.
        bottom[1] = static_cast<float>(std::max(image.rows - 1, 0));
    }
    return status;
}

} // namespace

// The two unnamed integers are accepted and ignored. A null argument returns before corners is
// touched, while a frame without a page zeroes its points.
PAGECRAFT_API int KP_DetectSinglePage(const cv::Mat* image, KpPageCorners* corners, int, int, int devType) {
    const char* name = "KP_DetectSinglePage";
    if (!image || !corners) {
        g_Log().WriteError("[%s--%d]--null argument", name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(name, __LINE__, [&] { return DetectSingle(*image, *corners, devType, name); });
}

PAGECRAFT_API int KP_DetectSinglePageFromData(const unsigned char* rgb, int width, int height,
                                              KpPageCorners* corners, const KpProcessOptions* options) {
    const char* name = "KP_DetectSinglePageFromData";
    if (!corners || !options) {
        g_Log().WriteError("[%s--%d]--null argument", name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat image;
        if (int status = Data2Mat_RGB_8UC3(rgb, width, height, true, image); status != KP_OK) {
            g_Log().WriteError("[%s--%d]--bad frame buffer %dx%d", name, __LINE__, width, height);
            return status;
        }
        return DetectSingle(image, *corners, options->DevType, name);
    });
}

PAGECRAFT_API int KP_DetectMultiPage(const cv::Mat* image, KpMultiPageCorners* pages, int devType) {
    const char* name = "KP_DetectMultiPage";
    if (!pages) {
        g_Log().WriteError("[%s--%d]--null argument", name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    // Count is cleared before the image is checked, so even a null image leaves a caller's loop
    // over the pages with nothing to visit.
    pages->Count = 0;
    if (!image) {
        g_Log().WriteError("[%s--%d]--null argument", name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    const int status = RunGuarded(name, __LINE__, [&] { return DetectMulti(*image, *pages, devType); });
    // DetectMulti may have written to pages before the failure, hence the second reset; only Count
    // is cleared here, not the stored corners.
    if (status != 0)
        pages->Count = 0;
    return status;
}

PAGECRAFT_API int KP_DetectMultiPageFromData(const unsigned char* rgb, int width, int height,
                                             KpMultiPageCorners* pages, int devType) {
    const char* name = "KP_DetectMultiPageFromData";
    if (!pages) {
        g_Log().WriteError("[%s--%d]--null argument", name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    // Cleared ahead of the conversion, because a bad frame returns without reaching StoreQuads.
    pages->Count = 0;
    const int status = RunGuarded(name, __LINE__, [&] {
        cv::Mat image;
        if (int s = Data2Mat_RGB_8UC3(rgb, width, height, true, image); s != KP_OK) {
            g_Log().WriteError("[%s--%d]--bad frame buffer %dx%d", name, __LINE__, width, height);
            return s;
        }
        return DetectMulti(image, *pages, devType);
    });
    if (status != 0)
        pages->Count = 0;
    return status;
}

PAGECRAFT_API int KP_DetectMiddleLine(const cv::Mat& image, float top[2], float bottom[2]) {
    const char* name = "KP_DetectMiddleLine";
    if (!top || !bottom) {
        g_Log().WriteError("[%s--%d]--null argument", name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return DetectLine(image, top, bottom, name, __LINE__);
}

// No handle passes between Init and Update, so what Update compares with is held inside the
// library. The buffer variants below call the same two library functions and therefore share that
// state.
PAGECRAFT_API int KP_PageTurningDetect_Init(const cv::Mat& image, int devType, float) {
    return RunGuarded("KP_PageTurningDetect_Init", __LINE__, [&] {
        mocv::init_page_turning(image, static_cast<mocv::ScanDeviceType>(devType));
        return KP_OK;
    });
}

// The result is an answer as well as a status: 1 for a turn, 0 for none, or what RunGuarded
// returns after a failure.
PAGECRAFT_API int KP_PageTurningDetect_Update(const cv::Mat& image, float) {
    return RunGuarded("KP_PageTurningDetect_Update", __LINE__,
                      [&] { return mocv::has_detect_page_turning(image) ? 1 : 0; });
}

PAGECRAFT_API int KP_PageTurningDetectFromData_Init(const unsigned char* rgb, int width, int height,
                                                    int devType) {
    const char* name = "KP_PageTurningDetectFromData_Init";
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat image;
        if (int s = Data2Mat_RGB_8UC3(rgb, width, height, true, image); s != KP_OK) {
            g_Log().WriteError("[%s--%d]--bad frame buffer %dx%d", name, __LINE__, width, height);
            return s;
        }
        mocv::init_page_turning(image, static_cast<mocv::ScanDeviceType>(devType));
        return KP_OK;
    });
}

PAGECRAFT_API int KP_PageTurningDetectFromData_Update(const unsigned char* rgb, int width, int height) {
    const char* name = "KP_PageTurningDetectFromData_Update";
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat image;
        // A frame that cannot be converted is reported with its own status and is not shown to the
        // detector.
        if (int s = Data2Mat_RGB_8UC3(rgb, width, height, true, image); s != KP_OK) {
            g_Log().WriteError("[%s--%d]--bad frame buffer %dx%d", name, __LINE__, width, height);
            return s;
        }
        return mocv::has_detect_page_turning(image) ? 1 : 0;
    });
}
