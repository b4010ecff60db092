// The watermark editor: a modal dialog in which the user edits the custom watermark (text or picture)
// against a live preview of the current page; OK writes it to the settings file. The batch watermark
// window opens it for its seventh template and takes the edited template over after OK.
#pragma once

#include "export/FontFamilyList.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx2.h"
#include "view/WatermarkTemplate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CWatermarkSetWindow : public ui::WindowImplBase {
public:
    // Repaints the window at once.
    static constexpr ui::UINT kRepaintMessage = ui::WM_USER + 305;

    explicit CWatermarkSetWindow(std::string skinFile = "BatchWatermarkSet.xml",
                                 ui::CWindowWnd* owner = nullptr);
    ~CWatermarkSetWindow() override;

    std::string GetSkinFile() override { return m_strSkinFile; }
    std::string GetWindowClassName() const override { return "UIWatermarkSetDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;

    // The colour chooser (QColorDialog by default): the chosen colour (0x00BBGGRR) or none.
    using ColorChooser = std::function<std::optional<std::uint32_t>()>;
    static ColorChooser& ColorHook();
    // Shows a failed save to the user (a message box by default).
    static std::function<void(const std::string&)>& SaveErrorHook();

    // The editor's template: one for the process, kept between openings.
    static WatermarkTemplate& EditorTemplate();

    // Before the modal run: the template to start from and the page shown under the watermark.
    void SetTemplate(const WatermarkTemplate& tpl);
    void SetPreviewPage(const std::string& path) { m_strPreviewPage = path; }

    bool LoadWatermarkSettings();
    bool SaveWatermarkSettings();
    // Hands the template to the preview and renders it.
    void UpdatePreview();

    const WatermarkTemplate& GetTemplate() const { return EditorTemplate(); }
    int GetPictureTransparency() const { return m_nPicTrans; }
    int GetTextTransparency() const { return m_nTextTrans; }
    ImageControlEx2* GetPreview() const { return m_pPreview; }
    // The display scale of the preview (preview pixels per page pixel; 0 without a page).
    double GetPreviewScale() const;
    // What the preview held when OK was clicked (the controls are gone once the window closed): the
    // picture rectangle and the fitted picture's size, in preview pixels.
    const ImageControlEx2::PictureRect& GetResultRect() const { return m_rcResult; }
    cv::Size GetResultFitted() const { return m_szResultFitted; }
    // The last save's error; empty after a good save.
    const std::string& GetSaveError() const { return m_strSaveError; }

private:
    void OnWindowInit();
    void LayoutPreview();
    void SwitchWatermarkType(int type);
    void EnableForType(int type);
    void UpdateColourButton();
    void ShowFontSize();
    void SetTransControls(bool text);
    void ChooseColour();
    void ChoosePicture();
    void SelectClamped(const char* combo, int value);
    int ComboCount(const char* combo) const;

    std::string m_strSkinFile;
    ui::CWindowWnd* m_pOwnerWindow = nullptr;
    std::string m_strPreviewPage;
    int m_nPicTrans = 90;
    int m_nTextTrans = 90;
    CWizFontsEnumerator m_fonts;
    ImageControlEx2* m_pPreview = nullptr;
    std::string m_strSaveError;
    ImageControlEx2::PictureRect m_rcResult;
    cv::Size m_szResultFitted;
};
