// The fit check: measures every visible text in its control's font against the room the control
// draws it in, and every visible control against the parent that clips it.
#include "FitCheck.h"

#include "ui/Button.h"
#include "ui/Combo.h"
#include "ui/Container.h"
#include "ui/Edit.h"
#include "ui/Label.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "ui/RenderEngine.h"
#include "ui/TabLayout.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

namespace ui::testing {

namespace {

// Half a pixel: text positions are rounded when drawn.
constexpr double kSlack = 0.5;

// An unnamed control is told apart by its class and its index in the parent, such as "Label[2]".
// The index is left out when there is no parent that is a container.
std::string StepName(CControlUI* control) {
    if (!control->GetName().empty())
        return control->GetName();
    std::string cls = control->GetClass();
    if (cls.size() > 2 && cls.compare(cls.size() - 2, 2, "UI") == 0)
        cls.resize(cls.size() - 2);
    auto* parent = control->GetParent()
                       ? static_cast<CContainerUI*>(control->GetParent()->GetInterface("Container"))
                       : nullptr;
    if (parent)
        cls += "[" + std::to_string(parent->GetItemIndex(control)) + "]";
    return cls;
}

// A control with a name of its own is its whole path, as the loop then never runs. Otherwise steps
// are put in front until a named ancestor or the root is reached.
std::string PathOf(CControlUI* control) {
    std::string path = StepName(control);
    for (CControlUI* up = control->GetParent(); up && control->GetName().empty(); up = up->GetParent()) {
        path = StepName(up) + "/" + path;
        if (!up->GetName().empty())
            break;
    }
    return path;
}

// Rounds outwards so that no covered pixel is lost: 10.2 to 19.1 becomes 10 to 20.
Rect ToRect(const QRectF& r) {
    return {static_cast<int>(std::floor(r.left())), static_cast<int>(std::floor(r.top())),
            static_cast<int>(std::ceil(r.right())), static_cast<int>(std::ceil(r.bottom()))};
}

// Where a text of that extent lands in the room, as the renderer places one line or wrapped lines.
QRectF PlaceText(const Rect& room, const TextExtent& extent, UINT style) {
    // Wrapped text takes the whole width of the room, so horizontal alignment matters for a single
    // line only.
    double x = room.left;
    const double width = (style & DT_WORDBREAK) ? room.GetWidth() : extent.width;
    if (!(style & DT_WORDBREAK)) {
        if (style & DT_CENTER)
            x += (room.GetWidth() - width) / 2.0;
        else if (style & DT_RIGHT)
            x += room.GetWidth() - width;
    }
    double y = room.top;
    // Text taller than the room starts above it when centred: 24 in a room of 20 begins 2 pixels
    // higher. CheckRoom relies on this to see letters cut at the top.
    if (style & DT_VCENTER)
        y += (room.GetHeight() - extent.height) / 2.0;
    else if (style & DT_BOTTOM)
        y += room.GetHeight() - extent.height;
    return {x, y, width, extent.height};
}

// Walks a laid-out control tree from parent to child and gathers faults in the order met. It reads
// positions as they stand, so the layout must be up to date before Walk.
class Checker {
public:
    std::vector<FitFault> faults;

    void Walk(CControlUI* control) {
        // An empty rectangle shows nothing, so neither the control nor anything below it is
        // measured.
        if (!control->IsVisible() || control->GetPos().IsEmpty())
            return;
        CheckText(control);
        if (control->GetInterface("Combo"))
            return; // its items live in the drop list, not inside it
        auto* container = static_cast<CContainerUI*>(control->GetInterface("Container"));
        if (!container)
            return;
        // Having a vertical scroll bar decides which containment rule the children get.
        const bool scrolls = container->GetVerticalScrollBar() != nullptr;
        const Rect& box = control->GetPos();
        for (int i = 0; i < container->GetCount(); ++i) {
            CControlUI* child = container->GetItemAt(i);
            if (!child->IsVisible() || child->GetPos().IsEmpty())
                continue;
            const Rect& r = child->GetPos();
            if (scrolls) {
                // Rows scroll through the view: only those in it are placed, and only sideways must
                // they stay inside.
                if (!r.Intersects(box))
                    continue;
                if (r.left < box.left || r.right > box.right)
                    Add(FitFault::Kind::OutsideParent, child, {}, box, r);
            } else if (!(r.Intersect(box) == r)) {
                // The intersection equals the child's rectangle only if the child lies wholly
                // inside, so sticking out on any side is a fault.
                Add(FitFault::Kind::OutsideParent, child, {}, box, r);
            }
            // A child reported as outside is still walked; its own children are measured against
            // it, not against this container.
            Walk(child);
        }
    }

private:
    // What room and taken mean depends on the kind; Describe words them accordingly, so a new kind
    // needs a case there too.
    void Add(FitFault::Kind kind, CControlUI* control, std::string text, Rect room, Rect taken) {
        faults.push_back({kind, PathOf(control), std::move(text), room, taken});
    }

    void CheckText(CControlUI* control) {
        CPaintManagerUI* pm = control->GetManager();
        if (!pm)
            return;
        // The combo box is asked about first because its font and style come from its list info,
        // not from the label calls used further down.
        if (auto* combo = static_cast<CComboUI*>(control->GetInterface("Combo"))) {
            const std::string text = combo->GetText();
            if (text.empty())
                return;
            const TListInfoUI& info = *combo->GetListInfo();
            // The ellipsis flag is dropped so that the full text is measured; a choice that would
            // be shortened is then reported as cut.
            const UINT style = info.uTextStyle & ~UINT(DT_END_ELLIPSIS);
            CheckRoom(control, text, combo->GetTextRect(),
                      CRenderEngine::MeasureText(pm->GetFont(info.nFont), text, style, 0), style,
                      pm->GetFont(info.nFont));
            return;
        }
        auto* label = static_cast<CLabelUI*>(control->GetInterface("Label"));
        // Edit controls are left out even when they also answer as a label.
        if (!label || control->GetInterface("Edit") || label->GetText().empty())
            return;
        const UINT style = label->GetTextStyle();
        if (style & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS))
            return; // shortened with an ellipsis by design
        const Rect room = label->GetTextRect();
        // The label measures itself at the room's width, which for wrapping text settles the
        // number of lines and so the height.
        const TextExtent extent = label->MeasureText(room.GetWidth());
        const QFont font = pm->GetFont(label->GetFont());
        // Text already reported as cut gets no icon or contrast check, so one bad room does not
        // give several faults for the same text.
        if (!CheckRoom(control, label->GetText(), room, extent, style, font))
            return;
        CheckIcons(label, room, extent, style, font);
        CheckContrast(label, ToRect(PlaceText(room, extent, style)));
    }

    // The text against the fill it is drawn on: its control's own, else the nearest painted one of
    // its parents. A control whose images cover it is left alone: the fill is not what shows.
    void CheckContrast(CLabelUI* label, const Rect& placed) {
        if (CoveredByImage(label))
            return;
        // Climbs from the label until a fully opaque fill is found. If the root is passed without
        // one, nothing is reported, as there is no known colour to compare with.
        for (CControlUI* c = label; c != nullptr; c = c->GetParent()) {
            const ARGB fill = c->CurrentBkColor();
            if ((fill >> 24) != 0xFF) {
                // A background image on this control may be what shows behind the text, so its
                // parents' fills say nothing certain.
                if (!c->GetBkImage().empty())
                    return;
                continue;
            }
            // Half-transparent text is first mixed with the fill, because ContrastRatio ignores
            // alpha.
            const ARGB text = Over(label->CurrentTextColor(), fill);
            if (ContrastRatio(text, fill) < kLeastTextContrast)
                Add(FitFault::Kind::TextUnreadable, label, label->GetText(), c->GetPos(), placed);
            return;
        }
    }

    static bool CoveredByImage(CLabelUI* label) {
        // Only the background and a button's normal image are looked at. An image string without a
        // dest counts as covering the control; one with a dest is handled in CheckIcons.
        std::vector<std::string> images{label->GetBkImage()};
        if (auto* button = static_cast<CButtonUI*>(label->GetInterface("Button")))
            images.push_back(button->GetNormalImage());
        for (const std::string& image : images) {
            TDrawInfo info;
            if (!image.empty() && CRenderEngine::ParseImageString(image, info) && !info.bHasDest)
                return true;
        }
        return false;
    }

    // A colour with its alpha laid over an opaque one.
    static ARGB Over(ARGB top, ARGB under) {
        const unsigned alpha = top >> 24;
        auto channel = [&](int shift) {
            const unsigned t = (top >> shift) & 0xFF, u = (under >> shift) & 0xFF;
            // Adding 127 before dividing by 255 rounds to the nearest value. White at alpha 128
            // over black gives (255 * 128 + 127) / 255 = 128.
            return ((t * alpha + u * (255 - alpha) + 127) / 255) << shift;
        };
        return 0xFF000000u | channel(16) | channel(8) | channel(0);
    }

    // False when the text does not fit its room (the fault is recorded).
    bool CheckRoom(CControlUI* control, const std::string& text, const Rect& room, const TextExtent& extent,
                   UINT style, const QFont& font) {
        const QRectF placed = PlaceText(room, extent, style);
        // In a room 100 wide a text of 100.5 still fits and one of 100.6 does not. An empty room
        // fails for any text.
        bool fits = !room.IsEmpty() && extent.width <= room.GetWidth() + kSlack;
        // Height is judged by the measured box for wrapped text, but by the ink for a single line.
        if (fits && (style & DT_WORDBREAK))
            fits = extent.height <= room.GetHeight() + kSlack;
        if (fits && !(style & DT_WORDBREAK)) {
            // One line may have a box a little taller than its room; its letters must be inside.
            const QRectF ink = Ink(text, font, placed);
            fits = ink.top() >= room.top - kSlack && ink.bottom() <= room.bottom + kSlack;
        }
        if (!fits)
            Add(FitFault::Kind::TextCut, control, text, room, ToRect(placed));
        return fits;
    }

    static QRectF Ink(const std::string& text, const QFont& font, const QRectF& placed) {
        QFontMetricsF fm(font);
        // Qt gives this rectangle relative to the start of the baseline, with letters above it at
        // negative y. Adding the ascent puts the baseline where it falls in a line whose top is
        // placed.top().
        QRectF ink = fm.tightBoundingRect(QString::fromStdString(text));
        return ink.translated(placed.left(), placed.top() + fm.ascent());
    }

    // Icons are the images drawn into a part of the control (a dest smaller than half of it).
    void CheckIcons(CLabelUI* label, const Rect& room, const TextExtent& extent, UINT style,
                    const QFont& font) {
        std::vector<std::string> images{label->GetBkImage(), label->GetForeImage()};
        if (auto* button = static_cast<CButtonUI*>(label->GetInterface("Button")))
            images.push_back(button->GetNormalImage());
        // The selected image counts only while the option is selected, since otherwise it is not
        // on show.
        if (auto* option = static_cast<COptionUI*>(label->GetInterface("Option"));
            option && option->IsSelected())
            images.push_back(option->GetSelectedImage());
        const Rect& item = label->GetPos();
        // For wrapped text the whole placed block stands in for the ink, so an icon beside a short
        // last line can count as covered.
        const QRectF ink = (style & DT_WORDBREAK)
                               ? PlaceText(room, extent, style)
                               : Ink(label->GetText(), font, PlaceText(room, extent, style));
        // Shrinking by the slack first keeps the outward rounding from claiming a pixel the text
        // barely touches: a right edge at 20.4 becomes 20, not 21.
        const Rect inked = ToRect(ink.adjusted(kSlack, kSlack, -kSlack, -kSlack));
        for (const std::string& image : images) {
            TDrawInfo info;
            if (image.empty() || !CRenderEngine::ParseImageString(image, info) || !info.bHasDest)
                continue;
            // The dest is relative to the control while positions are relative to the window, so
            // it is moved by the control's corner and then clipped to the control.
            const Rect icon = info.rcDest.Offset(item.left, item.top).Intersect(item);
            // In a control of 100 by 20, an image of 50 by 20 makes up half the area and is taken
            // as background; one of 16 by 16 is checked as an icon. The products are 64-bit so
            // that large sizes do not overflow.
            if (icon.IsEmpty() ||
                2LL * icon.GetWidth() * icon.GetHeight() >= 1LL * item.GetWidth() * item.GetHeight())
                continue;
            if (icon.Intersects(inked))
                Add(FitFault::Kind::TextOverIcon, label, label->GetText(), icon, inked);
        }
    }
};

// The tab layouts below the control that no other tab layout below it holds.
void OuterTabLayouts(CControlUI* control, std::vector<CTabLayoutUI*>& out) {
    // Stops at each tab layout found. Those nested in its pages are found later, when explore
    // calls this again for each page.
    auto* container = static_cast<CContainerUI*>(control->GetInterface("Container"));
    if (!container || control->GetInterface("Combo"))
        return;
    for (int i = 0; i < container->GetCount(); ++i) {
        CControlUI* child = container->GetItemAt(i);
        if (auto* tabs = static_cast<CTabLayoutUI*>(child->GetInterface("TabLayout")))
            out.push_back(tabs);
        else
            OuterTabLayouts(child, out);
    }
}

} // namespace

std::string Describe(const FitFault& fault) {
    std::ostringstream out;
    auto rect = [&out](const Rect& r) {
        out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
    };
    // The rectangles are printed as left, top, right, bottom corners. For unreadable text the room
    // is the control whose fill was used, which may be a distant parent.
    switch (fault.kind) {
    case FitFault::Kind::TextCut:
        out << fault.where << ": text \"" << fault.text << "\" needs ";
        rect(fault.taken);
        out << ", room ";
        rect(fault.room);
        break;
    case FitFault::Kind::TextOverIcon:
        out << fault.where << ": text \"" << fault.text << "\" at ";
        rect(fault.taken);
        out << " over the icon at ";
        rect(fault.room);
        break;
    case FitFault::Kind::TextUnreadable:
        out << fault.where << ": text \"" << fault.text << "\" at ";
        rect(fault.taken);
        out << " is hardly seen on the fill of ";
        rect(fault.room);
        break;
    case FitFault::Kind::OutsideParent:
        out << fault.where << ": at ";
        rect(fault.taken);
        out << ", outside its parent ";
        rect(fault.room);
        break;
    }
    return out.str();
}

double ContrastRatio(ARGB a, ARGB b) {
    auto luminance = [](ARGB c) {
        auto linear = [c](int shift) {
            // Undoes the sRGB curve per channel: values near black follow a straight line, the
            // others a power. The results are weighted by how bright the eye finds red, green and
            // blue.
            const double v = ((c >> shift) & 0xFF) / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(16) + 0.7152 * linear(8) + 0.0722 * linear(0);
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour always goes on top, so the order of the arguments does not matter and the
    // ratio is never below 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string Describe(const std::vector<FitFault>& faults) {
    std::string out;
    for (const FitFault& f : faults)
        out += Describe(f) + "\n";
    return out;
}

// Does no layout of its own. A null root gives an empty list.
std::vector<FitFault> FindFitFaults(CControlUI* root) {
    Checker checker;
    if (root)
        checker.Walk(root);
    return std::move(checker.faults);
}

std::vector<FitFault> FindFitFaults(CWindowWnd& window) {
    CPaintManagerUI* pm = window.GetPaintManager();
    if (!pm || !pm->GetRoot())
        return {};
    // Positions are read right after this, so pending changes such as a newly selected tab page
    // must be laid out first.
    pm->Layout();
    std::vector<FitFault> faults = FindFitFaults(pm->GetRoot());
    const Rect client = pm->GetClientRect();
    const Rect& root = pm->GetRoot()->GetPos();
    // Walk compares children with parents only, so the root, which has no parent, is compared with
    // the client area here. Its fault goes first, as it may explain those after it.
    if (!(root.Intersect(client) == root))
        faults.insert(faults.begin(),
                      {FitFault::Kind::OutsideParent, PathOf(pm->GetRoot()), {}, client, root});
    return faults;
}

std::vector<FitFault> FindFitFaultsOnEveryTab(CWindowWnd& window) {
    CPaintManagerUI* pm = window.GetPaintManager();
    if (!pm || !pm->GetRoot())
        return {};
    // The window as it stands is checked first; explore therefore need not gather again for the
    // pages already shown.
    std::vector<FitFault> faults = FindFitFaults(window);
    auto gather = [&faults, &window] {
        for (FitFault& f : FindFitFaults(window)) {
            bool seen = false;
            // Faults are the same if kind, path and text agree; rectangles are ignored, so a
            // control that merely moves between pages is listed once.
            for (const FitFault& g : faults)
                seen = seen || (g.kind == f.kind && g.where == f.where && g.text == f.text);
            if (!seen)
                faults.push_back(std::move(f));
        }
    };
    // Each page of a tab layout is shown with every page of the tab layouts inside it in turn.
    std::function<void(CControlUI*)> explore = [&](CControlUI* below) {
        std::vector<CTabLayoutUI*> tabs;
        OuterTabLayouts(below, tabs);
        for (CTabLayoutUI* t : tabs) {
            // Remembered so that the layout is back on its page before the next one is explored.
            // With three pages and the first shown, a second page holding a two-page layout leads
            // to three gathers: outer second, inner second, outer third.
            const int shown = t->GetCurSel();
            for (int page = 0; page < t->GetCount(); ++page) {
                t->SelectItem(page);
                if (page != shown)
                    gather();
                // Runs for the page shown at the start too, since tab layouts inside it still have
                // hidden pages.
                explore(t->GetItemAt(page));
            }
            t->SelectItem(shown);
        }
    };
    explore(pm->GetRoot());
    // Restoring the selection changes what is visible, so the window is laid out once more before
    // the caller uses it.
    pm->Layout();
    return faults;
}

} // namespace ui::testing
