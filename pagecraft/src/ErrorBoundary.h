// The error boundary of every export: each exception becomes the export's status with one log line.
#pragma once

#include "DailyLog.h"

#include <pagecraft/Pagecraft.h>

#include <vision/MocvException.h>

#include <opencv2/core.hpp>

#include <exception>
#include <new>
#include <utility>

namespace pagecraft {

// A thrown exception always means failure; a code of 0 inside one must not read as success.
inline int FailureCode(int code) {
    return code != 0 ? code : KP_ERR_UNKNOWN;
}

// Runs body (which returns a status) and maps what it throws, in this order: an allocation failure
// (std::bad_alloc, or OpenCV's out-of-memory error) to KP_ERR_NO_MEMORY, the vision library's exception
// to its code, OpenCV's to its code, other standard ones to -100, anything else to -999.
template <class Body> int RunGuarded(const char* name, int line, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc& e) {
        g_Log().WriteError("[%s--%d]Info:out of memory (%s)", name, line, e.what());
        return KP_ERR_NO_MEMORY;
    } catch (const mocv::MOCV_Exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", name, line, e.what());
        return FailureCode(e.code);
    } catch (const cv::Exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", name, line, e.what());
        return e.code == cv::Error::StsNoMem ? KP_ERR_NO_MEMORY : FailureCode(e.code);
    } catch (const std::exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", name, line, e.what());
        return KP_ERR_STD_EXCEPTION;
    } catch (...) {
        g_Log().WriteError("[%s--%d]*****---Unknow Exception...", name, line);
        return KP_ERR_UNKNOWN;
    }
}

// The same boundary for steps whose OpenCV exceptions count as standard ones (-100), but for their
// allocation failures.
template <class Body> int RunGuardedStep(const char* name, int line, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc& e) {
        g_Log().WriteError("[%s--%d]Info:out of memory (%s)", name, line, e.what());
        return KP_ERR_NO_MEMORY;
    } catch (const cv::Exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", name, line, e.what());
        return e.code == cv::Error::StsNoMem ? KP_ERR_NO_MEMORY : KP_ERR_STD_EXCEPTION;
    } catch (const mocv::MOCV_Exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", name, line, e.what());
        return FailureCode(e.code);
    } catch (const std::exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", name, line, e.what());
        return KP_ERR_STD_EXCEPTION;
    } catch (...) {
        g_Log().WriteError("[%s--%d]*****---Unknow Exception...", name, line);
        return KP_ERR_UNKNOWN;
    }
}

} // namespace pagecraft
