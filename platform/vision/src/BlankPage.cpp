// Blank-page test.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
MOCV_PageType is_blank_page(const cv::Mat&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
} // namespace mocv
