// Page operations through the pipe with the in-process fallback.
#include "scan/PageOperations.h"

#include "core/DailyLog.h"
#include "core/PageFileOps.h"
#include "core/PictureFile.h"
#include "core/SharedValues.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/RegularFile.h"
#include "scan/KpProcessClient.h"

#include <pagecraft/Pagecraft.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

// Turns a source page into a target by colour conversion, cutting, unfolding or cleaning.
// Conversions, cuts and unfolds ask a server first and call the matching library export in this
// process only on KP_PIPE_FAILED; cleaning, plain copies and the in-memory conversion never use
// the pipe. ConvertColour and Clean read the scan information before the target is written and put
// it back afterwards. The two atomics are read whenever BW or WHITE_PB options are built, so a
// change reaches the next conversion. A failed rectangle cut or cleaning puts the unchanged source
// at the target and returns kPageOpCopiedSource.
std::atomic<int> g_nProcessType{1};
std::atomic<int> g_bWhitePageVariant{0};

namespace {

// Gives the blank record when the read fails, so a page without a readable block is still
// processed; the failure is only logged. The logged line number is the one in this helper, which
// is why the caller passes its name.
QuomScanExifInfo ReadScanInfo(const char* source, const char* caller) {
    QuomScanExifInfo info;
    if (!ReadQuomScanExifInfo(source ? source : "", info)) {
        g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed", caller, __LINE__);
        // Drops whatever a failed read may have filled in, so no half-read block is written to the
        // target later.
        info = QuomScanExifInfo{};
    }
    return info;
}

// A failed write is logged and not reported back: the result of the page operation stands without
// it.
void WriteScanInfo(const char* target, const QuomScanExifInfo& info, const char* caller) {
    if (!WriteQuomScanExifInfo(target ? target : "", info))
        g_Log.WriteError("[%s--%d]WriteQuomScanExifInfo Failed", caller, __LINE__);
}

void LogFallback(const char* caller, const char* source) {
    g_Log.WriteError("[%s--%d]------VivurUzicess By Pipe Failed, ReProcess By Pagecraft.Dll!---FileName:%s",
                     caller, __LINE__, source ? source : "");
}

// Declared ahead because WriteUnchangedPicture calls it before its definition.
bool CopyFileWhole(const char* source, const char* target);

// Makes extensions comparable: "Page.JPEG" and "page.jpg" both give ".jpg", so such a pair counts
// as one format. A path without an extension gives an empty string.
std::string LowerExtension(const char* path) {
    std::string e = std::filesystem::path(path).extension().string();
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char can hold in non-ASCII names.
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e == ".jpeg" ? ".jpg" : e;
}

// The unchanged source at the target: its bytes when both are of one format, so nothing is lost to a
// second encoding; otherwise its picture decoded as colour and encoded by the target's extension. The
// target is replaced only when the new file is whole.
bool WriteUnchangedPicture(const char* source, const char* target) {
    if (source == nullptr || target == nullptr || *target == '\0')
        return false;
    const std::string extension = LowerExtension(target);
    // Compares names only; the file's content is not looked at to find its format.
    if (extension == LowerExtension(source))
        return CopyFileWhole(source, target);
    try {
        const cv::Mat picture = ReadPictureFile(source, cv::IMREAD_COLOR);
        if (picture.empty())
            return false;
        std::vector<unsigned char> bytes;
        // The extension selects the encoder, and a target without one gets JPEG.
        if (!cv::imencode(extension.empty() ? ".jpg" : extension, picture, bytes))
            return false;
        return leafscan::sys::WriteFileAtomically(target, bytes.data(), bytes.size());
    } catch (const cv::Exception&) {
        // OpenCV throws for an extension it has no encoder for; callers expect false instead, as
        // for every other failure here.
        return false;
    }
}

// Holds the whole file in memory before the target is touched, so a failed read leaves the target
// alone and source and target may be the same path.
bool CopyFileWhole(const char* source, const char* target) {
    if (source == nullptr || target == nullptr || *target == '\0')
        return false;
    std::vector<unsigned char> bytes;
    leafscan::sys::FileError error = leafscan::sys::FileError::None;
    if (!leafscan::sys::ReadRegularFile(source, leafscan::sys::kMaxPageFileBytes, bytes, error))
        return false;
    return leafscan::sys::WriteFileAtomically(target, bytes.data(), bytes.size());
}

// One colour conversion: through the pipe, in-process on a failed exchange, the scan information carried.
int ConvertColour(const char* caller, const char* source, const char* target, int pipe, int op,
                  const KpProcessOptions& options) {
    // Must come before the conversion: if target names the same file as source, the block would
    // otherwise be read from the converted picture.
    const QuomScanExifInfo info = ReadScanInfo(source, caller);
    int result = ExecuteKpProcess(pipe, op, source, nullptr, target, &options);
    // Any other non-zero code came from the library run by the server and is returned as it is;
    // repeating the call here is meant for a broken exchange only.
    if (result == KP_PIPE_FAILED) {
        LogFallback(caller, source);
        // The export gets no op, so here options.ColorMode alone selects the conversion. The op
        // and the mode a wrapper passes must therefore belong together.
        result = KP_ColorConvertByType(source, target, &options);
    }
    // A failed conversion left the target as it was; its own scan block stays too.
    if (result == 0)
        WriteScanInfo(target, info, caller);
    return result;
}

// The options of a mode; the level goes only to the modes that take one.
KpProcessOptions ColourOptions(int colorMode, int level = 0) {
    // Value-initialised, so each field not set below goes out as zero, including ColorLevel for
    // the modes that take no level.
    KpProcessOptions options{};
    options.ColorMode = colorMode;
    options.JpegQuality = ColorQualityOfLevel(g_nPicStorageQuality);
    if (colorMode == CRED || colorMode == WHITE_PB || colorMode == BW)
        options.ColorLevel = level;
    // ColorVariant stays 0 in the other modes; WHITE_PB sends 1, or 2 while g_bWhitePageVariant is
    // non-zero.
    if (colorMode == WHITE_PB)
        options.ColorVariant = g_bWhitePageVariant.load() ? 2 : 1;
    // For BW this field carries the process type, although its name speaks of unfolding.
    if (colorMode == BW)
        options.nModeUnfold = g_nProcessType.load();
    return options;
}

// Returns 0 or -1, not a library code. The calling thread is held for the pause below on each
// call.
int CopyWithScanInfo(const char* caller, const char* source, const char* target) {
    const QuomScanExifInfo info = ReadScanInfo(source, caller);
    const bool copied = CopyFileWhole(source, target);
    if (!copied)
        g_Log.WriteError("[%s--%d]Copy Of %s Failed", caller, __LINE__, source ? source : "");
    // Give a viewer watching the folder time to see the new file before its block is rewritten.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteScanInfo(target, info, caller);
    return copied ? 0 : -1;
}

} // namespace

// Levels 1 to 3 go through StorageQualityOfLevel; anything else, such as 0 or 4, gives 75, so an
// unset or stray setting still yields a usable JPEG quality.
int ColorQualityOfLevel(int level) {
    return level >= 1 && level <= 3 ? StorageQualityOfLevel(level) : 75;
}

// The wrappers from here on differ only in the op and mode they pair and in whether they take a
// level; ConvertColour does the work.
int ColorConvert_COLOR_WL(const char* source, const char* target, int pipe) {
    return ConvertColour("ColorConvert_COLOR_WL", source, target, pipe, OP_COLORMODE,
                         ColourOptions(COLOR_WL));
}

int ColorConvert_CRED(const char* source, const char* target, int level, int pipe) {
    return ConvertColour("ColorConvert_CRED", source, target, pipe, OP_COLOR_CRED,
                         ColourOptions(CRED, level));
}

int ColorConvert_WHITE_PB(const char* source, const char* target, int level, int pipe) {
    return ConvertColour("ColorConvert_WHITE_PB", source, target, pipe, OP_COLOR_WHITE_PB,
                         ColourOptions(WHITE_PB, level));
}

int ColorConvert_GRAY(const char* source, const char* target, int pipe) {
    return ConvertColour("ColorConvert_GRAY", source, target, pipe, OP_COLOR_GRAY, ColourOptions(GRAY));
}

int ColorConvert_BW(const char* source, const char* target, int level, int pipe) {
    return ConvertColour("ColorConvert_BW", source, target, pipe, OP_COLOR_BW, ColourOptions(BW, level));
}

int ColorConvert_ANCI(const char* source, const char* target, int pipe) {
    return ConvertColour("ColorConvert_ANCI", source, target, pipe, OP_COLOR_ANCI, ColourOptions(ANCI));
}

// The op for AUTO has a different name from its mode: OP_COLOR_BG_WHITE on the pipe, AUTO in the
// options.
int ColorConvert_AUTO(const char* source, const char* target, int pipe) {
    return ConvertColour("ColorConvert_AUTO", source, target, pipe, OP_COLOR_BG_WHITE, ColourOptions(AUTO));
}

// Copies bytes and needs no server, so pipe is accepted only to keep the signature in line with
// the other conversions.
int ColorConvert_PICTURE(const char* source, const char* target, int /*pipe*/) {
    return CopyWithScanInfo("ColorConvert_PICTURE", source, target);
}

int ColorConvert_UNCHANGED(const char* source, const char* target, int /*pipe*/) {
    return CopyWithScanInfo("ColorConvert_UNCHANGED", source, target);
}

// Converts a picture in memory without file, pipe or scan information. Takes 8-bit, three-channel
// blue-green-red input only; on any failure converted is left empty.
int ColorConvertPicture(int colorMode, int level, const cv::Mat& picture, cv::Mat& converted) {
    converted.release();
    if (picture.empty() || picture.type() != CV_8UC3)
        return KP_ERR_BAD_ARGUMENT;
    if (colorMode == UNCHANGED || colorMode == PICTURE) {
        // Shares the pixels instead of copying them, so writing into converted afterwards also
        // changes picture.
        converted = picture;
        return 0;
    }
    // The library's in-memory form takes and gives red-green-blue rows padded to four bytes.
    const auto stride = [](int width, int channels) {
        // Rounds a row up to a multiple of four: 5 pixels of 3 channels are 15 bytes, (15 + 3) / 4
        // * 4 = 16. A row of 16 bytes stays 16.
        return static_cast<std::size_t>(width * channels + 3) / 4 * 4;
    };
    std::vector<unsigned char> rows(stride(picture.cols, 3) * static_cast<std::size_t>(picture.rows));
    // A header over rows, which owns the memory. cvtColor keeps a destination of matching size and
    // type, so its output lands in rows with the padding the library expects.
    cv::Mat rgb(picture.rows, picture.cols, CV_8UC3, rows.data(), stride(picture.cols, 3));
    cv::cvtColor(picture, rgb, cv::COLOR_BGR2RGB);
    const KpProcessOptions options = ColourOptions(colorMode, level);
    unsigned char* out = nullptr;
    int width = 0, height = 0;
    const int status =
        KP_ColorConvertFromData(rows.data(), picture.cols, picture.rows, &out, &width, &height, &options);
    // Checks the outputs as well as the status, since wrapping a null buffer or an empty size
    // would give an unusable picture.
    if (status == 0 && out != nullptr && width > 0 && height > 0) {
        // GRAY and BW come back with one byte per pixel, the other modes with three; the stride of
        // the wrapper depends on it.
        const int channels = colorMode == GRAY || colorMode == BW ? 1 : 3;
        // Wraps the library's buffer without copying. Both branches below produce memory of their
        // own, which must happen before the buffer is released.
        const cv::Mat given(height, width, CV_8UC(channels), out, stride(width, channels));
        if (channels == 3)
            cv::cvtColor(given, converted, cv::COLOR_RGB2BGR);
        else
            converted = given.clone();
    }
    // Outside the status check, so a buffer handed out along with an error code is released too.
    if (out != nullptr)
        KP_ReleaseOutPutBuffer(out);
    // A zero status with no usable picture becomes -1, so 0 always means converted holds one.
    return status == 0 && converted.empty() ? -1 : status;
}

// Dispatches on the mode alone; a value not listed is converted as COLOR_WL. The modes with a
// level get 3 here, while direct callers of those wrappers choose their own.
int ColorConvertByMode(const ColorModeRequest& request) {
    const char* s = request.source.c_str();
    const char* t = request.target.c_str();
    const int pipe = request.pipe;
    constexpr int kLevel = 3;
    switch (request.mode) {
    case UNCHANGED:
        return ColorConvert_UNCHANGED(s, t, pipe);
    case CRED:
        return ColorConvert_CRED(s, t, kLevel, pipe);
    case WHITE_PB:
        return ColorConvert_WHITE_PB(s, t, kLevel, pipe);
    case GRAY:
        return ColorConvert_GRAY(s, t, pipe);
    case BW:
        return ColorConvert_BW(s, t, kLevel, pipe);
    case ANCI:
        return ColorConvert_ANCI(s, t, pipe);
    case AUTO:
        return ColorConvert_AUTO(s, t, pipe);
    case PICTURE:
        return ColorConvert_PICTURE(s, t, pipe);
    case COLOR_WL:
    default:
        return ColorConvert_COLOR_WL(s, t, pipe);
    }
}

// Every non-zero result is logged with the pipe number, but only KP_PIPE_FAILED leads to a second
// run. Unlike CutImageByRect, it writes no unchanged copy on failure, so the caller has to act on
// the code.
int CutSinglePage(const KpProcessOptions& options, const char* source, const char* second, const char* target,
                  KpPageCorners* cutResult, int pipe) {
    const char* name = "CutSinglePage";
    int result = ExecuteKpCutPageProcess(pipe, &options, source, second, target, cutResult);
    if (result != 0) {
        g_Log.WriteError("[%s--%d]ImgProcess NG By PipeExe!---SrcFile:%s----PipeNo = %d", name, __LINE__,
                         source ? source : "", pipe);
        if (result == KP_PIPE_FAILED) {
            LogFallback(name, source);
            // The export gets a copy because the caller's options are const and must stay as they
            // were.
            KpProcessOptions local = options;
            result = KP_CutSinglePageWithOpt(source, second, target, &local, cutResult);
            if (result != 0)
                g_Log.WriteError("[%s--%d]****---KP_CutSinglePageWithOpt Error!---FileName:%s", name,
                                 __LINE__, source ? source : "");
        }
    }
    return result;
}

int CutImageByRect(const char* source, const char* second, const char* target, const int32_t rectangle[4],
                   const KpProcessOptions& options, int pipe) {
    const char* name = "CutImageByRect";
    int result = ExecuteKpCutRectRoiProcess(pipe, &options, source, second, target, rectangle);
    if (result == KP_PIPE_FAILED) {
        LogFallback(name, source);
        // Stays all zero when no rectangle was given, so the export still gets a valid pointer.
        KpRect rect{};
        if (rectangle)
            rect = {rectangle[0], rectangle[1], rectangle[2], rectangle[3]};
        result = KP_CutImageByRect(source, second, target, &rect, &options);
    }
    // Covers a code reported by the server as well as a failed in-process run.
    if (result != 0) {
        g_Log.WriteError("[%s--%d]****---KP_CutImageByRect Error!---FileName:%s", name, __LINE__,
                         source ? source : "");
        // The second output is optional; it gets the source too, so that both files exist for a
        // caller that asked for two.
        if (second != nullptr && *second != '\0')
            WriteUnchangedPicture(source, second);
        WriteUnchangedPicture(source, target);
        return kPageOpCopiedSource;
    }
    return result;
}

// options is also an output: DewarpMethod is set to 0 for edges or 1 for laser before the request,
// and may be 2 afterwards, when a laser unfold was redone by edges. Callers that need the method
// used read it after the call.
int UnfoldPage(KpProcessOptions& options, const char* source, const char* laserImage, const char* second,
               const char* target, const float centreLine[4], int pipe) {
    const char* name = "UnfoldPage";
    const bool edgeModel = g_bNoLaser != 0;
    options.DewarpMethod = edgeModel ? 0 : 1;
    const int result =
        ExecuteKpUnfolderProcess(pipe, &options, source, laserImage, second, target, centreLine);
    // Success and library errors both leave here; no unchanged copy is written for an error.
    if (result != KP_PIPE_FAILED)
        return result;
    LogFallback(name, source);
    if (options.bHalfPage == 1) {
        const float zero[4] = {0, 0, 0, 0};
        // Lets the four values be read below even when the caller passed no centre line.
        const float* c = centreLine ? centreLine : zero;
        return mocv_half_page_dewarp_by_laser(source, laserImage, second, target, &options, c[0], c[1], c[2],
                                              c[3]);
    }
    if (edgeModel)
        return KP_UnfoldPageByEdge(source, second, target, &options);
    // Writes 2 into DewarpMethod itself when it falls back to the edges.
    return mocv_dewarp_by_laser(source, laserImage, second, target, &options);
}

// Sets DewarpMethod as UnfoldPage does, but yields two page files, left and right, next to output3
// and output4. A non-zero code goes back to the caller, with nothing copied in place of the pages.
int UnfoldPage2half(KpProcessOptions& options, const char* source, const char* laserImage,
                    const char* output3, const char* output4, const char* leftTarget, const char* rightTarget,
                    int pipe) {
    const char* name = "UnfoldPage2half";
    const bool edgeModel = g_bNoLaser != 0;
    options.DewarpMethod = edgeModel ? 0 : 1;
    int result = ExecuteKpUnfolderProcess2half(pipe, &options, source, laserImage, output3, output4,
                                               leftTarget, rightTarget);
    if (result != 0) {
        g_Log.WriteError("[%s--%d]ImgProcess NG By PipeExe!---SrcFile:%s----PipeNo = %d", name, __LINE__,
                         source ? source : "", pipe);
        if (result == KP_PIPE_FAILED) {
            g_Log.WriteError(
                "[%s--%d]------Pipe[%d] Failed, ReProcess By Pagecraft.DLL!---SrcFile:%s---DstLeft:%s---"
                "DstRight:%s",
                name, __LINE__, pipe, source ? source : "", leftTarget ? leftTarget : "",
                rightTarget ? rightTarget : "");
            // The edge export takes no laser image; otherwise the arguments are the same, and the
            // choice matches the DewarpMethod sent to the server.
            result = edgeModel ? KP_UnfoldPage2HalfByEdge(source, output3, output4, leftTarget, rightTarget,
                                                          &options)
                               : mocv_dewarp2half_by_laser(source, laserImage, output3, output4, leftTarget,
                                                           rightTarget, &options);
            if (result != 0)
                g_Log.WriteError("[%s--%d]****---mocv_dewarp2half_by_laser Error!---FileName:%s,iRet = %d",
                                 name, __LINE__, source ? source : "", result);
        }
    }
    return result;
}

namespace {

// Runs call in this process and replaces any non-zero code by kPageOpCopiedSource, so callers see
// either 0 or that value. errorLine is a format string that must take a string, an int and a
// string, in that order.
template <class Call>
int Clean(const char* caller, const char* errorLine, const char* source, const char* target, Call call) {
    const QuomScanExifInfo info = ReadScanInfo(source, caller);
    int result = call();
    if (result != 0) {
        result = kPageOpCopiedSource;
        g_Log.WriteError(errorLine, caller, __LINE__, source ? source : "");
        if (!WriteUnchangedPicture(source, target))
            g_Log.WriteError("[%s--%d]Unchanged Copy Of %s Failed", caller, __LINE__, source ? source : "");
    }
    // Also done after a failure: a source re-encoded into another format has lost its block, and
    // this puts it back.
    WriteScanInfo(target, info, caller);
    return result;
}

} // namespace

// The lambda captures by reference, which holds because Clean calls it before returning; the same
// goes for the two functions below.
int HandwrittenErase(const char* source, const char* target, int flag) {
    return Clean("HandwrittenErase", "[%s--%d]****---KP_Handwritten_Erase Error!---FileName:%s", source,
                 target, [&] { return KP_Handwritten_Erase(source, target, flag); });
}

int HoleFill(const char* source, const char* target, int minRadius, int maxRadius) {
    return Clean("HoleFill", "[%s--%d]****---KP_Hole_Fill Error!---FileName:%s", source, target,
                 [&] { return KP_Hole_Fill(source, target, minRadius, maxRadius); });
}

int RemovePen(const char* source, const char* target, const KpPenStrokes* strokes, int thickness) {
    return Clean("RemovePen", "[%s--%d]****---KP_Remove_Pen Error!---%s", source, target,
                 [&] { return KP_Remove_Pen(source, target, strokes, thickness); });
}
