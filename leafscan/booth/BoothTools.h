// The booth's drawing style and the rules that map its tool controls to it: tools, line types, the
// width slider and the line-type images.
#pragma once

#include <cstdint>
#include <string>

struct BoothDrawStyle {
    std::string colourText;     // "0xFF%02x%02x%02x" of the last colour of the drawing-colour list
    std::uint32_t colour = 255; // COLORREF: red in the low byte
    unsigned char width = 5;    // 1 to 21 from the slider
    unsigned char lineType = 0; // 4, 5 or 6 once the booth has started
    unsigned char tool = 0;     // 0 none, 1 curve, 4 line, 10 rectangle, 16 oval, 22 triangle, 255 laser
};

namespace booth {

inline constexpr unsigned char kToolNone = 0;
inline constexpr unsigned char kToolCurve = 1;
inline constexpr unsigned char kToolLine = 4;
inline constexpr unsigned char kToolRectangle = 10;
inline constexpr unsigned char kToolOval = 16;
inline constexpr unsigned char kToolTriangle = 22;
inline constexpr unsigned char kToolLaser = 255;
inline constexpr unsigned char kFirstLineType = 4;

// The style the video control is given: 0 for no tool, else tool + line type - 4.
int StyleOf(unsigned char tool, unsigned char lineType);
// The pen width of a width-slider value (1 to 100): value / 5 + 1.
unsigned char WidthOfSlider(int value);
// The line type of an entry of the line-type list: 4, 5, or 6 for any other entry.
unsigned char LineTypeOfEntry(int entry);
// The list's normal image for a line type.
std::string LineTypeImage(unsigned char lineType);
// A skin colour (0xAARRGGBB) as COLORREF (0x00BBGGRR), and back with the alpha byte 0xFF.
std::uint32_t ColorRefOfArgb(std::uint32_t argb);
std::uint32_t ArgbOfColorRef(std::uint32_t colorRef);
// "0xFF%02x%02x%02x" of a COLORREF's red, green and blue bytes.
std::string ColourText(std::uint32_t colorRef);
// Whether the tool draws freehand (its points come from the sampler).
inline bool IsFreehand(unsigned char tool) {
    return tool >= 1 && tool <= 3;
}

} // namespace booth
