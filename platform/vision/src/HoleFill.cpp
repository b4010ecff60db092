// Punch-hole filling.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
void page_filling_black_hole(const cv::Mat&, cv::Mat&, int, int, double) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
} // namespace mocv
