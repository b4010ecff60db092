// The scan-style window: the processing options of the current scan style (single page, multi page,
// synthesis), written straight into the scan options the scanning window and the processing workers
// share; three of them go to the settings file, in one commit, when the window goes.
#pragma once

#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <functional>
#include <string>
#include <vector>

namespace ui {
class COptionUI;
}

// Whether choosing bare-finger removal shows its tip; 1 at every program start, memory only.
extern int g_bShowNoCotTip;

class CSynthesisWindow : public ui::CWindowWnd, public ui::INotifyUI {
public:
    explicit CSynthesisWindow(std::string skinFile = "SynthesisDialog.xml");
    ~CSynthesisWindow() override;

    std::string GetWindowClassName() const override { return "UISkinPickerDialog"; }
    virtual std::string GetSkinFile() { return "SynthesisDialog.xml"; }
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void Notify(ui::TNotifyUI& msg) override;

    // What the scanning window sets before the window runs and reads after it.
    struct Results {
        int cornerWhite = 0;
        int multTarget = 0;
        int pageSelection = 0;
        ui::UINT modalResult = 0;
    };
    // Opens the window as the scanning window does for its settings button "SinglePageSetting",
    // "MulPageSetting" or "SynthSetting": owned by it, top-most, centred, modal; the object goes (and
    // writes its settings) before the answer is returned.
    static Results Open(ui::HWND owner, const std::string& settingButton, int multTarget, int pageSelection);

    // Called with the window before its modal loop runs; tests answer it from here.
    static std::function<void(CSynthesisWindow&)>& ShownHook();

    // One step of an edge extension: plus or minus 10, clamped to -100..100.
    static int StepCrop(int value, bool plus);

    // Results.
    int m_nCornerWhite = 0;
    int m_nPageSelection = 0;
    int m_nMultTarget = 0;

    ui::CPaintManagerUI& PM() { return m_pm; }

private:
    ui::LRESULT OnCreate();
    void OnWindowInit();
    void InitSinglePage();
    void InitSynthesis();
    void OnClick(ui::CControlUI* sender);
    void OnSelectChanged(ui::CControlUI* sender);
    void OnCropTextChanged(ui::CControlUI* edit);
    void ReadStoredResults();
    // The multi-page panel (its own file).
    void InitMultiPage();
    bool OnMultiPageClick(const std::string& name, bool wasSelected);
    bool OnMultiPageSelectChanged(const std::string& name, bool selected);
    std::vector<ui::CControlUI*> GroupOptions(const std::string& group) const;
    void SetPageOptions(bool enable, bool clear);
    void ClearAndDisableOrderGroups();

    ui::COptionUI* Opt(const std::string& name) const;
    bool IsSelected(const std::string& name) const;
    void Select(const std::string& name, bool selected);
    void Show(const std::string& name, bool visible);
    void Enable(const std::string& name, bool enabled);

    std::vector<ui::CControlUI*> m_vFingerOptions;
    std::vector<ui::CControlUI*> m_vPageOptions;
    ui::CControlUI* m_pSingleEdgeCrop = nullptr;
    ui::CControlUI* m_pOptimizeBlackEdge = nullptr;
    ui::CControlUI* m_pAutoRotate = nullptr;
    ui::CControlUI* m_pSingleFill = nullptr;
    ui::CControlUI* m_pMultiTarget = nullptr;
    ui::CControlUI* m_pMulFill = nullptr;
    ui::CControlUI* m_pStraighten = nullptr;
    std::vector<ui::CControlUI*> m_vSynthOptions;
    ui::CControlUI* m_pHalfPage = nullptr;
    ui::CControlUI* m_pOkButton = nullptr;
    ui::CControlUI* m_pCloseButton = nullptr;
    ui::CPaintManagerUI m_pm;
    std::string m_strSkinFile;
    ui::CDialogBuilder m_builder;
};
