// The barcode result window: the bar and QR codes found on the current page, one row each with a
// check box and a copy button, and "OkButton" that copies the checked ones. It keeps the four most
// recent distinct texts and tells its owner when it closes.
#pragma once

#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <deque>
#include <string>
#include <vector>

class CFlashPopup;

class CBarcodeWnd : public ui::CWindowWnd, public ui::INotifyUI {
public:
    static constexpr size_t kMaxTexts = 4;
    static constexpr int kRowHeight = 30;
    static constexpr int kCheckWidth = 490;
    static constexpr int kCopyWidth = 80;

    CBarcodeWnd();
    ~CBarcodeWnd() override;

    std::string GetWindowClassName() const override { return "UIBarcodeWnd"; }
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void Notify(ui::TNotifyUI& msg) override;

    // Appends the texts not in the list yet, drops the oldest beyond four, and rebuilds the rows of an
    // open window when something was added.
    void SetResults(const std::vector<std::string>& texts);
    const std::deque<std::string>& GetResults() const { return m_texts; }
    void SetOwner(ui::HWND owner) { m_hOwner = owner; }
    // 1 (the start value) keeps the skin's own opacity; 0 makes the window fully opaque.
    void SetKeepSkinAlpha(int keep) { m_bKeepSkinAlpha = keep; }
    void AddResultRow(const std::string& text);
    void ClearRows();
    // The "copied" flash in the middle of this window, 200 x 72 (the popup deletes itself).
    CFlashPopup* ShowCopiedTip();
    ui::CPaintManagerUI& PM() { return m_pm; }

private:
    ui::LRESULT OnCreate();
    ui::LRESULT OnNcHitTest(ui::LPARAM lParam);
    void FillRows();
    void UpdateOkButton();
    std::vector<ui::CControlUI*> CheckBoxes() const;

    ui::CPaintManagerUI m_pm;
    std::string m_strSkinFile = "BarcodeWindow.xml";
    std::deque<std::string> m_texts;
    ui::HWND m_hOwner = nullptr;
    int m_bKeepSkinAlpha = 1;
};
