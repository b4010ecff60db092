/*
 * Turns cut-field texts into page rectangles and rectangles back into texts for two windows whose
 * fields count from different places. Both directions go field by field: the role in the control
 * name picks the edge, and ReadEditNumber supplies the distance when reading. The writers mirror
 * the readers' formulas, so a change to one side needs the same change on the other or texts drift
 * with each round trip. FrameToSourceRect is the separate road for a frame drawn on a scaled
 * preview. No state is kept between calls.
 */
#include "batch/CutRect.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace batch {

// Reading stops at the first character that is not a digit: "12px" gives 12 and " -7" gives -7. In
// "--" the first dash is taken as the sign and the second ends the number, which leaves 0.
long ReadEditNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The wide type holds one more digit on top of a clamped value (2147483647 * 10 + 9 still
    // fits), so the check may come after the multiplication. The clamp also lets callers cast the
    // result to int.
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // A field that overflows a long is nonsense; clamp instead of wrapping.
        if (value > std::numeric_limits<int>::max())
            value = std::numeric_limits<int>::max();
    }
    return static_cast<long>(negative ? -value : value);
}

std::string EditRole(const std::string& name) {
    // A name without an underscore gives an empty role, which matches no edge, so such a field is
    // passed over.
    const auto underscore = name.rfind('_');
    return underscore == std::string::npos ? std::string() : name.substr(underscore + 1);
}

ui::Rect FrameToSourceRect(const ui::Rect& frame, const ui::Rect& reference, int width, int height) {
    const ui::Rect whole{0, 0, width, height};
    if (width <= 0 || height <= 0 || reference.GetWidth() <= 0 || reference.GetHeight() <= 0)
        return whole;
    // The exact scale: a two-decimal one is a few per cent off and reads a small preview as no cut.
    const double scale = std::min(static_cast<double>(reference.GetWidth()) / width,
                                  static_cast<double>(reference.GetHeight()) / height);
    // With a 100 x 200 reference for a 1000 x 2000 page the scale is 0.1: a frame inset by 5 on
    // the left and 3 on the right gives left 50 and right 1000 - 30 = 970. Right and bottom are
    // measured from the far edge, so a flush frame gives the exact page size.
    const auto toPage = [scale](int margin) { return static_cast<int>(std::lround(margin / scale)); };
    return {toPage(frame.left - reference.left), toPage(frame.top - reference.top),
            width - toPage(reference.right - frame.right), height - toPage(reference.bottom - frame.bottom)};
}

namespace procut {

// In a 1000 x 800 picture at the origin the centre is (500, 400): outside edge mode "up" 100 gives
// top 300 and "down" 150 gives bottom 550. An edge whose role is missing stays 0.
ui::Rect EditsToRect(const ui::Rect& p, const CutEdits& edits, bool edgeMode) {
    ui::Rect r;
    if (edits.size() < 4)
        return r;
    const int cx = (p.left + p.right) / 2;
    const int cy = (p.top + p.bottom) / 2;
    for (const auto& edit : edits) {
        const std::string role = EditRole(edit.name);
        const int v = static_cast<int>(ReadEditNumber(edit.text));
        const bool edge = edit.text == "--";
        if (edgeMode) {
            if (role == "up")
                r.top = p.top + v;
            else if (role == "down")
                r.bottom = p.bottom - v;
            else if (role == "left")
                r.left = p.left + v;
            else if (role == "right")
                r.right = p.right - v;
        } else if (role == "up") {
            r.top = edge ? 0 : cy - v;
        } else if (role == "down") {
            r.bottom = edge ? p.GetHeight() : cy + v;
        } else if (role == "left") {
            r.left = edge ? 0 : cx - v;
        } else if (role == "right") {
            r.right = edge ? p.GetWidth() : cx + v;
        }
    }
    return r;
}

void RectToEdits(const ui::Rect& p, const ui::Rect& r, CutEdits& edits, bool edgeMode) {
    if (edits.size() < 4)
        return;
    // The halving must match EditsToRect's, rounding included: a width of 1001 gives centre 500,
    // so the distances to the two sides are 500 and 501.
    const int cx = (p.left + p.right) / 2;
    const int cy = (p.top + p.bottom) / 2;
    for (auto& edit : edits) {
        const std::string role = EditRole(edit.name);
        if (edgeMode) {
            if (role == "up")
                edit.text = std::to_string(r.top - p.top);
            else if (role == "down")
                edit.text = std::to_string(p.bottom - r.bottom);
            else if (role == "left")
                edit.text = std::to_string(r.left - p.left);
            else if (role == "right")
                edit.text = std::to_string(p.right - r.right);
        } else if (role == "up") {
            edit.text = r.top == p.top ? "--" : std::to_string(cy - r.top);
        } else if (role == "down") {
            edit.text = r.bottom == p.bottom ? "--" : std::to_string(r.bottom - cy);
        } else if (role == "left") {
            edit.text = r.left == p.left ? "--" : std::to_string(cx - r.left);
        } else if (role == "right") {
            edit.text = r.right == p.right ? "--" : std::to_string(r.right - cx);
        }
    }
}

} // namespace procut

namespace edgeclip {

// The outer field counts what is kept, so "0" there would keep nothing and "--" is its neutral
// text. The other three count what is cut off.
CutEdits NeutralEdits(bool right) {
    if (right)
        return {{kRightOuter, "--"}, {kRightInner, "0"}, {kTop, "0"}, {kBottom, "0"}};
    return {{kLeftOuter, "--"}, {kLeftInner, "0"}, {kTop, "0"}, {kBottom, "0"}};
}

// For a left page 1000 wide, outer "900" puts the left edge at 1000 - 900 = 100 and inner "50"
// puts the right edge at 950.
ui::Rect EditsToRect(const ui::Rect& p, const CutEdits& edits) {
    ui::Rect r;
    if (edits.size() < 4)
        return r;
    for (const auto& edit : edits) {
        const std::string role = EditRole(edit.name);
        const int v = static_cast<int>(ReadEditNumber(edit.text));
        if (role == "Top") {
            r.top = p.top + v;
        } else if (role == "Bottom") {
            r.bottom = p.bottom - v;
        } else if (role == "Left") {
            if (edit.name == kLeftOuter)
                r.left = edit.text == "--" ? p.left : p.right - v;
            else
                r.left = p.left + v;
        } else if (role == "Right") {
            // The kept width serves directly as the right coordinate, so the picture has to start
            // at x = 0.
            if (edit.name == kRightOuter)
                r.right = edit.text == "--" ? p.right : std::min(v, p.right);
            else
                r.right = p.right - v;
        }
    }
    return r.Intersect(p);
}

void RectToEdits(const ui::Rect& p, const ui::Rect& q, CutEdits& edits) {
    for (auto& edit : edits) {
        const std::string role = EditRole(edit.name);
        if (role == "Top") {
            edit.text = std::to_string(q.top - p.top);
        } else if (role == "Bottom") {
            edit.text = std::to_string(p.bottom - q.bottom);
        } else if (role == "Left") {
            // A distance of 0 is written as "--" in the outer field; a left edge at 100 of 1000 is
            // written as the kept width, "900".
            const int d = q.left - p.left;
            if (edit.name == kLeftOuter)
                edit.text = d == 0 ? "--" : std::to_string(p.right - q.left);
            else
                edit.text = std::to_string(d);
        } else if (role == "Right") {
            const int d = p.right - q.right;
            if (edit.name == kRightOuter)
                edit.text = d == 0 ? "--" : std::to_string(q.right);
            else
                edit.text = std::to_string(d);
        }
    }
}

} // namespace edgeclip

} // namespace batch
