// Float point helpers of the edit controls.
#include "core/PointFunctions.h"

#include <algorithm>

KP_Point2f MakePoint2f(float x, float y) {
    return KP_Point2f{x, y};
}

void ClampPointToRect(KP_Point2f& point, int left, int top, int right, int bottom) {
    point.x = std::min(std::max(point.x, static_cast<float>(left)), static_cast<float>(right));
    point.y = std::min(std::max(point.y, static_cast<float>(top)), static_cast<float>(bottom));
}

KP_Point2f ScalePt(KP_Point2f point, float factor) {
    return KP_Point2f{point.x * factor, point.y * factor};
}

void ScaleCurvePoints(EdgeCurveBlock& block, float factor) {
    // The counts come with the record (from the library, a file or an edit); never trust them past
    // the arrays.
    const int points = std::clamp(block.Cnt, 0, KP_EDGE_CURVE_POINTS);
    const int controls = std::clamp(block.CPCnt, 0, KP_EDGE_CONTROL_POINTS);
    for (int i = 0; i < points; ++i)
        block.Pts[i] = ScalePt(block.Pts[i], factor);
    for (int i = 0; i < controls; ++i)
        block.CPts[i] = ScalePt(block.CPts[i], factor);
}
