// Tonekit's exported image effects: quarter turns, morphology, contrast and brightness, black-and-white
// threshold, inversion, smoothing and saving with an optional save-as dialog supplied by the host.
#pragma once

#include <cstddef>

#include <opencv2/core/core_c.h>
#include <opencv2/core/mat.hpp>

// Callers bind to these functions by their C++ names and signatures, so neither may change.
// An IplImage* result belongs to the caller, who frees it with cvReleaseImage; null means nothing was
// created. No function lets an exception out: the image functions return null, the in-place ones leave
// their output as it was and write a line to stderr.

// mode 0: a quarter turn clockwise, 1: a half turn, 2: a quarter turn counter-clockwise.
IplImage* RotateBasic(IplImage* src, int mode);
// n >= 1 erodes with an n x n rectangle, n <= 0 dilates with a (-n) x (-n) one (0: OpenCV's 3 x 3).
void EnText(cv::Mat src, cv::Mat& dst, int n);
// Each value becomes value * b / 100 + a, saturated: b is the contrast in percent, a the brightness.
void ContrastAndBright(cv::Mat& image, double a, double b);
// Three-channel colour to grey, then an inverted adaptive mean threshold: ink becomes 255.
void ThresholdBW(cv::Mat& image, int blockSize, int constant);
void inverse(cv::Mat& image);
// smoothType is one of OpenCV's CV_BLUR_NO_SCALE, CV_BLUR, CV_GAUSSIAN, CV_MEDIAN, CV_BILATERAL; the
// apertures are 3 and the channel count, so box and Gaussian smoothing of a grey image run along rows only.
IplImage* denoise(IplImage* src, int smoothType);

// SaveImg results. A caller tests for TONEKIT_SAVE_OK; the others say why nothing was written.
enum : long {
    TONEKIT_SAVE_NO_PICTURE = -1,
    TONEKIT_SAVE_FAILED = 0,
    TONEKIT_SAVE_OK = 1,
    TONEKIT_SAVE_CANCELLED = 2, // the dialog was cancelled, or there is no target path
};

// Saves to path, or with showDialog non-zero to the path the host's save dialog returns; the format
// follows the extension. The file appears whole or not at all: an existing file stays until the new
// one is complete.
long SaveImg(IplImage* image, int showDialog, char* path);

// The host's save-as dialog. filter is the list of name filters, separated by ";;" as QFileDialog takes
// them. A dialog that is confirmed writes the chosen path, UTF-8 and NUL-terminated, into path (capacity
// bytes) and returns non-zero; a cancelled one returns 0. It is called on the thread that calls SaveImg.
using TonekitSaveDialog = int (*)(void* context, const char* filter, char* path, std::size_t capacity);

// Installs the dialog SaveImg asks through (null removes it; without one a dialog save is cancelled).
// context is handed back to every call.
void SetSaveDialogHook(TonekitSaveDialog dialog, void* context);

class CTonekit {
public:
    CTonekit() = default;
    CTonekit(const CTonekit&) = default;
    CTonekit& operator=(const CTonekit& other);
};
