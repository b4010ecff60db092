// What the live view knows about capture geometry, as free functions the preview control delegates to:
// frame rectangles and page corners mapped into capture pixels, the page pair of the current page,
// and the two-sided synthesis sheet (front and back capture on one white A4 or A3 page).
#pragma once

#include "core/ImgSize.h"
#include "scan/PreviewServices.h"

#include <pagecraft/KpRecords.h>

#include <atomic>
#include <cstdint>
#include <string>

// A rectangle of the frame selection area or of a picture: origin and size.
struct CaptureRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const CaptureRect&) const = default;
};

// Maps a rectangle measured in the frame view (the area the frame overlay reports with
// SetFrameViewSize) into pixels of a picture. Gives the whole picture when the picture has a zero
// side, when the rectangle is all zero, or when the view is degenerate.
CaptureRect MapRectToImage(CImgSize frameView, CImgSize picture, CaptureRect rect);

// Scales page corners found on a live frame of size frame to a picture of size picture. The leading
// word of out is kept. False, with out untouched, when the frame has no area yet (no frame seen).
bool ScalePointsToImage(CImgSize frame, CImgSize picture, const KpPageCorners& in, KpPageCorners& out);

// List indexes of the left and right page of the last pair GetPagePairTexts found; -2 until then.
extern std::atomic<std::int32_t> g_nPairLeftIndex;
extern std::atomic<std::int32_t> g_nPairRightIndex;

// Looks up, under the page list's lock, the two pages of the spread with pairId next to the page at
// currentIndex: only the following page for the first page, only the previous one for the last, the
// previous one first otherwise. 1 and the page files (leftDst, rightDst) and flattened bases
// (leftBase, rightBase) when found, else 0 and pair unchanged. A pair id of 0 never matches.
int GetPagePairTexts(PageList& pages, int currentIndex, std::uint32_t pairId, PagePairTexts& pair);

// One side of a synthesis page. Side 0 (front) is placed on a new white sheet written to sheetPath;
// side 1 (back) is placed on the sheet read from sheetPath and the result written to resultPath.
struct SynthesisJob {
    int side = 0;
    std::string picturePath;
    std::string sheetPath;
    int fileIndex = 0;
    std::string resultPath;
};

// The scanning window's choices for the capture of a synthesis job.
struct SynthesisSheetFlags {
    bool a3 = false;        // 297 x 420 mm instead of 210 x 297 mm
    bool landscape = false; // the halves side by side instead of one above the other
};

// The sheet size in pixels at dpi, and the half that receives a side.
CImgSize SynthesisSheetSize(int dpi, SynthesisSheetFlags flags);
CaptureRect SynthesisHalf(CImgSize sheet, int side, SynthesisSheetFlags flags);

// Composes one side at the connected model's scan DPI for the configured output width.
bool ComposeOnA4Page(const SynthesisJob& job, SynthesisSheetFlags flags);
// The same at an explicit DPI. False after a log entry when a picture or the sheet is missing or
// cannot be decoded, or the result cannot be encoded or written; then nothing is written. The result
// is written under a temporary name beside it and renamed when whole.
bool ComposeOnSheet(const SynthesisJob& job, SynthesisSheetFlags flags, int dpi);
