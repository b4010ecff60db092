// The pixel size of an image or of an area, as the windows and the model tables hold it.
#pragma once

#include <cstdint>

class CImgSize {
public:
    CImgSize() = default;
    // A size never holds a negative value: a negative width or height gives 0 x 0.
    CImgSize(int32_t w, int32_t h) {
        if (w >= 0 && h >= 0) {
            width = w;
            height = h;
        }
    }

    CImgSize& Assign(const CImgSize& other) {
        if (!(*this == other)) {
            width = other.width;
            height = other.height;
        }
        return *this;
    }

    bool operator==(const CImgSize& other) const { return width == other.width && height == other.height; }

    int32_t width = 0;
    int32_t height = 0;
};
