// Base control: attributes, geometry requests, event defaults and the default paint order.
#include "ui/Control.h"

#include "ui/PaintManager.h"
#include "ui/RenderEngine.h"

#include <QPainter>

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace ui {

namespace attr {

bool ParseBool(const std::string& value) {
    // The match is exact, so "True", "yes" or a value with a space around it counts as false.
    return value == "true" || value == "1";
}

int ParseInt(const std::string& value) {
    int v = 0;
    const char* b = value.data();
    while (b < value.data() + value.size() && *b == ' ')
        ++b;
    // Parsing stops at the first character that is not part of the number, so "12px" gives 12.
    // Text without a number, a leading plus sign or a value too large for an int gives 0, because
    // from_chars then leaves v untouched.
    std::from_chars(b, value.data() + value.size(), v);
    return v;
}

// Accepts hex digits with an optional "#" or "0x" in front. "#FF0000" has six digits and becomes
// 0xFFFF0000, while "80FF0000" keeps its own alpha of 0x80. Unreadable or overlong input gives 0,
// which the painting code treats as no colour.
ARGB ParseColor(const std::string& value) {
    std::string_view v(value);
    while (!v.empty() && v.front() == ' ')
        v.remove_prefix(1);
    if (!v.empty() && v.front() == '#')
        v.remove_prefix(1);
    if (v.size() > 1 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
        v.remove_prefix(2);
    std::uint32_t c = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), c, 16);
    if (ec != std::errc())
        return 0;
    // Six digits name an opaque colour.
    if (p - v.data() == 6)
        c |= 0xFF000000u;
    return c;
}

static std::vector<int> ParseInts(const std::string& value) {
    std::vector<int> out;
    std::stringstream ss(value);
    std::string part;
    // A part between two commas still takes its place: "1,,3" gives 1, 0, 3, so later numbers do
    // not shift.
    while (std::getline(ss, part, ','))
        out.push_back(ParseInt(part));
    return out;
}

Rect ParseRect(const std::string& value) {
    auto v = ParseInts(value);
    // Missing numbers become 0 and extra ones are dropped: "5" gives a left of 5 and zeros for
    // top, right and bottom.
    v.resize(4, 0);
    return {v[0], v[1], v[2], v[3]};
}

Size ParseSize(const std::string& value) {
    auto v = ParseInts(value);
    v.resize(2, 0);
    return {v[0], v[1]};
}

} // namespace attr

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
    // The manager is told before the control's memory goes away. A detached control has no manager
    // and skips this.
    if (m_pManager)
        m_pManager->ReapObjects(this);
}

// The end of the lookup chain: derived classes test their own names first, and an unknown name
// gives null. The result is a bare void pointer, so the caller must cast it to the class that the
// name stands for.
void* CControlUI::GetInterface(std::string_view name) {
    if (name == "Control")
        return this;
    return nullptr;
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    m_pManager = manager;
    m_pParent = parent;
    if (init)
        Init();
}

void CControlUI::Init() {
    if (m_bInited)
        return;
    // The flag is set before DoInit, so a nested call returns at once. It also means that a
    // control moved to another manager is not initialised a second time.
    m_bInited = true;
    DoInit();
}

void CControlUI::SetText(const std::string& text) {
    // Setting the same text again costs no repaint. A change repaints but does not ask for a new
    // layout.
    if (m_sText == text)
        return;
    m_sText = text;
    Invalidate();
}

void CControlUI::SetPos(Rect rc, bool needInvalidate) {
    // An inverted rectangle is reduced to zero size at its left or top edge, so the stored width
    // and height are not negative.
    if (rc.right < rc.left)
        rc.right = rc.left;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    // A move needs two repaints: the old place, while m_rcItem still holds it, and then the new
    // one. Without the first, the old picture would stay on screen.
    if (needInvalidate && !(rc == m_rcItem))
        Invalidate();
    m_rcItem = rc;
    if (needInvalidate)
        Invalidate();
    m_bUpdateNeeded = false;
}

void CControlUI::SetPadding(Rect rc) {
    m_rcPadding = rc;
    NeedParentUpdate();
}

void CControlUI::SetFloatPos(Rect rc) {
    // Outside float layout "pos" only fixes the size; a float control is placed by it too.
    m_rcFloat = rc;
    // "10,20,110,60" gives a fixed size of 100 by 40. A width or height attribute that comes later
    // in the list replaces that part of the size.
    m_cxyFixed = {rc.GetWidth(), rc.GetHeight()};
    NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
    // Here and in the setters below, a negative value is ignored and the previous one stays; it
    // does not reset the limit.
    if (cx < 0)
        return;
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
}
void CControlUI::SetFixedHeight(int cy) {
    if (cy < 0)
        return;
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
}
void CControlUI::SetMinWidth(int cx) {
    if (cx < 0)
        return;
    m_cxyMin.cx = cx;
    NeedParentUpdate();
}
void CControlUI::SetMaxWidth(int cx) {
    if (cx < 0)
        return;
    m_cxyMax.cx = cx;
    NeedParentUpdate();
}
void CControlUI::SetMinHeight(int cy) {
    if (cy < 0)
        return;
    m_cxyMin.cy = cy;
    NeedParentUpdate();
}
void CControlUI::SetMaxHeight(int cy) {
    if (cy < 0)
        return;
    m_cxyMax.cy = cy;
    NeedParentUpdate();
}

// The space on offer is ignored: a plain control wants just its fixed size.
Size CControlUI::EstimateSize(Size) {
    return m_cxyFixed;
}

void CControlUI::SetVisible(bool visible) {
    if (m_bVisible == visible)
        return;
    // The effective state is taken before and after the change, since a control inside a hidden
    // parent stays hidden whatever its own flag says. In that case no layout is requested.
    bool wasVisible = IsVisible();
    m_bVisible = visible;
    if (m_bFocused && !visible)
        m_bFocused = false;
    // The manager must not go on sending keys to a control that the user can no longer see.
    if (!visible && m_pManager && m_pManager->GetFocus() == this)
        m_pManager->SetFocus(nullptr);
    if (IsVisible() != wasVisible)
        NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool visible) {
    // Holds the visibility handed down by the parent, apart from the control's own flag, so a
    // child hidden by itself stays hidden when its parent is shown again.
    m_bInternVisible = visible;
    if (!visible && m_pManager && m_pManager->GetFocus() == this)
        m_pManager->SetFocus(nullptr);
}

void CControlUI::SetEnabled(bool enabled) {
    if (m_bEnabled == enabled)
        return;
    m_bEnabled = enabled;
    Invalidate();
}

void CControlUI::SetFloat(bool isFloat) {
    if (m_bFloat == isFloat)
        return;
    m_bFloat = isFloat;
    NeedParentUpdate();
}

void CControlUI::SetFocus() {
    if (m_pManager)
        m_pManager->SetFocus(this);
}

void CControlUI::SetBkColor(ARGB color) {
    m_dwBackColor = color;
    Invalidate();
}
void CControlUI::SetBkImage(const std::string& image) {
    m_sBkImage = image;
    Invalidate();
}
void CControlUI::SetForeImage(const std::string& image) {
    m_sForeImage = image;
    Invalidate();
}
void CControlUI::SetBorderColor(ARGB color) {
    m_dwBorderColor = color;
    Invalidate();
}
void CControlUI::SetFocusBorderColor(ARGB color) {
    m_dwFocusBorderColor = color;
    Invalidate();
}
void CControlUI::SetBorderSize(int size) {
    m_nBorderSize = size < 0 ? 0 : size;
    Invalidate();
}
void CControlUI::SetBorderSides(Rect sides) {
    m_rcBorderSize = sides;
    Invalidate();
}
void CControlUI::SetBorderRound(Size round) {
    m_cxyBorderRound = round;
    Invalidate();
}

void CControlUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "name")
        SetName(value);
    else if (name == "text")
        SetText(CPaintManagerUI::TranslateText(value));
    else if (name == "tooltip")
        SetToolTip(CPaintManagerUI::TranslateText(value));
    else if (name == "shortcut")
        SetShortcut(value.empty() ? '\0' : value[0]);
    else if (name == "userdata")
        SetUserData(value);
    else if (name == "pos")
        SetFloatPos(attr::ParseRect(value));
    else if (name == "float")
        SetFloat(attr::ParseBool(value));
    else if (name == "padding")
        SetPadding(attr::ParseRect(value));
    else if (name == "width")
        SetFixedWidth(attr::ParseInt(value));
    else if (name == "height")
        SetFixedHeight(attr::ParseInt(value));
    else if (name == "minwidth")
        SetMinWidth(attr::ParseInt(value));
    else if (name == "maxwidth")
        SetMaxWidth(attr::ParseInt(value));
    else if (name == "minheight")
        SetMinHeight(attr::ParseInt(value));
    else if (name == "maxheight")
        SetMaxHeight(attr::ParseInt(value));
    else if (name == "bkcolor")
        SetBkColor(attr::ParseColor(value));
    else if (name == "bkimage")
        SetBkImage(value);
    else if (name == "foreimage")
        SetForeImage(value);
    else if (name == "bordercolor")
        SetBorderColor(attr::ParseColor(value));
    else if (name == "focusbordercolor")
        SetFocusBorderColor(attr::ParseColor(value));
    else if (name == "bordersize") {
        // One number sets an even border and clears the separate sides, which PaintBorder would
        // otherwise prefer. Four numbers set the sides: "0,0,0,1" draws the bottom edge alone.
        if (value.find(',') == std::string::npos) {
            SetBorderSize(attr::ParseInt(value));
            SetBorderSides({});
        } else {
            SetBorderSides(attr::ParseRect(value));
        }
    } else if (name == "leftbordersize" || name == "topbordersize" || name == "rightbordersize" ||
               name == "bottombordersize") {
        // Starts from the current sides, so the four attributes can be combined in any order. The
        // first letter of the name picks the side to change.
        Rect s = m_rcBorderSize;
        int v = attr::ParseInt(value);
        (name[0] == 'l' ? s.left : name[0] == 't' ? s.top : name[0] == 'r' ? s.right : s.bottom) = v;
        SetBorderSides(s);
    } else if (name == "borderround") {
        SetBorderRound(attr::ParseSize(value));
    } else if (name == "visible")
        SetVisible(attr::ParseBool(value));
    else if (name == "enabled")
        SetEnabled(attr::ParseBool(value));
    else if (name == "mouse")
        SetMouseEnabled(attr::ParseBool(value));
    else if (name == "cursor") {
        static const std::pair<const char*, int> kCursors[] = {
            {"arrow", UICURSOR_ARROW},   {"hand", UICURSOR_HAND},         {"cross", UICURSOR_CROSS},
            {"ibeam", UICURSOR_IBEAM},   {"sizeall", UICURSOR_SIZEALL},   {"sizewe", UICURSOR_SIZEWE},
            {"sizens", UICURSOR_SIZENS}, {"sizenwse", UICURSOR_SIZENWSE}, {"sizenesw", UICURSOR_SIZENESW}};
        // An unknown cursor name leaves the current cursor in place.
        for (auto& [n, id] : kCursors)
            if (value == n)
                m_nCursor = id;
    }
}

void CControlUI::ApplyAttributeList(const std::string& list) {
    // name="value" pairs; values may use either quote character.
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n' || list[i] == '\r'))
            ++i;
        size_t eq = list.find('=', i);
        // Malformed text ends the parsing here or at the checks below without an error. Attributes
        // read before that point stay applied.
        if (eq == std::string::npos)
            return;
        std::string name = list.substr(i, eq - i);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        size_t q = eq + 1;
        while (q < list.size() && list[q] == ' ')
            ++q;
        if (q >= list.size() || (list[q] != '"' && list[q] != '\''))
            return;
        char quote = list[q];
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside: text='say "hi"' works. There is no escape for the opening quote itself.
        size_t end = list.find(quote, q + 1);
        if (end == std::string::npos)
            return;
        // Attributes take effect one by one in the order written, so a later one overrides an
        // earlier one. In width="20" the value is the two characters between the quotes, and the
        // next round starts after the closing quote.
        SetAttribute(name, list.substr(q + 1, end - q - 1));
        i = end + 1;
    }
}

void CControlUI::NeedUpdate() {
    // A hidden control does not ask for layout. This is why a visibility change goes through
    // NeedParentUpdate, where the parent makes the request.
    if (!IsVisible())
        return;
    m_bUpdateNeeded = true;
    Invalidate();
    if (m_pManager)
        m_pManager->NeedUpdate();
}

void CControlUI::NeedParentUpdate() {
    if (m_pParent) {
        m_pParent->NeedUpdate();
        m_pParent->Invalidate();
    } else {
        NeedUpdate();
    }
    // Asks the manager directly as well, because NeedUpdate returns early for a hidden control or
    // parent and would then not reach it.
    if (m_pManager)
        m_pManager->NeedUpdate();
}

void CControlUI::Invalidate() {
    if (!IsVisible() || !m_pManager)
        return;
    // Uses the rectangle from the last layout, so a setter that changes both size and look
    // repaints the old area here.
    m_pManager->Invalidate(m_rcItem);
}

CControlUI* CControlUI::FindControl(const FindControlProc& proc, const void* data, UINT flags) {
    if ((flags & UIFIND_VISIBLE) && !IsVisible())
        return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled())
        return nullptr;
    // Only the mouse flag is checked; whether the point lies inside the control is left to the
    // callback.
    if ((flags & UIFIND_HITTEST) && !m_bMouseEnabled)
        return nullptr;
    // The callback decides the match: it returns a control to end the search or null to let it go
    // on.
    return proc(this, data);
}

void CControlUI::Event(TEventUI& event) {
    DoEvent(event);
}

void CControlUI::DoEvent(TEventUI& event) {
    // Each event handled here returns, so it stops at this control and does not bubble. A cursor
    // of 0 means none was set and falls back to the arrow.
    if (event.Type == UIEVENT_SETCURSOR) {
        if (m_pManager)
            m_pManager->SetCursor(m_nCursor ? m_nCursor : UICURSOR_ARROW);
        return;
    }
    if (event.Type == UIEVENT_SETFOCUS) {
        m_bFocused = true;
        Invalidate();
        return;
    }
    if (event.Type == UIEVENT_KILLFOCUS) {
        m_bFocused = false;
        Invalidate();
        return;
    }
    if (event.Type == UIEVENT_TIMER) {
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
        return;
    }
    // Without a manager there is nobody to notify, so the context menu event falls through and
    // bubbles like the rest.
    if (event.Type == UIEVENT_CONTEXTMENU && m_pManager) {
        m_pManager->SendNotify(this, DUI_MSGTYPE_MENU, event.wParam, event.lParam);
        return;
    }
    // Anything else bubbles up, so a container can act for its plain children.
    if (m_pParent)
        m_pParent->DoEvent(event);
}

void CControlUI::SetShortcut(char ch) {
    // Lower case letters are stored as capitals, so 's' and 'S' set the same shortcut; digits and
    // other characters stay as they are.
    m_chShortcut = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

bool CControlUI::Activate() {
    // The base version performs no action and just reports whether the control may be activated
    // now.
    return IsVisible() && IsEnabled();
}

void CControlUI::DoPaint(QPainter& painter, const Rect& paint) {
    if (!paint.Intersects(m_rcItem))
        return;
    // The order is from back to front: the text covers the images, and the border comes last so
    // that nothing here paints over it.
    PaintBkColor(painter);
    PaintBkImage(painter);
    PaintStatusImage(painter);
    PaintText(painter);
    PaintBorder(painter);
}

void CControlUI::PaintBkColor(QPainter& painter) {
    const ARGB color = CurrentBkColor();
    if ((color >> 24) == 0)
        return;
    // A radius in either direction selects the rounded fill, and PaintBorder uses the same test,
    // so fill and outline have matching corners.
    if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
        CRenderEngine::FillRoundRect(painter, m_rcItem, m_cxyBorderRound.cx, m_cxyBorderRound.cy, color);
        return;
    }
    CRenderEngine::DrawColor(painter, m_rcItem, color);
}

void CControlUI::PaintBkImage(QPainter& painter) {
    if (!m_sBkImage.empty())
        DrawImage(painter, m_sBkImage);
}

// Empty hooks: DoPaint calls them at the right point in the order, and controls with a state image
// or text supply their own.
void CControlUI::PaintStatusImage(QPainter&) {}
void CControlUI::PaintText(QPainter&) {}

void CControlUI::PaintBorder(QPainter& painter) {
    // The focus colour is used if the control has focus and such a colour was set; otherwise the
    // normal one stays. A colour with zero alpha draws no border at all.
    ARGB color = (m_bFocused && m_dwFocusBorderColor) ? m_dwFocusBorderColor : m_dwBorderColor;
    if ((color >> 24) == 0)
        return;
    // Separate sides take priority over the even border, and they are drawn without rounded
    // corners.
    if (!(m_rcBorderSize == Rect{})) {
        CRenderEngine::DrawBorderSides(painter, m_rcItem, m_rcBorderSize, color);
        return;
    }
    if (m_nBorderSize <= 0)
        return;
    if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0)
        CRenderEngine::DrawRoundRect(painter, m_rcItem, m_nBorderSize, m_cxyBorderRound.cx,
                                     m_cxyBorderRound.cy, color);
    else
        CRenderEngine::DrawRect(painter, m_rcItem, m_nBorderSize, color);
}

std::weak_ptr<char> CControlUI::LifeToken() {
    // Made on first request and held by the control, so the weak pointers expire when the control
    // is destroyed. A delayed callback checks its copy before using a plain pointer, as the
    // combo's popup does. Storing a locked shared_ptr elsewhere would keep the token alive too
    // long.
    if (!m_lifeToken)
        m_lifeToken = std::make_shared<char>(0);
    return m_lifeToken;
}

bool CControlUI::DrawImage(QPainter& painter, const std::string& image, const std::string& modify) {
    return CRenderEngine::DrawImageString(painter, m_pManager, m_rcItem, image, modify);
}

} // namespace ui
