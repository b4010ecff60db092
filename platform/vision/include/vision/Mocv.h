// The page-vision library: every call Pagecraft makes for finding, cutting, straightening, colouring,
// cleaning and flattening pages. Pictures are 8-bit BGR unless a call says otherwise; failures throw
// mocv::MOCV_Exception (or cv::Exception from OpenCV itself). Calls are reentrant except where noted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/MocvException.h"
#include "vision/MocvRecords.h"

namespace mocv {

// ---- start and end --------------------------------------------------------------------------------

// Log levels of the sink: 0 error, 1 warning, 2 information, 3 debug. init_mocv's level is the highest
// level that reaches the sink.
using LogSink = std::function<void(int level, const std::string& line)>;

// Starts the library. The folders are kept for debug dumps only (no models are needed); startBlock is
// accepted and not read. Safe to call again after release_mocv.
void init_mocv(const std::string& logDir, const std::string& modelDir, int logLevel, const void* startBlock);
void release_mocv();
// Installs (or, with an empty function, removes) the sink that receives the library's log lines.
void set_log_sink(LogSink sink);

// ---- process-wide named parameters (thread-safe) --------------------------------------------------
namespace cfg {
void set_param(const std::string& name, bool value);
void set_param(const std::string& name, int value);
void set_param(const std::string& name, float value);
void set_param(const std::string& name, double value); // stored as float
bool get_bool(const std::string& name, bool fallback);
int get_int(const std::string& name, int fallback);
float get_float(const std::string& name, float fallback);
// Forgets every value (back to the library defaults).
void reset();
} // namespace cfg

// ---- live view ------------------------------------------------------------------------------------

// Finds pages in a frame; fills params.quads (empty when none). Single mode: the largest page only;
// multi mode (params.bMultiPage = 1): every page, left to right then top to bottom.
void page_keypoints_detect(const cv::Mat& img, _CutParams& params);

// The seam of an open book: (x1, y1) on the top row, (x2, y2) on the bottom row. Throws
// MOCV_ERR_SEAM_NOT_FOUND when there is no clear gutter.
void detect_book_center_line_in_half_page_mode(const cv::Mat& img, float& x1, float& y1, float& x2,
                                               float& y2);
void detect_book_center_line_in_half_page_mode(const cv::Mat& img, cv::Vec4f& line);

// One page-turn detector per process. init arms it on a reference frame; has_detect_page_turning feeds
// the next frame and is true once per completed turn (motion, then a still frame unlike the reference).
// Before the first init it answers false.
void init_page_turning(const cv::Mat& img, ScanDeviceType devType);
bool has_detect_page_turning(const cv::Mat& img);

// ---- cutting --------------------------------------------------------------------------------------

// Finds the page, refines its corners at full resolution and writes the rectified page to dst and its
// quad to params.quads (params.quads empty and dst empty: no page).
void single_cut_pipeline(const cv::Mat& src, cv::Mat& dst, _CutParams& params);
// The same; halfPage also receives the page halved by 2x2 means (cv::resize INTER_AREA of its even rows
// and columns), made while the page's rows are in cache, or stays empty where the cut makes none (no
// page, corner whitening). recog_text_rotation takes it.
void single_cut_pipeline(const cv::Mat& src, cv::Mat& dst, _CutParams& params, cv::Mat* halfPage);
// Rectifies the page given by params.quads[0] (no detection).
void cut_page_by_keypoints(const cv::Mat& src, cv::Mat& dst, _CutParams& params);

// ---- page steps -----------------------------------------------------------------------------------

// Finds the text orientation; with rotate, turns img upright in place. Returns MOCV_ROTATION_0 when
// unsure (a page is never turned on a guess).
MOCV_Rotation recog_text_rotation(cv::Mat& img, bool rotate);
// The same with img's half copy from single_cut_pipeline (or an empty Mat), which spares reading img
// again where the analysis starts from half size. The answer is the one without it.
MOCV_Rotation recog_text_rotation(cv::Mat& img, bool rotate, const cv::Mat& halfPage);

// Colour filter by params.nFilterType. Grey and black-and-white types give one channel, the others
// three. Levels come from "_credential_model_level_i_", "_seal_mode_level_i_", "_bw_mode_level_i_".
void color_filter(const cv::Mat& src, cv::Mat& dst, const _ColorFilterParams& params);
// The same with src's half copy as single_cut_pipeline makes it (2 x 2 means of its even rows and
// columns, or an empty Mat), which spares reading src once more for the background estimate. The
// result is the one without it.
void color_filter(const cv::Mat& src, cv::Mat& dst, const _ColorFilterParams& params, const cv::Mat& halfSrc);

// Fills dark strips that touch the border, within maxWidthRatio of the width from the left and right
// sides and maxHeightRatio of the height from the top and bottom, with the paper colour.
void page_filling_black_egde(const cv::Mat& src, cv::Mat& dst, MOCV_EdgeSensitivity sensitivity,
                             double maxWidthRatio, double maxHeightRatio);
// Fills the dark background connected to the picture border with the paper colour.
void page_filling_black_background(const cv::Mat& src, cv::Mat& dst);

// Straightens img in place by its text lines within +-maxAngle degrees; returns the angle corrected
// (degrees, counter-clockwise positive). fillPaper 1: new corners get the paper colour (0: white);
// expandCanvas 0: keep the size; refine 1: fine search to 0.02 degrees.
float deskew_page_by_text_line(cv::Mat& img, float maxAngle, int fillPaper, int expandCanvas, int refine);

// Fills punch holes of radius minR..maxR pixels; margin is the ring (pixels) around a hole that is
// blended too and from which the fill colour is taken. A page without holes comes back as it is: dst
// then shares the pixels of a three-channel src.
void page_filling_black_hole(const cv::Mat& src, cv::Mat& dst, int minR, int maxR, double margin);

// Removes coloured handwriting (blue, red, green, violet ink). alsoDark: also thin dark strokes that
// differ from print by stroke shape; black handwriting in general stays.
// dst may hold src's own pixels (the same Mat): the result is then written into them.
void Handwritten_erase(const cv::Mat& src, cv::Mat& dst, bool alsoDark);

// Blank-page test; conservative: any text, line or figure gives MOCV_PAGE_CONTENT.
MOCV_PageType is_blank_page(const cv::Mat& img);

// ---- flattening -----------------------------------------------------------------------------------

// Laser calibration (process-wide): config.data for pictures of width x height.
void load_laser_config(const std::string& path, int width, int height);
void release_laser_config();

// Laser flatten of src with the laser companion picture; writes params.nSplitCol. Throws
// MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE when the lines or the calibration cannot be used.
// deskewMaxAngle > 0 straightens each page as deskew_page_by_text_line(page, deskewMaxAngle, 1, 0, 1)
// after the flatten would, within the flatten's one resampling of the source (the new corners show
// what lies beyond the page, as after the post-rotation).
void dewarp_by_laser(const cv::Mat& src, const cv::Mat& laser, cv::Mat& result, _DewarpParams& params,
                     float deskewMaxAngle = 0.f);
// Laser lines (<= 10 control points each) and the seam, in source pixels.
void laser_info_extract(const cv::Mat& src, const cv::Mat& laser, DewarpInfoExtractParamsCV& extract,
                        _DewarpParams params);
// Flatten with given lines: seams (x1, y1, x2, y2 each), three lines per page (control points, source
// pixels). A line whose control points stand for the line detected in the laser picture (as many as
// laser_info_extract gives, in x order) is the detected dense line, bent near each moved point; unchanged
// points give dewarp_by_laser's spread. Other lines are fitted through their control points.
void dewarp_by_laser_info(const cv::Mat& src, const cv::Mat& laser, cv::Mat& result, _DewarpParams& params,
                          const std::vector<cv::Vec4f>& seams, const PointGroup& leftLines,
                          const PointGroup& rightLines, const PointGroup& extra1, const PointGroup& extra2);

// Edge flatten of a spread; writes params.nSplitCol. Throws MOCV_ERR_EDGES_NOT_FOUND when it cannot.
// deskewMaxAngle as for dewarp_by_laser.
void dewarp_by_edge_a3(const cv::Mat& src, cv::Mat& result, _DewarpParams& params,
                       float deskewMaxAngle = 0.f);
// Page edges: seam, outer borders, control points and dense curves [top, bottom] per page.
void edge_info_extract(const cv::Mat& img, DewarpInfoExtractParamsCV& extract);
// Dense curve (about one point per pixel, at most 2,500) through control points; smoothing 0..100
// (21: light smoothing).
void poly_curve_fitting(const std::vector<cv::Point2f>& points, std::vector<cv::Point2f>& curve,
                        int smoothing);
// Flatten by given edges: lines (outer left, seam, outer right), control points and curves per page.
void dewarp_by_egde_info(const cv::Mat& src, cv::Mat& result, _DewarpParams& params,
                         const std::vector<cv::Vec4f>& lines, const PointGroup& leftCtrl,
                         const PointGroup& rightCtrl, const PointGroup& leftCurves,
                         const PointGroup& rightCurves);

} // namespace mocv
