// The library's exception type and the texts of its error codes.
#include "vision/MocvException.h"

#include <utility>

namespace mocv {

// Turns an error code into a fixed text and builds the exception's full message around it. The
// constructor composes that message once and what() only hands it out, so reading it allocates
// nothing and can stay noexcept.
const char* error_text(int32_t code) noexcept {
    switch (code) {
    case MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE:
        return "laser flatten impossible, use edges";
    case MOCV_ERR_NOT_IMPLEMENTED:
        return "not implemented";
    case MOCV_ERR_EMPTY_IMAGE:
        return "empty image";
    case MOCV_ERR_BAD_PIXEL_TYPE:
        return "unsupported pixel type";
    case MOCV_ERR_BAD_ARGUMENT:
        return "bad argument";
    case MOCV_ERR_NO_PAGE:
        return "no page found";
    case MOCV_ERR_SEAM_NOT_FOUND:
        return "book seam not found";
    case MOCV_ERR_EDGES_NOT_FOUND:
        return "page edges not found";
    case MOCV_ERR_NOT_INITIALISED:
        return "not initialised";
    case MOCV_ERR_BAD_CONFIG:
        return "bad configuration";
    case MOCV_ERR_INTERNAL:
        return "internal error";
    // A code without a text of its own still shows its number in the exception's message.
    default:
        return "error";
    }
}

MOCV_Exception::MOCV_Exception(int32_t code_, std::string err_, std::string func_, std::string file_,
                               int32_t line_)
    : code(code_), err(std::move(err_)), func(std::move(func_)), file(std::move(file_)), line(line_),
      module("mocv") {
    // Reads the members, since the parameters were moved from. With func "cut" and err "no
    // corners", a bad argument gives "bad argument (<code>) in cut: no corners"; file and line
    // stay out of the text.
    msg = std::string(error_text(code)) + " (" + std::to_string(code) + ") in " + func + ": " + err;
}

MOCV_Exception::~MOCV_Exception() = default;

const char* MOCV_Exception::what() const noexcept {
    return msg.c_str();
}

} // namespace mocv
