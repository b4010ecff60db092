// The records, codes and endpoints of the processing pipe between Leafscan and the Pagepipe servers.
// Both ends include this one header; the layouts are wire formats (little-endian, no padding).
#ifndef LEAFSCAN_COMMON_KPPIPERECORDS_H
#define LEAFSCAN_COMMON_KPPIPERECORDS_H

#include <stddef.h>
#include <stdint.h>

#include <common/KpProcessOptions.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KP_PIPE_TAG_SIZE 8
#define KP_PIPE_LONG_PATH 1040
#define KP_PIPE_SHORT_PATH 260
#define KP_PIPE_TEXT_SIZE 260

// One request. Most operations send only the first KP_PIPE_SHORT_REQUEST bytes; the receiver reads a
// short message into a zero-filled record, so the missing fields read as zero.
typedef struct KpPipeRequest {
    char tag[KP_PIPE_TAG_SIZE];          // "[OP]" or "[EX]", NUL-terminated
    int32_t op;                          // KpPipeOp; 0 in an exit request
    char source[KP_PIPE_LONG_PATH];      // input page file
    char second[KP_PIPE_SHORT_PATH];     // second output, empty when not wanted
    char destination[KP_PIPE_LONG_PATH]; // main output
    int32_t rectangle[4];                // OP_CUT_ROI: left, top, right, bottom
    KpProcessOptions options;            // copied whole from the caller
    char laserImage[KP_PIPE_SHORT_PATH]; // capture with the laser lines on
    char output3[KP_PIPE_SHORT_PATH];    // third output of the two-page flatten
    char output4[KP_PIPE_SHORT_PATH];    // fourth output of the two-page flatten
    char leftPage[KP_PIPE_LONG_PATH];    // left page of the two-page flatten
    char rightPage[KP_PIPE_LONG_PATH];   // right page of the two-page flatten
    float centreLine[4];                 // x1, y1, x2, y2 of the book's centre line
} KpPipeRequest;

// One reply; the cut result follows only for OP_SEGMENT. It holds a KpPageCorners record of
// Pagecraft (36 bytes), kept as bytes here so that this header needs nothing of Pagecraft.
typedef struct KpPipeReply {
    char tag[KP_PIPE_TAG_SIZE]; // "[RE]"
    int32_t status;             // KpPipeStatus: the outcome of the exchange itself
    int32_t result;             // the Pagecraft function's code; 0 when nothing ran
    char text[KP_PIPE_TEXT_SIZE];
    uint8_t cutResult[36];
} KpPipeReply;

#define KP_PIPE_SHORT_REQUEST 2460
#define KP_PIPE_LONG_REQUEST 5336
#define KP_PIPE_REPLY 276
#define KP_PIPE_SEGMENT_REPLY 312
// Largest message either side moves in one read or write.
#define KP_PIPE_BUFFER 262144

// Request operations. The seven colour codes run the same conversion; the filter is chosen by the
// options' ColorMode, the code only names the request in the logs.
enum KpPipeOp {
    OP_SEGMENT = 0,
    OP_CUT_ROI = 1,
    OP_UnfoldByLaser = 2,
    OP_UnfoldByLaser2Half = 3,
    OP_COLORMODE = 4,
    OP_COLOR_BG_WHITE = 5,
    OP_COLOR_CRED = 6,
    OP_COLOR_WHITE_PB = 7,
    OP_COLOR_BW = 8,
    OP_COLOR_GRAY = 9,
    OP_COLOR_ANCI = 10,
    OP_HOLE_FILL = 11,
    OP_LOAD_LASER_CONFIG = 12,
};
#define KP_PIPE_OP_COUNT 13

enum KpPipeStatus {
    KP_PIPE_OK = 0,
    KP_PIPE_UNKNOWN_ERROR = 0x1000,
    KP_PIPE_BAD_HEADER = 0x1001,
    KP_PIPE_BAD_OP = 0x1002,
    // A laser flatten was asked for and the page was flattened by its edges instead.
    REDEWARP_BY_EDGE = 0x3000,
};

// Not a wire value: the client's code for an exchange that did not happen or did not bring a valid
// reply. Every caller then runs the same Pagecraft export in its own process.
#define KP_PIPE_FAILED 8192

#define KP_PIPE_TAG_OP "[OP]"
#define MSG_HEADER_EXIT "[EX]"
#define KP_PIPE_TAG_REPLY "[RE]"

#ifdef __cplusplus
} // extern "C"

#include <bit>
#include <cstring>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "the pipe records are little-endian");
static_assert(sizeof(float) == 4);
static_assert(sizeof(KpPipeRequest) == KP_PIPE_LONG_REQUEST);
static_assert(offsetof(KpPipeRequest, tag) == 0);
static_assert(offsetof(KpPipeRequest, op) == 8);
static_assert(offsetof(KpPipeRequest, source) == 12);
static_assert(offsetof(KpPipeRequest, second) == 1052);
static_assert(offsetof(KpPipeRequest, destination) == 1312);
static_assert(offsetof(KpPipeRequest, rectangle) == 2352);
static_assert(offsetof(KpPipeRequest, options) == 2368);
static_assert(offsetof(KpPipeRequest, laserImage) == KP_PIPE_SHORT_REQUEST);
static_assert(offsetof(KpPipeRequest, output3) == 2720);
static_assert(offsetof(KpPipeRequest, output4) == 2980);
static_assert(offsetof(KpPipeRequest, leftPage) == 3240);
static_assert(offsetof(KpPipeRequest, rightPage) == 4280);
static_assert(offsetof(KpPipeRequest, centreLine) == 5320);
static_assert(sizeof(KpPipeReply) == KP_PIPE_SEGMENT_REPLY);
static_assert(offsetof(KpPipeReply, status) == 8);
static_assert(offsetof(KpPipeReply, result) == 12);
static_assert(offsetof(KpPipeReply, text) == 16);
static_assert(offsetof(KpPipeReply, cutResult) == KP_PIPE_REPLY);

namespace kppipe {

// The three servers by index. Instance 0 is the older single server, still addressable; the pipe name
// is the socket's name in the runtime folder, the mutex name its lock file's.
struct Endpoint {
    const char* pipeName;
    const char* mutexName;
    const char* programName;
};
inline constexpr Endpoint kEndpoints[3] = {
    {"QUOM_KP_PIPE", "MUTEX_QUOM_KP", "pagepipe"},
    {"QUOM_KP_PIPE_IMG_PROCESS_01", "MUTEX_QUOM_KP_IMG_PROCESS_01", "pagepipe_01"},
    {"QUOM_KP_PIPE_IMG_PROCESS_02", "MUTEX_QUOM_KP_IMG_PROCESS_02", "pagepipe_02"},
};
// Null for an unknown index.
inline const Endpoint* EndpointOf(int index) {
    return index >= 0 && index < 3 ? &kEndpoints[index] : nullptr;
}

// A fixed text field compares equal to the text when its bytes up to the first NUL inside the field
// are the text; a field without a NUL never equals anything.
template <size_t N> bool FieldEquals(const char (&field)[N], std::string_view text) {
    const void* nul = std::memchr(field, 0, N);
    if (nul == nullptr)
        return false;
    const size_t length = static_cast<const char*>(nul) - field;
    return std::string_view(field, length) == text;
}

// True when the field holds a NUL-terminated text.
template <size_t N> bool FieldTerminated(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

// Copies a text into a field with its NUL; false (field left empty) when it does not fit, since a
// cut path would name another file.
template <size_t N> bool SetField(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    if (text.size() >= N || text.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(field, text.data(), text.size());
    return true;
}

// The first KP_PIPE_SHORT_REQUEST bytes: tag "[OP]", op 0, empty paths and rectangle, default options.
inline void InitShortRequest(KpPipeRequest& request) {
    std::memset(&request, 0, KP_PIPE_SHORT_REQUEST);
    std::memcpy(request.tag, KP_PIPE_TAG_OP, sizeof KP_PIPE_TAG_OP);
    request.options = KpDefaultProcessOptions();
}
// The whole record: the short part as above and zeros from KP_PIPE_SHORT_REQUEST on.
inline void InitLongRequest(KpPipeRequest& request) {
    InitShortRequest(request);
    std::memset(reinterpret_cast<char*>(&request) + KP_PIPE_SHORT_REQUEST, 0,
                KP_PIPE_LONG_REQUEST - KP_PIPE_SHORT_REQUEST);
}
inline void InitReply(KpPipeReply& reply) {
    std::memset(&reply, 0, sizeof reply);
    std::memcpy(reply.tag, KP_PIPE_TAG_REPLY, sizeof KP_PIPE_TAG_REPLY);
}

// Bytes of a request as sent for the operation.
inline size_t RequestSizeOf(int op) {
    return op == OP_UnfoldByLaser || op == OP_UnfoldByLaser2Half ? KP_PIPE_LONG_REQUEST
                                                                 : KP_PIPE_SHORT_REQUEST;
}
inline size_t ReplySizeOf(int op) {
    return op == OP_SEGMENT ? KP_PIPE_SEGMENT_REPLY : KP_PIPE_REPLY;
}

inline const char* StatusText(int status) {
    switch (status) {
    case KP_PIPE_OK:
    case REDEWARP_BY_EDGE:
        return "OK";
    case KP_PIPE_BAD_HEADER:
        return "Error Request Header";
    case KP_PIPE_BAD_OP:
        return "Error Op Request Header";
    default:
        return "Unknown error";
    }
}

} // namespace kppipe
#endif

#endif // LEAFSCAN_COMMON_KPPIPERECORDS_H
