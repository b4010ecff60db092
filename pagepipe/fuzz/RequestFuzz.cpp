// libFuzzer target of the server's request handling: any message gets a well-formed reply, and the
// back end only ever sees paths that end inside their fields.
#include "PipeRequestHandler.h"
#include "PixmillLog.h"

#include <cstdlib>
#include <cstring>

namespace {

// Checks what reaches the library instead of running it: no file is ever touched.
struct CheckingBackend : IKpBackend {
    // The search covers just the capacity given, so a path that runs on into the next field is
    // caught even if a zero byte follows there. The abort is what libFuzzer reports as a finding.
    static void Path(const char* p, size_t capacity) {
        if (p == nullptr || std::memchr(p, 0, capacity) == nullptr)
            std::abort();
    }
    int CutSinglePage(const char* s, const char* b, const char* d, KpProcessOptions* o,
                      KpPageCorners*) override {
        Path(s, KP_PIPE_LONG_PATH), Path(b, KP_PIPE_SHORT_PATH), Path(d, KP_PIPE_LONG_PATH);
        // The handler replaces a quality of zero before it runs an operation, so a zero arriving
        // here means that step was skipped. The comma gives the aborting branch an int value,
        // which the conditional needs.
        return o->JpegQuality == 0 ? (std::abort(), 0) : 0;
    }
    int CutImageByRect(const char* s, const char* b, const char* d, const KpRect*,
                       KpProcessOptions*) override {
        Path(s, KP_PIPE_LONG_PATH), Path(b, KP_PIPE_SHORT_PATH), Path(d, KP_PIPE_LONG_PATH);
        // A failure code here takes the handler through a reply whose status is OK while its
        // result is not zero.
        return -103;
    }
    int HalfPageDewarpByLaser(const char* s, const char* l, const char* b, const char* d, KpProcessOptions* o,
                              float, float, float, float) override {
        Path(s, KP_PIPE_LONG_PATH), Path(l, KP_PIPE_SHORT_PATH), Path(b, KP_PIPE_SHORT_PATH);
        Path(d, KP_PIPE_LONG_PATH);
        // The handler's half-page branch returns OK without looking at this value, unlike the
        // full-page branch.
        o->DewarpMethod = 2;
        return 0;
    }
    int DewarpByLaser(const char* s, const char* l, const char* b, const char* d,
                      KpProcessOptions* o) override {
        Path(s, KP_PIPE_LONG_PATH), Path(l, KP_PIPE_SHORT_PATH), Path(b, KP_PIPE_SHORT_PATH);
        Path(d, KP_PIPE_LONG_PATH);
        // Takes the method from the fuzzed input, so both outcomes of the handler's later test for
        // 2 are reached: a ColorMode of 6 gives 2, and 5 gives 1. The returned width likewise
        // makes the result zero or not.
        o->DewarpMethod = o->ColorMode & 3;
        return o->ResolW;
    }
    int UnfoldPageByEdge(const char* s, const char* b, const char* d, KpProcessOptions*) override {
        Path(s, KP_PIPE_LONG_PATH), Path(b, KP_PIPE_SHORT_PATH), Path(d, KP_PIPE_LONG_PATH);
        return 0;
    }
    int Dewarp2HalfByLaser(const char* s, const char* l, const char* b1, const char* b2, const char* d1,
                           const char* d2, KpProcessOptions* o) override {
        Path(s, KP_PIPE_LONG_PATH), Path(l, KP_PIPE_SHORT_PATH), Path(b1, KP_PIPE_SHORT_PATH);
        Path(b2, KP_PIPE_SHORT_PATH), Path(d1, KP_PIPE_LONG_PATH), Path(d2, KP_PIPE_LONG_PATH);
        // Setting 2 makes the handler answer REDEWARP_BY_EDGE for the two-page laser operation,
        // with a result of 0.
        o->DewarpMethod = 2;
        return 0;
    }
    int UnfoldPage2HalfByEdge(const char* s, const char* b1, const char* b2, const char* d1, const char* d2,
                              KpProcessOptions*) override {
        Path(s, KP_PIPE_LONG_PATH), Path(b1, KP_PIPE_SHORT_PATH), Path(b2, KP_PIPE_SHORT_PATH);
        Path(d1, KP_PIPE_LONG_PATH), Path(d2, KP_PIPE_LONG_PATH);
        // The handler calls this only when DewarpMethod is 0, and it is left at 0 here, so the
        // failure goes out as result -1 with status OK.
        return -1;
    }
    int ColorConvertByType(const char* s, const char* d, KpProcessOptions*) override {
        Path(s, KP_PIPE_LONG_PATH), Path(d, KP_PIPE_LONG_PATH);
        return 0;
    }
    int HoleFill(const char* s, const char* d, int, int) override {
        Path(s, KP_PIPE_LONG_PATH), Path(d, KP_PIPE_LONG_PATH);
        return 0;
    }
    int LoadLaserConfig(const char* p, int, int) override {
        Path(p, KP_PIPE_LONG_PATH);
        return 0;
    }
};

} // namespace

// Each input is handled as one whole pipe message, and the checks run in two places: the backend
// looks at the arguments during the call, and the code below looks at the reply bytes. The backend
// and log are static, so they are built once and reused for every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CheckingBackend backend;
    static CPixmillLog log;
    const PipeHandling h =
        HandlePipeRequest(std::string_view(reinterpret_cast<const char*>(data), size), backend, log);
    // This has to come before the copy below, which uses the reply's own size as its length. The
    // shorter form carries no cutResult, and that field is not read here.
    if (h.reply.size() != KP_PIPE_REPLY && h.reply.size() != KP_PIPE_SEGMENT_REPLY)
        std::abort();
    KpPipeReply reply;
    std::memcpy(&reply, h.reply.data(), h.reply.size());
    if (std::strcmp(reply.tag, KP_PIPE_TAG_REPLY) != 0 ||
        std::memchr(reply.text, 0, sizeof reply.text) == nullptr)
        std::abort();
    // These five values are the ones BuildReply lets through; any other it turns into
    // KP_PIPE_UNKNOWN_ERROR.
    const int s = reply.status;
    if (s != KP_PIPE_OK && s != REDEWARP_BY_EDGE && s != KP_PIPE_BAD_HEADER && s != KP_PIPE_BAD_OP &&
        s != KP_PIPE_UNKNOWN_ERROR)
        std::abort();
    // Only a status given after an operation ran may carry a function's code; a rejected request
    // must show zero.
    if (s != KP_PIPE_OK && s != REDEWARP_BY_EDGE && reply.result != 0)
        std::abort();
    return 0;
}
