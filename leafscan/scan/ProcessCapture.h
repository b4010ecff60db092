// Processing one capture on a worker: options, the one-output road, the two-page road of a split
// spread, scan information and the page records reported to the scanning window.
#pragma once

#include "scan/PicProcessThread.h"

#include <common/KpProcessOptions.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// The page operations a worker calls, on its own Pagepipe instance with the in-process fallback.
// Tests put fakes in their place.
class IPageOperations {
public:
    virtual ~IPageOperations() = default;
    virtual int CutSinglePage(const KpProcessOptions& options, const std::string& source,
                              const std::string& second, const std::string& target, KpPageCorners* cut,
                              int pipe) = 0;
    virtual int CutSinglePageByPoints(const std::string& source, const std::string& target,
                                      const KpPageCorners& points, const KpProcessOptions& options) = 0;
    virtual int CutImageByRect(const std::string& source, const std::string& second,
                               const std::string& target, const std::int32_t rect[4],
                               const KpProcessOptions& options, int pipe) = 0;
    virtual int UnfoldPage(KpProcessOptions& options, const std::string& source, const std::string& laser,
                           const std::string& second, const std::string& target, const float centre[4],
                           int pipe) = 0;
    virtual int UnfoldPage2half(KpProcessOptions& options, const std::string& source,
                                const std::string& laser, const std::string& out3, const std::string& out4,
                                const std::string& left, const std::string& right, int pipe) = 0;
    virtual int ColorConvertByMode(int mode, const std::string& source, const std::string& target,
                                   int pipe) = 0;
};

// The operations of the page-operation layer (Pagepipe with the in-process fallback).
IPageOperations& DefaultPageOperations();

// State of the scanning side shared with the workers.
extern std::atomic<int> g_bSingleEdgeCrop; // edge crop of single pages, start off
extern std::atomic<int> g_nSingleCropW, g_nSingleCropH;
extern std::atomic<int> g_bBookEdgeCrop; // edge crop of book pages, start off
extern std::atomic<int> g_nBookCropW, g_nBookCropH;
extern std::atomic<int> g_bSinglePageOptimizeBlackEdge; // black-edge repair of single pages

// Processing options of one capture.
KpProcessOptions BuildProcessOptions(const CPicProcessThread::PicData& picture);
// Half-book side of the centre line: "HL" when its mean x is above 768, else "HR".
const char* HalfBookSide(const float centre[4]);

// A unique new path folder + "/" + prefix + 32 hex digits + ".jpg", reserved by creating it empty with
// O_EXCL (so neither worker nor a later run can take it). Empty when no name could be reserved.
std::string MakeUniquePagePath(const std::string& folder, const std::string& prefix);
// A pair index no other spread shares: a process-wide counter mixed with the time, never 0.
std::uint32_t NewPagePairIndex();

// Runs the whole handler for one picture on worker pipe. Every capture ends once: done with its
// pages, or failed with a null record posted and the capture counted all the same.
void ProcessCapture(CPicProcessThread::PicData& picture, int pipe, IPageOperations& ops,
                    const std::atomic<int>& stop);

// The two-page road of a split spread (called by ProcessCapture).
struct CaptureContext;
void RunTwoPageRoad(CaptureContext& ctx);
