// The page view of the main window: shows one page file fitted into its rectangle. It keeps the
// shown and the source picture's paths, the picture's size, the edit mode and the modified flag the
// main window's tools read and write. Editing, zooming and the box tools are not part of this body.
#pragma once

#include "ui/Control.h"

#include <QImage>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ui {
class CWindowWnd;
}

// 1 once a box part of the shown page has been lifted; the box tools set it.
extern int g_nLastBoxLiftResult;

class ImageControlEx : public ui::CControlUI {
public:
    explicit ImageControlEx(ui::CWindowWnd* owner);
    ~ImageControlEx() override;
    std::string GetClass() const override { return "ImageControlEx"; }
    void* GetInterface(std::string_view name) override;

    // Loads the page as the shown and the source picture; non-zero when it could be read. A page that
    // cannot be read hides the view. The picture is decoded on the control's own thread and shown
    // when it is ready, so the user-interface thread never waits for a large page.
    int SetImageFile(const std::string& path);
    // True once the picture of the current file has been decoded.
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
    bool HasImage() const { return !m_image.isNull() && m_nShownRequest == m_nRequestedFor; }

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

    // The picture is decoded at the size the view needs (the JPEG decoder scales while it decodes, so a
    // large page costs a fraction of its full decode), and decoded again when the view grows past it.
    static constexpr int kFallbackViewSide = 2048;

    void SetPos(ui::Rect rc, bool needInvalidate = true) override;
    void PaintBkImage(QPainter& painter) override;

private:
    ui::Rect FitRect() const;
    // Asks the decoding thread for the file at the view's size; the newest request wins.
    void RequestDecode();
    ui::Size DecodeTarget() const;
    void DecodeLoop(const std::stop_token& stop);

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
    // The decoding thread and its one pending request; results come back on the user-interface thread
    // through the event loop and are taken only while this control lives.
    struct DecodeRequest {
        unsigned long long id = 0;
        std::string path;
        ui::Size target;
    };
    std::mutex m_decodeLock;
    std::condition_variable_any m_decodeWake;
    std::optional<DecodeRequest> m_pending;
    unsigned long long m_nRequest = 0;
    unsigned long long m_nShownRequest = 0;
    unsigned long long m_nRequestedFor = 0; // the request whose target m_image answers
    std::shared_ptr<char> m_life = std::make_shared<char>();
    std::jthread m_decoder;
};
