// The colour filters.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
void color_filter(const cv::Mat&, cv::Mat&, const _ColorFilterParams&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
} // namespace mocv
