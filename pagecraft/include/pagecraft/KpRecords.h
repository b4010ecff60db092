// Fixed-layout records of Pagecraft's exported interface: page corners, several pages' corners,
// traced pen strokes and the cut rectangle. Callers exchange them byte for byte.
#ifndef PAGECRAFT_KPRECORDS_H
#define PAGECRAFT_KPRECORDS_H

#include <stddef.h>
#include <stdint.h>

#include <common/KpProcessOptions.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KpPoint2f {
    float x;
    float y;
} KpPoint2f;

// A found or user-set page. The points are stored in the vision library's quad order 0, 2, 3, 1,
// which is clockwise from the top left. Result is written only where an export says so.
typedef struct KpPageCorners {
    int32_t Result;
    KpPoint2f Points[4];
} KpPageCorners;

#define KP_MAX_PAGES 20
typedef struct KpMultiPageCorners {
    KpPageCorners Pages[KP_MAX_PAGES];
    uint32_t Count;
} KpMultiPageCorners;

#define KP_MAX_PEN_POINTS 10240
typedef struct KpPenStrokes {
    KpPoint2f Points[KP_MAX_PEN_POINTS]; // in the order the user traced them
    uint32_t Count;                      // points in use; a larger value is clipped to the slots
} KpPenStrokes;

// Rectangle of the rectangle cut, in pixels of the source; right and bottom are exclusive.
typedef struct KpRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} KpRect;

#ifdef __cplusplus
} // extern "C"

static_assert(sizeof(KpPoint2f) == 8);
static_assert(sizeof(KpPageCorners) == 36);
static_assert(offsetof(KpPageCorners, Result) == 0);
static_assert(offsetof(KpPageCorners, Points) == 4);
static_assert(offsetof(KpPageCorners, Points[1]) == 12);
static_assert(offsetof(KpPageCorners, Points[2]) == 20);
static_assert(offsetof(KpPageCorners, Points[3]) == 28);
static_assert(sizeof(KpMultiPageCorners) == 724);
static_assert(offsetof(KpMultiPageCorners, Pages[19]) == 684);
static_assert(offsetof(KpMultiPageCorners, Count) == 720);
static_assert(sizeof(KpPenStrokes) == 81924);
static_assert(offsetof(KpPenStrokes, Count) == 81920);
static_assert(sizeof(KpRect) == 16);
#endif

#endif // PAGECRAFT_KPRECORDS_H
