// The edge-curve correction of the main window over the edge-curve view's own entries.
#include "mainwindow/EdgeCurveCorrection.h"

namespace {

class EdgeCurveCorrection final : public IEdgeCurveCorrection {
public:
    EdgeCurveCorrection(ImageControlEx4& view, std::function<void()> exit) : m_view(view) {
        m_view.SetExitHandler(std::move(exit));
    }

    bool Begin(int pageIndex, const std::string& source, const std::string& target, int viewWidth,
               int viewHeight) override {
        // The view is hidden while this runs on the entry's worker: nothing paints what it fills.
        m_view.PrepareEnter(pageIndex, target, viewWidth, viewHeight);
        m_view.DetectEdgeCurves(source);
        return !m_view.GetBaseMat().empty();
    }
    void Draw() override { m_view.DrawEdgeCurves(); }
    void Reset() override { m_view.ResetEditState(); }
    void SelectItem(int item) override { m_view.SelectItem(item); }
    void ClearItem(int item) override {
        // The delete button of the pane: curves only.
        m_view.SetSelectedItem(item);
        m_view.DeleteSelectedItem();
    }
    void RestoreItem(int item) override { m_view.RestoreDetectedEdges(item); }
    int Preview() override { return m_view.PreviewEdgeImage(); }
    cv::Mat PreviewPicture() const override { return m_view.GetPreviewMat(); }
    void FinishPreview(int status) override { m_view.FinishPreview(status); }
    ManualCorrectionResult Save() override { return m_view.SaveEdgeImage(); }
    void FinishSave(const ManualCorrectionResult& result) override { m_view.FinishManualSave(result); }

private:
    ImageControlEx4& m_view;
};

} // namespace

std::unique_ptr<IEdgeCurveCorrection> MakeEdgeCurveCorrection(ImageControlEx4& view,
                                                              std::function<void()> exit) {
    return std::make_unique<EdgeCurveCorrection>(view, std::move(exit));
}
