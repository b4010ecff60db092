// CControlUI: the base of every windowless control, with its geometry, look, state and events.
// Controls are plain objects inside one paint window; the paint manager lays them out, paints
// them and feeds them events in the window's client coordinates.
#pragma once

#include "ui/UiDefs.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QPainter;

namespace ui {

class CControlUI;
class CPaintManagerUI;

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    std::uint64_t dwTimestamp = 0;
    Point ptMouse;
    int chKey = 0; // virtual key for key events
    WPARAM wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Callback of FindControl walks: answers the control that matches, or nullptr to go on. For hit
// tests `data` points at the Point searched for.
using FindControlProc = std::function<CControlUI*(CControlUI*, const void* data)>;

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual std::string GetClass() const { return "ControlUI"; }
    virtual void* GetInterface(std::string_view name);
    virtual UINT GetControlFlags() const { return 0; }

    const std::string& GetName() const { return m_sName; }
    void SetName(std::string name) { m_sName = std::move(name); }

    CPaintManagerUI* GetManager() const { return m_pManager; }
    CControlUI* GetParent() const { return m_pParent; }
    // Attaches the control (and its children) to a manager; init runs DoInit once.
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
    virtual void DoInit() {}
    void Init();

    // Text shown by the control; containers ignore it.
    virtual std::string GetText() const { return m_sText; }
    virtual void SetText(const std::string& text);
    const std::string& GetToolTip() const { return m_sToolTip; }
    void SetToolTip(std::string tip) { m_sToolTip = std::move(tip); }
    const std::string& GetUserData() const { return m_sUserData; }
    void SetUserData(std::string data) { m_sUserData = std::move(data); }
    std::uintptr_t GetTag() const { return m_tag; }
    void SetTag(std::uintptr_t tag) { m_tag = tag; }

    // Geometry: the rectangle last given by the layout, in client coordinates.
    virtual const Rect& GetPos() const { return m_rcItem; }
    virtual void SetPos(Rect rc, bool needInvalidate = true);
    int GetWidth() const { return m_rcItem.GetWidth(); }
    int GetHeight() const { return m_rcItem.GetHeight(); }
    // Outer margin used by the parent's layout.
    const Rect& GetPadding() const { return m_rcPadding; }
    void SetPadding(Rect rc);
    // For float controls: the "pos" rectangle relative to the parent's top-left corner.
    const Rect& GetFloatPos() const { return m_rcFloat; }
    void SetFloatPos(Rect rc);
    int GetFixedWidth() const { return m_cxyFixed.cx; }
    void SetFixedWidth(int cx);
    int GetFixedHeight() const { return m_cxyFixed.cy; }
    void SetFixedHeight(int cy);
    int GetMinWidth() const { return m_cxyMin.cx; }
    void SetMinWidth(int cx);
    int GetMaxWidth() const { return m_cxyMax.cx; }
    void SetMaxWidth(int cx);
    int GetMinHeight() const { return m_cxyMin.cy; }
    void SetMinHeight(int cy);
    int GetMaxHeight() const { return m_cxyMax.cy; }
    void SetMaxHeight(int cy);
    // Size a parent layout should give the control when it has room; 0 means "stretch".
    virtual Size EstimateSize(Size available);
    // The least width a parent layout gives the control: its minimum width, or more where its
    // content needs more (a text sized to fit).
    virtual int GetLayoutMinWidth() const { return m_cxyMin.cx; }
    // The same for the height: its minimum height, or more where its content needs more (a column
    // of controls of fixed heights).
    virtual int GetLayoutMinHeight() const { return m_cxyMin.cy; }

    virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
    virtual void SetVisible(bool visible = true);
    // Set by a parent that hides its children (tab layouts) without touching their own flag.
    virtual void SetInternVisible(bool visible = true);
    virtual bool IsEnabled() const { return m_bEnabled; }
    virtual void SetEnabled(bool enabled = true);
    bool IsMouseEnabled() const { return m_bMouseEnabled; }
    void SetMouseEnabled(bool enabled = true) { m_bMouseEnabled = enabled; }
    bool IsFloat() const { return m_bFloat; }
    void SetFloat(bool isFloat = true);
    virtual bool IsFocused() const { return m_bFocused; }
    virtual void SetFocus();
    bool IsUpdateNeeded() const { return m_bUpdateNeeded; }

    // Look.
    ARGB GetBkColor() const { return m_dwBackColor; }
    // The fill painted in the control's present state (hot, pushed, disabled, chosen).
    virtual ARGB CurrentBkColor() const { return m_dwBackColor; }
    void SetBkColor(ARGB color);
    const std::string& GetBkImage() const { return m_sBkImage; }
    void SetBkImage(const std::string& image);
    const std::string& GetForeImage() const { return m_sForeImage; }
    void SetForeImage(const std::string& image);
    ARGB GetBorderColor() const { return m_dwBorderColor; }
    void SetBorderColor(ARGB color);
    ARGB GetFocusBorderColor() const { return m_dwFocusBorderColor; }
    void SetFocusBorderColor(ARGB color);
    int GetBorderSize() const { return m_nBorderSize; }
    void SetBorderSize(int size);
    // Per-side border widths; when any is set they replace the uniform size.
    const Rect& GetBorderSides() const { return m_rcBorderSize; }
    void SetBorderSides(Rect sides);
    Size GetBorderRound() const { return m_cxyBorderRound; }
    void SetBorderRound(Size round);
    int GetCursor() const { return m_nCursor; }
    void SetCursor(int cursor) { m_nCursor = cursor; }
    // Alt and this key activate the control (letters are kept in upper case; 0 for none).
    char GetShortcut() const { return m_chShortcut; }
    void SetShortcut(char ch);

    // Skin attributes; unknown names are ignored so skins stay loadable across versions.
    virtual void SetAttribute(const std::string& name, const std::string& value);
    // A space-separated list of name="value" pairs, as Default elements and templates give them.
    void ApplyAttributeList(const std::string& list);

    // Layout and repaint requests.
    virtual void NeedUpdate();
    virtual void NeedParentUpdate();
    virtual void Invalidate();

    // Walk of the subtree: the control itself for plain controls.
    virtual CControlUI* FindControl(const FindControlProc& proc, const void* data, UINT flags);

    // Events and painting.
    virtual void Event(TEventUI& event);
    virtual void DoEvent(TEventUI& event);
    virtual bool Activate();
    virtual void DoPaint(QPainter& painter, const Rect& paint);
    virtual void PaintBkColor(QPainter& painter);
    virtual void PaintBkImage(QPainter& painter);
    virtual void PaintStatusImage(QPainter& painter);
    virtual void PaintText(QPainter& painter);
    virtual void PaintBorder(QPainter& painter);
    // Expires when the control is destroyed: code that sends notifications from inside a control
    // checks it afterwards, since a handler may remove the control.
    std::weak_ptr<char> LifeToken();

    // Draws an image string into this control's rectangle; false when the image is missing.
    bool DrawImage(QPainter& painter, const std::string& image, const std::string& modify = {});

protected:
    friend class CContainerUI;
    friend class CPaintManagerUI;

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    std::string m_sName;
    std::string m_sText;
    std::string m_sToolTip;
    std::string m_sUserData;
    std::uintptr_t m_tag = 0;
    bool m_bUpdateNeeded = true;
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bEnabled = true;
    bool m_bMouseEnabled = true;
    bool m_bFocused = false;
    bool m_bFloat = false;
    bool m_bInited = false;
    Rect m_rcItem;
    Rect m_rcPadding;
    Rect m_rcFloat;
    Size m_cxyFixed;
    Size m_cxyMin;
    Size m_cxyMax{9999, 9999};
    ARGB m_dwBackColor = 0;
    ARGB m_dwBorderColor = 0;
    ARGB m_dwFocusBorderColor = 0;
    int m_nBorderSize = 0;
    Rect m_rcBorderSize;
    Size m_cxyBorderRound;
    std::string m_sBkImage;
    std::string m_sForeImage;
    int m_nCursor = 0;
    char m_chShortcut = 0;
    std::shared_ptr<char> m_lifeToken;
};

// Attribute value helpers shared by every control class.
namespace attr {
bool ParseBool(const std::string& value);
int ParseInt(const std::string& value);
ARGB ParseColor(const std::string& value); // "#AARRGGBB" or "0xAARRGGBB" or "AARRGGBB"
Rect ParseRect(const std::string& value);  // "l,t,r,b"
Size ParseSize(const std::string& value);  // "cx,cy"
} // namespace attr

} // namespace ui
