// The quick PDF window: the checked pages (or the video booth's frames) as one merged PDF, written in
// page order by one worker, or as one PDF per page in a chosen folder through the batch runner; paper
// size and orientation, JPEG quality, PDF/A-1a/1b, page order, and a preview of each page on its paper.
//
// A stopped merged export leaves no file; a stopped per-page export keeps the files already whole.
// Per-page targets are fixed before the run with equal titles numbered. A run that wrote no file
// (no page left, PDF/A without a profile, a file that cannot be made) shows why and closes with 2;
// pages left out are in the report.
#pragma once

#include "batch/BatchWindowFrame.h"
#include "export/ExportResult.h"
#include "export/PdfDocument.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ImageControlEx2;

class CQuickPdfWindow : public CBatchWindowFrame {
public:
    explicit CQuickPdfWindow(IBatchHost* owner);
    ~CQuickPdfWindow() override;

    std::string GetWindowClassName() const override { return "UIQuickPdfDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;
    ui::LRESULT OnKeyDown(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // Replaces the pages with the booth's frames; before Create.
    void SetVideoFrameFiles(const std::vector<std::string>& frames);
    void ShowPage(int index);

    int CurrentPage() const { return m_nCurrent; }
    const std::vector<std::string>& GetPageList() const { return m_vecPages; }
    int PaperWidthMm() const { return m_nPaperWidthMm; }
    int PaperHeightMm() const { return m_nPaperHeightMm; }
    int Quality() const { return m_nQuality; }
    bool SingleLayer() const { return m_bSingleLayer; }
    const batch::BatchReport& GetExportReport() const;
    // The quality the last export of any quick PDF window used (75 before the first).
    static int& RememberedQuality();
    // Called when a window has shown its first page; tests drive the window from here.
    static std::function<void(CQuickPdfWindow&)>& ShownHook();

    static constexpr ui::UINT kPagesWrittenMessage = ui::WM_USER + 0x720;

protected:
    std::string StartButtonName() const override { return "StandardOKButton"; }
    std::string ProgressTextName() const override { return "Label_progress2"; }
    void OnWindowInit() override;
    void SetControlsEnabled(bool idle) override;
    void OnStart() override;
    std::vector<batch::BatchItem> CollectPages() override;
    batch::BatchRunner::Work MakeWork() override;
    void OnPageFinished(const batch::BatchItem& item) override;
    void OnWorkEnded(int result) override;
    ui::UINT ResultOfRun(ui::UINT result) override;

private:
    int QualityFromControls();
    PdfAConformance Conformance() const;
    void StartMergedExport();
    void StartExport();

    std::vector<std::string> m_vecPages;
    bool m_bFedFromVideo = false;
    int m_nCurrent = 0;
    bool m_bSingleLayer = false;
    int m_nQuality = 75;
    int m_nPaperWidthMm = 0;
    int m_nPaperHeightMm = 0;
    std::string m_strOutputPath;
    std::string m_strOutputFolder;
    std::vector<std::string> m_vecTargets;
    ImageControlEx2* m_pPreview = nullptr;
    std::shared_ptr<ExportResult> m_merged;
    batch::BatchReport m_mergedReport;
    int m_nPagesShown = 0;
};

// Gives the "pdf_quick" tab its window.
void RegisterQuickPdfTool();

// The quick PDF window over `owner` with the given pictures as its pages (the video list's "VideoCreatePDF"),
// run modally; its result, 0 when it could not be made.
ui::UINT ShowQuickPdfForFrames(IBatchHost* owner, ui::HWND parent, const std::vector<std::string>& frames);
