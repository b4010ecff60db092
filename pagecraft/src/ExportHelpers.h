// Small helpers the export files share: quad order, path texts, option switches.
#pragma once

#include "DailyLog.h"
#include "ImageIo.h"

#include <pagecraft/Pagecraft.h>

#include <vision/MocvRecords.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace pagecraft {

// KpPageCorners holds the library's quad elements in the order 0, 2, 3, 1.
inline constexpr int kCornerOrder[4] = {0, 2, 3, 1};

inline void StoreQuad(const mocv::PageQuad& quad, KpPageCorners& corners) {
    for (int i = 0; i < 4; ++i)
        corners.Points[i] = {quad[kCornerOrder[i]].x, quad[kCornerOrder[i]].y};
}

// Stores at most KP_MAX_PAGES quads in the library's order and the count; returns the count.
inline uint32_t StoreQuads(const std::vector<mocv::PageQuad>& quads, KpMultiPageCorners& pages) {
    const size_t count = std::min<size_t>(quads.size(), KP_MAX_PAGES);
    for (size_t i = 0; i < count; ++i)
        StoreQuad(quads[i], pages.Pages[i]);
    pages.Count = static_cast<uint32_t>(count);
    return pages.Count;
}

inline mocv::PageQuad QuadFromCorners(const KpPoint2f (&points)[4]) {
    mocv::PageQuad quad{};
    for (int i = 0; i < 4; ++i)
        quad[kCornerOrder[i]] = cv::Point2f(points[i].x, points[i].y);
    return quad;
}

// The cut parameters as InitCutParams prepares them, then set from the options.
inline mocv::_CutParams InitCutParams() {
    return mocv::_CutParams{};
}

// Switches of the record where only the value 1 counts.
inline bool IsOne(int32_t value) {
    return value == 1;
}

// A narrow path given and not empty.
inline bool Given(const char* path) {
    return path && *path;
}

// Converts a wide path; logs once and yields nullopt for an invalid text.
inline std::optional<std::string> WidePath(const wchar_t* path, const char* caller, int line) {
    std::optional<std::string> text = WideToUtf8(path);
    if (!text)
        g_Log().WriteError("[%s--%d]--bad path text", caller, line);
    return text;
}

// The JPEG quality of exports that take options.
inline int OptionsQuality(const KpProcessOptions& options) {
    return options.JpegQuality;
}

} // namespace pagecraft
