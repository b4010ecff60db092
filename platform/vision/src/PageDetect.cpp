// Page finding on live frames and captures: page/mat segmentation and quads.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
void page_keypoints_detect(const cv::Mat&, _CutParams&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
} // namespace mocv
