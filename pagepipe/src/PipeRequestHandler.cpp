// One request message of the processing pipe, from bytes to reply.
#include "PipeRequestHandler.h"

#include "PixmillLog.h"

#include <cstring>
#include <memory>

namespace {

// Turns the raw bytes of one message into a reply, running at most one backend operation on the
// way. The message is copied into a zeroed request, its tag picks operation or exit, and operation
// code and path fields are checked before the backend is called. Status and result are separate: a
// function that fails still gives status OK with its code in result, while a rejected request
// carries an error status and result 0. No state is kept between calls, so several threads can
// handle requests at once.
constexpr int kDefaultQuality = 80;

// Passing corners is what selects the longer reply; both forms have a fixed size whatever the
// text. A status outside the four named ones, say one added later to RunOperation, would reach the
// client as unknown until it is listed here.
std::string BuildReply(int status, int result, const KpPageCorners* corners) {
    KpPipeReply reply;
    kppipe::InitReply(reply);
    // Anything but the known statuses leaves the server as an unknown error without a result.
    if (status != KP_PIPE_OK && status != KP_PIPE_BAD_HEADER && status != KP_PIPE_BAD_OP &&
        status != REDEWARP_BY_EDGE) {
        status = KP_PIPE_UNKNOWN_ERROR;
        result = 0;
    }
    reply.status = status;
    reply.result = result;
    // The copy stops one byte short of the field, so the last byte stays as InitReply left it.
    std::strncpy(reply.text, kppipe::StatusText(status), sizeof reply.text - 1);
    size_t size = KP_PIPE_REPLY;
    if (corners != nullptr) {
        static_assert(sizeof(KpPageCorners) == sizeof reply.cutResult);
        std::memcpy(reply.cutResult, corners, sizeof reply.cutResult);
        size = KP_PIPE_SEGMENT_REPLY;
    }
    // Built from pointer and length, so zero bytes inside the structure do not cut the reply
    // short.
    return {reinterpret_cast<const char*>(&reply), size};
}

// Every path field the operation reads must end inside its field; otherwise the export would read
// the next field as part of the path. Fields the operation does not read are not looked at.
bool PathsTerminated(const KpPipeRequest& r) {
    using kppipe::FieldTerminated;
    // These three are tested for every operation, even one that passes only source to the backend.
    const bool common =
        FieldTerminated(r.source) && FieldTerminated(r.second) && FieldTerminated(r.destination);
    if (r.op != OP_UnfoldByLaser && r.op != OP_UnfoldByLaser2Half)
        return common;
    return common && FieldTerminated(r.laserImage) && FieldTerminated(r.output3) &&
           FieldTerminated(r.output4) && FieldTerminated(r.leftPage) && FieldTerminated(r.rightPage);
}

// Prints source with %s, so it may run only after PathsTerminated has accepted the request.
void LogFlattenFailure(CPixmillLog& log, const char* function, const char* exportName, const KpPipeRequest& r,
                       int ret) {
    const KpProcessOptions& o = r.options;
    log.WriteError("[%s--%d]%s Failed --File:%s,retUnfold = %d---ResolW = %d, ColorMode = %d, TypeFgRm = %d, "
                   "TypeFGlove = %d, bPFil = %d,ExW = %d,ExH = %d",
                   function, __LINE__, exportName, r.source, ret, o.ResolW, o.ColorMode, o.TypeFgRm,
                   o.TypeFGlove, o.bPFil, o.ExW, o.ExH);
}

// Runs the operation; returns the status, with the function's code in result.
int RunOperation(KpPipeRequest& r, IKpBackend& backend, CPixmillLog& log, int& result,
                 KpPageCorners& corners) {
    // A reference into the request, not a copy: the tests of DewarpMethod after a call see what
    // the backend wrote.
    KpProcessOptions& o = r.options;
    result = 0;
    switch (r.op) {
    case OP_SEGMENT: {
        result = backend.CutSinglePage(r.source, r.second, r.destination, &o, &corners);
        if (result != 0)
            log.WriteError(
                "[%s--%d]KP_CutSinglePageWithOpt Failed --File:%s,retUnfold = %d---ResolW = %d, "
                "ColorMode = %d, bReBE = %d, bRBO = %d, bCWBC = %d, bPFil = %d, ExW = %d, ExH = %d",
                "OP_CutSinglePage", __LINE__, r.source, result, o.ResolW, o.ColorMode, o.bReBE, o.bRBO,
                o.bCWBC, o.bPFil, o.ExW, o.ExH);
        break;
    }
    case OP_CUT_ROI: {
        KpRect rect{r.rectangle[0], r.rectangle[1], r.rectangle[2], r.rectangle[3]};
        result = backend.CutImageByRect(r.source, r.second, r.destination, &rect, &o);
        break;
    }
    case OP_UnfoldByLaser: {
        // Tested first, so a half-page request goes to the laser function even when DewarpMethod
        // is 0.
        if (o.bHalfPage == 1) {
            result = backend.HalfPageDewarpByLaser(r.source, r.laserImage, r.second, r.destination, &o,
                                                   r.centreLine[0], r.centreLine[1], r.centreLine[2],
                                                   r.centreLine[3]);
            if (result != 0)
                LogFlattenFailure(log, "OP_UnfoldByLaser", "mocv_dewarp_by_laser", r, result);
            // The half-page flatten has no edge fallback to report.
            return KP_PIPE_OK;
        }
        if (o.DewarpMethod != 0)
            result = backend.DewarpByLaser(r.source, r.laserImage, r.second, r.destination, &o);
        else
            result = backend.UnfoldPageByEdge(r.source, r.second, r.destination, &o);
        if (result != 0)
            LogFlattenFailure(log, "OP_UnfoldByLaser", "mocv_dewarp_by_laser", r, result);
        // Read after the call on purpose. A request that arrives with 1 and is set to 2 by the
        // backend returns REDEWARP_BY_EDGE, and the function's code still goes out as the result.
        if (o.DewarpMethod == 2) {
            log.WriteInfo("[%s--%d]--REDEWARP_BY_EDGE For OP_UnfoldByLaser", "DoOpWork", __LINE__);
            return REDEWARP_BY_EDGE;
        }
        return KP_PIPE_OK;
    }
    case OP_UnfoldByLaser2Half: {
        // The second paths come from output3 and output4 and the destinations from leftPage and
        // rightPage; second and destination are not used here.
        if (o.DewarpMethod != 0)
            result = backend.Dewarp2HalfByLaser(r.source, r.laserImage, r.output3, r.output4, r.leftPage,
                                                r.rightPage, &o);
        else
            result =
                backend.UnfoldPage2HalfByEdge(r.source, r.output3, r.output4, r.leftPage, r.rightPage, &o);
        if (result != 0)
            LogFlattenFailure(log, "OP_UnfoldByLaser2Half", "mocv_dewarp2half_by_laser", r, result);
        if (o.DewarpMethod == 2) {
            log.WriteInfo("[%s--%d]--REDEWARP_BY_EDGE For OP_UnfoldByLaser2Half", "DoOpWork", __LINE__);
            return REDEWARP_BY_EDGE;
        }
        return KP_PIPE_OK;
    }
    case OP_COLORMODE:
    case OP_COLOR_BG_WHITE:
    case OP_COLOR_CRED:
    case OP_COLOR_WHITE_PB:
    case OP_COLOR_BW:
    case OP_COLOR_GRAY:
    case OP_COLOR_ANCI:
        result = backend.ColorConvertByType(r.source, r.destination, &o);
        break;
    case OP_HOLE_FILL:
        result = backend.HoleFill(r.source, r.destination, o.HoleMinR, o.HoleMaxR);
        break;
    case OP_LOAD_LASER_CONFIG:
        // The request has no fields of its own for this: source carries the configuration path,
        // and ExW and ExH the width and height.
        result = backend.LoadLaserConfig(r.source, o.ExW, o.ExH);
        break;
    // Catches codes that pass the range check but have no case here; result is still 0.
    default:
        return KP_PIPE_BAD_OP;
    }
    return KP_PIPE_OK;
}

} // namespace

// The server calls this itself to answer the exit request once its shutdown steps are over.
std::string ExitReply() {
    return BuildReply(KP_PIPE_OK, 0, nullptr);
}

PipeHandling HandlePipeRequest(std::string_view message, IKpBackend& backend, CPixmillLog& log) {
    PipeHandling out;
    // A message larger than the buffer could not be read whole; it is not a request.
    if (message.size() > KP_PIPE_BUFFER) {
        log.WriteError("[%s--%d]Request of %zu Bytes Too Large", "DoWork", __LINE__, message.size());
        out.reply = BuildReply(KP_PIPE_UNKNOWN_ERROR, 0, nullptr);
        return out;
    }
    // A short message reads as if the missing fields were zero.
    auto request = std::make_unique<KpPipeRequest>();
    std::memset(request.get(), 0, sizeof *request);
    // The smaller size bounds the copy both ways: a short message is not read past its end, and
    // bytes beyond the structure are ignored. An empty message leaves the tag all zeros.
    std::memcpy(request.get(), message.data(), std::min(message.size(), sizeof *request));
    KpPipeRequest& r = *request;

    if (kppipe::FieldEquals(r.tag, KP_PIPE_TAG_OP)) {
        if (r.op < 0 || r.op >= KP_PIPE_OP_COUNT) {
            out.reply = BuildReply(KP_PIPE_BAD_OP, 0, nullptr);
            return out;
        }
        // Must come before RunOperation, since both the backend and the failure logs read the
        // paths as C strings.
        if (!PathsTerminated(r)) {
            log.WriteError("[%s--%d]Path Field Not Terminated, Op = %d", "DoOpWork", __LINE__, r.op);
            out.reply = BuildReply(KP_PIPE_UNKNOWN_ERROR, 0, nullptr);
            return out;
        }
        // Zero also stands for a field that a short message did not reach. From here on the
        // backend sees 80 instead.
        if (r.options.JpegQuality == 0)
            r.options.JpegQuality = kDefaultQuality;
        int result = 0;
        KpPageCorners corners{};
        const int status = RunOperation(r, backend, log, result, corners);
        // Corners go out whenever the segment operation ran, even with a failing result, because
        // its status is OK either way.
        out.reply =
            BuildReply(status, result, status == KP_PIPE_OK && r.op == OP_SEGMENT ? &corners : nullptr);
        return out;
    }
    if (kppipe::FieldEquals(r.tag, MSG_HEADER_EXIT)) {
        // Only raises the flag; stopping is left to the caller. The server does not send this
        // reply at once but builds its own after the shutdown.
        out.exitRequested = true;
        out.reply = ExitReply();
        return out;
    }
    out.reply = BuildReply(KP_PIPE_BAD_HEADER, 0, nullptr);
    return out;
}
