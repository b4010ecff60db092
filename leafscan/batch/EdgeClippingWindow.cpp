/*
 * Cuts the outer, inner, top and bottom edges of book pages, two facing pages at a time. The six
 * text fields hold the shared cut lines: sliders and frame bands are worked out from them, while
 * m_confirmed keeps the last accepted texts for putting back and m_mapCutData keeps frames that
 * belong to a single page. Showing a spread runs in a fixed order: LoadBookPage starts a decoding
 * thread, its message brings the pages to ShowDecodedSpread, and page turning stays locked until
 * both sides are counted as rendered. Nearly every change ends in the same round of sliders, then
 * frames, then size labels, because each reads what the step before it settled. For the batch run,
 * CollectPages numbers the pages and MakeWork copies the settings and frames that go with those
 * numbers.
 */
#include "batch/EdgeClippingWindow.h"

#include "core/ConctrlIni.h"
#include "core/PageList.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "ui/Option.h"
#include "ui/RectOps.h"
#include "ui/SliderEx.h"
#include "view/ImageControlEx2.h"
#include "view/RubberBandControl.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

// Private to the window: a spread decoded by the loader (payload DecodedSpread).
static constexpr ui::UINT kSpreadDecodedMessage = ui::WM_USER + 0x702;

// Carries one load from LoadBookPage through the decoding thread to ShowDecodedSpread. The box
// size travels with the pictures, so they are shown for the same box they were decoded for.
struct DecodedSpread {
    // Value of m_nLoadTicket when the load began; a result whose ticket is no longer the newest is
    // dropped.
    int ticket = 0;
    std::array<std::string, 2> paths;
    int boxWidth = 0;
    int boxHeight = 0;
    std::array<ImageControlEx2::Decoded, 2> decoded;
};

namespace {

using namespace batch::edgeclip;

// Seeds m_confirmed and tells OnCropNotify which controls are cut fields. A field left out of this
// list would be neither checked on losing focus nor put back by RestoreConfirmed.
constexpr const char* kFields[] = {kLeftOuter, kLeftInner, kRightInner, kRightOuter, kTop, kBottom};
constexpr const char* kPageButtons[] = {"ProCut_First", "ProCut_Preview", "ProCut_Nextview", "ProCut_Last"};

// A missing control, or one that is not an option, counts as not selected, since dynamic_cast
// gives null in both cases.
bool IsSelected(ui::CPaintManagerUI& pm, const char* name) {
    auto* option = dynamic_cast<ui::COptionUI*>(pm.FindControl(name));
    return option != nullptr && option->IsSelected();
}

// Names the window layout does not have are skipped.
void Enable(ui::CPaintManagerUI& pm, std::initializer_list<const char*> names, bool enabled) {
    for (const char* name : names)
        if (auto* control = pm.FindControl(name))
            control->SetEnabled(enabled);
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + "*" + std::to_string(height);
}

} // namespace

CBatchEdgeClipping::CBatchEdgeClipping(IBatchHost* owner)
    : CCropWindowFrame("BatchEdgeClipping.xml", owner, 0, g_StartupSettings.ShowEdgeClippingDetail) {}

// The decoding thread is joined after this body: m_loader is the last member declared and so the
// first destroyed, and a jthread waits for its thread when it is destroyed. Closing in the middle
// of a decode therefore waits for that decode to end.
CBatchEdgeClipping::~CBatchEdgeClipping() {
    KillTimer(1123);
}

// Walks the checked paths in order and joins only neighbours, so both pages of a spread must be
// checked and stand next to each other in the list. The page list stays held for the whole walk
// because records refers into it.
std::vector<CBatchEdgeClipping::BookPage>
CBatchEdgeClipping::PairBookPages(PageList& pages, const std::vector<std::string>& paths) {
    std::vector<BookPage> spreads;
    auto lock = pages.Hold();
    const std::vector<ImageItemInfo>& records = lock.Records();
    // Written as i + 1 < size rather than i < size - 1, which would wrap round for an empty list.
    for (std::size_t i = 0; i + 1 < paths.size();) {
        bool made = false;
        for (const ImageItemInfo& j : records) {
            // Pair index 0 means the record belongs to no pair, and half pages start no spread.
            if (j.csDst != paths[i] || j.nPagePairIndex == 0 || j.bHalfPage != 0)
                continue;
            const auto k = std::find_if(records.begin(), records.end(), [&](const ImageItemInfo& r) {
                return r.csDst == paths[i + 1] && r.nPagePairIndex == j.nPagePairIndex;
            });
            if (k == records.end())
                continue;
            // The records decide the sides, not the order of checking: if the first path is a
            // right page, the two are swapped.
            if (j.bRight == 0)
                spreads.push_back({paths[i], paths[i + 1]});
            else
                spreads.push_back({paths[i + 1], paths[i]});
            made = true;
            break;
        }
        // A path without a partner is passed over alone, so the next one can still start a spread.
        // With A, B, C where only B and C share a pair index, A fails at 0, B and C join at 1, and
        // the walk ends at 3.
        i += made ? 2 : 1;
    }
    return spreads;
}

// Reads the controls afresh on each call, so callers see what is typed now, accepted or not. A
// missing field counts as uncut: "--" for an outer one, "0" for the others.
batch::EdgeClipSettings CBatchEdgeClipping::ReadSettings() {
    batch::EdgeClipSettings settings;
    auto text = [&](const char* name, const char* neutral) {
        auto* edit = m_pm.FindControl(name);
        return edit != nullptr ? edit->GetText() : std::string(neutral);
    };
    // The outer field must stay first in both lists, as CutRectOfSide clears every entry after it
    // by position. Top and bottom stand in both lists because the two pages share them.
    settings.leftEdits = {{kLeftOuter, text(kLeftOuter, "--")},
                          {kLeftInner, text(kLeftInner, "0")},
                          {kTop, text(kTop, "0")},
                          {kBottom, text(kBottom, "0")}};
    settings.rightEdits = {{kRightOuter, text(kRightOuter, "--")},
                           {kRightInner, text(kRightInner, "0")},
                           {kTop, text(kTop, "0")},
                           {kBottom, text(kBottom, "0")}};
    // The inner strip is cut away only when its line is switched on and the cut choice is picked;
    // with the line on but the other choice, the page keeps its width.
    settings.cutInner = IsSelected(m_pm, "chkMiddleCut") && IsSelected(m_pm, "CutOutOfChoiceMiddle");
    settings.cutVertical = IsSelected(m_pm, "chkVerCut") && IsSelected(m_pm, "CutOutOfChoiceVer");
    return settings;
}

// Builds both views, pairs the checked pages, and fixes the values that hold for the whole
// session: least size, display scale and one frame record per spread. The first load comes last
// because it relies on all of these.
void CBatchEdgeClipping::OnCropWindowInit() {
    for (int s = 0; s < 2; ++s) {
        Side& side = m_side[s];
        side.view.Create(m_pm, this, ImageControlEx2::OwnerKind::EdgeClipping, GetHWND(),
                         s == 0 ? "imgpanelLeft" : "imgpanelRight",
                         s == 0 ? "slidexHorLeft" : "slidexHorRight",
                         s == 0 ? "slidexVerLeft" : "slidexVerRight");
        // Only the outer line is on at the start: 4, the left line, for the left page and 8, the
        // right line, for the right page. The other bits are added when their switches are
        // selected.
        side.lines = s == 0 ? 4 : 8;
        // The cut lines are the band's only handles: each runs across the whole view.
        side.view.band->SetEdgeOnly(1);
        side.view.image->SetCutLineMask(static_cast<std::uint16_t>(side.lines));
    }
    m_pOwner->GetCheckedPaths(m_vecPaths);
    m_vecSpreads = PairBookPages(m_pOwner->Pages(), m_vecPaths);
    // Without a spread there is nothing to show, so the window closes before any load starts.
    if (m_vecSpreads.empty()) {
        ShowMsgDialog(GetHWND(), TranslateText("没有找到书籍图片，请重新选择文件！"), "", 0, 0, 0);
        Close(2);
        return;
    }
    m_nMinSize = g_ConfigIni.ReadInt("SettingInfo", "EdgeClippingMinLimit", 100);
    // One display scale for every spread, from the page records' sizes.
    const ui::Rect box = m_side[0].view.panel != nullptr ? m_side[0].view.panel->GetPos() : ui::Rect{};
    // Starting at 1 means small pages are not enlarged to fill the panel.
    m_fCommonScale = 1.0f;
    {
        auto lock = m_pOwner->Pages().Hold();
        for (const BookPage& spread : m_vecSpreads)
            for (const std::string* path : {&spread.left, &spread.right})
                for (const ImageItemInfo& r : m_pOwner->Pages().Records())
                    if (r.csDst == *path && r.nWidth > 0 && r.nHeight > 0 && box.GetWidth() > 0) {
                        // The tighter direction decides. In a 600 by 800 box a 2400 by 3000 page
                        // gives min(0.25, 0.267) = 0.25 and a 1200 by 1600 page gives 0.5; the
                        // smaller, 0.25, then serves both, so pages keep their relative sizes from
                        // spread to spread.
                        const float fit = std::min(static_cast<float>(box.GetWidth()) / r.nWidth,
                                                   static_cast<float>(box.GetHeight()) / r.nHeight);
                        m_fCommonScale = std::min(m_fCommonScale, fit);
                        break;
                    }
    }
    for (int i = 0; i < static_cast<int>(m_vecSpreads.size()); ++i) {
        // Every spread gets its record up front. Index 0 is the left page and index 1 the right,
        // and the record's right mark must agree with that index.
        m_mapCutData[i] = {};
        m_mapCutData[i][1].right = 1;
    }
    m_nTotal = static_cast<int>(m_vecSpreads.size()) * 2;
    // The texts the layout starts with count as accepted, which gives RestoreConfirmed something
    // to return to before the first edit.
    m_confirmed = {};
    for (const char* name : kFields)
        if (auto* edit = m_pm.FindControl(name))
            m_confirmed.push_back({name, edit->GetText()});
    SetProgress(0);
    LoadBookPage(0);
    ShowIndexNumber();
}

void CBatchEdgeClipping::SetButtonsEnabled(bool enabled) {
    for (const char* name : kPageButtons)
        if (auto* button = m_pm.FindControl(name))
            button->SetEnabled(enabled);
}

// Starts showing a spread and returns at once; the pictures arrive later through
// HandleCustomMessage. An index out of range, which includes any index when there are no spreads,
// changes nothing.
void CBatchEdgeClipping::LoadBookPage(int spread) {
    if (spread < 0 || spread >= static_cast<int>(m_vecSpreads.size()) || m_side[0].view.panel == nullptr)
        return;
    // From here m_nCurrent names the new spread while the views may still hold the old one.
    // m_bBusy covers that gap by refusing page turns and slider changes.
    m_nCurrent = spread;
    m_bBusy = true;
    m_nRendered = 0;
    SetButtonsEnabled(false);
    const ui::Rect box = m_side[0].view.panel->GetPos();
    auto page = std::make_unique<DecodedSpread>();
    // Raising the ticket makes any earlier decode still on its way out of date.
    page->ticket = ++m_nLoadTicket;
    page->paths = {m_vecSpreads[static_cast<std::size_t>(spread)].left,
                   m_vecSpreads[static_cast<std::size_t>(spread)].right};
    page->boxWidth = box.GetWidth();
    page->boxHeight = box.GetHeight();
    // The thread is given the window handle and its own DecodedSpread, not the window object, so
    // it shares no members with the interface thread.
    const ui::HWND self = GetHWND();
    // Both pages decode off the interface thread; turns wait for the spread in hand.
    m_loader = std::jthread([self, page = std::move(page)]() mutable {
        for (int s = 0; s < 2; ++s)
            page->decoded[s] =
                ImageControlEx2::DecodeForBox(page->paths[s], page->boxWidth, page->boxHeight, 0);
        // Ownership of the pages passes to the message, and HandleCustomMessage takes it back with
        // TakePayload.
        ui::PostMessage(self, kSpreadDecodedMessage, 0, std::move(page));
    });
}

// Puts a finished decode on screen. Scale and layout come before the sliders, which are set from
// the views, and the render requests come last so that they find everything in place.
void CBatchEdgeClipping::ShowDecodedSpread(DecodedSpread& spread) {
    if (spread.ticket != m_nLoadTicket)
        return;
    bool both = true;
    for (int s = 0; s < 2; ++s) {
        m_side[s].view.image->SetDecodedImage(spread.paths[s], std::move(spread.decoded[s]), spread.boxWidth,
                                              spread.boxHeight);
        both = both && m_side[s].view.image->GetSrcWidth() > 0;
    }
    // The common scale is applied only if both pages have a picture; if one failed, the other
    // keeps the scale it got from SetDecodedImage.
    if (both)
        for (Side& side : m_side)
            side.view.image->SetScale(m_fCommonScale);
    LayoutViews();
    SetupSliders(0);
    SetupSliders(1);
    UpdateThumbStates();
    for (Side& side : m_side) {
        if (side.view.image->GetSrcWidth() > 0) {
            side.view.image->SetRenderRequest(6);
        } else {
            // A page without a picture is asked for no render, so it is counted as done here.
            // Otherwise the count would not reach 2 and page turning would stay locked.
            ++m_nRendered;
        }
        side.view.image->Invalidate();
    }
    UpdateInfoLabels();
}

// Places each fitted picture in its panel, centred in height. With a left panel from 0 to 600 and
// a picture 450 wide, the left page spans 150 to 600, while the right page begins at its own
// panel's left edge.
void CBatchEdgeClipping::LayoutViews() {
    for (int s = 0; s < 2; ++s) {
        CropView& view = m_side[s].view;
        if (view.panel == nullptr)
            continue;
        const ui::Rect p = view.panel->GetPos();
        const cv::Size size = view.FittedSize();
        if (size.width <= 0) {
            // A view without a picture shrinks to an empty rectangle at the panel's corner, so no
            // old area remains.
            view.SetImageRect({p.left, p.top, p.left, p.top});
            continue;
        }
        // The pages meet at the gutter: the left one against its panel's right edge.
        const int left = s == 0 ? p.right - size.width : p.left;
        const int top = p.top + (p.GetHeight() - size.height) / 2;
        view.SetImageRect({left, top, left + size.width, top + size.height});
    }
}

ui::Rect CBatchEdgeClipping::LinesFrameRect(int s) {
    return m_side[s].view.LinesFrame([this, s](const ui::Rect& picture) {
        const batch::EdgeClipSettings settings = ReadSettings();
        return EditsToRect(picture, s == 0 ? settings.leftEdits : settings.rightEdits);
    });
}

// Goes from the field texts to a rectangle in page pixels, then to slider space.
// SliderRectToSourceRect goes the other way.
ui::Rect CBatchEdgeClipping::EditsToSliderRect(int s) {
    const cv::Size page = m_side[s].view.image->GetSrcSize();
    if (page.width <= 0)
        return {};
    const ui::Rect picture{0, 0, page.width, page.height};
    const batch::EdgeClipSettings settings = ReadSettings();
    return m_side[s].view.SourceToSliderRect(
        EditsToRect(picture, s == 0 ? settings.leftEdits : settings.rightEdits));
}

ui::Rect CBatchEdgeClipping::SliderRectToSourceRect(int s, const ui::Rect& r) const {
    const CropView& view = m_side[s].view;
    const cv::Size page = view.image->GetSrcSize();
    // Without a display scale the whole page.
    return view.HasScale() ? view.SliderRectToSource(r) : ui::Rect{0, 0, page.width, page.height};
}

void CBatchEdgeClipping::SetupSliders(int s) {
    m_side[s].view.SetupSliders([this, s] { return EditsToSliderRect(s); });
}

void CBatchEdgeClipping::UpdateThumbStates() {
    // A switched-off line's thumb cannot be taken; the vertical sliders go with their switch.
    const bool outer = IsSelected(m_pm, "chkHorOutSide");
    const bool inner = IsSelected(m_pm, "chkMiddleCut");
    const bool vertical = IsSelected(m_pm, "chkVerCut");
    auto state = [](ui::UINT current, bool on) {
        // Only the disabled bit is changed; the thumb's other state bits are kept.
        return on ? current & ~ui::UINT(ui::UISTATE_DISABLED) : current | ui::UISTATE_DISABLED;
    };
    for (int s = 0; s < 2; ++s) {
        Side& side = m_side[s];
        if (side.view.hor == nullptr || side.view.ver == nullptr)
            continue;
        // The sides mirror each other: the left line is the outer one on the left page but the
        // inner one on the right page.
        const bool first = s == 0 ? outer : inner; // the left line of the side
        const bool second = s == 0 ? inner : outer;
        side.view.hor->SetThumbState(state(side.view.hor->GetThumbState(), first));
        side.view.hor->SetThumb1State(state(side.view.hor->GetThumb1State(), second));
        side.view.ver->SetEnabled(vertical && !IsRunning());
    }
}

// The mask is kept here and in the image control together; changing one alone would draw lines
// that do not match the switches.
void CBatchEdgeClipping::SetLines(int s, int lines) {
    m_side[s].lines = lines;
    m_side[s].view.image->SetCutLineMask(static_cast<std::uint16_t>(lines));
}

// Undoes a declined change. The texts go back first because the sliders and frames are worked out
// from them.
void CBatchEdgeClipping::RestoreConfirmed() {
    for (const auto& field : m_confirmed)
        if (auto* edit = m_pm.FindControl(field.name))
            edit->SetText(field.text);
    for (int s = 0; s < 2; ++s) {
        SetupSliders(s);
        PlaceFrame(s);
    }
    UpdateInfoLabels();
}

// Turns thumb positions into field texts. During a drag the texts follow the thumb but m_confirmed
// does not, so a refusal on release can still return to the values from before the drag.
void CBatchEdgeClipping::OnSliderChanged(int s, bool released) {
    Side& side = m_side[s];
    const cv::Size page = side.view.image->GetSrcSize();
    if (page.width <= 0 || side.view.hor == nullptr || side.view.ver == nullptr)
        return;
    const ui::Rect g = PictureRange(s);
    // Thumbs may have crossed or passed the picture, so the rectangle is put in order and clipped
    // to the slider range before use.
    const ui::Rect r = ui::Normalised(SlidersToRect(s)).Intersect(g);
    auto back = [&] {
        const ui::Rect lines = EditsToSliderRect(s);
        side.view.SetSliders(lines.IsEmpty() ? g : lines);
    };
    const ui::Rect source = r.IsEmpty() ? ui::Rect{} : SliderRectToSourceRect(s, r);
    // The limit never exceeds the page itself. With a least size of 100, a page 80 wide asks for
    // 80, so it is accepted uncut but cannot be made narrower.
    if (r.IsEmpty() || source.GetWidth() < std::min(m_nMinSize, page.width) ||
        source.GetHeight() < std::min(m_nMinSize, page.height)) {
        // Less than the least size a cut may leave: the thumbs go back to the texts, which followed the
        // thumb up to its last good place; let go there, that place is confirmed or put back like any.
        back();
        if (released)
            OnSliderChanged(s, true);
        return;
    }
    batch::EdgeClipSettings settings = ReadSettings();
    batch::CutEdits& edits = s == 0 ? settings.leftEdits : settings.rightEdits;
    const ui::Rect picture{0, 0, page.width, page.height};
    if (released && m_bNoBaseQuestion == 0) {
        // Same fields as edits but with the accepted texts, so the two line positions can be
        // compared.
        batch::CutEdits confirmed = edits;
        for (auto& edit : confirmed)
            for (const auto& field : m_confirmed)
                if (field.name == edit.name)
                    edit.text = field.text;
        // The question comes once the thumb is let go, and only for lines that changed.
        if (EditsToRect(picture, edits) == EditsToRect(picture, confirmed) && EditsToSliderRect(s) == r)
            return;
        if (!ConfirmLinesForAllPages(m_bNoBaseQuestion)) {
            RestoreConfirmed();
            return;
        }
    }
    side.view.SetSliders(r);
    // edits refers into settings, so this rewrites the list the next loop copies into the
    // controls. Fields of the other page are not touched.
    batch::edgeclip::RectToEdits(picture, source, edits);
    for (const auto& edit : edits)
        if (auto* control = m_pm.FindControl(edit.name))
            control->SetText(edit.text);
    // Both thumbs of both sliders back on the picture's edges: a page with its own frame follows the
    // lines again.
    batch::EdgeCutData& data = m_mapCutData[m_nCurrent][static_cast<std::size_t>(s)];
    if (r == g && data.custom != 0)
        data.custom = 0;
    // The other view takes the shared top and bottom lines.
    const int other = 1 - s;
    // Read after the texts are written, so the other page's sliders take the new top and bottom.
    const ui::Rect lines = EditsToSliderRect(other);
    if (!lines.IsEmpty())
        m_side[other].view.SetSliders(lines);
    PlaceFrame(s);
    PlaceFrame(other);
    // Only a released thumb makes the shown texts the accepted ones.
    if (released)
        for (auto& field : m_confirmed)
            if (auto* edit = m_pm.FindControl(field.name))
                field.text = edit->GetText();
    UpdateInfoLabels();
}

// Takes a band dragged in the view as this page's own frame. The size check is made in page
// pixels, since the view is usually scaled down.
void CBatchEdgeClipping::OnFrameMoved(int s) {
    Side& side = m_side[s];
    const cv::Size page = side.view.image->GetSrcSize();
    if (page.width <= 0)
        return;
    const ui::Rect source = batch::FrameToSourceRect(side.view.band->GetPos(), side.view.image->GetPos(),
                                                     page.width, page.height);
    if (source.GetWidth() < std::min(m_nMinSize, page.width) ||
        source.GetHeight() < std::min(m_nMinSize, page.height)) {
        // A cut line dragged below the least size goes back to where it was.
        PlaceFrame(s);
        return;
    }
    SaveFrameStates(s);
    UpdateInfoLabels();
}

// Sets the band from the page's record and the cut lines; the custom mark says whether the page
// has a frame of its own. It must run again after any change to the texts, the record or the
// picture's place.
void CBatchEdgeClipping::PlaceFrame(int s) {
    Side& side = m_side[s];
    if (side.view.image->GetSrcWidth() <= 0)
        return;
    const batch::EdgeCutData& data = m_mapCutData[m_nCurrent][static_cast<std::size_t>(s)];
    side.view.PlaceFrame(data.custom != 0, data.refRect, data.frameRect, LinesFrameRect(s));
}

// Writes the bands as shown into the records of m_nCurrent, so it has to run before that index
// moves on.
void CBatchEdgeClipping::SaveFrameStates(int only) {
    if (m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_vecSpreads.size()))
        return;
    for (int s = 0; s < 2; ++s) {
        if (only >= 0 && s != only)
            continue;
        Side& side = m_side[s];
        // With no picture the band stands for nothing, so the stored record is left as it is.
        if (side.view.image->GetSrcWidth() <= 0)
            continue;
        batch::EdgeCutData& data = m_mapCutData[m_nCurrent][static_cast<std::size_t>(s)];
        side.view.StoreFrame(data.refRect, data.frameRect, data.custom, LinesFrameRect(s));
    }
}

// Gives the rectangle in page pixels that a side is cut to. With forResult set, directions that
// are not really cut get their full extent back, so the size matches the picture that will result.
ui::Rect CBatchEdgeClipping::CutRectOfSide(int s, bool forResult) {
    const cv::Size page = m_side[s].view.image->GetSrcSize();
    const batch::EdgeClipSettings settings = ReadSettings();
    const batch::EdgeCutData& data = m_mapCutData[m_nCurrent][static_cast<std::size_t>(s)];
    ui::Rect r = batch::EdgeClipRectOfPage(settings, data, page.width, page.height);
    if (!forResult)
        return r;
    const ui::Rect whole{0, 0, page.width, page.height};
    if (!settings.cutInner) {
        // The inner strip stays (whitened or not cut): only the outer field moves a side edge.
        batch::CutEdits outer = s == 0 ? settings.leftEdits : settings.rightEdits;
        // Starts at 1 to keep the outer field and set inner, top and bottom to no cut. On a left
        // page 2000 wide with lines at 100 and 1950, the result then runs from 100 to 2000.
        for (std::size_t i = 1; i < outer.size(); ++i)
            outer[i].text = "0";
        const ui::Rect o = EditsToRect(whole, outer);
        r.left = o.left;
        r.right = o.right;
    }
    if (!settings.cutVertical) {
        r.top = 0;
        r.bottom = page.height;
    }
    return r.Intersect(whole);
}

void CBatchEdgeClipping::UpdateInfoLabels() {
    const char* names[] = {"labFileNameLeft", "labFileNameRight"};
    const char* src[] = {"Label_InfoSrcLeftTemp", "Label_InfoSrcRightTemp"};
    const char* des[] = {"Label_InfoDesLeftTemp", "Label_InfoDesRightTemp"};
    if (m_nCurrent >= static_cast<int>(m_vecSpreads.size()))
        return;
    const BookPage& spread = m_vecSpreads[static_cast<std::size_t>(m_nCurrent)];
    // If nothing is cut away, the result size is simply the source size and no rectangle is worked
    // out.
    const bool cuts = IsSelected(m_pm, "chkHorOutSide") || IsSelected(m_pm, "CutOutOfChoiceMiddle") ||
                      IsSelected(m_pm, "CutOutOfChoiceVer");
    for (int s = 0; s < 2; ++s) {
        if (auto* label = m_pm.FindControl(names[s]))
            label->SetText(std::filesystem::path(s == 0 ? spread.left : spread.right).stem().string());
        const cv::Size page = m_side[s].view.image->GetSrcSize();
        const std::string source = SizeText(page.width, page.height);
        std::string result = source;
        if (cuts && page.width > 0) {
            const ui::Rect r = CutRectOfSide(s, true);
            // Lines that leave nothing of the page are shown as a result of 1*1.
            result = r.IsEmpty() ? "1*1" : SizeText(r.GetWidth(), r.GetHeight());
        }
        if (auto* label = m_pm.FindControl(src[s]))
            label->SetText(source);
        if (auto* label = m_pm.FindControl(des[s]))
            label->SetText(result);
    }
}

// Counts spreads, not pages, and starts at 1: index 0 of 5 spreads shows 1 and 1/5.
void CBatchEdgeClipping::ShowIndexNumber() {
    const int count = static_cast<int>(m_vecSpreads.size());
    if (auto* id = m_pm.FindControl("ProCut_Picid"))
        id->SetText(std::to_string(m_nCurrent + 1));
    if (auto* info = m_pm.FindControl("txt_info"))
        info->SetText(TranslateFormat("（%d/%d）", m_nCurrent + 1, count));
}

// Ignores turns while a spread is loading, when the bands may not yet belong to m_nCurrent.
void CBatchEdgeClipping::GoTo(int spread) {
    if (m_bBusy || spread < 0 || spread >= static_cast<int>(m_vecSpreads.size()) || spread == m_nCurrent)
        return;
    // Must come before LoadBookPage, which changes m_nCurrent; afterwards these frames would be
    // stored under the new spread.
    SaveFrameStates();
    LoadBookPage(spread);
    ShowIndexNumber();
}

// Takes back the cut of a line being switched off. The accepted text changes too and no question
// is asked, so a later RestoreConfirmed does not bring the old value back.
void CBatchEdgeClipping::ResetEdit(const char* name) {
    auto* edit = m_pm.FindControl(name);
    if (edit == nullptr)
        return;
    const std::string field = name;
    const bool outer = field == kLeftOuter || field == kRightOuter;
    edit->SetText(outer ? "--" : "0");
    for (auto& confirmed : m_confirmed)
        if (confirmed.name == name)
            confirmed.text = edit->GetText();
    // The same edge of the spread's own frames goes back to the picture's edge.
    if (m_mapCutData.count(m_nCurrent) == 0)
        return;
    for (int s = 0; s < 2; ++s) {
        batch::EdgeCutData& data = m_mapCutData[m_nCurrent][static_cast<std::size_t>(s)];
        if (data.custom == 0)
            continue;
        // Moves just the one edge; the rest of a custom frame stays. Left outer and right inner
        // are left edges, left inner and right outer are right edges, so with refRect.left at 0 a
        // frame starting at 40 starts at 0 again.
        if (field == kTop)
            data.frameRect.top = data.refRect.top;
        else if (field == kBottom)
            data.frameRect.bottom = data.refRect.bottom;
        else if ((s == 0 && field == kLeftOuter) || (s == 1 && field == kRightInner))
            data.frameRect.left = data.refRect.left;
        else if ((s == 0 && field == kLeftInner) || (s == 1 && field == kRightOuter))
            data.frameRect.right = data.refRect.right;
    }
}

// Checks a field once it loses the focus, with three outcomes: too small puts this field back, a
// declined question puts all fields back, anything else is accepted. Both pages are tested, since
// a top or bottom value touches each of them.
void CBatchEdgeClipping::OnEditChanged(const std::string& name) {
    // A value that leaves less than the minimum size of a shown page goes back to the last accepted one.
    bool ok = true;
    bool changed = false;
    const batch::EdgeClipSettings settings = ReadSettings();
    batch::EdgeClipSettings confirmed = settings;
    for (batch::CutEdits* edits : {&confirmed.leftEdits, &confirmed.rightEdits})
        for (auto& edit : *edits)
            for (const auto& field : m_confirmed)
                if (field.name == edit.name)
                    edit.text = field.text;
    for (int s = 0; s < 2; ++s) {
        const cv::Size page = m_side[s].view.image->GetSrcSize();
        if (page.width <= 0)
            continue;
        const ui::Rect picture{0, 0, page.width, page.height};
        const ui::Rect r = EditsToRect(picture, s == 0 ? settings.leftEdits : settings.rightEdits);
        if (r.GetWidth() < std::min(m_nMinSize, page.width) ||
            r.GetHeight() < std::min(m_nMinSize, page.height))
            ok = false;
        // Rectangles are compared instead of texts, so writing the same cut differently does not
        // raise the question.
        if (r != EditsToRect(picture, s == 0 ? confirmed.leftEdits : confirmed.rightEdits))
            changed = true;
    }
    if (!ok) {
        for (const auto& field : m_confirmed)
            if (field.name == name)
                if (auto* edit = m_pm.FindControl(field.name))
                    edit->SetText(field.text);
    } else if (changed && !ConfirmLinesForAllPages(m_bNoBaseQuestion)) {
        RestoreConfirmed();
        return;
    } else {
        // Accepted (or the same lines in another form): the texts in their normal form.
        for (int s = 0; s < 2; ++s) {
            const cv::Size page = m_side[s].view.image->GetSrcSize();
            if (page.width <= 0)
                continue;
            const ui::Rect picture{0, 0, page.width, page.height};
            batch::CutEdits edits = s == 0 ? settings.leftEdits : settings.rightEdits;
            // Going to a rectangle and back gives the text its normal form, and only the edited
            // field is written.
            batch::edgeclip::RectToEdits(picture, EditsToRect(picture, edits), edits);
            for (const auto& edit : edits)
                if (edit.name == name)
                    if (auto* control = m_pm.FindControl(edit.name))
                        control->SetText(edit.text);
        }
        for (auto& field : m_confirmed)
            if (auto* edit = m_pm.FindControl(field.name))
                field.text = edit->GetText();
    }
    // Reached after acceptance and after a value that was too small; the declined path has already
    // done this in RestoreConfirmed.
    for (int s = 0; s < 2; ++s) {
        SetupSliders(s);
        PlaceFrame(s);
    }
    UpdateInfoLabels();
}

void CBatchEdgeClipping::OnCropNotify(ui::TNotifyUI& msg, const std::string& name) {
    if (msg.sType == ui::DUI_MSGTYPE_VALUECHANGED) {
        // During a load m_nCurrent is ahead of the pictures, so a slider value would be applied to
        // the wrong page; during a run the lines must stay put.
        if (IsRunning() || m_bBusy)
            return;
        for (int s = 0; s < 2; ++s)
            if (msg.pSender == m_side[s].view.hor || msg.pSender == m_side[s].view.ver)
                OnSliderChanged(s, msg.wParam == ui::kSliderChanged);
    } else if (msg.sType == "killfocus") {
        if (std::find(std::begin(kFields), std::end(kFields), name) != std::end(kFields))
            OnEditChanged(name);
    } else if (msg.sType == "selectchanged") {
        const bool on = IsSelected(m_pm, name.c_str());
        if (name == "chkHorOutSide") {
            // The fields are cleared before the sliders and frames are set up below, which read
            // them.
            if (!on) {
                ResetEdit(kLeftOuter);
                ResetEdit(kRightOuter);
            }
            Enable(m_pm, {kLeftOuter, kRightOuter, "labLL", "labRR", "labLL_px", "labRR_px"}, on);
            // The outer line is bit 4 on the left page and bit 8 on the right; the inner line
            // further down uses the same bits the other way round.
            SetLines(0, on ? m_side[0].lines | 4 : m_side[0].lines & ~4);
            SetLines(1, on ? m_side[1].lines | 8 : m_side[1].lines & ~8);
        } else if (name == "chkMiddleCut") {
            if (!on) {
                ResetEdit(kLeftInner);
                ResetEdit(kRightInner);
            }
            Enable(m_pm,
                   {"ClearOutOfChoiceMiddle", "CutOutOfChoiceMiddle", kLeftInner, kRightInner, "labLR",
                    "labRL", "labLR_px", "labRL_px"},
                   on);
            SetLines(0, on ? m_side[0].lines | 8 : m_side[0].lines & ~8);
            SetLines(1, on ? m_side[1].lines | 4 : m_side[1].lines & ~4);
        } else if (name == "chkVerCut") {
            if (!on) {
                ResetEdit(kTop);
                ResetEdit(kBottom);
            }
            Enable(m_pm,
                   {"ClearOutOfChoiceVer", "CutOutOfChoiceVer", kTop, kBottom, "labT", "labB", "labT_px",
                    "labB_px"},
                   on);
            // 3 is top (1) and bottom (2) together: a side at 12 becomes 15 when switched on and
            // returns to 12 when switched off.
            for (int s = 0; s < 2; ++s)
                SetLines(s, on ? m_side[s].lines | 3 : m_side[s].lines & ~3);
        }
        if (name == "chkHorOutSide" || name == "chkMiddleCut" || name == "chkVerCut") {
            // A line switched off sits on the picture's edge, its thumb with it.
            for (int s = 0; s < 2; ++s) {
                SetupSliders(s);
                PlaceFrame(s);
            }
            UpdateThumbStates();
            // Stored after the frames are placed, so the records match the lines now on show.
            SaveFrameStates();
        }
        // Runs for every selection, since the cut-or-clear choices move no line but do change the
        // result size.
        UpdateInfoLabels();
    }
}

ui::LRESULT CBatchEdgeClipping::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                                    bool& handled) {
    if (msg == kSpreadDecodedMessage) {
        handled = true;
        if (auto spread = TakePayload<DecodedSpread>())
            ShowDecodedSpread(*spread);
        // Applies when neither page could be decoded: both were counted in ShowDecodedSpread and
        // no render was requested that could unlock the buttons later.
        if (m_nRendered >= 2 && m_bBusy) {
            m_bBusy = false;
            SetButtonsEnabled(true);
        }
        return 0;
    }
    if (msg == WM_PREVIEW_RENDERED) {
        handled = true;
        int rendered = -1;
        for (int s = 0; s < 2; ++s)
            if (reinterpret_cast<ui::WPARAM>(m_side[s].view.image) == wParam) {
                // The band can be placed only now that the picture is rendered, and it must be in
                // place before SaveFrameStates reads it below.
                PlaceFrame(s);
                ++m_nRendered;
                rendered = s;
            }
        UpdateInfoLabels();
        ShowIndexNumber();
        // Later renders keep raising the count, hence at least 2 rather than exactly 2. During a
        // batch run the buttons stay off.
        if (m_nRendered >= 2 && m_bBusy && !IsRunning()) {
            m_bBusy = false;
            SetButtonsEnabled(true);
        }
        // The side as shown (the other may still wait for its paint): a frame dragged on the first
        // spread is never lost.
        if (rendered >= 0)
            SaveFrameStates(rendered);
        return 0;
    }
    return CCropWindowFrame::HandleCustomMessage(msg, wParam, lParam, handled);
}

void CBatchEdgeClipping::InvalidatePreviews() {
    for (Side& side : m_side)
        if (side.view.image != nullptr)
            side.view.image->Invalidate();
}

void CBatchEdgeClipping::OnFrameBandChanged(ui::WPARAM band, bool dragEnd) {
    // Positions in the middle of a drag are ignored; size check and storing happen once, when the
    // band is let go.
    if (!dragEnd)
        return;
    bool known = false;
    for (int s = 0; s < 2; ++s)
        if (reinterpret_cast<ui::WPARAM>(m_side[s].view.band) == band) {
            OnFrameMoved(s);
            known = true;
        }
    // A band that matches neither view gives no side to work on, so both sides are stored.
    if (!known) {
        SaveFrameStates();
        UpdateInfoLabels();
    }
}

void CBatchEdgeClipping::SetControlsEnabled(bool idle) {
    Enable(m_pm,
           {"ProCutButtonOK",
            "ProCut_First",
            "ProCut_Preview",
            "ProCut_Nextview",
            "ProCut_Last",
            "ProCut_Picid",
            "chkHorOutSide",
            "chkMiddleCut",
            "chkVerCut",
            "ClearOutOfChoiceMiddle",
            "CutOutOfChoiceMiddle",
            "ClearOutOfChoiceVer",
            "CutOutOfChoiceVer",
            kLeftOuter,
            kLeftInner,
            kRightInner,
            kRightOuter,
            kTop,
            kBottom,
            "slidexHorLeft",
            "slidexVerLeft",
            "slidexHorRight",
            "slidexVerRight"},
           idle);
    for (Side& side : m_side)
        side.view.SetIdle(idle, true);
}

// Lists the pages spread by spread, left before right, with each item's number equal to its
// position in the list.
std::vector<batch::BatchItem> CBatchEdgeClipping::CollectPages() {
    std::vector<batch::BatchItem> items;
    for (int i = 0; i < static_cast<int>(m_vecSpreads.size()); ++i) {
        const BookPage& spread = m_vecSpreads[static_cast<std::size_t>(i)];
        // The setting key holds the spread and the side: 2 i for the left page, 2 i + 1 for the right.
        items.push_back({static_cast<int>(items.size()), spread.left, 2 * i, {}});
        items.push_back({static_cast<int>(items.size()), spread.right, 2 * i + 1, {}});
    }
    m_nTotal = static_cast<int>(items.size());
    return items;
}

// The work holds its own copies of the settings and frames, so it reads neither controls nor
// m_mapCutData while running, and later changes in the window do not reach it.
batch::BatchRunner::Work CBatchEdgeClipping::MakeWork() {
    const batch::EdgeClipSettings settings = ReadSettings();
    const std::map<int, __cutDatas> records = m_mapCutData;
    return [settings, records](const batch::BatchItem& item, batch::BatchRunner& runner) {
        // Undoes the key made in CollectPages: setting 7 gives record 7 / 2 = 3 and side 7 % 2 =
        // 1, the right page of the fourth spread.
        const auto it = records.find(item.setting / 2);
        batch::EdgeCutData data;
        // Serves a page without a record: it still knows its side and otherwise follows the shared
        // lines.
        data.right = item.setting % 2;
        if (it != records.end())
            data = it->second[static_cast<std::size_t>(item.setting % 2)];
        return batch::EdgeClipPage(item.path, settings, data, runner.EmptyPictureAsker());
    };
}

#include "batch/BatchTools.h"

void RegisterEdgeClippingTool() {
    RegisterBatchWindowTool<CBatchEdgeClipping>("optBatchEdgeClipping", BatchWindowWrites::Pages);
}
