#include "batch/ProCutWindow.h"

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

#include <QToolTip>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>

// Private to the window: a page decoded by the loader (payload DecodedPage).
static constexpr ui::UINT kPageDecodedMessage = ui::WM_USER + 0x701;

struct DecodedPage {
    int ticket = 0;
    int index = 0;
    std::string path;
    int boxWidth = 0;
    int boxHeight = 0;
    ImageControlEx2::Decoded decoded;
};

namespace {

constexpr const char* kEdits[] = {"Edit_left_up", "Edit_left_down", "Edit_left_left", "Edit_left_right"};

bool IsSelected(ui::CPaintManagerUI& pm, const char* name) {
    auto* option = dynamic_cast<ui::COptionUI*>(pm.FindControl(name));
    return option != nullptr && option->IsSelected();
}

void Select(ui::CPaintManagerUI& pm, const char* name, bool selected) {
    if (auto* option = dynamic_cast<ui::COptionUI*>(pm.FindControl(name)))
        option->Selected(selected, false);
}

} // namespace

CProCutWindow::CProCutWindow(IBatchHost* owner)
    : CCropWindowFrame("BatchProCut.xml", owner, 1, g_StartupSettings.ShowProCutDetail) {}

CProCutWindow::~CProCutWindow() = default;

ui::CControlUI* CProCutWindow::CreateControl(const std::string& className) {
    std::string lower = className;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "verlayoutuiprocut")
        return new DuiLib::CVerLayoutUIProCut;
    return nullptr;
}

batch::CropSettings CProCutWindow::ReadSettings() {
    batch::CropSettings settings;
    for (const char* name : kEdits) {
        auto* edit = m_pm.FindControl(name);
        settings.edits.push_back({name, edit != nullptr ? edit->GetText() : std::string("0")});
    }
    settings.edgeMode = !IsSelected(m_pm, "optExportSave");
    settings.cutOut = IsSelected(m_pm, "CutOutOfChoice");
    return settings;
}

void CProCutWindow::OnWindowInit() {
    if (auto* progress = m_pm.FindControl("Label_progress"))
        progress->SetText(" ");
    const int cutType = g_ConfigIni.ReadInt("SettingInfo", "cut_type_batch", 0);
    Select(m_pm, "CutOutOfChoice", cutType != 0);
    Select(m_pm, "ClearOutOfChoice", cutType == 0);
    m_pPanel = m_pm.FindControl("imgpanel1");
    m_pSldHor = dynamic_cast<ui::CSliderExUI*>(m_pm.FindControl("sldexHor"));
    m_pSldVer = dynamic_cast<ui::CSliderExUI*>(m_pm.FindControl("sldexVer"));
    for (ui::CSliderExUI* slider : {m_pSldHor, m_pSldVer})
        if (slider != nullptr)
            slider->SetNotifyWhileDragging(1);
    m_pImage = new ImageControlEx2(ImageControlEx2::OwnerKind::ProCut, this);
    m_pImage->SetFloat(true);
    m_pImage->SetAttribute("bordersize", "1");
    m_pImage->SetAttribute("bordercolor", "#00000000");
    if (auto* panel = dynamic_cast<ui::CContainerUI*>(m_pPanel))
        panel->Add(m_pImage);
    m_pImage->SetFrameMargin(0);
    m_pImage->SetNotifyWnd(GetHWND(), WM_PREVIEW_RENDERED);
    ShowCropTutorialButton(m_pm.FindControl("btnPlayVideo"), 1);
    // The frame: moved by dragging its inside, resized by its edges; it tells its window when a drag ends.
    m_pFrame = new RubberBandControl;
    m_pFrame->SetFloat(true);
    m_pFrame->SetAttribute("bordersize", "1");
    m_pFrame->SetAttribute("bordercolor", "#FF808080");
    m_pFrame->SetBoundMargin(0);
    m_pFrame->SetNotifyWnd(GetHWND(), WM_RUBBERBAND_CHANGED);
    m_pImage->Add(m_pFrame);
    m_pImage->SetCropBand(m_pFrame);
    m_pImage->m_bFrameEditing = 1;

    m_pOwner->GetCheckedPaths(m_vecPaths);
    m_nTotal = static_cast<int>(m_vecPaths.size());
    for (int i = 0; i < m_nTotal; ++i)
        m_mapCutData[i] = {};
    {
        // Single pages: their first record has no partner page.
        auto lock = m_pOwner->Pages().Hold();
        for (int i = 0; i < m_nTotal; ++i) {
            const auto it = std::find_if(
                m_pOwner->Pages().Records().begin(), m_pOwner->Pages().Records().end(),
                [&](const ImageItemInfo& r) { return r.csDst == m_vecPaths[static_cast<std::size_t>(i)]; });
            if (it != m_pOwner->Pages().Records().end() && it->nPagePairIndex == 0)
                m_vecSinglePages.push_back(i);
            else
                m_mapCutData[i].bPaired = 1;
        }
    }
    if (m_vecSinglePages.empty())
        if (auto* simple = m_pm.FindControl("optImportSimple"))
            simple->SetEnabled(false);
    m_rcConfirmedEdits = ReadSettings().edits;
    SetProgress(0);
    if (m_nTotal > 0)
        LoadPage(0);
    ShowPageNumber();
}

void CProCutWindow::LoadPage(int index) {
    m_nCurPage = index;
    if (index < 0 || index >= m_nTotal || m_pPanel == nullptr)
        return;
    m_bBusy = true;
    for (const char* name : {"ProCut_First", "ProCut_Preview", "ProCut_Nextview", "ProCut_Last"})
        if (auto* button = m_pm.FindControl(name))
            button->SetEnabled(false);
    const ui::Rect panel = m_pPanel->GetPos();
    auto page = std::make_unique<DecodedPage>();
    page->ticket = ++m_nLoadTicket;
    page->index = index;
    page->path = m_vecPaths[static_cast<std::size_t>(index)];
    page->boxWidth = panel.GetWidth();
    page->boxHeight = panel.GetHeight();
    const int margin = m_pImage->GetFrameMargin();
    const ui::HWND self = GetHWND();
    // Turns wait for the page in hand, so at most one decode runs and the join below is short.
    m_loader = std::jthread([self, margin, page = std::move(page)]() mutable {
        page->decoded = ImageControlEx2::DecodeForBox(page->path, page->boxWidth, page->boxHeight, margin);
        ui::PostMessage(self, kPageDecodedMessage, 0, std::move(page));
    });
    if (auto* name = m_pm.FindControl("labFileName"))
        name->SetText(std::filesystem::path(m_vecPaths[static_cast<std::size_t>(index)]).stem().string());
}

void CProCutWindow::ShowDecodedPage(DecodedPage& page) {
    if (page.ticket != m_nLoadTicket)
        return;
    m_pImage->SetDecodedImage(page.path, std::move(page.decoded), page.boxWidth, page.boxHeight);
    FitPreview();
    SetupSliders();
    m_pImage->SetRenderRequest(6);
    m_pImage->Invalidate();
    UpdateSizeLabels();
}

void CProCutWindow::SetupSliders() {
    if (m_pSldHor == nullptr || m_pSldVer == nullptr || m_pPanel == nullptr)
        return;
    // Slider values are pixels of the preview panel; the thumbs cannot leave the picture on it.
    const ui::Rect p = m_pPanel->GetPos();
    m_pSldHor->SetMinValue(0);
    m_pSldHor->SetMaxValue(p.GetWidth());
    m_pSldVer->SetMinValue(0);
    m_pSldVer->SetMaxValue(p.GetHeight());
    if (m_pImage->GetSrcWidth() <= 0)
        return;
    const ui::Rect f = GetPictureFrame();
    const int vmax = m_pSldVer->GetMaxValue();
    m_pSldHor->SetValueRange(f.right, f.left);
    m_pSldVer->SetValueRange(vmax - f.top, vmax - f.bottom);
    const ui::Rect lines = EditsToSliderRect();
    SetSliders(lines.IsEmpty() ? f : lines);
}

ui::Rect CProCutWindow::SlidersToRect() const {
    if (m_pSldHor == nullptr || m_pSldVer == nullptr)
        return {};
    const int vmax = m_pSldVer->GetMaxValue();
    return {m_pSldHor->GetFirstValue(), vmax - m_pSldVer->GetValue1(), m_pSldHor->GetValue1(),
            vmax - m_pSldVer->GetFirstValue()};
}

void CProCutWindow::SetSliders(const ui::Rect& r) {
    if (m_pSldHor == nullptr || m_pSldVer == nullptr)
        return;
    const int vmax = m_pSldVer->GetMaxValue();
    m_pSldHor->SetFirstValueSilent(r.left);
    m_pSldHor->SetValue1(r.right);
    m_pSldVer->SetFirstValueSilent(vmax - r.bottom);
    m_pSldVer->SetValue1(vmax - r.top);
}

ui::Rect CProCutWindow::GetPictureFrame() const {
    if (m_pSldHor == nullptr || m_pSldVer == nullptr || m_pPanel == nullptr)
        return {};
    const ui::Rect p = m_pPanel->GetPos();
    const ui::Rect c = m_pImage->GetPos();
    return {m_pSldHor->GetMinValue() + (c.left - p.left), c.top - p.top,
            m_pSldHor->GetMaxValue() - (p.right - c.right),
            (m_pSldVer->GetMaxValue() - m_pSldVer->GetMinValue()) - (p.bottom - c.bottom)};
}

ui::Rect CProCutWindow::LinesToSliderRect(const ui::Rect& picture, const ui::Rect& lines,
                                          const ui::Rect& frame, float scale) {
    // Insets rounded to the nearest slider pixel, so typed lines and dragged thumbs read back alike.
    auto inset = [scale](int pixels) {
        return static_cast<int>(std::lround(pixels * static_cast<double>(scale)));
    };
    const ui::Rect r = ui::Normalised({frame.left + inset(lines.left - picture.left),
                                       frame.top + inset(lines.top - picture.top),
                                       frame.right - inset(picture.right - lines.right),
                                       frame.bottom - inset(picture.bottom - lines.bottom)});
    if (r.left < frame.left || r.top < frame.top || r.right > frame.right || r.bottom > frame.bottom)
        return {};
    return r;
}

ui::Rect CProCutWindow::EditsToSliderRect() {
    const cv::Size page = m_pImage->GetSrcSize();
    if (page.width <= 0)
        return {};
    const ui::Rect picture{0, 0, page.width, page.height};
    const auto settings = ReadSettings();
    return LinesToSliderRect(picture, batch::procut::EditsToRect(picture, settings.edits, settings.edgeMode),
                             GetPictureFrame(), m_pImage->GetScale());
}

ui::Rect CProCutWindow::SliderRectToSource(const ui::Rect& sliders, const ui::Rect& frame,
                                           float scale) const {
    const cv::Size page = m_pImage->GetSrcSize();
    const ui::Rect picture{0, 0, page.width, page.height};
    if (scale > -0.000001f && scale < 0.000001f)
        return {};
    if (sliders == frame)
        return picture;
    // Right and bottom from the far edges: a line left on an edge of the frame is on the page's edge.
    auto pixels = [scale](int d) { return static_cast<int>(std::lround(d / static_cast<double>(scale))); };
    return ui::Rect{pixels(sliders.left - frame.left), pixels(sliders.top - frame.top),
                    page.width - pixels(frame.right - sliders.right),
                    page.height - pixels(frame.bottom - sliders.bottom)}
        .Intersect(picture);
}

bool CProCutWindow::AskLineQuestion() {
    if (m_bNoLineQuestion != 0)
        return true;
    const unsigned answer = ShowMsgDialogExCheck(
        GetHWND(), TranslateText("基准线的调整，会对所有页面生效（单独调整页面除外）请确认？"), "",
        TranslateText("下次不再提示"), m_bNoLineQuestion, kMsgIconQuestion, 1);
    return answer != kMsgResultCancel;
}

void CProCutWindow::WriteEdits(const batch::CutEdits& edits) {
    for (const auto& edit : edits)
        if (auto* control = m_pm.FindControl(edit.name))
            control->SetText(edit.text);
}

void CProCutWindow::RestoreConfirmedEdits() {
    WriteEdits(m_rcConfirmedEdits);
    const ui::Rect lines = EditsToSliderRect();
    SetSliders(lines.IsEmpty() ? GetPictureFrame() : lines);
    PlaceFrame();
    UpdateSizeLabels();
}

void CProCutWindow::OnSliderChanged(bool released) {
    const cv::Size page = m_pImage != nullptr ? m_pImage->GetSrcSize() : cv::Size();
    if (page.width <= 0 || m_pSldHor == nullptr || m_pSldVer == nullptr)
        return;
    const ui::Rect picture{0, 0, page.width, page.height};
    const auto settings = ReadSettings();
    const ui::Rect lines = batch::procut::EditsToRect(picture, settings.edits, settings.edgeMode);
    const ui::Rect confirmed = batch::procut::EditsToRect(picture, m_rcConfirmedEdits, settings.edgeMode);
    const ui::Rect s = ui::Normalised(SlidersToRect());
    if (released && m_bNoLineQuestion == 0) {
        // The question comes once the thumb is let go, and only for lines that changed.
        if (lines == confirmed && EditsToSliderRect() == s)
            return;
        if (!AskLineQuestion()) {
            RestoreConfirmedEdits();
            return;
        }
    }
    // A thumb dragged past its partner is put back in order.
    SetSliders(s);
    const ui::Rect frame = GetPictureFrame();
    const ui::Rect r = SliderRectToSource(s, frame, m_pImage->GetScale());
    if (r.IsEmpty()) {
        // No rectangle of the picture: the sliders go back to where the texts put them.
        const ui::Rect back = EditsToSliderRect();
        SetSliders(back.IsEmpty() ? frame : back);
        if (released && !back.IsEmpty() && !ui::Normalised(back).IsEmpty()) {
            // Let go on no rectangle: the last good place, which the texts followed, is confirmed or put
            // back like any.
            OnSliderChanged(true);
            return;
        }
    } else {
        batch::CutEdits edits = settings.edits;
        batch::procut::RectToEdits(picture, r, edits, settings.edgeMode);
        WriteEdits(edits);
        if (released)
            m_rcConfirmedEdits = edits;
    }
    PlaceFrame();
    UpdateSizeLabels();
}

void CProCutWindow::FitPreview() {
    const ui::Rect p = m_pPanel->GetPos();
    const cv::Size size = m_pImage->GetImageSize();
    int w = size.width, h = size.height;
    if (w <= 0 || h <= 0)
        return;
    if (p.GetWidth() < w || p.GetHeight() < h) {
        const float f = std::min(static_cast<float>(p.GetWidth()) / w, static_cast<float>(p.GetHeight()) / h);
        w = static_cast<int>(w * f);
        h = static_cast<int>(h * f);
    }
    const int left = p.left + p.GetWidth() / 2 - w / 2;
    const int top = p.top + p.GetHeight() / 2 - h / 2;
    static_cast<ui::CControlUI*>(m_pImage)->SetFloatPos(
        {left - p.left, top - p.top, left - p.left + w, top - p.top + h});
    m_pImage->SetPos({left, top, left + w, top + h});
}

ui::Rect CProCutWindow::LinesFrameRect() {
    const ui::Rect c = m_pImage->GetPos();
    const cv::Size page = m_pImage->GetSrcSize();
    if (page.width <= 0 || c.GetWidth() <= 0)
        return c;
    const auto settings = ReadSettings();
    const ui::Rect r =
        batch::procut::EditsToRect({0, 0, page.width, page.height}, settings.edits, settings.edgeMode)
            .Intersect({0, 0, page.width, page.height});
    const double sx = static_cast<double>(c.GetWidth()) / page.width;
    const double sy = static_cast<double>(c.GetHeight()) / page.height;
    return {c.left + static_cast<int>(std::lround(r.left * sx)),
            c.top + static_cast<int>(std::lround(r.top * sy)),
            c.left + static_cast<int>(std::lround(r.right * sx)),
            c.top + static_cast<int>(std::lround(r.bottom * sy))};
}

void CProCutWindow::PlaceFrame() {
    if (m_pFrame == nullptr || m_pImage == nullptr)
        return;
    const __cutData& record = m_mapCutData[m_nCurPage];
    const ui::Rect c = m_pImage->GetPos();
    m_pFrame->SetBoundsRect(c.left, c.top, c.right, c.bottom);
    if (record.bCustom != 0) {
        // The page's own frame, where it was relative to the picture.
        const int dx = c.left - record.refRect.left;
        const int dy = c.top - record.refRect.top;
        m_pFrame->SetPos(record.frameRect.Offset(dx, dy));
    } else {
        m_pFrame->SetPos(LinesFrameRect());
    }
    m_pImage->Invalidate();
}

void CProCutWindow::StorePageState() {
    if (m_pFrame == nullptr || m_nCurPage < 0 || m_nCurPage >= m_nTotal)
        return;
    __cutData& record = m_mapCutData[m_nCurPage];
    record.refRect = m_pImage->GetPos();
    record.frameRect = m_pFrame->GetPos();
    // A frame left where the lines put it follows the lines; anything else is the page's own.
    record.bCustom = record.frameRect == LinesFrameRect() ? 0 : 1;
}

void CProCutWindow::UpdateSizeLabels() {
    const cv::Size page = m_pImage != nullptr ? m_pImage->GetSrcSize() : cv::Size();
    if (auto* src = m_pm.FindControl("Label_InfoSrc1Temp"))
        src->SetText(std::to_string(page.width) + "*" + std::to_string(page.height));
    if (page.width <= 0)
        return;
    const ui::Rect r =
        batch::CropRectOfPage(ReadSettings(), m_mapCutData[m_nCurPage], page.width, page.height)
            .Intersect({0, 0, page.width, page.height});
    const bool cutOut = IsSelected(m_pm, "CutOutOfChoice");
    const std::string result =
        cutOut ? (r.IsEmpty() ? "1*1" : std::to_string(r.GetWidth()) + "*" + std::to_string(r.GetHeight()))
               : std::to_string(page.width) + "*" + std::to_string(page.height);
    if (auto* des = m_pm.FindControl("Label_InfoDes1Temp"))
        des->SetText(result);
}

void CProCutWindow::ShowPageNumber() {
    if (auto* id = m_pm.FindControl("ProCut_Picid"))
        id->SetText(std::to_string(m_nCurPage + 1));
    if (auto* info = m_pm.FindControl("txt_info"))
        info->SetText(TranslateFormat("（%d/%d）", m_nTotal > 0 ? m_nCurPage + 1 : 0, m_nTotal));
}

void CProCutWindow::GoTo(int index) {
    if (m_bBusy || index < 0 || index >= m_nTotal || index == m_nCurPage)
        return;
    // The frame of the page left is kept, whether it was dragged or typed.
    StorePageState();
    LoadPage(index);
    ShowPageNumber();
}

void CProCutWindow::OnEditsChanged() {
    const cv::Size page = m_pImage != nullptr ? m_pImage->GetSrcSize() : cv::Size();
    if (page.width > 0) {
        const ui::Rect picture{0, 0, page.width, page.height};
        auto settings = ReadSettings();
        const ui::Rect r = batch::procut::EditsToRect(picture, settings.edits, settings.edgeMode);
        const ui::Rect confirmed = batch::procut::EditsToRect(picture, m_rcConfirmedEdits, settings.edgeMode);
        const ui::Rect clipped = r.Intersect(picture);
        if (r == confirmed) {
            // The same lines, perhaps in another form: nothing to ask.
            m_rcConfirmedEdits = settings.edits;
        } else if (r.GetWidth() <= 0 || r.GetHeight() <= 0 || clipped.IsEmpty()) {
            // A value that leaves nothing of the shown page goes back to the last accepted one.
            RestoreConfirmedEdits();
            return;
        } else if (!AskLineQuestion()) {
            RestoreConfirmedEdits();
            return;
        } else {
            batch::procut::RectToEdits(picture, clipped, settings.edits, settings.edgeMode);
            WriteEdits(settings.edits);
            m_rcConfirmedEdits = settings.edits;
        }
        const ui::Rect lines = EditsToSliderRect();
        SetSliders(lines.IsEmpty() ? GetPictureFrame() : lines);
    }
    PlaceFrame();
    UpdateSizeLabels();
}

void CProCutWindow::Notify(ui::TNotifyUI& msg) {
    CBatchWindowFrame::Notify(msg);
    if (msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        OnTurnClick(name);
    } else if (msg.sType == ui::DUI_MSGTYPE_VALUECHANGED) {
        if (!IsRunning() && !m_bBusy && (name == "sldexHor" || name == "sldexVer"))
            OnSliderChanged(msg.wParam == ui::kSliderChanged);
    } else if (msg.sType == "killfocus") {
        if (name == "ProCut_Picid") {
            const long n = batch::ReadEditNumber(msg.pSender->GetText()) - 1;
            if (n < 0 || n >= m_nTotal)
                ShowPageNumber();
            else
                GoTo(static_cast<int>(n));
        } else if (std::find(std::begin(kEdits), std::end(kEdits), name) != std::end(kEdits)) {
            OnEditsChanged();
        }
    } else if (msg.sType == "selectchanged") {
        if (name == "CutOutOfChoice" || name == "ClearOutOfChoice") {
            g_ConfigIni.WriteInt("SettingInfo", "cut_type_batch", IsSelected(m_pm, "CutOutOfChoice") ? 1 : 0);
            UpdateSizeLabels();
        } else if ((name == "optExportCut" || name == "optExportSave") && IsSelected(m_pm, name.c_str())) {
            // The texts change their form, the rectangle stays.
            const bool edge = name == "optExportCut";
            const cv::Size page = m_pImage != nullptr ? m_pImage->GetSrcSize() : cv::Size();
            if (page.width > 0) {
                const ui::Rect picture{0, 0, page.width, page.height};
                batch::CutEdits edits = ReadSettings().edits;
                batch::procut::RectToEdits(picture, batch::procut::EditsToRect(picture, edits, !edge), edits,
                                           edge);
                WriteEdits(edits);
                batch::procut::RectToEdits(picture,
                                           batch::procut::EditsToRect(picture, m_rcConfirmedEdits, !edge),
                                           m_rcConfirmedEdits, edge);
            }
            if (auto* layout = dynamic_cast<DuiLib::CVerLayoutUIProCut*>(m_pm.FindControl("verlayout1")))
                layout->SetState(edge ? 0 : 1);
            if (auto* marker = m_pm.FindControl("rightCenterIcon"))
                marker->SetVisible(!edge);
            OnEditsChanged();
        } else if (name == "optImportALL" || name == "optImportSimple") {
            m_nViewMode = IsSelected(m_pm, "optImportSimple") ? 0 : 2;
        }
    }
}

ui::LRESULT CProCutWindow::OnMouseMove(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) {
    const ui::CControlUI* before = m_pm.GetHover();
    ui::LRESULT result = 0;
    handled = true;
    m_pm.MessageHandler(msg, wParam, lParam, result);
    const ui::CControlUI* now = m_pm.GetHover();
    if (now != before && now != nullptr && now->GetName() == "btnQ" && !QToolTip::isVisible())
        SendMessage(ui::WM_MOUSEHOVER, wParam, lParam);
    return result;
}

ui::LRESULT CProCutWindow::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                               bool& handled) {
    if (msg == kPageDecodedMessage) {
        handled = true;
        if (auto page = TakePayload<DecodedPage>())
            ShowDecodedPage(*page);
        return 0;
    }
    if (msg == WM_PREVIEW_RENDERED) {
        handled = true;
        PlaceFrame();
        UpdateSizeLabels();
        if (m_bBusy && !IsRunning()) {
            m_bBusy = false;
            for (const char* name : {"ProCut_First", "ProCut_Preview", "ProCut_Nextview", "ProCut_Last"})
                if (auto* button = m_pm.FindControl(name))
                    button->SetEnabled(true);
        }
        // The page's state as shown: a frame drawn on the first page is never lost.
        StorePageState();
        return 0;
    }
    return CCropWindowFrame::HandleCustomMessage(msg, wParam, lParam, handled);
}

void CProCutWindow::InvalidatePreviews() {
    if (m_pImage != nullptr)
        m_pImage->Invalidate();
}

void CProCutWindow::OnFrameBandChanged(ui::WPARAM, bool dragEnd) {
    if (dragEnd) {
        StorePageState();
        UpdateSizeLabels();
    }
}

void CProCutWindow::SetControlsEnabled(bool idle) {
    for (const char* name :
         {"ProCutButtonOK",  "ProCut_First",    "ProCut_Preview", "ProCut_Nextview", "ProCut_Last",
          "ProCut_Picid",    "optExportCut",    "optExportSave",  "CutOutOfChoice",  "ClearOutOfChoice",
          "optImportALL",    "optImportSimple", "Edit_left_up",   "Edit_left_down",  "Edit_left_left",
          "Edit_left_right", "SinglePage",      "SinglePage2",    "BookPage",        "BookPage2",
          "sldexHor",        "sldexVer"})
        if (auto* control = m_pm.FindControl(name))
            control->SetEnabled(idle);
    if (m_pImage != nullptr) {
        m_pImage->m_bInteractive = idle ? 1 : 0;
        m_pImage->SetEnabled(idle);
    }
    if (m_pFrame != nullptr)
        m_pFrame->SetVisible(idle);
    if (m_pImage != nullptr)
        m_pImage->Invalidate();
}

void CProCutWindow::OnStart() {
    StorePageState();
    if (m_pProgress != nullptr)
        m_pProgress->SetValue(0);
    CBatchWindowFrame::OnStart();
}

std::vector<batch::BatchItem> CProCutWindow::CollectPages() {
    std::vector<batch::BatchItem> items;
    std::vector<int> set;
    if (m_nViewMode == 0) {
        set = m_vecSinglePages;
    } else {
        for (int i = 0; i < m_nTotal; ++i)
            set.push_back(i);
    }
    for (int i : set)
        items.push_back({static_cast<int>(items.size()), m_vecPaths[static_cast<std::size_t>(i)], i, {}});
    m_nTotal = static_cast<int>(items.size());
    return items;
}

batch::BatchRunner::Work CProCutWindow::MakeWork() {
    const batch::CropSettings settings = ReadSettings();
    const std::map<int, __cutData> records = m_mapCutData;
    return [settings, records](const batch::BatchItem& item, batch::BatchRunner& runner) {
        const auto it = records.find(item.setting);
        const __cutData record = it != records.end() ? it->second : __cutData{};
        return batch::CropPage(item.path, settings, record, [&runner](const std::string& name) {
            return runner.Question().Ask(name, runner.StopFlag());
        });
    };
}

#include "batch/BatchTools.h"

void RegisterProCutTool() {
    RegisterBatchToolFactory("batch_procut", [](IBatchHost& owner, const BatchToolEntry& tool) {
        CProCutWindow window(&owner);
        return ShowBatchWindow(owner, tool, window, BatchWindowWrites::Pages);
    });
}
