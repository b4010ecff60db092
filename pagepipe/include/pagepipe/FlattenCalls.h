// Calls of Pagecraft's flattening and laser-calibration exports for the pipe server and for
// Leafscan's in-process fallback. Each yields nullopt when the library in use has no such export.
#pragma once

#include <common/KpProcessOptions.h>

#include <optional>

namespace flatten {

std::optional<int> DewarpByLaser(const char* source, const char* laser, const char* second,
                                 const char* destination, KpProcessOptions* options);
std::optional<int> HalfPageDewarpByLaser(const char* source, const char* laser, const char* second,
                                         const char* destination, KpProcessOptions* options, float x1,
                                         float y1, float x2, float y2);
std::optional<int> Dewarp2HalfByLaser(const char* source, const char* laser, const char* secondLeft,
                                      const char* secondRight, const char* left, const char* right,
                                      KpProcessOptions* options);
std::optional<int> UnfoldPageByEdge(const char* source, const char* second, const char* destination,
                                    KpProcessOptions* options);
std::optional<int> UnfoldPage2HalfByEdge(const char* source, const char* secondLeft, const char* secondRight,
                                         const char* left, const char* right, KpProcessOptions* options);
std::optional<int> LoadLaserConfig(const char* path, int width, int height);
std::optional<int> ReleaseLaserConfig();

} // namespace flatten
