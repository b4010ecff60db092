// The overlay over the live camera view on which the user draws, moves, resizes and deletes capture
// frames. Every change goes to the live preview control as rectangles relative to that control and
// into the settings file, so the same frames come back the next time the scanning window opens.
#pragma once

#include "device/FrameControl.h"

#include "ui/Control.h"

#include <cstdint>
#include <string>
#include <vector>

// What the overlay needs of the live preview control.
class IFrameRectReceiver {
public:
    virtual ~IFrameRectReceiver() = default;
    // Replaces the control's copy of the frame rectangles (left, top, right, bottom, relative to it).
    virtual void SetFrameRects(std::vector<ui::Rect> rects) = 0;
    // The size of the area the rectangles were measured in.
    virtual void SetFrameViewSize(int width, int height) = 0;
    virtual void SetAreaScanFlag(int flag) = 0;
    // The control's position rectangle in window client coordinates.
    virtual ui::Rect GetFramePreviewPos() const = 0;
};

class FrameSelectionControl : public ui::CControlUI {
public:
    // The settings file keeps at most this many characters of frames, whole items only.
    static constexpr std::size_t kMaxStoredChars = 1023;

    // In rescan mode only one unnumbered frame is offered and nothing is stored.
    FrameSelectionControl(IFrameRectReceiver* preview, bool rescanMode);
    // The frames outlive the overlay; they must not keep its window's paint manager.
    ~FrameSelectionControl() override;

    std::string GetClass() const override { return "FrameSelectionUI"; }
    void* GetInterface(std::string_view name) override;
    ui::UINT GetControlFlags() const override;
    void DoInit() override;
    void DoEvent(ui::TEventUI& event) override;
    void PaintBkImage(QPainter& painter) override;

    void LoadRects();
    void SaveRects();

    // The process-wide frames, in number order; they outlive the overlay.
    static std::vector<CFrameControl>& Frames();
    const std::vector<ui::Rect>& PreviewRects() const { return rects_; }
    std::uint32_t MaxFrames() const { return maxFrames_; }
    int SelectedFrame() const { return selected_; }

    // The stored form: one "left,top,right,bottom;" item per rectangle, whole items only, at most
    // kMaxStoredChars characters. dropped tells how many rectangles did not fit.
    static std::string FormatStoredRects(const std::vector<ui::Rect>& rects, std::size_t* dropped = nullptr);
    // Reads the stored form; pieces that are not four numbers of a non-empty rectangle are skipped
    // and counted in rejected (all-zero pieces and empty pieces are skipped silently).
    static std::vector<ui::Rect> ParseStoredRects(const std::string& text, std::size_t* rejected = nullptr);

private:
    ui::Rect PreviewRectOf(const CFrameControl& frame) const;
    CFrameControl MakeFrame(const ui::Rect& rect, std::uint8_t handleMask) const;
    void Renumber();
    void RemoveFrame(std::size_t index);
    // Hands the rectangles to the preview control and, outside rescan mode, stores the frames.
    void Publish();
    bool MovableInside() const;

    IFrameRectReceiver* preview_;
    std::uint32_t maxFrames_ = 2;
    int framesEnabled_ = 1;
    int selected_ = -1;
    std::vector<ui::Rect> rects_;
};
