// The correction views as display controls: one picture copy drawn stretched over the control.
#include "view/CorrectionControls.h"

#include <QPainter>

void PreviewPictureControl::SetImageMat(const cv::Mat& picture) {
    m_picture = picture.clone();
    m_levels.Clear();
    if (!m_picture.empty())
        m_levels.Build(m_picture, 256);
    Invalidate();
}

void PreviewPictureControl::DoEvent(ui::TEventUI& event) {
    // Showing only: the layout around the control takes the pointer and the keys.
    CControlUI::DoEvent(event);
}

void PreviewPictureControl::PaintBkImage(QPainter& painter) {
    CControlUI::PaintBkImage(painter);
    if (m_levels.IsEmpty() || m_rcItem.IsEmpty())
        return;
    const cv::Mat& level = m_levels.Level(m_levels.Pick(m_rcItem.GetWidth(), m_rcItem.GetHeight()));
    const QImage image = PictureLevels::Wrap(level);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(m_rcItem.left, m_rcItem.top, m_rcItem.GetWidth(), m_rcItem.GetHeight()), image);
    painter.restore();
}
