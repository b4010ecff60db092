// Removal of coloured handwriting.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
void Handwritten_erase(const cv::Mat&, cv::Mat&, bool) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
} // namespace mocv
