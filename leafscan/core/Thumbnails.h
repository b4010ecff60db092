// The drawing side of the application core: text widths for controls sized to their text.
#pragma once

#include <string>

// Pixel width of the text in the face at the pixel size; an empty face takes the system's UI font.
int MeasureTextWidth(const std::string& text, const std::string& face, int size, bool bold, bool underline,
                     bool italic);
