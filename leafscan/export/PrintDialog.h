// The print dialog: the printer, the paper (a named size or a custom size in millimetres), the
// orientation, the alignments, the scale mode and the number of copies, with a preview of the first
// picture. "PrintBtn" prints every JPEG page file of the list, each copy as a print job of its own, on a
// print thread; the dialog closes with 1 when a job was started, 2 otherwise (and for "PrintCancel" /
// "closebtn"). A system close while printing stops the print at the next page and the dialog closes
// once the thread has ended, without the user-interface thread waiting on it.
#pragma once

#include "export/PrintJob.h"
#include "ui/WindowImplBase.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class ImageControlEx2;

class CDUIPrintingDialog : public ui::WindowImplBase {
public:
    static constexpr ui::UINT kTimerEnd = 1123;
    static constexpr ui::UINT kProgressMessage = ui::WM_USER + 0x731; // wParam copy, lParam page
    static constexpr ui::UINT kDriverErrorMessage = ui::WM_USER + 0x732;

    explicit CDUIPrintingDialog(std::string skinFile = "BatchPrint.xml");
    ~CDUIPrintingDialog() override;

    void SetPrintFiles(const std::string& current, const std::vector<std::string>& files);
    void SetTitle(const std::string& title) { m_strTitle = title; }

    std::string GetWindowClassName() const override { return "UIPrintDialog"; }
    std::string GetSkinFile() override { return m_strSkinFile; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;
    ui::LRESULT OnTimer(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
    ui::LRESULT OnClose(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    void LoadPrinters();
    void ApplyPaperSettings();
    void StartPrint();

    // The preview's size for the panel (never enlarged; 0 x 0 without a paper size) and its place.
    static ui::Size FitSize(int panelW, int panelH, int paperW, int paperH);
    static ui::Rect PlaceIn(const ui::Rect& panel, int w, int h);

    // State the tests look at.
    const printing::Paper& GetPaper() const { return m_paper; }
    int GetOrientation() const { return m_nOrientation; }
    int GetAlignHor() const { return m_nAlignHor; }
    int GetAlignVer() const { return m_nAlignVer; }
    printing::ScaleMode GetScaleMode() const { return m_mode; }
    int GetPageDpi() const { return m_nPageDpi; }
    int GetPaperPixelsW() const { return m_nPaperPxW; }
    int GetPaperPixelsH() const { return m_nPaperPxH; }
    bool IsPrinting() const { return m_thread.joinable(); }
    const printing::PrintResult& GetPrintResult() const { return m_result; }
    const std::vector<std::string>& GetPrintList() const { return m_vecFiles; }
    ImageControlEx2* GetPreview() const { return m_pPreview; }
    // Shows the driver error; tests record it instead of the box.
    static std::function<void(const std::string&)>& DriverErrorHook();
    // Sees the dialog once it is set up, before its modal loop runs (tests).
    static std::function<void(CDUIPrintingDialog&)>& ShownHook();

private:
    void FitPreview();
    void SetEditsEnabled(bool custom);
    int EditValue(const char* name) const;
    void OnEditKillFocus(const char* self, const char* other);
    void EndOfWork();

    std::string m_strSkinFile;
    std::string m_strCurrent;
    std::vector<std::string> m_vecFiles;
    std::string m_strTitle;
    std::string m_strWidthHint, m_strHeightHint;
    printing::Paper m_paper;
    int m_nOrientation = 0;
    int m_nAlignHor = 1, m_nAlignVer = 1;
    printing::ScaleMode m_mode = printing::ScaleMode::Fit;
    int m_nPageDpi = 0;
    int m_nPaperPxW = 0, m_nPaperPxH = 0;
    int m_nCopies = 0;
    std::string m_strSavedPrinter;
    bool m_bPrinterFound = false;
    ImageControlEx2* m_pPreview = nullptr;

    std::thread m_thread;
    std::atomic_bool m_bThreadRunning{false};
    std::atomic_bool m_bStop{false};
    bool m_bCloseAsked = false;
    printing::PrintResult m_result;
};

// Opens the dialog modally over the owner for the files (the shown page when the list is empty); the
// title is shown when not empty. 1 when a print job was started.
int OpenPrintingDialog(ui::HWND owner, const std::string& title, const std::vector<std::string>& files,
                       const std::string& shownFile);
// Gives the "batch_Print" tab its factory (the main window's "Printer" control opens OpenPrintingDialog).
void RegisterPrintingDialog();
