// One page edge of the edge-curve record that the page-processing library fills and the edge
// correction control edits: a dense curve and its control points. The whole record holds three lines
// and four such blocks.
#ifndef LEAFSCAN_COMMON_EDGECURVEBLOCK_H
#define LEAFSCAN_COMMON_EDGECURVEBLOCK_H

#include <stddef.h>
#include <stdint.h>

#include "common/KpPoint2f.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KP_EDGE_CURVE_POINTS 2500
#define KP_EDGE_CONTROL_POINTS 40

// 20,328 bytes, no padding. The counts come from outside (a file, a peer, a user's edit): readers
// clamp them to the array sizes.
typedef struct EdgeCurveBlock {
    KP_Point2f Pts[KP_EDGE_CURVE_POINTS]; // the dense curve, in pixels of the page picture
    int32_t Cnt;                          // curve points in use, 0 to 2,500
    KP_Point2f CPts[KP_EDGE_CONTROL_POINTS];
    int32_t CPCnt; // control points in use, 0 to 40
} EdgeCurveBlock;

#ifdef __cplusplus
}
static_assert(sizeof(EdgeCurveBlock) == 20328, "edge block layout");
static_assert(offsetof(EdgeCurveBlock, Cnt) == 20000, "edge block layout");
static_assert(offsetof(EdgeCurveBlock, CPts) == 20004, "edge block layout");
static_assert(offsetof(EdgeCurveBlock, CPCnt) == 20324, "edge block layout");
#endif

#endif
