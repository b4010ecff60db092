// Single page operations: upright by text, rotation of raw pictures, straightening, colour
// conversion, hole fill, handwriting and pen removal, and the blank-page test.
#include "DailyLog.h"
#include "ErrorBoundary.h"
#include "ExportHelpers.h"
#include "ImageIo.h"
#include "PageSteps.h"
#include "PenInpaint.h"
#include "RawBuffer.h"
#include "RotateByAngle.h"

#include <pagecraft/Pagecraft.h>

#include <vision/Mocv.h>
#include <vision/PictureBuffers.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace pagecraft;

namespace {

// Logs under the caller's own name and line, so the entry points at the check that failed and not
// at this helper. The return value is true in every case; the callers here ignore it and choose
// their own error code.
bool NullArgument(const char* name, int line) {
    g_Log().WriteError("[%s--%d]--null argument", name, line);
    return true;
}

// What a failed step leaves at the destination.
enum class OnFailure {
    WriteSource,     // the unchanged source, so that a later step finds a picture there
    KeepDestination, // nothing new: the destination stays as it was
};

// Reads source, runs step on it and writes the result (or, when the step failed and onFailure says
// so, the unchanged source) to destination. The step's status is returned; a failed final write
// reports as such.
int FileToFile(const char* name, const std::string& source, const std::string& destination, PathKind kind,
               int quality, const std::function<int(const cv::Mat&, cv::Mat&)>& step,
               OnFailure onFailure = OnFailure::WriteSource) {
    // Both pictures live outside the guarded block because the code after it still needs them:
    // image for the fallback write when the step fails, result for the normal one.
    cv::Mat image;
    cv::Mat result;
    const int status = RunGuarded(name, __LINE__, [&] {
        // Into a kept buffer: each request of the server runs on a fresh thread, and a fresh page-sized
        // picture for every page costs more in page faults than its decode.
        if (int s = ReadImage(source, image, name, __LINE__, mocv::picture_allocator()); s != KP_OK)
            return s;
        // The step gets image as const and must leave its pixels unchanged whenever it fails,
        // since those same pixels may be written to the destination afterwards.
        return step(image, result);
    });
    // An empty image means there is nothing to encode, so the destination is not touched, even
    // under WriteSource.
    if (image.empty())
        return status;
    // A failed in-place edit leaves the file as it is instead of encoding it once more.
    if (status != KP_OK && (onFailure == OnFailure::KeepDestination || SameFile(source, destination)))
        return status;
    // A step that succeeds without filling its output counts as "no change": the decoded source is
    // written instead of an empty picture.
    const cv::Mat& out = status == KP_OK && !result.empty() ? result : image;
    const int written = WriteImage(destination, out, quality, kind, name, __LINE__);
    // The step's failure outranks the write's outcome. If the step fails and the fallback copy is
    // then written without trouble, the caller still sees the step's error; the write status shows
    // only when the step succeeded.
    return status != KP_OK ? status : written;
}

} // namespace

// The result is a turn code from 0 to 3 and not a status. A recognition that fails also gives 0,
// so callers cannot tell it from a page that needs no turn.
PAGECRAFT_API int KP_RotatePageByTextOrientation(cv::Mat& image) {
    return RotatePageByTextOrientation(image);
}

PAGECRAFT_API int KP_RotatePageFromData(const unsigned char* data, int width, int height, int pixelType,
                                        float angle, unsigned char** out, int* outWidth, int* outHeight) {
    const char* name = "KP_RotatePageFromData";
    // These pointers are tested before anything else because the lines below write through them
    // outside the guarded block.
    if (!out || !outWidth || !outHeight) {
        NullArgument(name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    *out = nullptr;
    // An unknown pixel type is refused before any conversion, with the output pointer null and
    // both sizes zero.
    if (!IsSupportedPixelType(pixelType, name)) {
        *outWidth = 0;
        *outHeight = 0;
        return KP_ERR_PIXEL_TYPE;
    }
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat image;
        // The same pixelType and the same flag go into MatToData below, so the rotated picture is
        // handed back in the layout in which the input arrived. Change them only as a pair.
        if (int s = DataToMat(data, width, height, pixelType, false, image, name); s != KP_OK)
            return s;
        const cv::Mat rotated = RotateMatByAngle(image, angle);
        // The new buffer stays in a local until the copy has succeeded. The three outputs are then
        // set together, with the sizes taken from the rotated picture and not from width and
        // height.
        unsigned char* buffer = nullptr;
        const int copied = MatToData(rotated, pixelType, false, &buffer, name);
        if (copied != KP_OK)
            return copied;
        *outWidth = rotated.cols;
        *outHeight = rotated.rows;
        *out = buffer;
        return KP_OK;
    });
}

PAGECRAFT_API int KP_Page_Straighten(const char* source, const char* destination) {
    const char* name = "KP_Page_Straighten";
    // This test has to come before FileToFile, which takes std::string parameters: building one
    // from a null pointer is undefined behaviour that no guard can catch.
    if (!source || !destination) {
        NullArgument(name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    // FileToFile guards only its read and its step. This outer guard also covers the building of
    // the path strings, the SameFile comparison and the final write. The other file entry points
    // nest their guards for the same reason.
    return RunGuarded(name, __LINE__, [&] {
        return FileToFile(name, source, destination, PathKind::Narrow, kDefaultJpegQuality,
                          [](const cv::Mat& in, cv::Mat& out) {
                              // The deskew works in place, so it gets a deep copy. Plain
                              // assignment would share pixels with in, and a deskew that failed
                              // halfway could then spoil the source picture that FileToFile writes
                              // as its fallback.
                              out = in.clone();
                              mocv::deskew_page_by_text_line(out, kDeskewMaxAngle, 1, 0, 1);
                              return KP_OK;
                          });
    });
}

// The unnamed float is accepted but ignored; the angle limit is kDeskewMaxAngle whatever the
// caller passes. The deskew arguments match those of KP_Page_Straighten and
// RepairPageDeskewByTextLine, so keep the three alike.
PAGECRAFT_API int KP_Page_Straighten_Mat(cv::Mat& source, cv::Mat& destination, float) {
    // OpenCV's exceptions count as standard ones here.
    return RunGuardedStep("KP_Page_Straighten_Mat", __LINE__, [&] {
        destination = source;
        mocv::deskew_page_by_text_line(destination, kDeskewMaxAngle, 1, 0, 1);
        return KP_OK;
    });
}

PAGECRAFT_API int KP_ColorConvertByType(const char* source, const char* destination,
                                        const KpProcessOptions* options) {
    const char* name = "KP_ColorConvertByType";
    // options is tested with the paths because OptionsQuality dereferences it before the picture
    // is even read.
    if (!source || !destination || !options) {
        NullArgument(name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(name, __LINE__, [&] {
        // A failed conversion leaves the destination as it was: a copy of the unconverted source would
        // replace a page converted before with one that only looks like the wanted mode failed.
        return FileToFile(
            name, source, destination, PathKind::Narrow, OptionsQuality(*options),
            [&](const cv::Mat& in, cv::Mat& out) { return ColorConvertByType(in, out, *options); },
            OnFailure::KeepDestination);
    });
}

PAGECRAFT_API int KP_ColorConvert(const wchar_t* source, const wchar_t* destination,
                                  const KpProcessOptions* options) {
    // Differs from KP_ColorConvertByType only in its paths: they are converted first, and
    // PathKind::Wide tells WriteImage which kind it receives. Conversion, quality and the handling
    // of failures are the same.
    const char* name = "KP_ColorConvert";
    if (!source || !destination || !options) {
        NullArgument(name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(name, __LINE__, [&] {
        auto src = WidePath(source, name, __LINE__);
        auto dst = WidePath(destination, name, __LINE__);
        // One path that cannot be converted is enough to stop here, before any file is read or
        // written.
        if (!src || !dst)
            return KP_ERR_BAD_ARGUMENT;
        return FileToFile(
            name, *src, *dst, PathKind::Wide, OptionsQuality(*options),
            [&](const cv::Mat& in, cv::Mat& out) { return ColorConvertByType(in, out, *options); },
            OnFailure::KeepDestination);
    });
}

PAGECRAFT_API int KP_ColorConvertFromData(const unsigned char* rgb, int width, int height,
                                          unsigned char** out, int* outWidth, int* outHeight,
                                          const KpProcessOptions* options) {
    const char* name = "KP_ColorConvertFromData";
    if (!out || !outWidth || !outHeight || !options) {
        NullArgument(name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    *out = nullptr;
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat image;
        // Input is taken as three 8-bit channels per pixel; unlike KP_RotatePageFromData there is
        // no pixel type to choose.
        if (int s = Data2Mat_RGB_8UC3(rgb, width, height, true, image); s != KP_OK) {
            *outWidth = 0;
            *outHeight = 0;
            g_Log().WriteError("[%s--%d]--bad buffer %dx%d", name, __LINE__, width, height);
            return s;
        }
        cv::Mat converted;
        const int status = ColorConvertByType(image, converted, *options);
        // Test the status and not whether converted is empty: after a failure ColorConvertByType
        // leaves the unconverted source in it, which would otherwise go out as if it were the
        // result.
        if (status != KP_OK) {
            *outWidth = 0;
            *outHeight = 0;
            g_Log().WriteError("[%s--%d]--ColorConvertByType failed,type = %d, ret = %d", name, __LINE__,
                               options->ColorMode, status);
            return status;
        }
        unsigned char* buffer = nullptr;
        // The layout of the output depends on the mode. ColorMode 4 or 5 passes 1 to MatToData,
        // and any other mode passes 3, so ColorMode 1 returns three channels. Callers must work
        // out the size of a pixel from the mode they asked for.
        const int copied =
            MatToData(converted, ColorModeIsGrey(options->ColorMode) ? 1 : 3, true, &buffer, name);
        if (copied != KP_OK) {
            *outWidth = 0;
            *outHeight = 0;
            return copied;
        }
        *outWidth = converted.cols;
        *outHeight = converted.rows;
        *out = buffer;
        return KP_OK;
    });
}

// The radii go to the library unchecked. When the fill fails, the unchanged source is still
// written to a different destination file, and the error is returned all the same.
PAGECRAFT_API int KP_Hole_Fill(const char* source, const char* destination, int minRadius, int maxRadius) {
    const char* name = "KP_Hole_Fill";
    if (!source || !destination) {
        NullArgument(name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(name, __LINE__, [&] {
        return FileToFile(name, source, destination, PathKind::Narrow, kDefaultJpegQuality,
                          [&](const cv::Mat& in, cv::Mat& out) {
                              // The last argument, 12.0, is repeated in KP_Hole_Fill_Mat; change
                              // both together or the file and in-memory forms will give different
                              // pages.
                              mocv::page_filling_black_hole(in, out, minRadius, maxRadius, 12.0);
                              return KP_OK;
                          });
    });
}

// Any non-zero flag means the same: 1 and 2 both reach the library as true.
// KP_Handwritten_Erase_Mat treats it alike.
PAGECRAFT_API int KP_Handwritten_Erase(const char* source, const char* destination, int flag) {
    const char* name = "KP_Handwritten_Erase";
    if (!source || !destination) {
        NullArgument(name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(name, __LINE__, [&] {
        return FileToFile(name, source, destination, PathKind::Narrow, kDefaultJpegQuality,
                          [&](const cv::Mat& in, cv::Mat& out) {
                              mocv::Handwritten_erase(in, out, flag != 0);
                              return KP_OK;
                          });
    });
}

namespace {

// The in-memory forms: the picture must be what ReadImage gives (three 8-bit channels).
int MatStep(const char* name, const cv::Mat& source, cv::Mat& destination,
            const std::function<void(const cv::Mat&, cv::Mat&)>& step) {
    // The type must match exactly, so grey and four-channel pictures are refused as well as empty
    // ones. Every failure of this function leaves destination empty, also when destination is the
    // very object passed as source.
    if (source.empty() || source.type() != CV_8UC3) {
        destination.release();
        g_Log().WriteError("[%s--%d]--not a three-channel 8-bit picture", name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    // A header of its own, so a destination that is the source may take the result.
    const cv::Mat in = source;
    // The step returns nothing and reports trouble only by throwing; reaching the end of the block
    // counts as success.
    const int status = RunGuarded(name, __LINE__, [&] {
        step(in, destination);
        return KP_OK;
    });
    // Drops whatever the step had put there before it failed, so that callers never receive a
    // half-finished picture.
    if (status != KP_OK)
        destination.release();
    return status;
}

} // namespace

PAGECRAFT_API int KP_Hole_Fill_Mat(const cv::Mat& source, cv::Mat& destination, int minRadius,
                                   int maxRadius) {
    return MatStep("KP_Hole_Fill_Mat", source, destination, [&](const cv::Mat& in, cv::Mat& out) {
        mocv::page_filling_black_hole(in, out, minRadius, maxRadius, 12.0);
    });
}

PAGECRAFT_API int KP_Handwritten_Erase_Mat(const cv::Mat& source, cv::Mat& destination, int flag) {
    return MatStep("KP_Handwritten_Erase_Mat", source, destination,
                   [&](const cv::Mat& in, cv::Mat& out) { mocv::Handwritten_erase(in, out, flag != 0); });
}

// Missing data yields 1, the EXIF value for a picture that is already upright, so callers need no
// special case for it.
PAGECRAFT_API int KP_JpegExifOrientation(const unsigned char* data, size_t size) {
    return data ? JpegExifOrientation(data, size) : 1;
}

namespace {

// The points of a stroke record; a count past the record's slots would read beyond it: only the slots count.
std::vector<cv::Point2f> PenPoints(const KpPenStrokes& strokes, const char* name) {
    // For a Count two above KP_MAX_PEN_POINTS, exactly KP_MAX_PEN_POINTS points are read, the
    // clipping is logged and the removal goes on. A Count of 0 gives an empty list.
    const uint32_t count = std::min<uint32_t>(strokes.Count, KP_MAX_PEN_POINTS);
    if (strokes.Count > KP_MAX_PEN_POINTS)
        g_Log().WriteError("[%s--%d]--stroke count %u clipped to %d", name, __LINE__, strokes.Count,
                           KP_MAX_PEN_POINTS);
    std::vector<cv::Point2f> points;
    points.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        points.emplace_back(strokes.Points[i].x, strokes.Points[i].y);
    return points;
}

void LogPenFailure(const char* name, int line, int thickness) {
    g_Log().WriteError("[%s--%d]--BuildPenMaskAndInpaint Failed,thickness = %d", name, line, thickness);
}

} // namespace

PAGECRAFT_API int KP_Remove_Pen(const char* source, const char* destination, const KpPenStrokes* strokes,
                                int thickness) {
    const char* name = "KP_Remove_Pen";
    // strokes is left out of this test on purpose of order: it is checked inside the step, after
    // the page has been read.
    if (!source || !destination) {
        NullArgument(name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(name, __LINE__, [&] {
        return FileToFile(name, source, destination, PathKind::Narrow, kDefaultJpegQuality,
                          [&](const cv::Mat& in, cv::Mat& out) {
                              // Failing here and not at the top lets FileToFile still write the
                              // unchanged source to a separate destination. KP_Remove_Pen_Mat has
                              // no file to write and refuses a null record at once.
                              if (!strokes) {
                                  g_Log().WriteError("[%s--%d]--no stroke record", name, __LINE__);
                                  return -1;
                              }
                              const std::vector<cv::Point2f> points = PenPoints(*strokes, name);
                              // The decoded page is this call's own and is not read again once the
                              // removal succeeded: the marks are removed in it, without a copy of the
                              // page. A removal that fails leaves it untouched for the unchanged write.
                              int s = -1;
                              if (in.type() == CV_8UC3) {
                                  // Copying a cv::Mat copies only its header, so own refers to the
                                  // pixels of in without being const. This is what lets the
                                  // removal work directly on the decoded page.
                                  cv::Mat own = in;
                                  s = RemovePenMarksInPlace(own, points, thickness);
                                  if (s == 0)
                                      out = own;
                              } else {
                                  // Pictures of other types take the route with a separate output,
                                  // which leaves in as it was.
                                  s = BuildPenMaskAndInpaint(in, out, points, thickness);
                              }
                              if (s != 0)
                                  LogPenFailure(name, __LINE__, thickness);
                              return s;
                          });
    });
}

// Edits the caller's picture directly. Unlike the MatStep functions it does not release the
// picture when the removal fails.
PAGECRAFT_API int KP_Remove_Pen_Mat(cv::Mat& picture, const KpPenStrokes* strokes, int thickness) {
    const char* name = "KP_Remove_Pen_Mat";
    if (!strokes) {
        NullArgument(name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    if (picture.empty() || picture.type() != CV_8UC3) {
        g_Log().WriteError("[%s--%d]--not a three-channel 8-bit picture", name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(name, __LINE__, [&] {
        const int s = RemovePenMarksInPlace(picture, PenPoints(*strokes, name), thickness);
        if (s != 0)
            LogPenFailure(name, __LINE__, thickness);
        return s;
    });
}

// The first parameter is ignored. The answer is 0 for a blank page and 1 for any other; a page
// that cannot be read returns the status of ReadImage through the same int.
PAGECRAFT_API int KP_DetectBlankPage(const void*, const char* path) {
    const char* name = "KP_DetectBlankPage";
    if (!path) {
        NullArgument(name, __LINE__);
        return KP_ERR_BAD_ARGUMENT;
    }
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat image;
        if (int s = ReadImage(path, image, name, __LINE__); s != KP_OK)
            return s;
        return mocv::is_blank_page(image) == mocv::MOCV_PAGE_BLANK ? 0 : 1;
    });
}

PAGECRAFT_API int KP_DetectBlankPageFromData(const unsigned char* data, int width, int height,
                                             int pixelType) {
    const char* name = "KP_DetectBlankPageFromData";
    // The pixel type is checked before the buffer is touched. The answers are those of
    // KP_DetectBlankPage: 0 for blank, 1 otherwise.
    if (!IsSupportedPixelType(pixelType, name))
        return KP_ERR_PIXEL_TYPE;
    return RunGuarded(name, __LINE__, [&] {
        cv::Mat image;
        if (int s = DataToMat(data, width, height, pixelType, true, image, name); s != KP_OK)
            return s;
        return mocv::is_blank_page(image) == mocv::MOCV_PAGE_BLANK ? 0 : 1;
    });
}
