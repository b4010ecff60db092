// Straightening a page by its text lines.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
float deskew_page_by_text_line(cv::Mat&, float, int, int, int) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
} // namespace mocv
