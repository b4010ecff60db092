// The batch resize window: writes a copy of every page it is given into a folder the user chooses, each
// copy brought down to at most a file size the user gives, either by lowering the JPEG quality
// (compress, the picture keeps its pixel size) or by shrinking width and height (zoom, quality 80).
// The pages themselves are never written; the copies keep the page's scan block, with its densities
// scaled by the linear factor actually applied.
//
// Every attempt is encoded in memory and only the accepted one is written (staged: hidden temporary
// name in the output folder, renamed when whole). A page whose size cannot be reached gets no file and
// is reported by name. The start refuses a folder where any copy would be the same file as any page;
// two pages of one file name get "_1", "_2", ... after the first.
#pragma once

#include "batch/BatchWindowFrame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace batch {

enum class ResizeMode { Compress = 1, Zoom = 2 };

// What one copy came to.
struct ResizeResult {
    PageOutcome outcome;     // Done (copy written; width/height: the page's own size) or Failed
    std::uint64_t bytes = 0; // the accepted encoding's size (before the scan block is added)
    int rounds = 0;          // encodings tried
    int firstQuality = 0;    // compress: the quality of the first attempt
    double firstFactor = 0;  // zoom: the area factor of the first attempt
    double scale = 1.0;      // the linear scale applied (1 for compress and for a plain copy)
    bool copied = false;     // the page was already small enough and was copied byte for byte
};

// The first compress quality for a file of size bytes and a target: 100 - |size - target| / size x 100,
// single precision, truncated.
int CompressStartQuality(std::uint64_t size, std::uint64_t target);
// The target in bytes for the edit's number and the unit combo's text ("K": KiB, anything else MiB).
std::uint64_t ResizeTargetBytes(std::uint64_t value, const std::string& unit);
// The edit's text read as a decimal integer (leading digits; none: 0).
std::uint64_t LeadingNumber(const std::string& text);

// The largest rounds of the zoom search, and the smallest side it may produce.
inline constexpr int kZoomMaxRounds = 40;
inline constexpr int kZoomMinSide = 16;

// Makes the copy of source at output. Runs on any thread; touches no control and no page record.
ResizeResult ResizeCopy(const std::string& source, const std::string& output, ResizeMode mode,
                        std::uint64_t target);

// The output paths of sources in folder: the file names kept, a later page with a name already given
// gets "_1", "_2", ... before its extension. Empty with reason set when any output would be the same
// file as any source (compared as files when both exist, else as normalised paths).
std::vector<std::string> PlanResizeOutputs(const std::vector<std::string>& sources, const std::string& folder,
                                           std::string& reason);

} // namespace batch

class CBatchResizeDialog : public CBatchWindowFrame {
public:
    explicit CBatchResizeDialog(std::string skinFile = "BatchResize.xml");
    ~CBatchResizeDialog() override;

    std::string GetWindowClassName() const override { return "BatchResize"; }
    void Notify(ui::TNotifyUI& msg) override;

    // The pages to copy, from the creator; called after Create and before the modal run.
    void SetFileList(std::vector<std::string> files);
    const std::vector<std::string>& GetOutputList() const { return m_vecOutputs; }
    batch::ResizeMode GetMode() const { return m_mode; }

protected:
    std::string ProgressTextName() const override { return "labProgressCount"; }
    std::string StatusName() const override { return ""; }
    std::string ProgressText(int done, int total) const override;
    void OnWindowInit() override;
    void SetControlsEnabled(bool idle) override;
    std::vector<batch::BatchItem> CollectPages() override;
    batch::BatchRunner::Work MakeWork() override;
    void OnStart() override;

private:
    std::uint64_t TargetFromControls() const;

    std::vector<std::string> m_vecFiles;
    std::vector<std::string> m_vecOutputs;
    batch::ResizeMode m_mode = batch::ResizeMode::Zoom;
    std::uint64_t m_nTarget = 0;
    bool m_bStarted = false;
};

// Opens the resize window over the main window for the "batch_Resize" tab.
void RegisterResizeTool();
