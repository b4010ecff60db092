// Parameter and result records of the page-vision library, with the byte layout callers fill them by.
// Plain parts keep fixed offsets (checked below); a growable array follows at the next 8-byte boundary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace mocv {

// Device type of the connected scanner model; it tunes detection thresholds only.
enum ScanDeviceType : int32_t {
    SCAN_DEVICE_TYPE_0 = 0,
    SCAN_DEVICE_TYPE_1 = 1,
    SCAN_DEVICE_TYPE_2 = 2,
};

// Quarter turns found by recog_text_rotation: the page content was turned this many quarter turns
// clockwise, so the picture was turned back by as many quarter turns counter-clockwise.
enum MOCV_Rotation : int32_t {
    MOCV_ROTATION_0 = 0,
    MOCV_ROTATION_90 = 1,
    MOCV_ROTATION_180 = 2,
    MOCV_ROTATION_270 = 3,
};

// How eagerly page_filling_black_egde takes a dark border strip for mat: high fills fainter strips.
enum MOCV_EdgeSensitivity : int32_t {
    MOCV_EDGE_SENSITIVITY_LOW = 0,
    MOCV_EDGE_SENSITIVITY_HIGH = 1,
};

// Answer of is_blank_page; only MOCV_PAGE_BLANK says a page carries nothing.
enum MOCV_PageType : int32_t {
    MOCV_PAGE_BLANK = 0,
    MOCV_PAGE_CONTENT = 1,
};

// Filter types of color_filter.
enum MOCV_ColorFilterType : int32_t {
    MOCV_FILTER_COPY = 0,
    MOCV_FILTER_COLOR = 2,
    MOCV_FILTER_GREY = 3,
    MOCV_FILTER_BW = 5,
    MOCV_FILTER_SEAL = 9,
    MOCV_FILTER_SEAL2 = 11,
    MOCV_FILTER_SHADING = 13,
    MOCV_FILTER_ANCIENT = 14,
    MOCV_FILTER_COPY15 = 15,
    MOCV_FILTER_COPY16 = 16,
    MOCV_FILTER_COPY17 = 17,
    MOCV_FILTER_AUTO_WHITE = 18,
    MOCV_FILTER_BW2 = 21,
};

// One page as four corners in pixels of the examined picture:
// element 0 top left, 1 bottom left, 2 top right, 3 bottom right
// (so elements 0, 2, 3, 1 run clockwise from the top left).
using PageQuad = std::array<cv::Point2f, 4>;

// Cut and detection parameters.
struct _CutParams {
    int32_t nRefWidth = 4608;  // +0  capture size the thresholds are tuned for
    int32_t nRefHeight = 3456; // +4
    uint8_t bRectify = 1;      // +8  1: perspective-rectify the page (0: axis-aligned bounding box)
    uint8_t bCrop = 1;         // +9  1: cut the page out (0: keep the whole picture, only find the quad)
    uint8_t bMultiPage = 0;    // +10 1: page_keypoints_detect returns every page, 0: the largest
    uint8_t bBookOutline = 0;  // +11 1: a whole open book's quad is its outline (0: its outer pages' corners)
    int32_t nDevType = 0;      // +12 ScanDeviceType
    int32_t nExW = 0;          // +16 horizontal extension in pixels of the source: > 0 outward, < 0 inward
    int32_t nExH = 0;          // +20 vertical extension, as nExW
    int32_t nCutMode = 0;      // +24 0 plain cut, 6 also whiten what lies outside the page quad
    int32_t reserved28 = 0;    // +28
    int32_t reserved32[3] = {0, 0, 0}; // +32..+43
    std::vector<PageQuad> quads;       // +48 (+44 where pointers are 4 bytes): found or given pages
};

// Colour filter parameters.
struct _ColorFilterParams {
    int32_t reserved0 = 0; // +0
    int32_t reserved4 = 0; // +4
    uint8_t bParallel = 1; // +8  1: run on OpenCV's parallel loops
    uint8_t bKeepSize = 1; // +9  1: result has the source's size (always honoured)
    uint8_t reserved10[2] = {0, 0};
    int32_t nSmoothLevel = 3; // +12 smoothing of the background estimate, 1..5
    int32_t reserved16 = 0;   // +16
    int32_t nFilterType = 0;  // +20 MOCV_ColorFilterType
    int32_t nLevel = 0;       // +24 strength override 1..5; 0: take the level parameter of cfg
    int32_t reserved28 = 0;   // +28
};

// Flatten parameters (72 bytes).
struct _DewarpParams {
    int32_t nRefWidth = 4608;       // +0
    int32_t nRefHeight = 3456;      // +4
    int32_t nLaserHeight = 1152;    // +8  height of the laser companion picture the calibration is for
    int32_t reserved12 = 0;         // +12
    uint8_t bRectify = 1;           // +16
    uint8_t bCrop = 1;              // +17
    uint8_t reserved18[2] = {0, 0}; // +18
    int32_t nExW = 0;               // +20
    int32_t nExH = 0;               // +24
    int32_t nFingerMode = 0;        // +28 0 none, 1 skin-coloured fingers, 4 finger cots
    int32_t nMode32 = 0;            // +32
    int32_t nHalfPageSide = 0;      // +36 0 whole spread, 1 right page, 2 left page
    float fSeam[4] = {0, 0, 0, 0};  // +40 seam x1, y1, x2, y2 in 1536 x 1152 preview coordinates
    int32_t reserved56[2] = {0, 0}; // +56
    int32_t nSplitCol = 0;          // +64 out: column where the flattened spread divides
    int32_t reserved68 = 0;         // +68
};

// Result of the line and edge extractions.
using PointList = std::vector<cv::Point2f>;
using PointGroup = std::vector<PointList>;

class DewarpInfoExtractParamsCV {
public:
    DewarpInfoExtractParamsCV();
    ~DewarpInfoExtractParamsCV();
    DewarpInfoExtractParamsCV(const DewarpInfoExtractParamsCV&);
    DewarpInfoExtractParamsCV& operator=(const DewarpInfoExtractParamsCV&);

    int32_t reserved0[4] = {0, 0, 0, 0}; // +0
    float fSeam[4] = {0, 0, 0, 0};       // +16 middle seam x1, y1, x2, y2
    float fLineA[4] = {0, 0, 0, 0};      // +32 left outer page border (top point, bottom point)
    float fLineB[4] = {0, 0, 0, 0};      // +48 right outer page border (top point, bottom point)
    PointGroup leftGroup;   // +64 left page: 3 laser lines, or [top edge, bottom edge] control points
    PointGroup rightGroup;  // right page, likewise
    PointGroup leftCurves;  // dense curves of the left page [top, bottom]
    PointGroup rightCurves; // dense curves of the right page [top, bottom]
};

static_assert(offsetof(_CutParams, nDevType) == 12 && offsetof(_CutParams, nCutMode) == 24 &&
              offsetof(_CutParams, bMultiPage) == 10 && offsetof(_CutParams, bBookOutline) == 11 &&
              offsetof(_CutParams, quads) == 48);
static_assert(sizeof(PageQuad) == 32);
static_assert(offsetof(_ColorFilterParams, bParallel) == 8 &&
              offsetof(_ColorFilterParams, nSmoothLevel) == 12 &&
              offsetof(_ColorFilterParams, nFilterType) == 20 && sizeof(_ColorFilterParams) == 32);
static_assert(sizeof(_DewarpParams) == 72 && offsetof(_DewarpParams, nExW) == 20 &&
              offsetof(_DewarpParams, nFingerMode) == 28 && offsetof(_DewarpParams, nHalfPageSide) == 36 &&
              offsetof(_DewarpParams, fSeam) == 40 && offsetof(_DewarpParams, nSplitCol) == 64);

} // namespace mocv
