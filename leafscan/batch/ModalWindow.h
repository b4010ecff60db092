// The colour mode window: a new colour mode (and intensity) for every checked page. The checked pages
// are looked through in the page preview pane, the shown page converted to the chosen mode on a
// reduced copy behind the task wait dialog; the batch converts each page from its colour source into
// a staged file beside the page, renamed over it only when the conversion succeeded.
#pragma once

#include "batch/BatchPreviewPane.h"
#include "batch/BatchWindowFrame.h"
#include "lists/AuxTasks.h"
#include "view/ImageControlEx2.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace batch {

// The modes' option names, by mode 0 to 7.
extern const char* const kColourModeOptions[8];
// Modes 2 (shading), 3 (seal) and 5 (black and white) take an intensity; their option group.
bool ModeTakesIntensity(int mode);
const char* IntensityGroupOfMode(int mode); // "ShadingIntensity", "SealIntensity", "BWIntensity" or ""
// The strongest reduction (2, 4 or 8 page pixels to one) of the copy a mode's preview converts: the
// copy is reduced as the pane shows it, but no further than this; below 8 it is converted in memory.
int ColourPreviewCoarsest(int mode);
// The batch's groups: the worker count rounded up to an even number, at least 2, so that a page keeps
// the pipe of its position's parity and each group talks to one pipe server.
int ColourGroupCount(int threads);
// The pipe server of the page at a position of the batch: 1 for even positions, 2 for odd.
inline int ColourPipeOfPosition(int position) {
    return position % 2 + 1;
}

// The conversion call of a mode (unknown modes convert in colour); the intensity goes only to the
// modes that take one.
int ConvertColourMode(int mode, const std::string& source, const std::string& target, int intensity,
                      int pipe);

// Test seams: when set, stand in for the pipeline's colour conversions of files and of a preview's
// picture in memory (the level 0 for modes without one).
struct ColourHooks {
    static std::function<int(int mode, const std::string& source, const std::string& target, int intensity,
                             int pipe)>&
    Convert();
    static std::function<int(int mode, const cv::Mat& picture, cv::Mat& converted, int level)>&
    ConvertPicture();
};

// The preview of a mode on a page for a box of the pane (less twice the margin): a copy reduced as the
// pane shows it converted through pipe 1, or one the mode keeps larger converted in memory; the result at
// the size of the pane's decode, with the page's size and the reduction from it; an empty picture when the
// page could not be read or converted.
ImageControlEx2::Decoded ColourModePreview(int mode, const std::string& source, int intensity, int boxWidth,
                                           int boxHeight, int margin);

// One page of a colour batch (the window's __process_data).
struct ColourModeJob {
    std::string source; // the page's colour source: the import copy, else the base picture
    std::string second; // the capture, carried
    std::string target; // the page file
    int pageIndex = 0;
    int mode = 0;
    int scanType = 0; // pages of scan type 4 are never converted here
    int intensity = 3;
    int pipe = 1;
};

// Converts one page: Unchanged for scan type 4; Failed (page untouched) for a missing or non-JPEG
// source or a conversion that did not answer 0; Done with the new size otherwise.
PageOutcome ColourModePage(const ColourModeJob& job);

} // namespace batch

class CModalWindow : public CBatchWindowFrame, public IAuxProcessPageWindow {
public:
    static constexpr ui::UINT kRunPreviewMessage = ui::WM_USER + 0x711;

    explicit CModalWindow(IBatchHost* owner);
    ~CModalWindow() override;

    std::string GetWindowClassName() const override { return "UISkinPickerDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnKeyDown(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;
    // The window's last close hands the records of the converted pages to the owner's naming groups.
    ui::LRESULT OnClose(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The preview conversion of the shown page, on the task wait dialog's worker: works only on the
    // request made before the dialog started and leaves its result for the user-interface thread.
    void ProcessCurrentPage() override;

    int GetMode() const { return m_nMode; }
    int GetIntensity() const { return m_nIntensity; }
    BatchPreviewPane& GetPane() { return m_pane; }
    // How many previews were shown (converted pictures put on the pane).
    int GetPreviewsShown() const { return m_nPreviewsShown; }

    // Test seam: when set, runs in place of the task wait dialog (the window's preview step is given
    // to it to run).
    static std::function<void(std::function<void()> step)>& WaitDialogHook();

protected:
    void OnWindowInit() override;
    void OnStart() override;
    void SetControlsEnabled(bool idle) override;
    std::vector<batch::BatchItem> CollectPages() override;
    batch::BatchRunner::Work MakeWork() override;
    void OnPageFinished(const batch::BatchItem& item) override;

private:
    struct PreviewRequest {
        std::string pagePath;
        std::string source; // empty: the page has no colour source
        int mode = 0;
        int intensity = 3;
        int boxWidth = 0;
        int boxHeight = 0;
        int margin = 0;
    };
    struct PreviewResult {
        bool done = false;
        bool noSource = false;
        cv::Mat picture;
        cv::Size pageSize;
        double reduction = 1.0;
    };

    void OnPageShown();
    void SelectModeOption(int mode);
    void SelectIntensityOption(int group, int level);
    void EnableIntensityGroup(int group, bool enable);
    void SetModeControlsState(int state);
    void SelectOptions(bool selected);
    void RunAuxTask(int task);
    void ShowPreviewResult();
    int ScanTypeOfPath(const std::string& path) const;

    BatchPreviewPane m_pane;
    int m_nMode = 0;
    bool m_bModeChosen = false;
    int m_nIntensity = 3; // the level every intensity mode's click sets
    bool m_bPreviewAfterNavigation = false;
    bool m_bPreviewPosted = false;
    int m_nPreviewsShown = 0;
    std::shared_ptr<std::vector<batch::ColourModeJob>> m_jobs;
    std::vector<int> m_convertedPages; // page indexes whose records took a new mode, not handed over yet
    PreviewRequest m_request;
    std::mutex m_resultLock;
    PreviewResult m_result;
};

void RegisterModalTool();
