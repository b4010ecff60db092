// The server's back end over the Pagecraft exports.
#include "PagecraftBackend.h"

#include <pagecraft/Pagecraft.h>

// Passes each backend call straight to one library export and hands its return code back
// unchanged. Nothing is checked here: HandlePipeRequest has already tested the path fields and
// filled in a zero quality, so another caller would have to do the same. Unlike the wrappers in
// the flatten namespace, these calls do not test whether the export is present. The options
// pointer is the request's own block, so what an export writes there is visible to the handler
// afterwards.
int CPagecraftBackend::CutSinglePage(const char* source, const char* second, const char* destination,
                                     KpProcessOptions* options, KpPageCorners* corners) {
    return KP_CutSinglePageWithOpt(source, second, destination, options, corners);
}

// The handler builds the rectangle as a local variable, so the pointer is valid only until this
// call returns.
int CPagecraftBackend::CutImageByRect(const char* source, const char* second, const char* destination,
                                      const KpRect* rect, KpProcessOptions* options) {
    return KP_CutImageByRect(source, second, destination, rect, options);
}

int CPagecraftBackend::HalfPageDewarpByLaser(const char* source, const char* laser, const char* second,
                                             const char* destination, KpProcessOptions* options, float x1,
                                             float y1, float x2, float y2) {
    return mocv_half_page_dewarp_by_laser(source, laser, second, destination, options, x1, y1, x2, y2);
}

// After this call the handler reads DewarpMethod again, and a 2 found there becomes the
// REDEWARP_BY_EDGE status.
int CPagecraftBackend::DewarpByLaser(const char* source, const char* laser, const char* second,
                                     const char* destination, KpProcessOptions* options) {
    return mocv_dewarp_by_laser(source, laser, second, destination, options);
}

// Takes no laser image; the handler chooses it when DewarpMethod is 0 and the request is not for a
// half page.
int CPagecraftBackend::UnfoldPageByEdge(const char* source, const char* second, const char* destination,
                                        KpProcessOptions* options) {
    return KP_UnfoldPageByEdge(source, second, destination, options);
}

int CPagecraftBackend::Dewarp2HalfByLaser(const char* source, const char* laser, const char* secondLeft,
                                          const char* secondRight, const char* left, const char* right,
                                          KpProcessOptions* options) {
    return mocv_dewarp2half_by_laser(source, laser, secondLeft, secondRight, left, right, options);
}

int CPagecraftBackend::UnfoldPage2HalfByEdge(const char* source, const char* secondLeft,
                                             const char* secondRight, const char* left, const char* right,
                                             KpProcessOptions* options) {
    return KP_UnfoldPage2HalfByEdge(source, secondLeft, secondRight, left, right, options);
}

// Seven operation codes end here and the code itself is not passed on, so only options can tell
// the export which conversion is wanted.
int CPagecraftBackend::ColorConvertByType(const char* source, const char* destination,
                                          KpProcessOptions* options) {
    return KP_ColorConvertByType(source, destination, options);
}

int CPagecraftBackend::HoleFill(const char* source, const char* destination, int minRadius, int maxRadius) {
    return KP_Hole_Fill(source, destination, minRadius, maxRadius);
}

int CPagecraftBackend::LoadLaserConfig(const char* path, int width, int height) {
    return mocv_load_laser_config(path, width, height);
}

// A free function outside the backend interface. It drops the export's return code, which gives it
// the shape of the server's release hook.
void ReleaseLaserConfig() {
    mocv_release_laser_config();
}
