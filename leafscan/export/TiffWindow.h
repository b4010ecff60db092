// The TIFF export window: the checked pages as one multi-page TIFF (written in page order by one
// worker) or as one TIFF per page in a chosen folder (through the batch runner), in colour or grey,
// uncompressed, LZW, JPEG (colour only) or CCITT Group 4 (grey only), optionally in a new page order.
//
// A stopped multi-page export leaves no file; a stopped per-page export keeps the files already
// whole. Per-page targets are fixed before the run, equal titles numbered, so no two workers write one
// file. A run that wrote no file shows why and closes with 2; otherwise the window closes with 1 and
// the skipped pages are in the report.
#pragma once

#include "batch/BatchWindowFrame.h"
#include "export/ExportResult.h"

#include <atomic>
#include <string>
#include <vector>

// The export options of the TIFF window: 1 colour, 2 grey; libtiff's compression code.
extern int g_TiffColorMode;
extern int g_TiffCompression;

class CTiffWindow : public CBatchWindowFrame {
public:
    explicit CTiffWindow(IBatchHost* owner);
    ~CTiffWindow() override;

    std::string GetWindowClassName() const override { return "UISkinPickerDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;

    bool SizeExceeded() const { return m_bSizeExceeded; }
    bool MultiPage() const { return m_bMultiPage; }
    const std::vector<std::string>& GetFileList() const { return m_vecFiles; }
    // Failed pages by name, of either mode.
    const batch::BatchReport& GetExportReport() const;
    // A posted page count of the multi-page worker.
    static constexpr ui::UINT kPagesWrittenMessage = ui::WM_USER + 0x710;

protected:
    void OnWindowInit() override;
    void SetControlsEnabled(bool idle) override;
    void OnStart() override;
    std::vector<batch::BatchItem> CollectPages() override;
    batch::BatchRunner::Work MakeWork() override;
    void OnPageFinished(const batch::BatchItem& item) override;
    void OnWorkEnded(int result) override;
    ui::UINT ResultOfRun(ui::UINT result) override;

private:
    void SelectColour(bool grey);
    void SelectCompression(const std::string& pair);
    void StartMultiPageExport();
    void StartExport();

    bool m_bMultiPage = true;
    bool m_bSizeExceeded = false;
    std::string m_strOutputFile;
    std::string m_strOutputFolder;
    std::vector<std::string> m_vecFiles;
    std::vector<std::string> m_vecTargets;
    std::shared_ptr<ExportResult> m_merged; // the multi-page worker's result
    batch::BatchReport m_mergedReport;
    int m_nPagesShown = 0;
};

// Gives the "batch_TIFF" tab its window.
void RegisterTiffTool();
