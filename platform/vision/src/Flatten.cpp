// Flattening of curved book pages by laser lines or page edges, and the laser calibration.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {

DewarpInfoExtractParamsCV::DewarpInfoExtractParamsCV() = default;
DewarpInfoExtractParamsCV::~DewarpInfoExtractParamsCV() = default;
DewarpInfoExtractParamsCV::DewarpInfoExtractParamsCV(const DewarpInfoExtractParamsCV&) = default;
DewarpInfoExtractParamsCV& DewarpInfoExtractParamsCV::operator=(const DewarpInfoExtractParamsCV&) = default;
void load_laser_config(const std::string&, int, int) {
    MOCV_RAISE(MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE, "laser calibration not available");
}
void release_laser_config() {}
void dewarp_by_laser(const cv::Mat&, const cv::Mat&, cv::Mat&, _DewarpParams&) {
    MOCV_RAISE(MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE, "laser flatten not available");
}
void laser_info_extract(const cv::Mat&, const cv::Mat&, DewarpInfoExtractParamsCV&, _DewarpParams) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
void dewarp_by_laser_info(const cv::Mat&, const cv::Mat&, cv::Mat&, _DewarpParams&,
                          const std::vector<cv::Vec4f>&, const PointGroup&, const PointGroup&,
                          const PointGroup&, const PointGroup&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
void dewarp_by_edge_a3(const cv::Mat&, cv::Mat&, _DewarpParams&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
void edge_info_extract(const cv::Mat&, DewarpInfoExtractParamsCV&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
void poly_curve_fitting(const std::vector<cv::Point2f>&, std::vector<cv::Point2f>&, int) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
void dewarp_by_egde_info(const cv::Mat&, cv::Mat&, _DewarpParams&, const std::vector<cv::Vec4f>&,
                         const PointGroup&, const PointGroup&, const PointGroup&, const PointGroup&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}

} // namespace mocv
