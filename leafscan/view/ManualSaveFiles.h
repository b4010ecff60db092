// What the manual correction saves share: unique work files, the flattened spread fitted to the
// page's output width and split into its turned and straightened pages, page files replaced whole
// through temporaries beside them, and the colour re-conversion of a saved page.
#pragma once

#include "pagefile/ScanInfoExif.h"

#include <pagecraft/KpRecords.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

class PageList;

// A unique empty file "<folder>/<title>_XXXXXX<ext>"; empty when none could be made.
std::string MakeUniqueManualFile(const std::string& folder, const std::string& title, const std::string& ext);
// A unique work file in the manual work folder (made when missing), named after the title.
std::string MakeManualWorkFile(const std::string& title, const std::string& ext);
// A unique work file named after the source, with its extension (".jpg" when it has none).
std::string MakeManualWorkFileFor(const std::string& source);

// A flattened spread read back from the library.
struct ManualFlattened {
    cv::Mat picture;
    double ratio = 1.0; // output width against the capture's width
    int splitX = 0;     // the seam in the picture's pixels
    int code = 0;       // the library's result
};
// The flattened picture as three 8-bit channels, as reading a lossless file of it in colour gives.
cv::Mat ManualFlattenAsColour(const cv::Mat& picture);
// Scales the picture from the capture's width to outputWidth when they differ and places the split at
// the library's seam (capture pixels), or in the middle of the picture when it gave none (0). False
// when the scaled picture would be empty.
bool FitManualFlattenToOutput(ManualFlattened& flat, int outputWidth, int librarySplit);
// The two halves, each turned by its text and straightened as the options ask (on copies; without
// either they stay views of the spread); false when the split lies outside the picture or a half is
// empty.
bool SplitManualPages(const ManualFlattened& flat, const KpProcessOptions& options, cv::Mat& left,
                      cv::Mat& right, const char* fn);

// One page file to replace: its picture and scan block.
struct ManualPageWrite {
    std::string path;
    cv::Mat picture;
    QuomScanExifInfo exif;
};

// The page files a split spread replaces, and the sizes they get.
struct ManualSpreadPlan {
    std::vector<ManualPageWrite> writes;
    cv::Size currentSize, partnerSize;
    int partner = -1; // the record of the other half, when it was found
};
// The edited record (index, its base and page file, which side it is, its pair and page order, the
// one-side choice) takes its half, or the kept half of a one-side page; the other half goes to the pair's
// other record beside it, when there is one. False (logged) for an unknown page order.
struct ManualSpreadRecord {
    int index = 0;
    std::string base, target;
    int right = 0, order = 0, oneSide = 0;
    std::uint32_t pairIndex = 0;
};
bool PlanManualSpreadWrites(PageList& pages, const ManualSpreadRecord& record, const cv::Mat& left,
                            const cv::Mat& right, const QuomScanExifInfo& exif, ManualSpreadPlan& plan,
                            const char* fn);

// Writes every picture (JPEG names only) with its scan block into a temporary beside its file, and only
// when all are complete renames them over their files, one after another. A picture given to several
// files is encoded once, and the pictures are encoded side by side. False (all temporaries removed, no file
// touched) when any write fails; a failed rename is logged and also gives false.
bool WriteManualPageFiles(const std::vector<ManualPageWrite>& writes, int quality, const char* fn);
// Converts a saved page file in place to the colour mode (0: nothing); a failure is logged.
void RecolourManualPage(int mode, const std::string& page, const char* fn);

// A flattened picture saved over the edited record's pages: split into its record's half and its
// partner's when the record is half of a spread or keeps one side (`record.base` is then the spread's
// base file), else turned by its text as the options ask and written as the page and `singleBase`.
// The pages get the scan block of the record's page file, are converted to its colour mode again,
// and the records take the new sizes (a single page also the seam).
enum class ManualSaveOutcome { Saved, SplitFailed, WriteFailed };
ManualSaveOutcome SaveManualFlattened(PageList& pages, ManualFlattened& flat,
                                      const ManualSpreadRecord& record, const std::string& singleBase,
                                      const KpProcessOptions& options, const char* fn);
