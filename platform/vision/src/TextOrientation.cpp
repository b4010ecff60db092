// Text orientation by quarter turns.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
MOCV_Rotation recog_text_rotation(cv::Mat&, bool) {
    return MOCV_ROTATION_0;
}
} // namespace mocv
