// Cutting a page out of a capture: corner refinement, extensions, rectification, corner whitening.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
void single_cut_pipeline(const cv::Mat&, cv::Mat&, _CutParams&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
void cut_page_by_keypoints(const cv::Mat&, cv::Mat&, _CutParams&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
} // namespace mocv
