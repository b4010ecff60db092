// The extraction record's out-of-line members; the flattens themselves live in EdgeDewarp.cpp,
// LaserDewarp.cpp, LaserConfig.cpp and CurveFitting.cpp.
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {

DewarpInfoExtractParamsCV::DewarpInfoExtractParamsCV() = default;
DewarpInfoExtractParamsCV::~DewarpInfoExtractParamsCV() = default;
DewarpInfoExtractParamsCV::DewarpInfoExtractParamsCV(const DewarpInfoExtractParamsCV&) = default;
DewarpInfoExtractParamsCV& DewarpInfoExtractParamsCV::operator=(const DewarpInfoExtractParamsCV&) = default;
} // namespace mocv
