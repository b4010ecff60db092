// The point type of the page-processing library, shared byte for byte by every deliverable.
#ifndef LEAFSCAN_COMMON_KPPOINT2F_H
#define LEAFSCAN_COMMON_KPPOINT2F_H

#ifdef __cplusplus
extern "C" {
#endif

// Two little-endian 32-bit floats in pixels of the picture, x then y.
typedef struct KP_Point2f {
    float x;
    float y;
} KP_Point2f;

#ifdef __cplusplus
}
static_assert(sizeof(KP_Point2f) == 8, "KP_Point2f is two packed floats");
#endif

#endif
