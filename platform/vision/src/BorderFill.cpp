// Filling dark border strips and the dark background around a page.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
void page_filling_black_egde(const cv::Mat&, cv::Mat&, MOCV_EdgeSensitivity, double, double) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
void page_filling_black_background(const cv::Mat&, cv::Mat&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
} // namespace mocv
