// What the processing workers need of the live preview control that captured a picture: its naming
// rule and capture flag, its counters, the synthesis first-side state, geometry helpers, the pair
// look-up of the page list, and the way results reach the scanning window as numbered messages.
#pragma once

#include "core/PageList.h"
#include "core/PageNaming.h"

#include <pagecraft/KpRecords.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct PageWriteFailure;

// Both pages of a stored spread as the page list knows them.
struct PagePairTexts {
    std::string leftDst, leftBase;
    std::string rightDst, rightBase;
};

class IPreviewServices {
public:
    virtual ~IPreviewServices() = default;

    // The main window's page list, which the workers read and change under its lock.
    virtual PageList& Pages() const = 0;

    // The control's naming rule and whether it is used for captured pages.
    virtual RenameRule GetRenameRule() const = 0;
    virtual bool UsesRenameRule() const = 0;
    // 0 none, 1 left page, 2 right page, 3 both pages of a stored pair.
    virtual int GetCaptureFlag() const = 0;

    virtual std::string GetFirstSidePath() const = 0;
    virtual void SetFirstSidePath(const std::string& path) = 0;
    // The control remembers the composite and output file of the last synthesis composition.
    virtual void SetSynthesisFiles(const std::string& composite, const std::string& output) = 0;

    // Capture geometry in preview coordinates to image pixels of a capture of that size.
    virtual void ScalePointsToImage(const KpPageCorners& preview, KpPageCorners& image, int width,
                                    int height) const = 0;
    virtual void MapRectToImage(const std::int32_t preview[4], std::int32_t image[4], int width,
                                int height) const = 0;
    // Places a synthesis half on the A4 page (side 0 front, 1 back). False when nothing was written.
    virtual bool ComposeOnA4Page(int side, const std::string& half, const std::string& composite,
                                 int captureIndex, const std::string& firstComposite) = 0;
    // The pair of the page at index with that non-zero pair index; false when it cannot be found.
    virtual bool FindPagePair(int index, std::uint32_t pairIndex, PagePairTexts& pair) const = 0;

    // Results to the windows. A posted record belongs to the receiver; a null record on
    // WM_PIC_PAGE_DONE tells of a capture that failed.
    virtual bool ScanWindowExists() const = 0;
    virtual void SendToOwner(unsigned message) = 0;
    virtual void SendPagesProcessed(const int* counts, std::unique_ptr<ImageItemInfo> record) = 0;
    virtual void PostPageDone(int listIndex, std::unique_ptr<ImageItemInfo> record) = 0;
    // A capture whose pages could not be written (scan/PageWriteFailure.h); the record belongs to the
    // receiver.
    virtual void PostPagesNotWritten(std::unique_ptr<PageWriteFailure> failure) = 0;

    // Pages reported and captures finished since the scanning window opened; both workers raise them.
    std::atomic<int> processedPageCount{0};
    std::atomic<int> processedCaptureCount{0};
};
