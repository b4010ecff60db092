// One page view of a crop window: the preview of the page, the frame (rubber band) over it, the panel
// it sits in and the two two-thumb sliders beside it whose values are pixels of that panel (x a value of
// the horizontal slider, y the vertical slider's maximum less a value). The controls belong to the
// window's paint manager; the view holds them and does the geometry between the panel, the sliders,
// the frame and the page's own pixels that both crop windows share.
#pragma once

#include "ui/UiDefs.h"
#include "view/ImageControlEx2.h"

#include <functional>

class RubberBandControl;
namespace ui {
class CPaintManagerUI;
class CSliderExUI;
class CWindowWnd;
} // namespace ui

struct CropView {
    ImageControlEx2* image = nullptr;
    RubberBandControl* band = nullptr;
    ui::CControlUI* panel = nullptr;
    ui::CSliderExUI* hor = nullptr;
    ui::CSliderExUI* ver = nullptr;

    // Makes the preview of the owner's kind with its frame inside the named panel, both telling
    // `notify` (the preview when it has rendered, the frame when it moved), and finds the sliders, which
    // tell their window while they are dragged.
    void Create(ui::CPaintManagerUI& pm, ui::CWindowWnd* owner, ImageControlEx2::OwnerKind kind,
                ui::HWND notify, const char* panelName, const char* horName, const char* verName);

    // The preview's picture fitted into the panel (shrunk, never enlarged); empty when none is shown.
    cv::Size FittedSize() const;
    // Puts the preview at r (window pixels) inside its panel.
    void SetImageRect(const ui::Rect& r);

    // The range of the sliders that the picture covers; empty without sliders or panel.
    ui::Rect PictureRange() const;
    ui::Rect SlidersToRect() const;
    void SetSliders(const ui::Rect& r);
    // The sliders span the panel and their thumbs cannot leave the picture; the thumbs then go to
    // `lines()` (slider space), or to the picture's edges when that is empty. Nothing more while no
    // picture is shown.
    void SetupSliders(const std::function<ui::Rect()>& lines);
    // A rectangle of the page's pixels in slider space, each inset rounded to the nearest slider pixel
    // so typed lines and dragged thumbs read back alike; empty without a picture or when it leaves the
    // picture's range.
    ui::Rect SourceToSliderRect(const ui::Rect& source) const;
    static ui::Rect SourceToSliderRect(const ui::Rect& picture, const ui::Rect& source, const ui::Rect& range,
                                       float scale);
    // Whether the preview has a display scale to turn slider pixels into page pixels.
    bool HasScale() const;
    // A slider rectangle as page pixels, right and bottom counted from the far edges (a thumb on the
    // picture's edge is the page's edge); the whole page when it is the picture's range, empty
    // without a scale.
    ui::Rect SliderRectToSource(const ui::Rect& sliders) const;

    // The frame of `lines(picture)` (page pixels of the page's rectangle `picture`) on the preview, in
    // window pixels; the preview's rectangle while no picture is shown.
    ui::Rect LinesFrame(const std::function<ui::Rect(const ui::Rect& picture)>& lines) const;
    // Puts the frame where the page's own frame was relative to the picture (stored with the
    // preview's rectangle `reference`), or at `linesFrame` when the page follows the lines.
    void PlaceFrame(bool custom, const ui::Rect& reference, const ui::Rect& frame,
                    const ui::Rect& linesFrame);
    // Stores where the frame sits: a frame left at `linesFrame` follows the lines, anything else is the
    // page's own.
    void StoreFrame(ui::Rect& reference, ui::Rect& frame, int& custom, const ui::Rect& linesFrame) const;

    // While a run goes the preview takes no pointer and hides its frame (and the panel is disabled
    // when `withPanel`).
    void SetIdle(bool idle, bool withPanel);
};
