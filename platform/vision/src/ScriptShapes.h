// Text orientation read from the shapes of the characters themselves, by Tesseract's orientation and
// script model: the second opinion the orientation step asks on pages whose lines it cannot read
// (forms, drawings with scattered labels).
#pragma once

#include <opencv2/core.hpp>

namespace mocv::detail {

struct ShapeReading {
    int turn = -1;         // the clockwise quarter turns the page shows; -1 when nothing was read
    double confidence = 0; // the model's lead of the best turn over the next
};

// Reads a grey page whose text lines are some 20 to 30 pixels high. Without the model's data (Debian's
// tesseract-ocr-osd) or on a failure the reading is empty: the caller leaves the page as it is.
ShapeReading read_script_shapes(const cv::Mat& grey);

} // namespace mocv::detail
