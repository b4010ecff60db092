// The shared page steps over the vision library.
#include "PageSteps.h"

#include "DailyLog.h"
#include "ErrorBoundary.h"

#include <vision/Mocv.h>

#include <opencv2/imgproc.hpp>

#include <array>

namespace pagecraft {

namespace {

// Names of process-wide library parameters. Modes 2, 3 and 5 each refer to one of them in the
// table below; a null name there means that the mode has no level.
constexpr const char* kCredentialLevel = "_credential_model_level_i_";
constexpr const char* kSealLevel = "_seal_mode_level_i_";
constexpr const char* kBwLevel = "_bw_mode_level_i_";

// The one table of colour modes.
constexpr std::array<ColorModeRule, 11> kColorModes{{
    {0, 0, 0, nullptr, false},
    {1, mocv::MOCV_FILTER_COLOR, 0, nullptr, false},
    {2, mocv::MOCV_FILTER_SHADING, 0, kCredentialLevel, false},
    {3, mocv::MOCV_FILTER_SEAL, mocv::MOCV_FILTER_SEAL2, kSealLevel, false},
    {4, mocv::MOCV_FILTER_GREY, 0, nullptr, false},
    {5, mocv::MOCV_FILTER_BW, mocv::MOCV_FILTER_BW2, kBwLevel, true},
    {6, mocv::MOCV_FILTER_ANCIENT, 0, nullptr, false},
    {7, mocv::MOCV_FILTER_AUTO_WHITE, 0, nullptr, true},
    {8, mocv::MOCV_FILTER_COPY15, 0, nullptr, false},
    {9, mocv::MOCV_FILTER_COPY16, 0, nullptr, false},
    {10, mocv::MOCV_FILTER_COPY17, 0, nullptr, false},
}};
// Stands in for modes outside the table, so that a lookup always has a row to return. It has
// filter type 0, no level and no half size.
constexpr ColorModeRule kUnknownMode{-1, 0, 0, nullptr, false};

// Each of the two modes with an alternate filter has its own switch: mode 3 looks at ColorVariant,
// mode 5 at nModeUnfold, and only the value 2 selects the alternate. ColorVariant 2 with mode 5
// changes nothing.
bool UsesAlternate(const KpProcessOptions& o) {
    return (o.ColorMode == 3 && o.ColorVariant == 2) || (o.ColorMode == 5 && o.nModeUnfold == 2);
}

} // namespace

// The reference points to a constant with static lifetime, so callers may keep it.
// ColorModeRuleFor(11) returns kUnknownMode.
const ColorModeRule& ColorModeRuleFor(int colorMode) {
    for (const ColorModeRule& rule : kColorModes)
        if (rule.colorMode == colorMode)
            return rule;
    return kUnknownMode;
}

int ColorFilterTypeFor(const KpProcessOptions& options) {
    const ColorModeRule& rule = ColorModeRuleFor(options.ColorMode);
    return UsesAlternate(options) ? rule.alternateFilter : rule.filterType;
}

bool ColorUsesHalfSize(const KpProcessOptions& options, const cv::Size& size) {
    const ColorModeRule& rule = ColorModeRuleFor(options.ColorMode);
    // Mode 5 overrides its table row: it is halved only with the alternate filter, although the
    // row says true. For the other modes the row decides, which leaves mode 7. A page of exactly
    // kHalfSizePixels stays at full size.
    const bool wanted = options.ColorMode == 5 ? UsesAlternate(options) : rule.halfSize;
    return wanted && static_cast<long>(size.width) * size.height > kHalfSizePixels;
}

// Decides the channel count that KP_ColorConvertFromData returns, so a new mode with grey output
// must be added here too.
bool ColorModeIsGrey(int colorMode) {
    return colorMode == 4 || colorMode == 5;
}

int RotatePageByTextOrientation(cv::Mat& image) noexcept {
    return RotatePageByTextOrientation(image, cv::Mat());
}

int RotatePageByTextOrientation(cv::Mat& image, const cv::Mat& halfImage) noexcept {
    const char* name = "RotatePageByTextOrientation";
    int code = 0;
    const int status = RunGuardedStep(name, __LINE__, [&] {
        // The code is (360 - angle) / 90: 270 gives 1, 180 gives 2 and 90 gives 3. Anything else
        // the library reports counts as upright.
        switch (mocv::recog_text_rotation(image, true, halfImage)) {
        case mocv::MOCV_ROTATION_270:
            code = 1;
            break;
        case mocv::MOCV_ROTATION_180:
            code = 2;
            break;
        case mocv::MOCV_ROTATION_90:
            code = 3;
            break;
        default:
            code = 0;
        }
        return 0;
    });
    // An error becomes code 0, so a page whose direction could not be read is treated as upright.
    return status == 0 ? code : 0;
}

void SetColorFilterLevels(const KpProcessOptions& options, mocv::_ColorFilterParams& params) {
    // The filter type is set for every mode, the level only for modes whose row names one. For the
    // rest nLevel keeps what the caller put in params.
    params.nFilterType = ColorFilterTypeFor(options);
    if (const char* level = ColorModeRuleFor(options.ColorMode).levelParam) {
        // The level also travels in the record, so that a filter on another thread setting the
        // process-wide parameter cannot change this one's (0 is the default level, 3).
        const int value = static_cast<int>(options.ColorLevel);
        mocv::cfg::set_param(level, value);
        // ColorLevel 0 sets the parameter to 0 but the record to 3; ColorLevel 2 gives 2 in both
        // places.
        params.nLevel = value != 0 ? value : 3;
    }
}

int ColorConvertByType(const cv::Mat& source, cv::Mat& destination,
                       const KpProcessOptions& options) noexcept {
    return ColorConvertByType(source, destination, options, cv::Mat());
}

int ColorConvertByType(const cv::Mat& source, cv::Mat& destination, const KpProcessOptions& options,
                       const cv::Mat& halfSource) noexcept {
    // Mode 0 skips the filter. destination then shares its pixels with source, so writing to one
    // changes the other.
    if (options.ColorMode == 0) {
        destination = source;
        return 0;
    }
    const char* name = "ColorConvertByType";
    const int status = RunGuardedStep(name, __LINE__, [&] {
        g_Log().WriteInfo("[%s--%d]SrcImgW = %d, SrcImgH = %d, ColorType = %d, nResolutionW = %d", name,
                          __LINE__, source.cols, source.rows, options.ColorMode, options.ResolW);
        // Shares pixels with source at first. When the page is halved, cv::resize needs another
        // size and allocates a new buffer for input, so source is not overwritten.
        cv::Mat input = source;
        // A 4001 x 3001 page that qualifies is filtered at 2000 x 1500 and then scaled back to
        // source.size(), so the odd pixel is not lost from the result's size.
        const bool half = ColorUsesHalfSize(options, source.size());
        if (half)
            cv::resize(source, input, cv::Size(source.cols / 2, source.rows / 2), 0, 0, cv::INTER_LINEAR);
        mocv::_ColorFilterParams params{};
        params.bParallel = 1;
        params.bKeepSize = 1;
        params.nSmoothLevel = 3;
        // The result is built in a local and reaches destination only at the end, so destination
        // may be the same object as source.
        cv::Mat filtered;
        // Must run before color_filter, which takes its filter type and level from params.
        SetColorFilterLevels(options, params);
        // The filter's input is the source itself only at full size.
        mocv::color_filter(input, filtered, params, half ? cv::Mat() : halfSource);
        if (const char* level = ColorModeRuleFor(options.ColorMode).levelParam)
            mocv::cfg::set_param(level, kLevelAfterFilter);
        // Throwing sends an empty result down the same path as a library error: a failed status,
        // with the source as destination.
        if (filtered.empty())
            throw mocv::MOCV_Exception(mocv::MOCV_ERR_INTERNAL, "the filter gave no picture", name, __FILE__,
                                       __LINE__);
        if (half)
            cv::resize(filtered, filtered, source.size(), 0, 0, cv::INTER_LINEAR);
        destination = filtered;
        return 0;
    });
    // destination holds a usable picture even after a failure, so only the status tells whether it
    // was converted.
    if (status != 0)
        destination = source;
    return status;
}

int RepairPageFillBlackEdge(const cv::Mat& source, cv::Mat& destination, int devType) noexcept {
    const char* name = "RepairPageFillBlackEdge";
    const int status = RunGuardedStep(name, __LINE__, [&] {
        // Only devType 2 selects the low sensitivity; every other value, unknown ones included,
        // gets the high one.
        const auto sensitivity =
            devType == 2 ? mocv::MOCV_EDGE_SENSITIVITY_LOW : mocv::MOCV_EDGE_SENSITIVITY_HIGH;
        cv::Mat filled;
        mocv::page_filling_black_egde(source, filled, sensitivity, 0.1, 0.2);
        destination = filled;
        return 0;
    });
    if (status != 0)
        destination = source;
    return status;
}

int RepairPageFillBlackBackground(const cv::Mat& source, cv::Mat& destination) noexcept {
    const char* name = "RepairPageFillBlackBackground";
    const int status = RunGuardedStep(name, __LINE__, [&] {
        cv::Mat filled;
        mocv::page_filling_black_background(source, filled);
        destination = filled;
        return 0;
    });
    // As in the black edge step, a failure passes the source through, so the next step still has a
    // page to work on.
    if (status != 0)
        destination = source;
    return status;
}

int RepairPageDeskewByTextLine(const cv::Mat& source, cv::Mat& destination,
                               const KpProcessOptions& options) noexcept {
    // Returns before destination is assigned, with a code of its own, so a caller that gets
    // kDeskewSwitchedOff must go on with its source picture.
    if (options.bDeskew == 0)
        return kDeskewSwitchedOff;
    const char* name = "RepairPageDeskewByTextLine";
    return RunGuardedStep(name, __LINE__, [&] {
        // Assigned before the deskew, which works in place; destination therefore refers to a
        // picture even if the deskew fails, without the fallback used by the steps above.
        destination = source;
        mocv::deskew_page_by_text_line(destination, kDeskewMaxAngle, 1, 0, 1);
        return 0;
    });
}

} // namespace pagecraft
