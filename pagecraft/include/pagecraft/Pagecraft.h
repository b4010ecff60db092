// Pagecraft's exported interface: page detection, cutting, straightening, colour conversion,
// fills, cleaning and blank-page tests on page files, OpenCV images and raw pixel buffers.
//
// Every export returns a signed status (KP_OK or one of the codes below, or a code of the vision
// library or of OpenCV passed through unchanged); no exception ever leaves an export.
// Paths are 8-bit (UTF-8 on this system); the wide variants take wchar_t paths.
// Raw buffers: 8 bits per sample, top row first, rows padded with zeros to a multiple of 4 bytes;
// pixel type 1 is grey, 3 is colour (R, G, B unless an export says otherwise). Result buffers
// belong to the caller until it hands them to KP_ReleaseOutPutBuffer.
#ifndef PAGECRAFT_PAGECRAFT_H
#define PAGECRAFT_PAGECRAFT_H

#include <pagecraft/KpRecords.h>

#include <opencv2/core/mat.hpp>

#include <cwchar>

#define PAGECRAFT_API extern "C" __attribute__((visibility("default")))

// Statuses of Pagecraft itself. OpenCV's and the vision library's codes pass through unchanged.
inline constexpr int KP_OK = 0;
inline constexpr int KP_ERR_NO_PAGE = -1;         // no page found
inline constexpr int KP_ERR_PIXEL_TYPE = -2;      // unsupported pixel type of a raw buffer
inline constexpr int KP_ERR_STD_EXCEPTION = -100; // a standard exception
inline constexpr int KP_ERR_READ_FAILED =
    -101; // the source file is missing, unreadable, damaged or not a picture
inline constexpr int KP_ERR_WRITE_FAILED =
    -102; // an output could not be encoded or written (nothing was left behind)
inline constexpr int KP_ERR_EMPTY_RECT = -103; // the cut rectangle does not overlap the picture
inline constexpr int KP_ERR_BAD_ARGUMENT =
    -104; // a null pointer, a bad path text or impossible buffer dimensions
inline constexpr int KP_ERR_NO_MEMORY = -105; // a picture or a result buffer could not be allocated
// The source claims more pixels than any page has (the limit of platform/sys/PictureLimits.h), or
// far more than its file can hold; it is refused before anything is allocated for it.
inline constexpr int KP_ERR_PICTURE_TOO_LARGE = -106;
inline constexpr int KP_ERR_UNKNOWN = -999; // any other exception

// ---- Start, release, buffers ----------------------------------------------------------------
// 0 started; 1 the log folder cannot be created (the library works all the same).
PAGECRAFT_API int KP_AppInitialize(const char* logFolder, const char* modelFolder);
PAGECRAFT_API int KP_AppRelease();
// Frees a result buffer of a FromData export; null is ignored.
PAGECRAFT_API int KP_ReleaseOutPutBuffer(unsigned char* buffer);
// For a process that has gone idle (the server calls it once no request has run for 21 seconds): frees
// the kept picture buffers and hands the heap's free memory back to the system. Always 0.
PAGECRAFT_API int KP_ReleaseIdleMemory();

// ---- Threads of the library's parallel regions ------------------------------------------------------
// Installs the process's parallel back end of OpenCV (once; later calls do nothing): a region is as wide
// as the cores left over by the threads that work through pages of their own (lanes), so that a batch
// on every core runs each page's regions inline instead of a second thread on every core. A page gives
// the same bytes either way. Call it at program start, before threads use OpenCV. Always 0.
PAGECRAFT_API int KP_UseParallelLanes();
// The calling thread is a lane from Enter to Leave (the calls nest). A batch reserves its workers' lanes
// before they start (a negative count releases those of workers that never started); each worker then
// enters with `reserved` nonzero and gives its lane back at its Leave. Always 0.
PAGECRAFT_API int KP_ReserveParallelLanes(int count);
PAGECRAFT_API int KP_EnterParallelLane(int reserved);
PAGECRAFT_API int KP_LeaveParallelLane();
// What the back end did since the last reset (null pointers are skipped): regions inline and on its
// threads, the most threads busy at once (lanes and regions' helpers), the cores it shares. `reset`
// nonzero starts the counts again.
PAGECRAFT_API int KP_ParallelRegionCounts(long* inlineRegions, long* pooledRegions, int* peakBusy, int* cores,
                                          int reset);

// ---- Live-view detection ----------------------------------------------------------------------
PAGECRAFT_API int KP_DetectSinglePage(const cv::Mat* image, KpPageCorners* corners, int ignored1,
                                      int ignored2, int devType);
PAGECRAFT_API int KP_DetectSinglePageFromData(const unsigned char* rgb, int width, int height,
                                              KpPageCorners* corners, const KpProcessOptions* options);
PAGECRAFT_API int KP_DetectMultiPage(const cv::Mat* image, KpMultiPageCorners* pages, int devType);
PAGECRAFT_API int KP_DetectMultiPageFromData(const unsigned char* rgb, int width, int height,
                                             KpMultiPageCorners* pages, int devType);
PAGECRAFT_API int KP_DetectMiddleLine(const cv::Mat& image, float top[2], float bottom[2]);
PAGECRAFT_API int KP_PageTurningDetect_Init(const cv::Mat& image, int devType, float ignored = 0.0f);
PAGECRAFT_API int KP_PageTurningDetect_Update(const cv::Mat& image, float ignored = 0.0f);
PAGECRAFT_API int KP_PageTurningDetectFromData_Init(const unsigned char* rgb, int width, int height,
                                                    int devType);
PAGECRAFT_API int KP_PageTurningDetectFromData_Update(const unsigned char* rgb, int width, int height);

// ---- Page cutting -----------------------------------------------------------------------------
PAGECRAFT_API int KP_GetSinglePageSegPoint(const char* source, KpPageCorners* corners);
PAGECRAFT_API int KP_CutSinglePageWithOpt(const char* source, const char* baseOutput, const char* destination,
                                          const KpProcessOptions* options, KpPageCorners* corners);
PAGECRAFT_API int KP_CutSinglePageWithBase(const wchar_t* source, const wchar_t* baseOutput,
                                           const wchar_t* destination, const KpProcessOptions* options,
                                           KpPageCorners* corners);
PAGECRAFT_API int KP_CutImageByRect(const char* source, const char* baseOutput, const char* destination,
                                    const KpRect* rect, const KpProcessOptions* options);
PAGECRAFT_API int KP_CutImageByRect_W(const wchar_t* source, const wchar_t* baseOutput,
                                      const wchar_t* destination, const KpRect* rect,
                                      const KpProcessOptions* options);
// The corners are in KpPageCorners order (as KP_GetSinglePageSegPoint returns them).
PAGECRAFT_API int KP_CutSinglePageByPoints(const char* source, const char* destination, const void* ignored,
                                           float x0, float y0, float x1, float y1, float x2, float y2,
                                           float x3, float y3, const KpProcessOptions* options);
// The page editors' form of the same call: the corners as one record (its result word is not read)
// and a trailing value that is not read either.
inline int KP_CutSinglePageByPoints(const char* source, const char* destination, const KpPageCorners& corners,
                                    const KpProcessOptions* options, int /*unused*/ = 100) {
    const KpPoint2f* p = corners.Points;
    return KP_CutSinglePageByPoints(source, destination, nullptr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x,
                                    p[2].y, p[3].x, p[3].y, options);
}
PAGECRAFT_API int KP_CutSinglePageByPoints_W(const wchar_t* source, const wchar_t* baseOutput,
                                             const wchar_t* destination, float x0, float y0, float x1,
                                             float y1, float x2, float y2, float x3, float y3,
                                             const KpProcessOptions* options);

// ---- Other page operations --------------------------------------------------------------------
// Rotation code 0 to 3; never an error code.
PAGECRAFT_API int KP_RotatePageByTextOrientation(cv::Mat& image);
PAGECRAFT_API int KP_RotatePageFromData(const unsigned char* data, int width, int height, int pixelType,
                                        float angle, unsigned char** out, int* outWidth, int* outHeight);
PAGECRAFT_API int KP_Page_Straighten(const char* source, const char* destination);
PAGECRAFT_API int KP_Page_Straighten_Mat(cv::Mat& source, cv::Mat& destination, float ignored = 5.0f);
// The colour conversions from files leave the destination as it was when they fail.
PAGECRAFT_API int KP_ColorConvertByType(const char* source, const char* destination,
                                        const KpProcessOptions* options);
PAGECRAFT_API int KP_ColorConvert(const wchar_t* source, const wchar_t* destination,
                                  const KpProcessOptions* options);
PAGECRAFT_API int KP_ColorConvertFromData(const unsigned char* rgb, int width, int height,
                                          unsigned char** out, int* outWidth, int* outHeight,
                                          const KpProcessOptions* options);
PAGECRAFT_API int KP_Hole_Fill(const char* source, const char* destination, int minRadius, int maxRadius);
PAGECRAFT_API int KP_Handwritten_Erase(const char* source, const char* destination, int flag);
// The same two steps on a picture in memory (8-bit, three channels B, G, R, as the file forms read it):
// destination receives the result and may be source itself (the erase then works in place); on a failure
// it is left empty and the code is the file form's.
PAGECRAFT_API int KP_Hole_Fill_Mat(const cv::Mat& source, cv::Mat& destination, int minRadius, int maxRadius);
PAGECRAFT_API int KP_Handwritten_Erase_Mat(const cv::Mat& source, cv::Mat& destination, int flag);
// The EXIF orientation of JPEG bytes (1 when there is none): the file forms hand turned pictures to the
// general decoder, which turns them upright, and decode every other JPEG directly.
PAGECRAFT_API int KP_JpegExifOrientation(const unsigned char* data, size_t size);
// 0 or -1.
PAGECRAFT_API int KP_Remove_Pen(const char* source, const char* destination, const KpPenStrokes* strokes,
                                int thickness);
// The same removal on a picture in memory (8-bit, three channels B, G, R), in place and without a copy
// of it, so a caller that holds the decoded page reads and writes its file once for many records:
// 0; -1 with the picture untouched; KP_ERR_BAD_ARGUMENT for no record or another kind of picture.
PAGECRAFT_API int KP_Remove_Pen_Mat(cv::Mat& picture, const KpPenStrokes* strokes, int thickness);
// 0 blank page, 1 page with content, or a negative code.
PAGECRAFT_API int KP_DetectBlankPage(const void* ignored, const char* path);
PAGECRAFT_API int KP_DetectBlankPageFromData(const unsigned char* data, int width, int height, int pixelType);
// No recognition takes place; always 0.
PAGECRAFT_API int KP_QR_Recognition(const void* ignored1, void* ignored2);
PAGECRAFT_API int KP_QR_Recognition_Mat(const void* ignored1, void* ignored2);

// ==== Flattening: by page edges, by laser lines, by hand-edited edges =============================
// A second path (null or empty: none) receives the flattened picture before the colour step. After a
// failure the automatic flattens write the unchanged source to their outputs and return the code.
#include <common/EdgeCurveInfo.h>
#include <common/LaserLineInfo.h>

// Laser calibration of the device (config.data) for pictures of width x height: 0, or the loader's
// code (a missing or malformed file gives -300, and laser flattens then fall back to the edges).
PAGECRAFT_API int mocv_load_laser_config(const char* path, int width, int height);
PAGECRAFT_API int mocv_release_laser_config();
// Laser flattens. The one- and two-page forms fall back to the edges when the laser lines cannot be
// used and then set options->DewarpMethod to 2.
PAGECRAFT_API int mocv_dewarp_by_laser(const char* source, const char* laser, const char* second,
                                       const char* destination, KpProcessOptions* options);
PAGECRAFT_API int mocv_half_page_dewarp_by_laser(const char* source, const char* laser, const char* second,
                                                 const char* destination, KpProcessOptions* options, float x1,
                                                 float y1, float x2, float y2);
PAGECRAFT_API int mocv_dewarp2half_by_laser(const char* source, const char* laser, const char* secondLeft,
                                            const char* secondRight, const char* destinationLeft,
                                            const char* destinationRight, KpProcessOptions* options);
// The detected lines for the manual laser correction (offsets 0 to 15 of the record stay untouched).
PAGECRAFT_API int mocv_extract_laser_info(const char* source, const char* laser, LaserLineInfo* info,
                                          bool halfPage);
// Flatten with the edited lines; writes the split column into info->SplitColumn.
PAGECRAFT_API int mocv_dewarp_by_laser_info(const char* source, const char* laser, const char* destination,
                                            LaserLineInfo* info, const KpProcessOptions* options);
// The same flatten handed over in memory (the picture the file form encodes, released on a failure),
// for a caller that writes the result itself.
PAGECRAFT_API int mocv_dewarp_by_laser_info_mat(const char* source, const char* laser, cv::Mat& destination,
                                                LaserLineInfo* info, const KpProcessOptions* options);

// Edge flattens of a spread into one picture or two pages. The _W forms do not turn by text.
PAGECRAFT_API int KP_UnfoldPageByEdge(const char* source, const char* second, const char* destination,
                                      const KpProcessOptions* options);
PAGECRAFT_API int KP_UnfoldPageByEdge_W(const wchar_t* source, const wchar_t* second,
                                        const wchar_t* destination, const KpProcessOptions* options);
PAGECRAFT_API int KP_UnfoldPage2HalfByEdge(const char* source, const char* secondLeft,
                                           const char* secondRight, const char* destinationLeft,
                                           const char* destinationRight, const KpProcessOptions* options);
PAGECRAFT_API int KP_UnfoldPage2HalfByEdge_W(const wchar_t* source, const wchar_t* secondLeft,
                                             const wchar_t* secondRight, const wchar_t* destinationLeft,
                                             const wchar_t* destinationRight,
                                             const KpProcessOptions* options);
// Resizes a picture file to exactly width x height (both positive); factor is not used.
PAGECRAFT_API int KP_ResizeImage_W(const wchar_t* source, const wchar_t* destination, int width, int height,
                                   int factor, int quality);

// Manual edge flattening: detection into a zero-filled record, dense curve from control points (at
// most 2,500 points), flattens by the record's edges (counts beyond a slot are clipped to it).
PAGECRAFT_API int KP_DetectEdge4UnfoldPage(const char* path, EdgeCurveInfo* info);
PAGECRAFT_API int KP_DetectEdge4UnfoldPage_W(const wchar_t* path, EdgeCurveInfo* info);
PAGECRAFT_API int KP_GetCurveFromCtrlPoints(const KP_Point2f* points, int count, KP_Point2f* curve,
                                            int* curveCount);
PAGECRAFT_API int KP_UnfoldPageByEdgeOnManual(const char* source, const char* second, const char* destination,
                                              const KpProcessOptions* options, const EdgeCurveInfo* info,
                                              int* splitColumn);
PAGECRAFT_API int KP_UnfoldPageByEdgeOnManual_W(const wchar_t* source, const wchar_t* second,
                                                const wchar_t* destination, const KpProcessOptions* options,
                                                const EdgeCurveInfo* info, int* splitColumn);
PAGECRAFT_API int KP_UnfoldPage2HalfByEdgeOnManual(const char* source, const char* secondLeft,
                                                   const char* secondRight, const char* destinationLeft,
                                                   const char* destinationRight,
                                                   const KpProcessOptions* options,
                                                   const EdgeCurveInfo* info);
PAGECRAFT_API int KP_UnfoldPage2HalfByEdgeOnManual_W(const wchar_t* source, const wchar_t* secondLeft,
                                                     const wchar_t* secondRight,
                                                     const wchar_t* destinationLeft,
                                                     const wchar_t* destinationRight,
                                                     const KpProcessOptions* options,
                                                     const EdgeCurveInfo* info);
// ==== end of flattening ============================================================================

#endif // PAGECRAFT_PAGECRAFT_H
