// The option popup that drops from a tool-bar button: the colour modes (5678) and the display options
// (5679) of the main window, and the exposure label of the scanning window (5680). It closes when an
// option is clicked or when it loses the focus, tells its owner the chosen option when it goes, and
// deletes itself.
#pragma once

#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <string>

class PageList;

// The skin builder callback of the popups: they use only the layer's own controls.
class CDialogBuilderCallbackEx : public ui::IDialogBuilderCallback {
public:
    ui::CControlUI* CreateControl(const std::string&) override { return nullptr; }
};

class CSkinFrame : public ui::CWindowWnd, public ui::INotifyUI {
public:
    static constexpr int kColorModes = 5678;
    static constexpr int kDisplayOptions = 5679;
    static constexpr int kExposureLabel = 5680;

    // Creates and shows the popup at once (taking the focus); placement 1 opens it below the anchor,
    // any other value above it. Made with new: the popup deletes itself when it closes. The colour
    // modes offer the picture mode only when the selected page of pages was captured in it.
    CSkinFrame(ui::HWND owner, ui::CControlUI* anchor, std::string skinFile, int placement, int kind,
               const PageList* pages = nullptr);
    ~CSkinFrame() override;

    std::string GetWindowClassName() const override { return "UISkinFrame"; }
    virtual std::string GetSkinFile() { return "ToolbarColorMode.xml"; }
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void Notify(ui::TNotifyUI& msg) override;

    // Places the popup at its anchor: right edges aligned, below or above it.
    void AdjustPosition();
    // Stores a clicked option of the popup's kinds as the choice and closes; other names do nothing.
    void OnOptionClick(ui::CControlUI* option);
    const std::string& GetChoice() const { return m_strChoice; }
    int GetKind() const { return m_nKind; }
    // The owner's pointer to this popup: cleared when the popup deletes itself.
    void SetOwnerSlot(CSkinFrame** slot) { m_ppOwnerSlot = slot; }
    ui::CPaintManagerUI& PM() { return m_pm; }

    // The face of the popups' and the side panel's texts by the user-interface language.
    static std::string UiFontFace();
    // The normal image of the exposure-label button of that width: its drop-down arrow near the
    // right edge.
    static std::string ExposureButtonImage(int width);

protected:
    void OnFinalMessage(ui::HWND hWnd) override;

private:
    ui::LRESULT OnCreate();
    void OnWindowInit();
    // Width from the widest of the texts at the size, plus the extra; places and sizes the popup.
    int WidestText(const std::vector<const char*>& names, int size) const;
    void PlaceCentred(int width, int yAdjust);

    ui::CPaintManagerUI m_pm;
    CDialogBuilderCallbackEx m_callback;
    ui::HWND m_hOwner = nullptr;
    ui::CControlUI* m_pAnchor = nullptr;
    std::string m_strSkinFile;
    int m_nPlacement = 1;
    int m_nKind = 0;
    const PageList* m_pPages = nullptr;
    std::string m_strChoice;
    CSkinFrame** m_ppOwnerSlot = nullptr;
};
