// The state of one capture while a worker processes it, shared by the two roads.
#pragma once

#include "core/ImgSize.h"
#include "scan/ProcessCapture.h"

#include <string>
#include <vector>

struct CaptureContext {
    CaptureContext(CPicProcessThread::PicData& pic, IPageOperations& o, int pipeNo)
        : picture(pic), ops(o), pipe(pipeNo) {}
    CPicProcessThread::PicData& picture;
    IPageOperations& ops;
    int pipe;
    std::string source, companion, base, output;
    std::string srcImgId;
    std::string dewarp = "Laser";
    bool edge = false;
    CImgSize captureSize;
    int realDpi = 0;
    KpProcessOptions options{};
    ImageItemInfo replaced; // the page a re-scan replaces
    int replacedIndex = -1;
    std::string pageFolder;             // where the capture's pages go
    int places = 1;                     // places of its pages in the scanning window's list
    std::vector<std::string> workPages; // work files made for its pages, removed when it fails
};

bool CopyPageFile(const std::string& from, const std::string& to);
// The page name of the naming rule; outside re-scans a name already taken gets "_2", "_3" ... so no
// page file is overwritten.
std::string FreeOutputName(const std::string& folder, const RenameRule& rule, std::uint32_t number,
                           const std::string& suffix, const std::string& stamp, bool allowExisting);
std::string StampText(const CPicProcessThread::PicData& p);
void FillRecordCommon(const CaptureContext& ctx, ImageItemInfo& r);
void FillSize(ImageItemInfo& r);
void KeepCapture(CaptureContext& ctx, int flag);
// True when every named page (empty names skipped) stands whole; otherwise the capture is reported
// as not written, with the folder's reason, and false.
bool PagesWritten(CaptureContext& ctx, const std::vector<std::string>& pages);
// Tells the scanning window that the capture's pages could not be written into ctx.pageFolder.
void ReportPagesNotWritten(CaptureContext& ctx, int error);
