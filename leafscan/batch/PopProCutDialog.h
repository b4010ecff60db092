// The tip shown the first time a crop window opens: a short explanation of the crop (kind 1) or of the
// book edge clipping (kind 0) and, when a tutorial address is configured, a button that opens it.
#pragma once

#include "ui/WindowImplBase.h"

#include <functional>
#include <string>

// The tutorial of a kind (1 crop, 0 book edge clipping) for this edition: settings WebService/ProCutVideo,
// ProCutVideoOverseas, EdgeClippingVideo, EdgeClippingVideoOverseas; empty when none is configured.
std::string CropTutorialAddress(int kind);
// A tutorial button is shown only for a clean web address: the value comes from a file the user can
// edit. Null buttons are left alone.
void ShowCropTutorialButton(ui::CControlUI* button, int kind);
// Opens the kind's tutorial for the user (through CPopProCutDialog::OpenHook when one is set); false,
// with nothing opened, when no clean address is configured.
bool OpenCropTutorial(int kind);

class CPopProCutDialog : public ui::WindowImplBase {
public:
    CPopProCutDialog() = default;
    void SetKind(int kind) { m_nKind = kind; }
    int GetKind() const { return m_nKind; }

    std::string GetWindowClassName() const override { return "PopDialog"; }
    std::string GetSkinFolder() override;
    std::string GetSkinFile() override { return "popDlgProCut.xml"; }
    void Notify(ui::TNotifyUI& msg) override;

    // The tutorial address of this kind and edition (CropTutorialAddress).
    std::string TutorialAddress() const { return CropTutorialAddress(m_nKind); }
    // Opens an address for the user; tests put a recorder here. The default is the desktop's opener.
    static std::function<bool(const std::string&)>& OpenHook();
    // Called once the tip is up (tests look at it and close it).
    static std::function<void(CPopProCutDialog&)>& ShownHook();

private:
    int m_nKind = 0;
    ui::CControlUI* m_pOk = nullptr;
    ui::CControlUI* m_pVideo = nullptr;
    ui::CControlUI* m_pEdgePanel = nullptr;
    ui::CControlUI* m_pCropPanel = nullptr;
};

// Shows the tip of the kind over the window once: afterwards the start-up copy of its setting and the
// setting itself are 0, whichever way the tip was closed.
void ShowCropTipOnce(ui::HWND owner, int kind);
