// Handling of one request message of the processing pipe: decoding, checks, the Pagecraft call of
// the operation and the reply. The calls go through a back end so that the decoding can be tested
// and fuzzed without touching files.
#pragma once

#include <common/KpPipeRecords.h>
#include <pagecraft/KpRecords.h>

#include <string>
#include <string_view>

class CPixmillLog;

// The Pagecraft exports a request may run; the server's back end calls the library.
class IKpBackend {
public:
    virtual ~IKpBackend() = default;
    virtual int CutSinglePage(const char* source, const char* second, const char* destination,
                              KpProcessOptions* options, KpPageCorners* corners) = 0;
    virtual int CutImageByRect(const char* source, const char* second, const char* destination,
                               const KpRect* rect, KpProcessOptions* options) = 0;
    virtual int HalfPageDewarpByLaser(const char* source, const char* laser, const char* second,
                                      const char* destination, KpProcessOptions* options, float x1, float y1,
                                      float x2, float y2) = 0;
    virtual int DewarpByLaser(const char* source, const char* laser, const char* second,
                              const char* destination, KpProcessOptions* options) = 0;
    virtual int UnfoldPageByEdge(const char* source, const char* second, const char* destination,
                                 KpProcessOptions* options) = 0;
    virtual int Dewarp2HalfByLaser(const char* source, const char* laser, const char* secondLeft,
                                   const char* secondRight, const char* left, const char* right,
                                   KpProcessOptions* options) = 0;
    virtual int UnfoldPage2HalfByEdge(const char* source, const char* secondLeft, const char* secondRight,
                                      const char* left, const char* right, KpProcessOptions* options) = 0;
    virtual int ColorConvertByType(const char* source, const char* destination,
                                   KpProcessOptions* options) = 0;
    virtual int HoleFill(const char* source, const char* destination, int minRadius, int maxRadius) = 0;
    virtual int LoadLaserConfig(const char* path, int width, int height) = 0;
};

struct PipeHandling {
    std::string reply; // the reply message; never empty
    bool exitRequested = false;
};

// Handles one message. The exit request is only recognised here: its reply is built, and the caller
// runs the shutdown before sending it.
PipeHandling HandlePipeRequest(std::string_view message, IKpBackend& backend, CPixmillLog& log);

// The reply of the exit request.
std::string ExitReply();
