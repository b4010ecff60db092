// The crop windows' page view: the preview with its frame and sliders, and the geometry between them.
#include "batch/CropView.h"

#include "common/CustomMessages.h"
#include "ui/PaintManager.h"
#include "ui/RectOps.h"
#include "ui/SliderEx.h"
#include "view/RubberBandControl.h"

#include <algorithm>
#include <cmath>

// Builds a page preview with a draggable frame inside a panel and converts rectangles between
// window pixels, slider values and page pixels. Create must run first, because FittedSize and
// SetImageRect use the panel and image without a test. Once the image is placed, SetupSliders
// gives the sliders the panel's extent, and PictureRange reads that extent back as the base of
// both slider conversions. The frame takes another path: LinesFrame scales page lines straight
// onto the preview, while StoreFrame and PlaceFrame carry a frame from one showing to the next.
void CropView::Create(ui::CPaintManagerUI& pm, ui::CWindowWnd* owner, ImageControlEx2::OwnerKind kind,
                      ui::HWND notify, const char* panelName, const char* horName, const char* verName) {
    panel = pm.FindControl(panelName);
    image = new ImageControlEx2(kind, owner);
    image->SetFloat(true);
    image->SetAttribute("bordersize", "1");
    image->SetAttribute("bordercolor", "#00000000");
    image->SetFrameMargin(0);
    image->SetNotifyWnd(notify, WM_PREVIEW_RENDERED);
    // The frame: moved by dragging its inside, resized by its edges; it tells its window when a drag ends.
    band = new RubberBandControl;
    band->SetFloat(true);
    band->SetAttribute("bordersize", "1");
    band->SetAttribute("bordercolor", "#FF808080");
    band->SetBoundMargin(0);
    band->SetNotifyWnd(notify, WM_RUBBERBAND_CHANGED);
    image->Add(band);
    image->SetCropBand(band);
    image->m_bFrameEditing = 1;
    // A missing control or one of another type gives null here, which is why the slider methods
    // test hor and ver before using them.
    hor = dynamic_cast<ui::CSliderExUI*>(pm.FindControl(horName));
    ver = dynamic_cast<ui::CSliderExUI*>(pm.FindControl(verName));
    for (ui::CSliderExUI* slider : {hor, ver})
        if (slider != nullptr)
            slider->SetNotifyWhileDragging(1);
    if (auto* container = dynamic_cast<ui::CContainerUI*>(panel))
        container->Add(image);
}

cv::Size CropView::FittedSize() const {
    const ui::Rect p = panel->GetPos();
    const cv::Size size = image->GetImageSize();
    int w = size.width, h = size.height;
    if (w <= 0 || h <= 0)
        return {};
    if (p.GetWidth() < w || p.GetHeight() < h) {
        // The smaller ratio keeps the proportions while both sides fit: an 800 x 1000 picture in a
        // 400 x 600 panel has ratios 0.5 and 0.6, so it becomes 400 x 500.
        const float f = std::min(static_cast<float>(p.GetWidth()) / w, static_cast<float>(p.GetHeight()) / h);
        w = static_cast<int>(w * f);
        h = static_cast<int>(h * f);
    }
    return {w, h};
}

void CropView::SetImageRect(const ui::Rect& r) {
    const ui::Rect p = panel->GetPos();
    // The float position counts from the panel's corner, SetPos from the window's. With the
    // panel's left at 200, an r.left of 250 is stored as 50, and both must describe the same
    // place.
    static_cast<ui::CControlUI*>(image)->SetFloatPos(r.Offset(-p.left, -p.top));
    image->SetPos(r);
}

ui::Rect CropView::PictureRange() const {
    if (hor == nullptr || ver == nullptr || panel == nullptr)
        return {};
    const ui::Rect p = panel->GetPos();
    const ui::Rect c = image->GetPos();
    // Reads the sliders' limits, so these must already match the panel's size. In a panel 400 wide
    // with the picture 50 from either side, the horizontal range is 0 + 50 to 400 - 50.
    return {hor->GetMinValue() + (c.left - p.left), c.top - p.top, hor->GetMaxValue() - (p.right - c.right),
            (ver->GetMaxValue() - ver->GetMinValue()) - (p.bottom - c.bottom)};
}

ui::Rect CropView::SlidersToRect() const {
    if (hor == nullptr || ver == nullptr)
        return {};
    const int vmax = ver->GetMaxValue();
    // Vertical values grow upwards while y grows downwards, so the larger value is the top edge.
    // With a maximum of 600, thumbs at 150 and 550 give top 50 and bottom 450.
    return {hor->GetFirstValue(), vmax - ver->GetValue1(), hor->GetValue1(), vmax - ver->GetFirstValue()};
}

void CropView::SetSliders(const ui::Rect& r) {
    if (hor == nullptr || ver == nullptr)
        return;
    const int vmax = ver->GetMaxValue();
    hor->SetFirstValueSilent(r.left);
    hor->SetValue1(r.right);
    ver->SetFirstValueSilent(vmax - r.bottom);
    ver->SetValue1(vmax - r.top);
}

void CropView::SetupSliders(const std::function<ui::Rect()>& lines) {
    if (hor == nullptr || ver == nullptr || panel == nullptr)
        return;
    // Slider values are pixels of the panel; the thumbs cannot leave the picture on it.
    const ui::Rect p = panel->GetPos();
    hor->SetMinValue(0);
    // The limits have to be set before PictureRange is called below, since it derives the
    // picture's right and bottom from them.
    hor->SetMaxValue(p.GetWidth());
    ver->SetMinValue(0);
    ver->SetMaxValue(p.GetHeight());
    if (image->GetSrcWidth() <= 0)
        return;
    const ui::Rect range = PictureRange();
    const int vmax = ver->GetMaxValue();
    // Both calls pass the larger value first. For the vertical slider that is the picture's top:
    // with a maximum of 600 and a picture from y 50 to 450, the values are 550 and 150.
    hor->SetValueRange(range.right, range.left);
    ver->SetValueRange(vmax - range.top, vmax - range.bottom);
    // Called only now, so that a callback using SourceToSliderRect finds the new limits. Its empty
    // result for lines outside the picture then puts the thumbs on the picture's edges.
    const ui::Rect thumbs = lines();
    SetSliders(thumbs.IsEmpty() ? range : thumbs);
}

ui::Rect CropView::SourceToSliderRect(const ui::Rect& source) const {
    const cv::Size page = image->GetSrcSize();
    if (page.width <= 0)
        return {};
    return SourceToSliderRect({0, 0, page.width, page.height}, source, PictureRange(), image->GetScale());
}

ui::Rect CropView::SourceToSliderRect(const ui::Rect& picture, const ui::Rect& source, const ui::Rect& range,
                                      float scale) {
    auto inset = [scale](int pixels) {
        return static_cast<int>(std::lround(pixels * static_cast<double>(scale)));
    };
    // Each side is measured from its own edge, so a line on the page's edge lands exactly on the
    // range's edge whatever the scale rounds to. With scale 0.3, range 50 to 350 and a page 1000
    // wide, lines at 100 and 900 become 80 and 320.
    const ui::Rect r = ui::Normalised({range.left + inset(source.left - picture.left),
                                       range.top + inset(source.top - picture.top),
                                       range.right - inset(picture.right - source.right),
                                       range.bottom - inset(picture.bottom - source.bottom)});
    if (r.left < range.left || r.top < range.top || r.right > range.right || r.bottom > range.bottom)
        return {};
    return r;
}

bool CropView::HasScale() const {
    const double scale = image->GetScale();
    // A tolerance around zero instead of an exact comparison, because SliderRectToSource divides
    // by this value.
    return !(scale > -0.000001 && scale < 0.000001);
}

ui::Rect CropView::SliderRectToSource(const ui::Rect& sliders) const {
    const cv::Size page = image->GetSrcSize();
    const ui::Rect picture{0, 0, page.width, page.height};
    if (!HasScale())
        return {};
    const ui::Rect range = PictureRange();
    if (sliders == range)
        return picture;
    const double scale = image->GetScale();
    auto pixels = [scale](int d) { return static_cast<int>(std::lround(d / scale)); };
    // The reverse of SourceToSliderRect: with scale 0.3 and range 50 to 350, thumbs at 80 and 320
    // are 30 pixels in on each side, which gives 100 and 1000 - 100 = 900. The intersection cuts
    // off whatever lies beyond the page.
    return ui::Rect{pixels(sliders.left - range.left), pixels(sliders.top - range.top),
                    page.width - pixels(range.right - sliders.right),
                    page.height - pixels(range.bottom - sliders.bottom)}
        .Intersect(picture);
}

ui::Rect CropView::LinesFrame(const std::function<ui::Rect(const ui::Rect& picture)>& lines) const {
    const ui::Rect c = image->GetPos();
    const cv::Size page = image->GetSrcSize();
    if (page.width <= 0 || c.GetWidth() <= 0)
        return c;
    const ui::Rect r = lines({0, 0, page.width, page.height});
    // Each axis takes its scale from the preview's actual size, so the full page covers the
    // preview exactly. A preview 400 wide starting at x 100 shows page column 250 of 1000 at x
    // 200.
    const double sx = static_cast<double>(c.GetWidth()) / page.width;
    const double sy = static_cast<double>(c.GetHeight()) / page.height;
    return {c.left + static_cast<int>(std::lround(r.left * sx)),
            c.top + static_cast<int>(std::lround(r.top * sy)),
            c.left + static_cast<int>(std::lround(r.right * sx)),
            c.top + static_cast<int>(std::lround(r.bottom * sy))};
}

void CropView::PlaceFrame(bool custom, const ui::Rect& reference, const ui::Rect& frame,
                          const ui::Rect& linesFrame) {
    const ui::Rect c = image->GetPos();
    band->SetBoundsRect(c.left, c.top, c.right, c.bottom);
    // An own frame is shifted, not scaled: stored at x 130 with the reference at 100, it goes to
    // 190 when the preview now starts at 160.
    band->SetPos(custom ? frame.Offset(c.left - reference.left, c.top - reference.top) : linesFrame);
    image->Invalidate();
}

void CropView::StoreFrame(ui::Rect& reference, ui::Rect& frame, int& custom,
                          const ui::Rect& linesFrame) const {
    reference = image->GetPos();
    frame = band->GetPos();
    // The comparison is exact, so linesFrame must be worked out for the preview's present
    // position; a difference of one pixel marks the frame as the page's own.
    custom = frame == linesFrame ? 0 : 1;
}

void CropView::SetIdle(bool idle, bool withPanel) {
    if (image == nullptr)
        return;
    image->m_bInteractive = idle ? 1 : 0;
    image->SetEnabled(idle);
    if (band != nullptr)
        band->SetVisible(idle);
    // The panel's state changes only when withPanel is set, so the call that ends a run needs the
    // same withPanel as the one that began it, or the panel stays disabled.
    if (withPanel && panel != nullptr)
        panel->SetEnabled(idle);
    image->Invalidate();
}
