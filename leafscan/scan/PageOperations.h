// Page operations on page files: each runs on a Pagepipe server through the processing client and,
// when the exchange fails, runs the same Pagecraft export in this process. The colour and cleaning
// functions carry the page's scan information from the source to the target.
#pragma once

#include <common/KpPipeRecords.h>
#include <pagecraft/KpRecords.h>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <string>

// The colour mode of a page in Leafscan.
enum ColorConvertMode {
    UNCHANGED = 0,
    COLOR_WL = 1,
    CRED = 2,
    WHITE_PB = 3,
    GRAY = 4,
    BW = 5,
    ANCI = 6,
    AUTO = 7,
    PICTURE = 8,
};

// 0 success; 901 the operation failed and the target holds an unchanged copy of the source; any
// other value is a Pagecraft code.
inline constexpr int kPageOpCopiedSource = 901;

// The black-and-white method the settings window chose: 1 "Normal_Type" (the start value) or
// 2 "TBB_Type"; not stored.
extern std::atomic<int> g_nProcessType;
// 1: the seal filter uses its white-page variant. Fixed at start-up.
extern std::atomic<int> g_bWhitePageVariant;

// JPEG quality of colour results by the storage quality level: 1 -> 55, 2 -> 75, 3 -> 90, else 75.
int ColorQualityOfLevel(int level);

struct ColorModeRequest {
    int mode = COLOR_WL;
    std::string source;
    std::string target;
    int pipe = 1;
};

int ColorConvert_COLOR_WL(const char* source, const char* target, int pipe);
int ColorConvert_CRED(const char* source, const char* target, int level, int pipe);
int ColorConvert_WHITE_PB(const char* source, const char* target, int level, int pipe);
int ColorConvert_GRAY(const char* source, const char* target, int pipe);
int ColorConvert_BW(const char* source, const char* target, int level, int pipe);
int ColorConvert_ANCI(const char* source, const char* target, int pipe);
int ColorConvert_AUTO(const char* source, const char* target, int pipe);
// Copies the file; 0, or -1 when the copy failed.
int ColorConvert_PICTURE(const char* source, const char* target, int pipe);
int ColorConvert_UNCHANGED(const char* source, const char* target, int pipe);
// Dispatches by mode (unknown modes convert in colour) and returns the conversion's result.
int ColorConvertByMode(const ColorModeRequest& request);
// The conversion of the files above on a blue-green-red picture in memory, in this process (a preview
// needs neither the files nor their synced writes): one channel for grey and black and white, three for
// the others; the level goes to the modes that take one. 0, or the library's error with `converted`
// empty; modes 0, 8 and others without a filter give the picture itself.
int ColorConvertPicture(int colorMode, int level, const cv::Mat& picture, cv::Mat& converted);

int CutSinglePage(const KpProcessOptions& options, const char* source, const char* second, const char* target,
                  KpPageCorners* cutResult, int pipe);
int CutImageByRect(const char* source, const char* second, const char* target, const int32_t rectangle[4],
                   const KpProcessOptions& options, int pipe);
// DewarpMethod is set by the model (0 edges, 1 laser) before sending, and is 2 afterwards when a laser
// flatten fell back to the page edges.
int UnfoldPage(KpProcessOptions& options, const char* source, const char* laserImage, const char* second,
               const char* target, const float centreLine[4], int pipe);
int UnfoldPage2half(KpProcessOptions& options, const char* source, const char* laserImage,
                    const char* output3, const char* output4, const char* leftTarget, const char* rightTarget,
                    int pipe);

// In-process only; 0 or 901.
int HandwrittenErase(const char* source, const char* target, int flag);
int HoleFill(const char* source, const char* target, int minRadius, int maxRadius);
int RemovePen(const char* source, const char* target, const KpPenStrokes* strokes, int thickness);
