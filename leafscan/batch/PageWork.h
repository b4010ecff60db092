// The work of the crop windows on one page file: a function of the path and of the settings taken when
// the batch started, callable without a window (the batch runner, batchrun and the benchmark call it).
// A page is read once, cut in memory and written back through a staged file (StagedWrite.h), so a
// failure or a kill never leaves it half written; its scan block is kept when it could be read.
#pragma once

#include "batch/CutRect.h"
#include "pagefile/PageOutcome.h"
#include "platform/sys/RegularFile.h"
#include "ui/UiDefs.h"

#include <functional>
#include <string>

namespace batch {

// The batch tools speak of their pages' outcomes in the page files' terms.
using pagefile::PageOutcome;
using pagefile::PageStatus;

// The empty-picture question: answers whether a page whose cut leaves nothing is emptied (true) or
// left alone (false). Called on a worker; a null one leaves such pages alone.
using EmptyPictureAsk = std::function<bool(const std::string& fileName)>;

// The outcome of a page that could not be worked on for want of memory.
PageOutcome OutOfMemory();
// The reason of a page file that could not be read ("missing", "not a regular file", "file too large",
// "out of memory").
std::string PageReadFailure(leafscan::sys::FileError error);

// The crop by reference lines of one page.
struct CropSettings {
    CutEdits edits;       // "Edit_left_up", "Edit_left_down", "Edit_left_left", "Edit_left_right"
    bool edgeMode = true; // "optExportCut"; false: centre mode ("optExportSave")
    bool cutOut = false;  // "CutOutOfChoice"; false: clear outside to white
};

// One page's own setting (the window's __cutData).
struct CropPageRecord {
    ui::Rect refRect;   // the preview picture's rectangle when the frame was stored (view pixels)
    int bCustom = 0;    // the page is cut by its own frame
    ui::Rect frameRect; // that frame (view pixels)
    int bPaired = 0;
};

// The rectangle a page of W x H pixels is cut to.
ui::Rect CropRectOfPage(const CropSettings& settings, const CropPageRecord& record, int width, int height);
PageOutcome CropPage(const std::string& path, const CropSettings& settings, const CropPageRecord& record,
                     const EmptyPictureAsk& ask);

// The book edge clipping of one page.
struct EdgeClipSettings {
    CutEdits leftEdits = edgeclip::NeutralEdits(false);
    CutEdits rightEdits = edgeclip::NeutralEdits(true);
    bool cutInner = false;    // "chkMiddleCut" checked and "CutOutOfChoiceMiddle" selected; else whitened
    bool cutVertical = false; // "chkVerCut" checked and "CutOutOfChoiceVer" selected; else whitened
};

// One page of a spread (the window's __cutData of a side).
struct EdgeCutData {
    int custom = 0;
    ui::Rect refRect;
    ui::Rect frameRect;
    int right = 0;
};

ui::Rect EdgeClipRectOfPage(const EdgeClipSettings& settings, const EdgeCutData& data, int width, int height);
PageOutcome EdgeClipPage(const std::string& path, const EdgeClipSettings& settings, const EdgeCutData& data,
                         const EmptyPictureAsk& ask);

// The batch rotate of one page. mode 1: a quarter turn left, 2: a quarter turn right, 3: a half turn,
// 4: mirrored top to bottom, 5: mirrored left to right. A grey page stays one channel; the page is
// written at `quality` (RotateQuality of the record's).
int RotateQuality(int recordQuality); // the record's JPEG quality when 1..100, else 95
PageOutcome RotatePage(const std::string& path, int mode, int quality);

} // namespace batch
