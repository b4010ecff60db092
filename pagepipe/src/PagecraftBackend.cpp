// The server's back end over the Pagecraft exports.
#include "PagecraftBackend.h"

#include <pagepipe/FlattenCalls.h>

#include <pagecraft/Pagecraft.h>

int CPagecraftBackend::CutSinglePage(const char* source, const char* second, const char* destination,
                                     KpProcessOptions* options, KpPageCorners* corners) {
    return KP_CutSinglePageWithOpt(source, second, destination, options, corners);
}

int CPagecraftBackend::CutImageByRect(const char* source, const char* second, const char* destination,
                                      const KpRect* rect, KpProcessOptions* options) {
    return KP_CutImageByRect(source, second, destination, rect, options);
}

int CPagecraftBackend::HalfPageDewarpByLaser(const char* source, const char* laser, const char* second,
                                             const char* destination, KpProcessOptions* options, float x1,
                                             float y1, float x2, float y2) {
    return flatten::HalfPageDewarpByLaser(source, laser, second, destination, options, x1, y1, x2, y2)
        .value_or(kBackendMissing);
}

int CPagecraftBackend::DewarpByLaser(const char* source, const char* laser, const char* second,
                                     const char* destination, KpProcessOptions* options) {
    return flatten::DewarpByLaser(source, laser, second, destination, options).value_or(kBackendMissing);
}

int CPagecraftBackend::UnfoldPageByEdge(const char* source, const char* second, const char* destination,
                                        KpProcessOptions* options) {
    return flatten::UnfoldPageByEdge(source, second, destination, options).value_or(kBackendMissing);
}

int CPagecraftBackend::Dewarp2HalfByLaser(const char* source, const char* laser, const char* secondLeft,
                                          const char* secondRight, const char* left, const char* right,
                                          KpProcessOptions* options) {
    return flatten::Dewarp2HalfByLaser(source, laser, secondLeft, secondRight, left, right, options)
        .value_or(kBackendMissing);
}

int CPagecraftBackend::UnfoldPage2HalfByEdge(const char* source, const char* secondLeft,
                                             const char* secondRight, const char* left, const char* right,
                                             KpProcessOptions* options) {
    return flatten::UnfoldPage2HalfByEdge(source, secondLeft, secondRight, left, right, options)
        .value_or(kBackendMissing);
}

int CPagecraftBackend::ColorConvertByType(const char* source, const char* destination,
                                          KpProcessOptions* options) {
    return KP_ColorConvertByType(source, destination, options);
}

int CPagecraftBackend::HoleFill(const char* source, const char* destination, int minRadius, int maxRadius) {
    return KP_Hole_Fill(source, destination, minRadius, maxRadius);
}

int CPagecraftBackend::LoadLaserConfig(const char* path, int width, int height) {
    return flatten::LoadLaserConfig(path, width, height).value_or(kBackendMissing);
}

void ReleaseLaserConfig() {
    flatten::ReleaseLaserConfig();
}
