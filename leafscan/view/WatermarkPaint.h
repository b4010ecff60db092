// Drawing a watermark (text or picture) over one picture, the same for a page file and for its preview
// in the page view: the text sizes, the placements on the grid and the drawing itself.
#pragma once

#include "view/WatermarkTemplate.h"

#include <opencv2/core.hpp>

#include <string>

class QString;

namespace watermark {

// Each character counts 1, a character above U+00FF counts 2.
int WeightedLength(const QString& text);
// The character height on the full-size page: 0 gives (int)(W x 1.5 / n), any other size at least 1.
int PageTextSize(int templateSize, int pageWidth, int weightedLength);
// The height drawn at a display scale: trunc((size + 0.5) x scale), at least 1 (size at scale 1).
int ScaledTextSize(int pageSize, double scale);
// Top-left corner of a horizontal text box tw x th on a W x H picture.
cv::Point HorizontalTextPosition(int W, int H, int tw, int th, int alignHor, int alignVer);
// Top-left corner of the text on the D x D canvas of a diagonal text.
cv::Point DiagonalTextPosition(int W, int H, int D, int tw, int th, int alignHor, int alignVer);
// Top-left corner of a w x h picture watermark by the grid alignment; 9 (or any other) keeps (left, top).
cv::Point PicturePosition(int W, int H, int w, int h, int align, int left, int top);

// Draws the template onto the picture (8-bit, 3 channels). box: the picture watermark's rectangle in
// this picture's pixels (its size; its corner for free placement); scale: this picture's pixels per
// page pixel (1 on the page). False with reason set when nothing was drawn because the text is blank,
// the watermark picture is empty, or the box lies outside the picture; the picture is then unchanged.
bool DrawWatermark(cv::Mat& picture, const WatermarkTemplate& tpl, const cv::Rect& box,
                   const cv::Mat& watermarkPicture, double scale, std::string& reason);

} // namespace watermark
