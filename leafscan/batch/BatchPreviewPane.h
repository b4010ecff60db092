// The page preview pane of the batch windows that look through the checked pages before a run (hole
// fill, handwriting erase, hue and contrast, colour mode): an ImageControlEx2 floating in the skin's
// "imgpanel", first/previous/next/last buttons, a page number field and "txt_info". The control names
// carry a prefix ("HueContrast" gives "HueContrast_First", ...; the colour-mode window's "Modal").
// The pane only displays; the window forwards its notifications and arrow keys to it.
#pragma once

#include "batch/BatchHost.h"
#include "ui/PaintManager.h"
#include "ui/UiDefs.h"

#include <functional>
#include <string>
#include <vector>

class ImageControlEx2;

class BatchPreviewPane {
public:
    struct Options {
        std::string prefix = "HueContrast";
        bool insetTwo = false; // the hue/contrast window's 2-pixel inset of the picture
    };
    BatchPreviewPane(ui::CPaintManagerUI& pm, ui::CWindowWnd* window, IBatchHost* host, Options options);

    // At "windowinit": creates the image control in "imgpanel", reads the checked pages, shows the first.
    bool Init();
    // True when the notification was the pane's (a navigation click or the page field's "killfocus").
    bool OnNotify(ui::TNotifyUI& msg);
    // The arrow keys: true when taken.
    bool OnKeyDown(ui::WPARAM key);

    void ShowCurrentPage();
    void FitPreview();
    ui::Size GetFitSize() const;
    ui::Rect GetPanelSize(int& width, int& height) const;
    void PlacePreview(ui::Size size);

    // A processed preview in place of the page file (the hole-fill window's "OptOpenPreview").
    void SetProcessedPreview(std::function<void()> task) { m_processedPreview = std::move(task); }
    void EnableProcessedPreview(bool on) { m_bProcessed = on; }
    // Runs after every page change, before the refit (the hue/contrast window's adjustment preview).
    void SetAfterPageChange(std::function<void()> step) { m_afterPageChange = std::move(step); }

    int GetCurrentIndex() const { return m_nCurrent; }
    int GetPageCount() const { return static_cast<int>(m_vecPaths.size()); }
    const std::vector<std::string>& GetPaths() const { return m_vecPaths; }
    ImageControlEx2* GetImageControl() const { return m_pImage; }

private:
    std::string Name(const char* part) const { return m_options.prefix + "_" + part; }
    void ShowTexts();
    void Changed(bool navigation);

    ui::CPaintManagerUI& m_pm;
    ui::CWindowWnd* m_pWindow;
    IBatchHost* m_pHost;
    Options m_options;
    std::vector<std::string> m_vecPaths;
    int m_nCurrent = 0;
    ImageControlEx2* m_pImage = nullptr;
    ui::CControlUI* m_pPanel = nullptr;
    ui::CControlUI* m_pInfo = nullptr;
    std::function<void()> m_processedPreview;
    std::function<void()> m_afterPageChange;
    bool m_bProcessed = false;
};
