// Page steps shared by the cut, flatten and single-operation exports: upright by text, the colour
// core, black edge and background fills, straightening. Each catches its own failures.
#pragma once

#include <common/KpProcessOptions.h>

#include <vision/MocvRecords.h>

#include <opencv2/core/mat.hpp>

namespace pagecraft {

// What the colour core asks of the vision library for one ColorMode.
struct ColorModeRule {
    int colorMode;
    int filterType;         // for ColorVariant 1 / nModeUnfold other than 2
    int alternateFilter;    // ColorMode 3 with ColorVariant 2, ColorMode 5 with nModeUnfold 2; 0 if none
    const char* levelParam; // level parameter set from ColorLevel, or null
    bool halfSize;          // large pages are filtered at half size (mode 5: only the alternate filter)
};

// The rule of a mode; modes outside the table get filter 0 and no level.
const ColorModeRule& ColorModeRuleFor(int colorMode);
// The filter type and half-size choice for a record.
int ColorFilterTypeFor(const KpProcessOptions& options);
bool ColorUsesHalfSize(const KpProcessOptions& options, const cv::Size& size);
// ColorMode 4 and 5 give one channel, the others three.
bool ColorModeIsGrey(int colorMode);

inline constexpr long kHalfSizePixels = 24000000;
inline constexpr int kLevelAfterFilter = 3;

// Rotation code 0 to 3 (3 -> 1, 2 -> 2, 1 -> 3 of the library's answer); never fails.
int RotatePageByTextOrientation(cv::Mat& image) noexcept;
// The same with the image's half copy from the cut (or an empty Mat): the same answer, less reading.
int RotatePageByTextOrientation(cv::Mat& image, const cv::Mat& halfImage) noexcept;
// Fills the filter record, the mode's level in it, and sets the mode's level parameter.
void SetColorFilterLevels(const KpProcessOptions& options, mocv::_ColorFilterParams& params);
// On failure destination is the unchanged source and the code is returned.
int ColorConvertByType(const cv::Mat& source, cv::Mat& destination, const KpProcessOptions& options) noexcept;
// The same with the source's half copy from the cut (or an empty Mat), which the filter reads instead of
// halving the source again; the result is the one without it.
int ColorConvertByType(const cv::Mat& source, cv::Mat& destination, const KpProcessOptions& options,
                       const cv::Mat& halfSource) noexcept;
int RepairPageFillBlackEdge(const cv::Mat& source, cv::Mat& destination, int devType) noexcept;
int RepairPageFillBlackBackground(const cv::Mat& source, cv::Mat& destination) noexcept;
// 100 when straightening is off (destination untouched).
int RepairPageDeskewByTextLine(const cv::Mat& source, cv::Mat& destination,
                               const KpProcessOptions& options) noexcept;

inline constexpr int kDeskewSwitchedOff = 100;
// The constants every straightening hands to the vision library.
inline constexpr float kDeskewMaxAngle = 5.0f;

} // namespace pagecraft
