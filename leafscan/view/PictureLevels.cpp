// The half-size chain of a page picture.
#include "view/PictureLevels.h"

#include <opencv2/imgproc.hpp>

void PictureLevels::Build(const cv::Mat& picture, int minSide) {
    m_levels.clear();
    if (picture.empty())
        return;
    m_levels.push_back(picture);
    while (true) {
        const cv::Mat& last = m_levels.back();
        if ((last.cols < minSide && last.rows < minSide) || last.cols < 2 || last.rows < 2)
            break;
        cv::Mat half;
        cv::resize(last, half, cv::Size(last.cols / 2, last.rows / 2), 0, 0, cv::INTER_AREA);
        m_levels.push_back(std::move(half));
    }
}

int PictureLevels::Pick(int drawnWidth, int drawnHeight) const {
    int chosen = 0;
    for (int i = 0; i < Count(); ++i) {
        const cv::Mat& level = Level(i);
        if (level.cols >= drawnWidth && level.rows >= drawnHeight)
            chosen = i;
        else
            break;
    }
    return chosen;
}

std::size_t PictureLevels::ExtraBytes() const {
    std::size_t bytes = 0;
    for (size_t i = 1; i < m_levels.size(); ++i)
        bytes += m_levels[i].total() * m_levels[i].elemSize();
    return bytes;
}

QImage PictureLevels::Wrap(const cv::Mat& picture) {
    if (picture.empty())
        return {};
    const QImage::Format format = picture.channels() == 1   ? QImage::Format_Grayscale8
                                  : picture.channels() == 4 ? QImage::Format_ARGB32
                                                            : QImage::Format_BGR888;
    return QImage(picture.data, picture.cols, picture.rows, static_cast<qsizetype>(picture.step), format);
}
