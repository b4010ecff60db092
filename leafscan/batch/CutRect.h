// The arithmetic of the two crop windows: reference-line fields to a rectangle in a page's own pixels and
// back, and a frame drawn on a preview to page pixels. Pure functions, so the windows, the batch workers
// and batchrun share them.
#pragma once

#include "ui/UiDefs.h"

#include <string>
#include <vector>

namespace batch {

// One cut field of a window: its control name (its role is the part after the last "_") and its text.
struct CutEdit {
    std::string name;
    std::string text;
};
using CutEdits = std::vector<CutEdit>;

// A field's text read the way the fields have always been read: leading blanks, an optional sign and
// digits; anything else reads as 0 (so "--" is 0).
long ReadEditNumber(const std::string& text);
// The part of a control name after its last "_".
std::string EditRole(const std::string& name);

// A frame drawn over the picture's reference rectangle (both in view pixels) in pixels of a W x H page:
// the frame's four margins divided by the exact display scale (the smaller of the two axes), each
// rounded halves away from zero. A reference rectangle or page without extent gives the whole page.
ui::Rect FrameToSourceRect(const ui::Rect& frame, const ui::Rect& reference, int width, int height);

namespace procut {
// The crop window's four reference lines ("Edit_left_up", "_down", "_left", "_right") in the pixels of
// the picture rectangle P: margins from the edges (edge mode) or distances from the centre, where "--"
// puts the line on the picture's edge. Neither normalised nor clipped; fewer than four fields give (0,0,0,0).
ui::Rect EditsToRect(const ui::Rect& picture, const CutEdits& edits, bool edgeMode);
// The texts that give R back through EditsToRect, for every R inside the picture.
void RectToEdits(const ui::Rect& picture, const ui::Rect& rect, CutEdits& edits, bool edgeMode);
} // namespace procut

namespace edgeclip {
// The field names of the edge clipping window.
inline constexpr const char* kLeftOuter = "EditL_Left";
inline constexpr const char* kLeftInner = "EditL_Right";
inline constexpr const char* kRightInner = "EditR_Left";
inline constexpr const char* kRightOuter = "EditR_Right";
inline constexpr const char* kTop = "EditVerCut_Top";
inline constexpr const char* kBottom = "EditVerCut_Bottom";
// A side's fields in the order [outer, inner, top, bottom] with the neutral texts.
CutEdits NeutralEdits(bool right);
// A book page's cut rectangle from its side's fields: the outer field is the width kept from the far
// edge ("--" no cut), the inner, top and bottom fields are strips cut. Intersected with the picture.
ui::Rect EditsToRect(const ui::Rect& picture, const CutEdits& edits);
void RectToEdits(const ui::Rect& picture, const ui::Rect& rect, CutEdits& edits);
} // namespace edgeclip

} // namespace batch
