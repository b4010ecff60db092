// Basic types, message numbers, event numbers and flags shared by every part of the skin UI layer.
// Message and event numbers keep the values the application's modules compare against.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using DWORD = std::uint32_t;

// A window handle is an opaque token: the number of the window, never reused, so a stale handle
// simply tests invalid instead of pointing at freed memory.
struct WindowToken;
using HWND = WindowToken*;

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int cx = 0;
    int cy = 0;
    bool operator==(const Size&) const = default;
};

// Rectangle with exclusive right and bottom edges, as window coordinates are usually written.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int GetWidth() const { return right - left; }
    int GetHeight() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    Rect Intersect(const Rect& o) const;
    bool Intersects(const Rect& o) const { return !Intersect(o).IsEmpty(); }
    Rect Deflate(const Rect& by) const {
        return {left + by.left, top + by.top, right - by.right, bottom - by.bottom};
    }
    Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    Point Center() const { return {(left + right) / 2, (top + bottom) / 2}; }
    bool operator==(const Rect&) const = default;
};

inline Rect Rect::Intersect(const Rect& o) const {
    Rect r{left > o.left ? left : o.left, top > o.top ? top : o.top, right < o.right ? right : o.right,
           bottom < o.bottom ? bottom : o.bottom};
    if (r.IsEmpty())
        return {};
    return r;
}

constexpr WPARAM MakeWParam(int lo, int hi) {
    return (static_cast<WPARAM>(static_cast<std::uint16_t>(lo))) |
           (static_cast<WPARAM>(static_cast<std::uint16_t>(hi)) << 16);
}
constexpr LPARAM MakeLParam(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(lo)) |
                               (static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16));
}
constexpr int LoWord(std::uintptr_t v) {
    return static_cast<int>(v & 0xFFFF);
}
constexpr int HiWord(std::uintptr_t v) {
    return static_cast<int>((v >> 16) & 0xFFFF);
}
// Signed coordinates packed into an LPARAM (points left of or above the window are negative).
constexpr int XFromLParam(LPARAM v) {
    return static_cast<std::int16_t>(v & 0xFFFF);
}
constexpr int YFromLParam(LPARAM v) {
    return static_cast<std::int16_t>((v >> 16) & 0xFFFF);
}

// Window messages delivered to HandleMessage. The numbers are the conventional ones so that the
// numbered custom message table (user base + 301 onwards) keeps its values.
enum : UINT {
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_SHOWWINDOW = 0x0018,
    WM_GETMINMAXINFO = 0x0024,
    WM_CONTEXTMENU = 0x007B,
    WM_NCHITTEST = 0x0084,
    WM_NCACTIVATE = 0x0086,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    // Keys pressed with Alt held; WM_SYSCHAR carries the letter or digit of Alt + key.
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106,
    WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_MOUSEWHEEL = 0x020A,
    // Sent to a window: the hovered control gets its tooltip and hover event now, not after the rest.
    WM_MOUSEHOVER = 0x02A1,
    WM_MOUSELEAVE = 0x02A3,
    WM_USER = 0x0400,
};

// The application's own numbered messages start here.
constexpr UINT kCustomMessageBase = WM_USER + 301;

// Key-state bits carried in the wParam of mouse messages.
enum : WPARAM { MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08 };

// Hit-test answers of OnNcHitTest.
enum : LRESULT { HTCLIENT = 1, HTCAPTION = 2 };

// System commands (wParam of WM_SYSCOMMAND).
enum : WPARAM { SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060, SC_RESTORE = 0xF120 };

// Window styles the windows pass to Create; the layer honours the visible and popup bits.
enum : DWORD {
    WS_OVERLAPPED = 0x00000000,
    WS_POPUP = 0x80000000,
    WS_VISIBLE = 0x10000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_CAPTION = 0x00C00000,
    WS_SYSMENU = 0x00080000,
    WS_THICKFRAME = 0x00040000,
    WS_MINIMIZEBOX = 0x00020000,
    WS_MAXIMIZEBOX = 0x00010000,
    WS_OVERLAPPEDWINDOW = 0x00CF0000,
    UI_WNDSTYLE_DIALOG = 0x96C80000,
    UI_WNDSTYLE_FRAME = 0x10CF0000,
};

// Virtual key codes of key events.
enum : int {
    VK_LBUTTON = 0x01,
    VK_RBUTTON = 0x02,
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_DELETE = 0x2E,
    VK_F1 = 0x70,
    VK_F4 = 0x73,
};

// Event types a control's DoEvent receives.
enum : int {
    UIEVENT__FIRST = 1,
    UIEVENT__KEYBEGIN,
    UIEVENT_KEYDOWN,     // 3
    UIEVENT_KEYUP,       // 4
    UIEVENT_CHAR,        // 5
    UIEVENT_SYSKEY,      // 6
    UIEVENT__KEYEND,     // 7
    UIEVENT__MOUSEBEGIN, // 8
    UIEVENT_MOUSEMOVE,   // 9
    UIEVENT_MOUSELEAVE,  // 10
    UIEVENT_MOUSEENTER,  // 11
    UIEVENT_MOUSEHOVER,  // 12
    UIEVENT_BUTTONDOWN,  // 13
    UIEVENT_BUTTONUP,    // 14
    UIEVENT_RBUTTONDOWN, // 15
    UIEVENT_DBLCLICK,    // 16
    UIEVENT_CONTEXTMENU, // 17
    UIEVENT_SCROLLWHEEL, // 18
    UIEVENT__MOUSEEND,   // 19
    UIEVENT_KILLFOCUS,   // 20
    UIEVENT_SETFOCUS,    // 21
    UIEVENT_WINDOWSIZE,  // 22
    UIEVENT_SETCURSOR,   // 23
    UIEVENT_TIMER,       // 24
    UIEVENT__LAST,
};

// Control flags (GetControlFlags).
enum : UINT { UIFLAG_TABSTOP = 0x01, UIFLAG_SETCURSOR = 0x02, UIFLAG_WANTRETURN = 0x04 };

// Search flags of FindControl walks.
enum : UINT {
    UIFIND_ALL = 0x00,
    UIFIND_VISIBLE = 0x01,
    UIFIND_ENABLED = 0x02,
    UIFIND_HITTEST = 0x04,
    UIFIND_TOP_FIRST = 0x08,
    UIFIND_ME_FIRST = 0x80000000,
};

// Button state bits, as the custom controls test them.
enum : UINT {
    UISTATE_FOCUSED = 0x01,
    UISTATE_SELECTED = 0x02,
    UISTATE_DISABLED = 0x04,
    UISTATE_HOT = 0x08,
    UISTATE_PUSHED = 0x10,
    UISTATE_READONLY = 0x20,
    UISTATE_CAPTURED = 0x40,
};

// Text layout flags of text controls and DrawText.
enum : UINT {
    DT_LEFT = 0x0000,
    DT_TOP = 0x0000,
    DT_CENTER = 0x0001,
    DT_RIGHT = 0x0002,
    DT_VCENTER = 0x0004,
    DT_BOTTOM = 0x0008,
    DT_WORDBREAK = 0x0010,
    DT_SINGLELINE = 0x0020,
    DT_NOPREFIX = 0x0800,
    DT_PATH_ELLIPSIS = 0x4000, // a path too long for its place loses its middle
    DT_END_ELLIPSIS = 0x8000,
};

// Cursor identifiers for SetCursor; custom cursors registered by a window use their own numbers.
enum : int {
    UICURSOR_ARROW = 32512,
    UICURSOR_IBEAM = 32513,
    UICURSOR_WAIT = 32514,
    UICURSOR_CROSS = 32515,
    UICURSOR_SIZENWSE = 32642,
    UICURSOR_SIZENESW = 32643,
    UICURSOR_SIZEWE = 32644,
    UICURSOR_SIZENS = 32645,
    UICURSOR_SIZEALL = 32646,
    UICURSOR_NO = 32648,
    UICURSOR_HAND = 32649,
};

// Notification type names.
inline constexpr const char* DUI_MSGTYPE_WINDOWINIT = "windowinit";
inline constexpr const char* DUI_MSGTYPE_CLICK = "click";
inline constexpr const char* DUI_MSGTYPE_SELECTCHANGED = "selectchanged";
inline constexpr const char* DUI_MSGTYPE_ITEMSELECT = "itemselect";
inline constexpr const char* DUI_MSGTYPE_ITEMCLICK = "itemclick";
inline constexpr const char* DUI_MSGTYPE_VALUECHANGED = "valuechanged";
inline constexpr const char* DUI_MSGTYPE_TEXTCHANGED = "textchanged";
inline constexpr const char* DUI_MSGTYPE_SETFOCUS = "setfocus";
inline constexpr const char* DUI_MSGTYPE_KILLFOCUS = "killfocus";
inline constexpr const char* DUI_MSGTYPE_TIMER = "timer";
inline constexpr const char* DUI_MSGTYPE_RETURN = "return";
inline constexpr const char* DUI_MSGTYPE_MENU = "menu";

// Colours are 0xAARRGGBB; an alpha of zero in a skin colour means "no colour".
using ARGB = DWORD;

} // namespace ui
