/* The laser lines of one capture as the manual laser correction and Pagecraft exchange them: the
 * book's seam and three lines per page, in pixels of the source picture. A fixed 536-byte record. */
#ifndef LEAFSCAN_COMMON_LASERLINEINFO_H
#define LEAFSCAN_COMMON_LASERLINEINFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KP_LASER_LINES 6       /* lines 0..2 lie on the left page, 3..5 on the right page */
#define KP_LASER_LINE_POINTS 10

typedef struct LaserLinePoints {
    float Points[KP_LASER_LINE_POINTS][2]; /* x, y */
    int32_t Count;                          /* 0..10 points in use */
} LaserLinePoints;

typedef struct LaserLineInfo {
    int32_t SplitColumn;  /* column of the flattened spread where the right page begins */
    uint8_t Reserved[12]; /* neither read nor written by Pagecraft */
    float Seam[4];        /* x1, y1, x2, y2 */
    LaserLinePoints Lines[KP_LASER_LINES];
} LaserLineInfo;

#ifdef __cplusplus
}
static_assert(sizeof(LaserLinePoints) == 84, "a laser line spans 84 bytes");
static_assert(sizeof(LaserLineInfo) == 536, "LaserLineInfo is 536 bytes");
static_assert(offsetof(LaserLineInfo, Seam) == 16);
static_assert(offsetof(LaserLineInfo, Lines) == 32);
static_assert(offsetof(LaserLineInfo, Lines[1]) == 32 + 84);
static_assert(offsetof(LaserLineInfo, Lines[0].Count) == 112);
#endif

#endif
