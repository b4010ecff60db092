// CPaintManagerUI: owns the control tree of one paint window, lays it out, paints it, routes
// pointer and key events to controls, delivers notifications to the window and keeps the
// window's fonts, default attributes, images, option groups and control timers.
#pragma once

#include "ui/Control.h"

#include <QCursor>
#include <QFont>
#include <QImage>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;
class QSvgRenderer;
class QTimer;
class QWidget;

namespace ui {

class CWindowWnd;

struct TNotifyUI {
    std::string sType;
    std::string sVirtualWnd;
    CControlUI* pSender = nullptr;
    std::uint64_t dwTimestamp = 0;
    Point ptMouse;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

struct TFontInfo {
    std::string sFontName;
    int iSize = 12; // pixel height
    bool bBold = false;
    bool bUnderline = false;
    bool bItalic = false;
};

// A decoded image of the cache: raster images as QImage, SVG kept as a renderer so it stays sharp
// at any size.
struct TImageInfo {
    QImage image;
    std::shared_ptr<QSvgRenderer> svg;
    int nX = 0;
    int nY = 0;
    // An SVG drawn once per pixel size it is shown at: rendering the vector paths on every paint costs
    // more than the rest of a window's paint.
    mutable std::map<std::pair<int, int>, QImage> svgRasters;
    // Bookkeeping of the cache: pictures outside the skin folder (page thumbnails) are evicted, least
    // recently used first, when they take more than the cache's limit.
    std::uint64_t lastUse = 0;
    std::size_t bytes = 0;
    bool evictable = false;
};

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Folder that holds the skin folders (the skin of the current language); shared by all windows.
    static void SetResourcePath(const std::string& path);
    static std::string GetResourcePath();
    // Text attributes of skins pass through this hook (filled by the translation dictionary).
    static void SetTextTranslator(std::function<std::string(const std::string&)> translator);
    static std::string TranslateText(const std::string& text);

    void Init(CWindowWnd* window);
    CWindowWnd* GetWindow() const { return m_pWindow; }
    HWND GetPaintWindow() const;
    QWidget* GetPaintWidget() const;

    // Sub-folder of the resource path this window's skin and images come from.
    void SetSkinFolder(const std::string& folder) { m_sSkinFolder = folder; }
    const std::string& GetSkinFolder() const { return m_sSkinFolder; }
    std::string GetSkinPath() const;

    // Takes ownership of the tree and attaches every control to this manager.
    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const { return m_pRoot.get(); }
    CControlUI* FindControl(const std::string& name) const;
    CControlUI* FindControl(Point pt) const;
    CControlUI* FindSubControlByName(CControlUI* parent, const std::string& name) const;
    void ReapObjects(CControlUI* control);

    void AddNotifier(INotifyUI* notifier);
    void RemoveNotifier(INotifyUI* notifier);
    void SendNotify(TNotifyUI& msg, bool async = false);
    void SendNotify(CControlUI* control, const std::string& type, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool async = false);

    // Option groups: every option that named the group, in order of attachment.
    bool AddOptionGroup(const std::string& group, CControlUI* control);
    const std::vector<CControlUI*>* GetOptionGroup(const std::string& group) const;
    void RemoveOptionGroup(const std::string& group, CControlUI* control);
    void RemoveAllOptionGroups() { m_optionGroups.clear(); }

    // Window attributes from the skin's Window element.
    Size GetInitSize() const { return m_szInitWindowSize; }
    void SetInitSize(int cx, int cy) { m_szInitWindowSize = {cx, cy}; }
    Size GetMinInfo() const { return m_szMinWindow; }
    void SetMinInfo(int cx, int cy) { m_szMinWindow = {cx, cy}; }
    Size GetMaxInfo() const { return m_szMaxWindow; }
    void SetMaxInfo(int cx, int cy) { m_szMaxWindow = {cx, cy}; }
    const Rect& GetCaptionRect() const { return m_rcCaption; }
    void SetCaptionRect(Rect rc) { m_rcCaption = rc; }
    Size GetRoundCorner() const { return m_szRoundCorner; }
    void SetRoundCorner(int cx, int cy) { m_szRoundCorner = {cx, cy}; }
    const Rect& GetSizeBox() const { return m_rcSizeBox; }
    void SetSizeBox(Rect rc) { m_rcSizeBox = rc; }
    // "growtocontent": a window whose controls need more room than its size grows (about its
    // centre, within the work area) until they have it; it never shrinks below its skin size.
    bool IsGrowToContent() const { return m_bGrowToContent; }
    void SetGrowToContent(bool grow) { m_bGrowToContent = grow; }
    int GetOpacity() const { return m_nOpacity; }
    void SetOpacity(int alpha);

    // Fonts by index; index -1 or an unknown index gives the default font.
    void AddFont(int id, const TFontInfo& info, bool isDefault = false);
    QFont GetFont(int id) const;
    // Identifies GetFont(id) until the fonts change, so text caches need not compare fonts.
    std::uint64_t GetFontKey(int id) const;
    const TFontInfo* GetFontInfo(int id) const;
    void SetDefaultFont(const TFontInfo& info);
    const TFontInfo& GetDefaultFontInfo() const { return m_defaultFont; }
    static QFont MakeFont(const TFontInfo& info);

    // Default attribute lists applied to every control of a class name before its own attributes.
    void AddDefaultAttributeList(const std::string& className, const std::string& list);
    std::string GetDefaultAttributeList(const std::string& className) const;

    // Image cache, keyed by the resolved path. Skin images stay; other pictures (page thumbnails) are
    // kept within a byte limit, least recently used first out, between paints; an evicted picture is
    // read from its file again when it is drawn again. A pointer stays valid until the paint ends.
    const TImageInfo* GetImage(const std::string& file);
    // A picture decoded elsewhere (a thumbnail a worker has just made) shown as the file's: nothing is
    // read now. It is kept like one read from the file, so an evicted one is read from the file again.
    // A null picture is not kept.
    void AddImage(const std::string& file, QImage picture);
    void RemoveImage(const std::string& file);
    void RemoveAllImages();
    static constexpr std::size_t kDefaultImageCacheLimit = 16u * 1024 * 1024;
    void SetImageCacheLimit(std::size_t bytes);
    std::size_t GetImageCacheLimit() const { return m_imageCacheLimit; }
    // Bytes of the evictable pictures held now.
    std::size_t GetImageCacheBytes() const { return m_imageCacheBytes; }
    bool HasCachedImage(const std::string& file) const;
    std::string ResolveImagePath(const std::string& file) const;

    // Control timers: the control gets UIEVENT_TIMER with wParam = id.
    bool SetTimer(CControlUI* control, UINT id, UINT elapseMs);
    bool KillTimer(CControlUI* control, UINT id);
    void KillTimer(CControlUI* control);
    void RemoveAllTimers();

    CControlUI* GetFocus() const { return m_pFocus; }
    void SetFocus(CControlUI* control);
    void SetCapture(CControlUI* control);
    void ReleaseCapture();
    CControlUI* GetCapture() const { return m_pEventClick; }
    CControlUI* GetHover() const { return m_pEventHover; }

    // Cursors by id; windows register their own pen cursors.
    void SetCursor(int id);
    static void RegisterCursor(int id, const QCursor& cursor);

    // Layout and painting.
    void NeedUpdate() { m_bUpdateNeeded = true; }
    bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
    void Invalidate();
    void Invalidate(const Rect& rc);
    // Lays the tree out now if anything asked for it (and sends "windowinit" the first time).
    void Layout();
    void Paint(QPainter& painter, const Rect& paint);
    // Layout and paint into a fresh image of the client size.
    QImage Render();
    // Feedback drawn over the controls outside their own painting (pen marks while dragging):
    // painted last in every paint; call Invalidate to show a change. An empty function removes it.
    void SetOverlay(std::function<void(QPainter&)> overlay);
    Rect GetClientRect() const;

    // Translates a window message into control events; true when the message was taken.
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

    // Used by the paint window while it paints.
    void SetActivePainter(QPainter* painter, const Rect& paint) {
        m_pActivePainter = painter;
        m_rcActivePaint = paint;
    }

private:
    void DispatchEvent(CControlUI* control, TEventUI& event);
    void SetHover(CControlUI* control, Point pt, WPARAM keys);
    void DeliverAsyncNotifies();
    void StartHoverTimer();

    CWindowWnd* m_pWindow = nullptr;
    std::string m_sSkinFolder;
    std::unique_ptr<CControlUI> m_pRoot;
    std::vector<INotifyUI*> m_notifiers;
    std::vector<TNotifyUI> m_asyncNotify;
    bool m_asyncPosted = false;
    std::map<std::string, std::vector<CControlUI*>> m_optionGroups;
    std::unordered_map<std::string, std::string> m_defaultAttributes;
    std::map<int, TFontInfo> m_fonts;
    // Resolving a font is costly; painting asks for one per text.
    mutable std::map<int, QFont> m_fontCache;
    std::uint32_t m_fontGeneration = 1;
    TFontInfo m_defaultFont;
    std::unordered_map<std::string, TImageInfo> m_images;
    void TrimImageCache();
    std::size_t m_imageCacheLimit = kDefaultImageCacheLimit;
    std::size_t m_imageCacheBytes = 0;
    std::uint64_t m_imageUseClock = 0;
    int m_nPaintDepth = 0;
    struct TimerInfo {
        CControlUI* control;
        UINT id;
        QTimer* timer; // freed by DropTimer
    };
    void DropTimer(QTimer* timer);
    std::vector<TimerInfo> m_timers;
    // The timer whose timeout is being delivered; it may not be deleted under its own signal.
    QTimer* m_firingTimer = nullptr;
    bool m_dropFiring = false;
    std::unique_ptr<QTimer> m_hoverTimer;

    Size m_szInitWindowSize;
    Size m_szMinWindow;
    Size m_szMaxWindow;
    Rect m_rcCaption;
    Size m_szRoundCorner;
    Rect m_rcSizeBox;
    int m_nOpacity = 255;

    CControlUI* m_pFocus = nullptr;
    CControlUI* m_pEventHover = nullptr;
    CControlUI* m_pEventClick = nullptr;
    Point m_ptLastMouse;
    bool m_bUpdateNeeded = true;
    bool m_bFirstLayout = true;
    bool m_bGrowToContent = false;
    // One step of "growtocontent"; true when the window changed its size.
    bool GrowToContent();
    bool m_bMouseTracking = false;
    bool m_bInLayout = false;
    std::function<void(QPainter&)> m_overlay;
    QPainter* m_pActivePainter = nullptr;
    Rect m_rcActivePaint;
    int m_nCursor = UICURSOR_ARROW;
    // Cleared in the destructor so queued work posted earlier knows the manager is gone.
    std::shared_ptr<bool> m_alive;
};

} // namespace ui
