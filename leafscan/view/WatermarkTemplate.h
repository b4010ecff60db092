// One watermark: a line of text or a picture laid over every page of a batch. A plain value copied
// between the editor, the batch window, the preview control and the page work.
#pragma once

#include <QString>

#include <cstdint>

struct WatermarkTemplate {
    std::uint8_t type = 0; // 0 picture, 1 text
    QString picturePath;   // full path of the watermark picture
    int pictureAlign = 0;  // 0..8 the 3 x 3 grid read row by row, 9 free placement
    QString text;
    QString font;             // family name
    int size = 0;             // character height in page pixels; 0 = from the page width
    std::uint32_t colour = 0; // 0x00BBGGRR
    int alignHor = 0;         // 0 left, 1 centre, 2 right
    int alignVer = 0;         // 0 top, 1 middle, 2 bottom
    int format = 0;           // 0 horizontal, 45 diagonal
    int transparency = 0;     // 0..100, the share of the page that shows through

    bool operator==(const WatermarkTemplate&) const = default;
};
