// How the main window drives the edge-curve correction view of a spread flattened by its edges: one
// small interface over ImageControlEx4, made by a factory the edge-curve view registers. Without one
// the edge correction is not offered (the entry logs it and changes nothing).
#pragma once

#include "view/CorrectionControls.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>

class IEdgeCurveCorrection {
public:
    virtual ~IEdgeCurveCorrection() = default;
    // Edit mode 1 with its initial state on the page: the edges detected on the source, the target
    // file, no selected item. Runs on the entry's worker while the view is still hidden; false when
    // the view cannot edit the page.
    virtual bool Begin(int pageIndex, const std::string& source, const std::string& target, int viewWidth,
                       int viewHeight) = 0;
    // UI thread: the curves drawn over the picture.
    virtual void Draw() = 0;
    // UI thread: leaves the edit mode and releases the pictures.
    virtual void Reset() = 0;
    // UI thread. Items are the pane's bits: 1 middle, 2 top left, 4 top right, 8 left, 16 right,
    // 32 bottom left, 64 bottom right.
    virtual void SelectItem(int item) = 0;
    virtual void ClearItem(int item) = 0;
    virtual void RestoreItem(int item) = 0;
    // Task worker: 1 with the preview picture set, 0 failed.
    virtual int Preview() = 0;
    virtual cv::Mat PreviewPicture() const = 0;
    // Task worker: writes the page files; what the UI thread shows afterwards.
    virtual ManualCorrectionResult Save() = 0;
    // UI thread, after the save's dialog: the message, and the end of the mode when the result asks.
    virtual void FinishSave(const ManualCorrectionResult& result) = 0;
};

using EdgeCurveCorrectionFactory =
    std::function<std::unique_ptr<IEdgeCurveCorrection>(ImageControlEx4& view, std::function<void()> exit)>;
// The factory the edge-curve view registers (tests put a stand-in here); empty until one does.
EdgeCurveCorrectionFactory& EdgeCurveCorrectionMaker();
