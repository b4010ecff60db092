// Building, clamping and scaling the float points and edge curves of the edit controls.
#pragma once

#include "common/EdgeCurveBlock.h"
#include "common/KpPoint2f.h"

KP_Point2f MakePoint2f(float x, float y);
// Raises x to left, then lowers it to right (so right wins when left > right); the same for y.
void ClampPointToRect(KP_Point2f& point, int left, int top, int right, int bottom);
KP_Point2f ScalePt(KP_Point2f point, float factor);
// Scales the points in use of one edge block in place. Counts outside the arrays are clamped.
void ScaleCurvePoints(EdgeCurveBlock& block, float factor);
