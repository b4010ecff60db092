/* The page edges of a book spread as the edge correction control and Pagecraft exchange them: three
 * lines and four edge blocks (each a dense curve and its control points). A fixed 81,360-byte record,
 * zero-filled by its owner before a detection. */
#ifndef LEAFSCAN_COMMON_EDGECURVEINFO_H
#define LEAFSCAN_COMMON_EDGECURVEINFO_H

#include <stddef.h>

#include "common/EdgeCurveBlock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EdgeCurveInfo {
    float Line0[4];    /* left border of the left page: x1, y1 (top), x2, y2 (bottom) */
    float Line1[4];    /* the book's middle seam */
    float Line2[4];    /* right border of the right page */
    EdgeCurveBlock RT; /* top edge of the right page */
    EdgeCurveBlock RB; /* bottom edge of the right page */
    EdgeCurveBlock LT; /* top edge of the left page */
    EdgeCurveBlock LB; /* bottom edge of the left page */
} EdgeCurveInfo;

#ifdef __cplusplus
}
static_assert(sizeof(EdgeCurveInfo) == 81360, "EdgeCurveInfo is 81,360 bytes");
static_assert(offsetof(EdgeCurveInfo, Line1) == 16);
static_assert(offsetof(EdgeCurveInfo, RT) == 48);
static_assert(offsetof(EdgeCurveInfo, RB) == 20376);
static_assert(offsetof(EdgeCurveInfo, LT) == 40704);
static_assert(offsetof(EdgeCurveInfo, LB) == 61032);
static_assert(offsetof(EdgeCurveInfo, RT.Cnt) == 20048);
static_assert(offsetof(EdgeCurveInfo, LB.CPCnt) == 81356);
#endif

#endif
