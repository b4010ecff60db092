// The page view of the main window: shows one page file fitted into its rectangle. It keeps the
// shown and the source picture's paths, the picture's size, the edit mode and the modified flag the
// main window's tools read and write. Editing, zooming and the box tools are not part of this body.
#pragma once

#include "ui/Control.h"

#include <QImage>

#include <string>

namespace ui {
class CWindowWnd;
}

// 1 once a box part of the shown page has been lifted; the box tools set it.
extern int g_nLastBoxLiftResult;

class ImageControlEx : public ui::CControlUI {
public:
    explicit ImageControlEx(ui::CWindowWnd* owner);
    std::string GetClass() const override { return "ImageControlEx"; }
    void* GetInterface(std::string_view name) override;

    // Loads the page as the shown and the source picture; non-zero when it could be read. A page that
    // cannot be read hides the view.
    int SetImageFile(const std::string& path);
    void SetSrcImageFile(const std::string& path) { m_strSrcFile = path; }
    const std::string& GetImageFile() const { return m_strFile; }
    const std::string& GetSrcImageFile() const { return m_strSrcFile; }
    // The picture's size in pixels, -1 without a picture.
    int GetImageWidth() const { return m_nImageWidth; }
    int GetImageHeight() const { return m_nImageHeight; }
    // Loads the shown file again (after it was changed on disk).
    int ReloadImage();
    // Forgets both pictures.
    void ClearImage();
    bool HasImage() const { return !m_image.isNull(); }

    // The edit mode (0 view, 1 box, 2 crop margins, 3 rotate, 7 fill, 8 text, 15 several boxes) and
    // the one before it.
    void SetMode(int mode);
    int GetMode() const { return m_nMode; }
    int GetPreviousMode() const { return m_nPreviousMode; }
    // The rectangle the last paint drew the picture in (client coordinates), empty before.
    const ui::Rect& GetImageRect() const { return m_rcImage; }

    // The box and several-boxes tools come later; until then there is never a box to copy or end.
    int CopySelectionToClipboard() { return 0; }
    void EndBoxSelect() {}
    void ClearRects() {}
    void SelectWholeImage() {}

    // Set by edits not yet saved.
    bool m_bModified = false;
    ui::CWindowWnd* GetOwner() const { return m_pOwner; }

    // The picture is decoded at most this many pixels along its longer side: the view never shows
    // more, and a 20-megapixel page then costs a quarter of its full-size memory.
    static constexpr int kMaxDecodedSide = 4096;

    void SetPos(ui::Rect rc, bool needInvalidate = true) override;
    void PaintBkImage(QPainter& painter) override;

private:
    ui::Rect FitRect() const;

    ui::CWindowWnd* m_pOwner = nullptr;
    std::string m_strFile;
    std::string m_strSrcFile;
    QImage m_image;
    QImage m_scaled; // m_image at the size of m_rcImage
    int m_nImageWidth = -1;
    int m_nImageHeight = -1;
    int m_nMode = 0;
    int m_nPreviousMode = 0;
    ui::Rect m_rcImage;
};
