// The seam (gutter) of an open book.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
void detect_book_center_line_in_half_page_mode(const cv::Mat&, float&, float&, float&, float&) {
    MOCV_RAISE(MOCV_ERR_NOT_IMPLEMENTED, "not implemented");
}
void detect_book_center_line_in_half_page_mode(const cv::Mat& img, cv::Vec4f& l) {
    detect_book_center_line_in_half_page_mode(img, l[0], l[1], l[2], l[3]);
}
} // namespace mocv
