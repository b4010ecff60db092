// The process-wide page-turn detector.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
void init_page_turning(const cv::Mat&, ScanDeviceType) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
bool has_detect_page_turning(const cv::Mat&) {
    return false;
}
} // namespace mocv
