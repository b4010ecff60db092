// The one exception type of the page-vision library and its table of error codes.
// Callers catch it at their export boundary and pass `code` on; `what()` is the full message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace mocv {

// Codes of the page-vision library. Every failure of a call carries one of them.
enum MOCV_ErrorCode : int32_t {
    MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE = -300, // laser lines or calibration unusable: flatten by the edges
    MOCV_ERR_NOT_IMPLEMENTED = -301,          // the call exists but this build cannot do it yet
    MOCV_ERR_EMPTY_IMAGE = -302,              // an input picture is empty
    MOCV_ERR_BAD_PIXEL_TYPE = -303,  // an input picture has a depth or channel count the call refuses
    MOCV_ERR_BAD_ARGUMENT = -304,    // an argument is out of its range (size, radius, angle, quad)
    MOCV_ERR_NO_PAGE = -305,         // no page found where the call needs one
    MOCV_ERR_SEAM_NOT_FOUND = -306,  // the book's seam cannot be found
    MOCV_ERR_EDGES_NOT_FOUND = -307, // the page edges for an edge flatten cannot be found
    MOCV_ERR_NOT_INITIALISED = -308, // a stateful call before its init
    MOCV_ERR_BAD_CONFIG = -309,      // a calibration or parameter file is unreadable or malformed
    MOCV_ERR_INTERNAL = -399,        // an unexpected failure inside the library
};

// A short English text for a code (the message prefix of every exception).
const char* error_text(int32_t code) noexcept;

class MOCV_Exception : public std::exception {
public:
    MOCV_Exception() = default;
    MOCV_Exception(int32_t code, std::string err, std::string func, std::string file, int32_t line);
    ~MOCV_Exception() override;
    MOCV_Exception(const MOCV_Exception&) = default;
    MOCV_Exception& operator=(const MOCV_Exception&) = default;

    const char* what() const noexcept override;

    // Field order is part of the interface (callers copy this class member-wise).
    std::string msg;    // the full message: "<code text> (<code>) in <func>: <err>"
    int32_t code = 0;   // one of MOCV_ErrorCode
    std::string err;    // what went wrong, in the failing call's words
    std::string func;   // the failing call
    std::string file;   // the source file that raised it
    int32_t line = 0;   // the source line that raised it
    std::string module; // always "mocv"
    std::string hint;   // what the caller may do instead (empty when nothing)
};

} // namespace mocv
