// The server's back end: every request runs the Pagecraft export of its operation.
#pragma once

#include "PipeRequestHandler.h"

// Adapts the request handler's backend interface to the library. It adds no fields, so one object
// can serve the server's request threads, which share it by reference and may call it at the same
// time. Return codes are the library's own and travel to the client as the reply's result.
class CPagecraftBackend final : public IKpBackend {
public:
    // The one operation with a corner output; the handler copies it into the longer reply.
    int CutSinglePage(const char* source, const char* second, const char* destination,
                      KpProcessOptions* options, KpPageCorners* corners) override;
    int CutImageByRect(const char* source, const char* second, const char* destination, const KpRect* rect,
                       KpProcessOptions* options) override;
    int HalfPageDewarpByLaser(const char* source, const char* laser, const char* second,
                              const char* destination, KpProcessOptions* options, float x1, float y1,
                              float x2, float y2) override;
    // Here options is output as well as input, because the handler reads DewarpMethod after the
    // call.
    int DewarpByLaser(const char* source, const char* laser, const char* second, const char* destination,
                      KpProcessOptions* options) override;
    int UnfoldPageByEdge(const char* source, const char* second, const char* destination,
                         KpProcessOptions* options) override;
    int Dewarp2HalfByLaser(const char* source, const char* laser, const char* secondLeft,
                           const char* secondRight, const char* left, const char* right,
                           KpProcessOptions* options) override;
    // Same order as the laser variant without the laser path: second paths first, then the
    // destinations.
    int UnfoldPage2HalfByEdge(const char* source, const char* secondLeft, const char* secondRight,
                              const char* left, const char* right, KpProcessOptions* options) override;
    int ColorConvertByType(const char* source, const char* destination, KpProcessOptions* options) override;
    int HoleFill(const char* source, const char* destination, int minRadius, int maxRadius) override;
    int LoadLaserConfig(const char* path, int width, int height) override;
};

// Releases the library's laser calibration.
void ReleaseLaserConfig();
