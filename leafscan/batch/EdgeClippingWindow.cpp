#include "batch/EdgeClippingWindow.h"

#include "batch/PopProCutDialog.h"
#include "core/ConctrlIni.h"
#include "core/PageList.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "ui/Option.h"
#include "ui/Progress.h"
#include "ui/RectOps.h"
#include "ui/SliderEx.h"
#include "view/ImageControlEx2.h"
#include "view/RubberBandControl.h"
#include "view/VerLayoutUIProCut.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>

// Private to the window: a spread decoded by the loader (payload DecodedSpread).
static constexpr ui::UINT kSpreadDecodedMessage = ui::WM_USER + 0x702;

struct DecodedSpread {
    int ticket = 0;
    std::array<std::string, 2> paths;
    int boxWidth = 0;
    int boxHeight = 0;
    std::array<ImageControlEx2::Decoded, 2> decoded;
};

namespace {

using namespace batch::edgeclip;

constexpr const char* kFields[] = {kLeftOuter, kLeftInner, kRightInner, kRightOuter, kTop, kBottom};
constexpr const char* kPageButtons[] = {"ProCut_First", "ProCut_Preview", "ProCut_Nextview", "ProCut_Last"};

bool IsSelected(ui::CPaintManagerUI& pm, const char* name) {
    auto* option = dynamic_cast<ui::COptionUI*>(pm.FindControl(name));
    return option != nullptr && option->IsSelected();
}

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

CBatchEdgeClipping::~CBatchEdgeClipping() {
    KillTimer(1123);
}

ui::CControlUI* CBatchEdgeClipping::CreateControl(const std::string& className) {
    std::string lower = className;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "verlayoutuiprocut")
        return new DuiLib::CVerLayoutUIProCut;
    return nullptr;
}

std::vector<CBatchEdgeClipping::BookPage>
CBatchEdgeClipping::PairBookPages(PageList& pages, const std::vector<std::string>& paths) {
    std::vector<BookPage> spreads;
    auto lock = pages.Hold();
    const std::vector<ImageItemInfo>& records = lock.Records();
    for (std::size_t i = 0; i + 1 < paths.size();) {
        bool made = false;
        for (const ImageItemInfo& j : records) {
            if (j.csDst != paths[i] || j.nPagePairIndex == 0 || j.bHalfPage != 0)
                continue;
            const auto k = std::find_if(records.begin(), records.end(), [&](const ImageItemInfo& r) {
                return r.csDst == paths[i + 1] && r.nPagePairIndex == j.nPagePairIndex;
            });
            if (k == records.end())
                continue;
            if (j.bRight == 0)
                spreads.push_back({paths[i], paths[i + 1]});
            else
                spreads.push_back({paths[i + 1], paths[i]});
            made = true;
            break;
        }
        i += made ? 2 : 1;
    }
    return spreads;
}

batch::EdgeClipSettings CBatchEdgeClipping::ReadSettings() {
    batch::EdgeClipSettings settings;
    auto text = [&](const char* name, const char* neutral) {
        auto* edit = m_pm.FindControl(name);
        return edit != nullptr ? edit->GetText() : std::string(neutral);
    };
    settings.leftEdits = {{kLeftOuter, text(kLeftOuter, "--")},
                          {kLeftInner, text(kLeftInner, "0")},
                          {kTop, text(kTop, "0")},
                          {kBottom, text(kBottom, "0")}};
    settings.rightEdits = {{kRightOuter, text(kRightOuter, "--")},
                           {kRightInner, text(kRightInner, "0")},
                           {kTop, text(kTop, "0")},
                           {kBottom, text(kBottom, "0")}};
    settings.cutInner = IsSelected(m_pm, "chkMiddleCut") && IsSelected(m_pm, "CutOutOfChoiceMiddle");
    settings.cutVertical = IsSelected(m_pm, "chkVerCut") && IsSelected(m_pm, "CutOutOfChoiceVer");
    return settings;
}

void CBatchEdgeClipping::OnWindowInit() {
    if (auto* progress = m_pm.FindControl("Label_progress"))
        progress->SetText(" ");
    ShowCropTutorialButton(m_pm.FindControl("btnPlayVideo"), 0);
    const char* panels[] = {"imgpanelLeft", "imgpanelRight"};
    for (int s = 0; s < 2; ++s) {
        Side& side = m_side[s];
        side.panel = m_pm.FindControl(panels[s]);
        side.band = new RubberBandControl;
        side.band->SetFloat(true);
        side.band->SetAttribute("bordersize", "1");
        side.band->SetAttribute("bordercolor", "#FF808080");
        side.band->SetBoundMargin(0);
        side.band->SetNotifyWnd(GetHWND(), WM_RUBBERBAND_CHANGED);
        side.image = new ImageControlEx2(ImageControlEx2::OwnerKind::EdgeClipping, this);
        side.image->SetFloat(true);
        side.image->SetAttribute("bordersize", "1");
        side.image->SetAttribute("bordercolor", "#00000000");
        side.image->Add(side.band);
        side.image->SetCropBand(side.band);
        side.image->SetNotifyWnd(GetHWND(), WM_PREVIEW_RENDERED);
        side.image->SetFrameMargin(0);
        side.image->m_bFrameEditing = 1;
        side.lines = s == 0 ? 4 : 8;
        // The cut lines are the band's only handles: each runs across the whole view.
        side.band->SetEdgeOnly(1);
        side.image->SetCutLineMask(static_cast<std::uint16_t>(side.lines));
        side.hor =
            dynamic_cast<ui::CSliderExUI*>(m_pm.FindControl(s == 0 ? "slidexHorLeft" : "slidexHorRight"));
        side.ver =
            dynamic_cast<ui::CSliderExUI*>(m_pm.FindControl(s == 0 ? "slidexVerLeft" : "slidexVerRight"));
        for (ui::CSliderExUI* slider : {side.hor, side.ver})
            if (slider != nullptr)
                slider->SetNotifyWhileDragging(1);
        if (auto* panel = dynamic_cast<ui::CContainerUI*>(side.panel))
            panel->Add(side.image);
    }
    m_pOwner->GetCheckedPaths(m_vecPaths);
    m_vecSpreads = PairBookPages(m_pOwner->Pages(), m_vecPaths);
    if (m_vecSpreads.empty()) {
        ShowMsgDialog(GetHWND(), TranslateText("没有找到书籍图片，请重新选择文件！"), "", 0, 0, 0);
        Close(2);
        return;
    }
    m_nMinSize = g_ConfigIni.ReadInt("SettingInfo", "EdgeClippingMinLimit", 100);
    // One display scale for every spread, from the page records' sizes.
    const ui::Rect box = m_side[0].panel != nullptr ? m_side[0].panel->GetPos() : ui::Rect{};
    m_fCommonScale = 1.0f;
    {
        auto lock = m_pOwner->Pages().Hold();
        for (const BookPage& spread : m_vecSpreads)
            for (const std::string* path : {&spread.left, &spread.right})
                for (const ImageItemInfo& r : m_pOwner->Pages().Records())
                    if (r.csDst == *path && r.nWidth > 0 && r.nHeight > 0 && box.GetWidth() > 0) {
                        const float fit = std::min(static_cast<float>(box.GetWidth()) / r.nWidth,
                                                   static_cast<float>(box.GetHeight()) / r.nHeight);
                        m_fCommonScale = std::min(m_fCommonScale, fit);
                        break;
                    }
    }
    for (int i = 0; i < static_cast<int>(m_vecSpreads.size()); ++i) {
        m_mapCutData[i] = {};
        m_mapCutData[i][1].right = 1;
    }
    m_nTotal = static_cast<int>(m_vecSpreads.size()) * 2;
    m_confirmed = {};
    for (const char* name : kFields)
        if (auto* edit = m_pm.FindControl(name))
            m_confirmed.push_back({name, edit->GetText()});
    SetProgress(0);
    LoadBookPage(0);
    ShowSpreadNumber();
}

void CBatchEdgeClipping::SetButtonsEnabled(bool enabled) {
    for (const char* name : kPageButtons)
        if (auto* button = m_pm.FindControl(name))
            button->SetEnabled(enabled);
}

void CBatchEdgeClipping::LoadBookPage(int spread) {
    if (spread < 0 || spread >= static_cast<int>(m_vecSpreads.size()) || m_side[0].panel == nullptr)
        return;
    m_nCurrent = spread;
    m_bBusy = true;
    m_nRendered = 0;
    SetButtonsEnabled(false);
    const ui::Rect box = m_side[0].panel->GetPos();
    auto page = std::make_unique<DecodedSpread>();
    page->ticket = ++m_nLoadTicket;
    page->paths = {m_vecSpreads[static_cast<std::size_t>(spread)].left,
                   m_vecSpreads[static_cast<std::size_t>(spread)].right};
    page->boxWidth = box.GetWidth();
    page->boxHeight = box.GetHeight();
    const ui::HWND self = GetHWND();
    // Both pages decode off the interface thread; turns wait for the spread in hand.
    m_loader = std::jthread([self, page = std::move(page)]() mutable {
        for (int s = 0; s < 2; ++s)
            page->decoded[s] =
                ImageControlEx2::DecodeForBox(page->paths[s], page->boxWidth, page->boxHeight, 0);
        ui::PostMessage(self, kSpreadDecodedMessage, 0, std::move(page));
    });
}

void CBatchEdgeClipping::ShowDecodedSpread(DecodedSpread& spread) {
    if (spread.ticket != m_nLoadTicket)
        return;
    bool both = true;
    for (int s = 0; s < 2; ++s) {
        m_side[s].image->SetDecodedImage(spread.paths[s], std::move(spread.decoded[s]), spread.boxWidth,
                                         spread.boxHeight);
        both = both && m_side[s].image->GetSrcWidth() > 0;
    }
    if (both)
        for (Side& side : m_side)
            side.image->SetScale(m_fCommonScale);
    LayoutViews();
    SetupSliders(0);
    SetupSliders(1);
    UpdateThumbStates();
    for (Side& side : m_side) {
        if (side.image->GetSrcWidth() > 0) {
            side.image->SetRenderRequest(6);
        } else {
            ++m_nRendered;
        }
        side.image->Invalidate();
    }
    UpdateInfoLabels();
}

void CBatchEdgeClipping::LayoutViews() {
    for (int s = 0; s < 2; ++s) {
        Side& side = m_side[s];
        if (side.panel == nullptr)
            continue;
        const ui::Rect p = side.panel->GetPos();
        const cv::Size size = side.image->GetImageSize();
        int w = size.width, h = size.height;
        if (w <= 0 || h <= 0) {
            static_cast<ui::CControlUI*>(side.image)->SetFloatPos({0, 0, 0, 0});
            side.image->SetPos({p.left, p.top, p.left, p.top});
            continue;
        }
        if (p.GetWidth() < w || p.GetHeight() < h) {
            const float f =
                std::min(static_cast<float>(p.GetWidth()) / w, static_cast<float>(p.GetHeight()) / h);
            w = static_cast<int>(w * f);
            h = static_cast<int>(h * f);
        }
        // The pages meet at the gutter: the left one against its panel's right edge.
        const int left = s == 0 ? p.right - w : p.left;
        const int top = p.top + (p.GetHeight() - h) / 2;
        static_cast<ui::CControlUI*>(side.image)
            ->SetFloatPos({left - p.left, top - p.top, left - p.left + w, top - p.top + h});
        side.image->SetPos({left, top, left + w, top + h});
    }
}

ui::Rect CBatchEdgeClipping::LinesFrameRect(int s) {
    ImageControlEx2* image = m_side[s].image;
    const ui::Rect c = image->GetPos();
    const cv::Size page = image->GetSrcSize();
    if (page.width <= 0 || c.GetWidth() <= 0)
        return c;
    const batch::EdgeClipSettings settings = ReadSettings();
    const ui::Rect r =
        EditsToRect({0, 0, page.width, page.height}, s == 0 ? settings.leftEdits : settings.rightEdits);
    const double sx = static_cast<double>(c.GetWidth()) / page.width;
    const double sy = static_cast<double>(c.GetHeight()) / page.height;
    return {c.left + static_cast<int>(std::lround(r.left * sx)),
            c.top + static_cast<int>(std::lround(r.top * sy)),
            c.left + static_cast<int>(std::lround(r.right * sx)),
            c.top + static_cast<int>(std::lround(r.bottom * sy))};
}

ui::Rect CBatchEdgeClipping::PictureRange(int s) const {
    const Side& side = m_side[s];
    if (side.hor == nullptr || side.ver == nullptr || side.panel == nullptr)
        return {};
    const ui::Rect p = side.panel->GetPos();
    const ui::Rect c = side.image->GetPos();
    return {c.left - p.left + side.hor->GetMinValue(), c.top - p.top,
            side.hor->GetMaxValue() - (p.right - c.right),
            side.ver->GetMaxValue() - side.ver->GetMinValue() - (p.bottom - c.bottom)};
}

ui::Rect CBatchEdgeClipping::SlidersToRect(int s) const {
    const Side& side = m_side[s];
    if (side.hor == nullptr || side.ver == nullptr)
        return {};
    const int vmax = side.ver->GetMaxValue();
    return {side.hor->GetFirstValue(), vmax - side.ver->GetValue1(), side.hor->GetValue1(),
            vmax - side.ver->GetFirstValue()};
}

void CBatchEdgeClipping::RectToSliders(int s, const ui::Rect& r) {
    Side& side = m_side[s];
    if (side.hor == nullptr || side.ver == nullptr)
        return;
    const int vmax = side.ver->GetMaxValue();
    side.hor->SetFirstValueSilent(r.left);
    side.hor->SetValue1(r.right);
    side.ver->SetFirstValueSilent(vmax - r.bottom);
    side.ver->SetValue1(vmax - r.top);
}

ui::Rect CBatchEdgeClipping::EditsToSliderRect(int s) {
    const cv::Size page = m_side[s].image->GetSrcSize();
    if (page.width <= 0)
        return {};
    const ui::Rect picture{0, 0, page.width, page.height};
    const batch::EdgeClipSettings settings = ReadSettings();
    const ui::Rect r = EditsToRect(picture, s == 0 ? settings.leftEdits : settings.rightEdits);
    const double scale = m_side[s].image->GetScale();
    // Margins rounded to the nearest slider pixel, so typed lines and dragged thumbs read back alike.
    auto px = [scale](int d) { return static_cast<int>(std::lround(d * scale)); };
    const ui::Rect g = PictureRange(s);
    const ui::Rect result =
        ui::Normalised({g.left + px(r.left), g.top + px(r.top), g.right - px(page.width - r.right),
                        g.bottom - px(page.height - r.bottom)});
    if (result.left < g.left || result.top < g.top || result.right > g.right || result.bottom > g.bottom)
        return {};
    return result;
}

ui::Rect CBatchEdgeClipping::SliderRectToSourceRect(int s, const ui::Rect& r) const {
    const cv::Size page = m_side[s].image->GetSrcSize();
    const ui::Rect picture{0, 0, page.width, page.height};
    const double scale = m_side[s].image->GetScale();
    const ui::Rect g = PictureRange(s);
    if ((scale > -0.000001 && scale < 0.000001) || r == g)
        return picture;
    // Right and bottom from the far edges: a thumb on the picture's edge is the page's edge.
    auto px = [scale](int d) { return static_cast<int>(std::lround(d / scale)); };
    return ui::Rect{px(r.left - g.left), px(r.top - g.top), page.width - px(g.right - r.right),
                    page.height - px(g.bottom - r.bottom)}
        .Intersect(picture);
}

void CBatchEdgeClipping::SetupSliders(int s) {
    Side& side = m_side[s];
    if (side.hor == nullptr || side.ver == nullptr || side.panel == nullptr)
        return;
    // Slider values are pixels of the view's panel; the thumbs cannot leave the picture on it.
    const ui::Rect p = side.panel->GetPos();
    side.hor->SetMinValue(0);
    side.hor->SetMaxValue(p.GetWidth());
    side.ver->SetMinValue(0);
    side.ver->SetMaxValue(p.GetHeight());
    if (side.image->GetSrcWidth() <= 0)
        return;
    const ui::Rect g = PictureRange(s);
    const int vmax = side.ver->GetMaxValue();
    side.hor->SetValueRange(g.right, g.left);
    side.ver->SetValueRange(vmax - g.top, vmax - g.bottom);
    const ui::Rect lines = EditsToSliderRect(s);
    RectToSliders(s, lines.IsEmpty() ? g : lines);
}

void CBatchEdgeClipping::UpdateThumbStates() {
    // A switched-off line's thumb cannot be taken; the vertical sliders go with their switch.
    const bool outer = IsSelected(m_pm, "chkHorOutSide");
    const bool inner = IsSelected(m_pm, "chkMiddleCut");
    const bool vertical = IsSelected(m_pm, "chkVerCut");
    auto state = [](ui::UINT current, bool on) {
        return on ? current & ~ui::UINT(ui::UISTATE_DISABLED) : current | ui::UISTATE_DISABLED;
    };
    for (int s = 0; s < 2; ++s) {
        Side& side = m_side[s];
        if (side.hor == nullptr || side.ver == nullptr)
            continue;
        const bool first = s == 0 ? outer : inner; // the left line of the side
        const bool second = s == 0 ? inner : outer;
        side.hor->SetThumbState(state(side.hor->GetThumbState(), first));
        side.hor->SetThumb1State(state(side.hor->GetThumb1State(), second));
        side.ver->SetEnabled(vertical && !IsRunning());
    }
}

void CBatchEdgeClipping::SetLines(int s, int lines) {
    m_side[s].lines = lines;
    m_side[s].image->SetCutLineMask(static_cast<std::uint16_t>(lines));
}

bool CBatchEdgeClipping::AskBaseQuestion() {
    if (m_bNoBaseQuestion != 0)
        return true;
    const unsigned answer = ShowMsgDialogExCheck(
        GetHWND(), TranslateText("基准线的调整，会对所有页面生效（单独调整页面除外）请确认？"), "",
        TranslateText("下次不再提示"), m_bNoBaseQuestion, kMsgIconQuestion, 1);
    return answer != kMsgResultCancel;
}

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

void CBatchEdgeClipping::OnSliderChanged(int s, bool released) {
    Side& side = m_side[s];
    const cv::Size page = side.image->GetSrcSize();
    if (page.width <= 0 || side.hor == nullptr || side.ver == nullptr)
        return;
    const ui::Rect g = PictureRange(s);
    const ui::Rect r = ui::Normalised(SlidersToRect(s)).Intersect(g);
    auto back = [&] {
        const ui::Rect lines = EditsToSliderRect(s);
        RectToSliders(s, lines.IsEmpty() ? g : lines);
    };
    const ui::Rect source = r.IsEmpty() ? ui::Rect{} : SliderRectToSourceRect(s, r);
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
        batch::CutEdits confirmed = edits;
        for (auto& edit : confirmed)
            for (const auto& field : m_confirmed)
                if (field.name == edit.name)
                    edit.text = field.text;
        // The question comes once the thumb is let go, and only for lines that changed.
        if (EditsToRect(picture, edits) == EditsToRect(picture, confirmed) && EditsToSliderRect(s) == r)
            return;
        if (!AskBaseQuestion()) {
            RestoreConfirmed();
            return;
        }
    }
    RectToSliders(s, r);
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
    const ui::Rect lines = EditsToSliderRect(other);
    if (!lines.IsEmpty())
        RectToSliders(other, lines);
    PlaceFrame(s);
    PlaceFrame(other);
    if (released)
        for (auto& field : m_confirmed)
            if (auto* edit = m_pm.FindControl(field.name))
                field.text = edit->GetText();
    UpdateInfoLabels();
}

void CBatchEdgeClipping::OnFrameMoved(int s) {
    Side& side = m_side[s];
    const cv::Size page = side.image->GetSrcSize();
    if (page.width <= 0)
        return;
    const ui::Rect source =
        batch::FrameToSourceRect(side.band->GetPos(), side.image->GetPos(), page.width, page.height);
    if (source.GetWidth() < std::min(m_nMinSize, page.width) ||
        source.GetHeight() < std::min(m_nMinSize, page.height)) {
        // A cut line dragged below the least size goes back to where it was.
        PlaceFrame(s);
        return;
    }
    SaveFrameStates(s);
    UpdateInfoLabels();
}

void CBatchEdgeClipping::PlaceFrame(int s) {
    Side& side = m_side[s];
    if (side.image->GetSrcWidth() <= 0)
        return;
    const batch::EdgeCutData& data = m_mapCutData[m_nCurrent][static_cast<std::size_t>(s)];
    const ui::Rect c = side.image->GetPos();
    side.band->SetBoundsRect(c.left, c.top, c.right, c.bottom);
    if (data.custom != 0)
        side.band->SetPos(data.frameRect.Offset(c.left - data.refRect.left, c.top - data.refRect.top));
    else
        side.band->SetPos(LinesFrameRect(s));
    side.image->Invalidate();
}

void CBatchEdgeClipping::SaveFrameStates(int only) {
    if (m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_vecSpreads.size()))
        return;
    for (int s = 0; s < 2; ++s) {
        if (only >= 0 && s != only)
            continue;
        Side& side = m_side[s];
        if (side.image->GetSrcWidth() <= 0)
            continue;
        batch::EdgeCutData& data = m_mapCutData[m_nCurrent][static_cast<std::size_t>(s)];
        data.refRect = side.image->GetPos();
        data.frameRect = side.band->GetPos();
        // A frame left where the lines put it follows the lines; anything else is the page's own.
        data.custom = data.frameRect == LinesFrameRect(s) ? 0 : 1;
    }
}

ui::Rect CBatchEdgeClipping::CutRectOfSide(int s, bool forResult) {
    const cv::Size page = m_side[s].image->GetSrcSize();
    const batch::EdgeClipSettings settings = ReadSettings();
    const batch::EdgeCutData& data = m_mapCutData[m_nCurrent][static_cast<std::size_t>(s)];
    ui::Rect r = batch::EdgeClipRectOfPage(settings, data, page.width, page.height);
    if (!forResult)
        return r;
    const ui::Rect whole{0, 0, page.width, page.height};
    if (!settings.cutInner) {
        // The inner strip stays (whitened or not cut): only the outer field moves a side edge.
        batch::CutEdits outer = s == 0 ? settings.leftEdits : settings.rightEdits;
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
    const bool cuts = IsSelected(m_pm, "chkHorOutSide") || IsSelected(m_pm, "CutOutOfChoiceMiddle") ||
                      IsSelected(m_pm, "CutOutOfChoiceVer");
    for (int s = 0; s < 2; ++s) {
        if (auto* label = m_pm.FindControl(names[s]))
            label->SetText(std::filesystem::path(s == 0 ? spread.left : spread.right).stem().string());
        const cv::Size page = m_side[s].image->GetSrcSize();
        const std::string source = SizeText(page.width, page.height);
        std::string result = source;
        if (cuts && page.width > 0) {
            const ui::Rect r = CutRectOfSide(s, true);
            result = r.IsEmpty() ? "1*1" : SizeText(r.GetWidth(), r.GetHeight());
        }
        if (auto* label = m_pm.FindControl(src[s]))
            label->SetText(source);
        if (auto* label = m_pm.FindControl(des[s]))
            label->SetText(result);
    }
}

void CBatchEdgeClipping::ShowSpreadNumber() {
    const int count = static_cast<int>(m_vecSpreads.size());
    if (auto* id = m_pm.FindControl("ProCut_Picid"))
        id->SetText(std::to_string(m_nCurrent + 1));
    if (auto* info = m_pm.FindControl("txt_info"))
        info->SetText(TranslateFormat("（%d/%d）", m_nCurrent + 1, count));
}

void CBatchEdgeClipping::GoTo(int spread) {
    if (m_bBusy || spread < 0 || spread >= static_cast<int>(m_vecSpreads.size()) || spread == m_nCurrent)
        return;
    SaveFrameStates();
    LoadBookPage(spread);
    ShowSpreadNumber();
}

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
        const cv::Size page = m_side[s].image->GetSrcSize();
        if (page.width <= 0)
            continue;
        const ui::Rect picture{0, 0, page.width, page.height};
        const ui::Rect r = EditsToRect(picture, s == 0 ? settings.leftEdits : settings.rightEdits);
        if (r.GetWidth() < std::min(m_nMinSize, page.width) ||
            r.GetHeight() < std::min(m_nMinSize, page.height))
            ok = false;
        if (r != EditsToRect(picture, s == 0 ? confirmed.leftEdits : confirmed.rightEdits))
            changed = true;
    }
    if (!ok) {
        for (const auto& field : m_confirmed)
            if (field.name == name)
                if (auto* edit = m_pm.FindControl(field.name))
                    edit->SetText(field.text);
    } else if (changed && !AskBaseQuestion()) {
        RestoreConfirmed();
        return;
    } else {
        // Accepted (or the same lines in another form): the texts in their normal form.
        for (int s = 0; s < 2; ++s) {
            const cv::Size page = m_side[s].image->GetSrcSize();
            if (page.width <= 0)
                continue;
            const ui::Rect picture{0, 0, page.width, page.height};
            batch::CutEdits edits = s == 0 ? settings.leftEdits : settings.rightEdits;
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
    for (int s = 0; s < 2; ++s) {
        SetupSliders(s);
        PlaceFrame(s);
    }
    UpdateInfoLabels();
}

void CBatchEdgeClipping::Notify(ui::TNotifyUI& msg) {
    CBatchWindowFrame::Notify(msg);
    if (msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    const int last = static_cast<int>(m_vecSpreads.size()) - 1;
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        OnTurnClick(name);
    } else if (msg.sType == ui::DUI_MSGTYPE_VALUECHANGED) {
        if (IsRunning() || m_bBusy)
            return;
        for (int s = 0; s < 2; ++s)
            if (msg.pSender == m_side[s].hor || msg.pSender == m_side[s].ver)
                OnSliderChanged(s, msg.wParam == ui::kSliderChanged);
    } else if (msg.sType == "killfocus") {
        if (name == "ProCut_Picid") {
            const long n = batch::ReadEditNumber(msg.pSender->GetText()) - 1;
            if (n < 0 || n > last)
                ShowSpreadNumber();
            else
                GoTo(static_cast<int>(n));
        } else if (std::find(std::begin(kFields), std::end(kFields), name) != std::end(kFields)) {
            OnEditChanged(name);
        }
    } else if (msg.sType == "selectchanged") {
        const bool on = IsSelected(m_pm, name.c_str());
        if (name == "chkHorOutSide") {
            if (!on) {
                ResetEdit(kLeftOuter);
                ResetEdit(kRightOuter);
            }
            Enable(m_pm, {kLeftOuter, kRightOuter, "labLL", "labRR", "labLL_px", "labRR_px"}, on);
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
            SaveFrameStates();
        }
        UpdateInfoLabels();
    }
}

ui::LRESULT CBatchEdgeClipping::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                                    bool& handled) {
    if (msg == kSpreadDecodedMessage) {
        handled = true;
        if (auto spread = TakePayload<DecodedSpread>())
            ShowDecodedSpread(*spread);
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
            if (reinterpret_cast<ui::WPARAM>(m_side[s].image) == wParam) {
                PlaceFrame(s);
                ++m_nRendered;
                rendered = s;
            }
        UpdateInfoLabels();
        ShowSpreadNumber();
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
        if (side.image != nullptr)
            side.image->Invalidate();
}

void CBatchEdgeClipping::OnFrameBandChanged(ui::WPARAM band, bool dragEnd) {
    if (!dragEnd)
        return;
    bool known = false;
    for (int s = 0; s < 2; ++s)
        if (reinterpret_cast<ui::WPARAM>(m_side[s].band) == band) {
            OnFrameMoved(s);
            known = true;
        }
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
    for (int s = 0; s < 2; ++s) {
        Side& side = m_side[s];
        if (side.image == nullptr)
            continue;
        side.image->m_bInteractive = idle ? 1 : 0;
        side.image->SetEnabled(idle);
        side.band->SetVisible(idle);
        if (side.panel != nullptr)
            side.panel->SetEnabled(idle);
        side.image->Invalidate();
    }
}

void CBatchEdgeClipping::OnStart() {
    SaveFrameStates();
    if (m_pProgress != nullptr)
        m_pProgress->SetValue(0);
    CBatchWindowFrame::OnStart();
}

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

batch::BatchRunner::Work CBatchEdgeClipping::MakeWork() {
    const batch::EdgeClipSettings settings = ReadSettings();
    const std::map<int, __cutDatas> records = m_mapCutData;
    return [settings, records](const batch::BatchItem& item, batch::BatchRunner& runner) {
        const auto it = records.find(item.setting / 2);
        batch::EdgeCutData data;
        data.right = item.setting % 2;
        if (it != records.end())
            data = it->second[static_cast<std::size_t>(item.setting % 2)];
        return batch::EdgeClipPage(item.path, settings, data, [&runner](const std::string& name) {
            return runner.Question().Ask(name, runner.StopFlag());
        });
    };
}

#include "batch/BatchTools.h"

void RegisterEdgeClippingTool() {
    RegisterBatchToolFactory("optBatchEdgeClipping", [](IBatchHost& owner, const BatchToolEntry& tool) {
        CBatchEdgeClipping window(&owner);
        return ShowBatchWindow(owner, tool, window, BatchWindowWrites::Pages);
    });
}
