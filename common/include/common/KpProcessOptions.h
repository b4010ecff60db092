// The processing options record that Leafscan, Pagepipe and Pagecraft exchange byte for byte (also
// inside every pipe request). Plain C layout so that every side, C or C++, sees one definition.
#ifndef LEAFSCAN_COMMON_KPPROCESSOPTIONS_H
#define LEAFSCAN_COMMON_KPPROCESSOPTIONS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 23 little-endian signed 32-bit fields, no padding. Pagecraft reads the record and writes only
// DewarpMethod.
typedef struct KpProcessOptions {
    int32_t HoleMinR;     // smallest punch-hole radius to fill (Pagepipe's hole-fill request)
    int32_t HoleMaxR;     // largest punch-hole radius to fill
    int32_t ColorLevel;   // strength of the shading, seal and black-and-white filters
    int32_t ColorVariant; // ColorMode 3 only: 2 selects the second seal filter
    int32_t ResolW;       // output width of the whole capture in pixels; 0 keeps the size
    int32_t ColorMode;    // colour filter, 0 none
    int32_t TypeFgRm;     // finger-removal type of the flattening calls
    int32_t JpegQuality;  // 0..100 for every JPEG an export taking options writes
    int32_t nModeUnfold;  // flatten mode; with ColorMode 5 the black-and-white method (1 or 2)
    int32_t ExW;          // horizontal cut extension in pixels (negative: margin inward)
    int32_t ExH;          // vertical cut extension in pixels
    int32_t bCWBC;        // non-zero: corner whitening by the cut
    int32_t TypeFGlove;   // finger-glove type (logged only)
    int32_t bRBO;         // 1: turn the result upright by its text; other values count as off
    int32_t bPFil;        // 1: fill the black background around the page
    int32_t bHalfPage;    // 1: half-page mode of the laser flattening
    int32_t Reserved[3];  // read by no deliverable
    int32_t DevType;      // device type of the connected scanner, 0, 1 or 2
    int32_t bReBE;        // 1: repair black edges after a cut
    int32_t DewarpMethod; // 0 edges, 1 laser lines; 2 written back when a laser flatten fell back
    int32_t bDeskew;      // non-zero: straighten the flattened page by its text lines
} KpProcessOptions;

// The values of a fresh record as Leafscan's request builder makes it; every other field is 0.
#define KP_DEFAULT_HOLE_MIN_R 10
#define KP_DEFAULT_HOLE_MAX_R 300
#define KP_DEFAULT_COLOR_VARIANT 1
#define KP_DEFAULT_COLOR_MODE 1
#define KP_DEFAULT_TYPE_FG_RM 2
#define KP_DEFAULT_JPEG_QUALITY 70

#ifdef __cplusplus
} // extern "C"

// The wire layout is fixed: a change here breaks the pipe protocol and every stored request.
static_assert(sizeof(KpProcessOptions) == 92, "KpProcessOptions is 92 bytes");
static_assert(offsetof(KpProcessOptions, HoleMinR) == 0);
static_assert(offsetof(KpProcessOptions, HoleMaxR) == 4);
static_assert(offsetof(KpProcessOptions, ColorLevel) == 8);
static_assert(offsetof(KpProcessOptions, ColorVariant) == 12);
static_assert(offsetof(KpProcessOptions, ResolW) == 16);
static_assert(offsetof(KpProcessOptions, ColorMode) == 20);
static_assert(offsetof(KpProcessOptions, TypeFgRm) == 24);
static_assert(offsetof(KpProcessOptions, JpegQuality) == 28);
static_assert(offsetof(KpProcessOptions, nModeUnfold) == 32);
static_assert(offsetof(KpProcessOptions, ExW) == 36);
static_assert(offsetof(KpProcessOptions, ExH) == 40);
static_assert(offsetof(KpProcessOptions, bCWBC) == 44);
static_assert(offsetof(KpProcessOptions, TypeFGlove) == 48);
static_assert(offsetof(KpProcessOptions, bRBO) == 52);
static_assert(offsetof(KpProcessOptions, bPFil) == 56);
static_assert(offsetof(KpProcessOptions, bHalfPage) == 60);
static_assert(offsetof(KpProcessOptions, Reserved) == 64);
static_assert(offsetof(KpProcessOptions, DevType) == 76);
static_assert(offsetof(KpProcessOptions, bReBE) == 80);
static_assert(offsetof(KpProcessOptions, DewarpMethod) == 84);
static_assert(offsetof(KpProcessOptions, bDeskew) == 88);

// A fresh record with the request builder's defaults.
inline KpProcessOptions KpDefaultProcessOptions() {
    KpProcessOptions o{};
    o.HoleMinR = KP_DEFAULT_HOLE_MIN_R;
    o.HoleMaxR = KP_DEFAULT_HOLE_MAX_R;
    o.ColorVariant = KP_DEFAULT_COLOR_VARIANT;
    o.ColorMode = KP_DEFAULT_COLOR_MODE;
    o.TypeFgRm = KP_DEFAULT_TYPE_FG_RM;
    o.JpegQuality = KP_DEFAULT_JPEG_QUALITY;
    return o;
}
#else
_Static_assert(sizeof(KpProcessOptions) == 92, "KpProcessOptions is 92 bytes");
_Static_assert(offsetof(KpProcessOptions, DevType) == 76, "DevType at 76");
_Static_assert(offsetof(KpProcessOptions, bDeskew) == 88, "bDeskew at 88");
#endif

#endif // LEAFSCAN_COMMON_KPPROCESSOPTIONS_H
