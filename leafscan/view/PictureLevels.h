// The display cache of a page picture: the picture itself and a chain of half-size copies (area
// filter) down to below the size the picture is shown at when fitted. A paint takes the smallest copy
// not smaller than the size it draws, so a fitted page never scales the full picture and a zoomed one
// reads only the part it shows.
#pragma once

#include <opencv2/core.hpp>

#include <QImage>

#include <cstddef>
#include <vector>

class PictureLevels {
public:
    // Level 0 shares the picture's buffer; the halvings stop once both sides are below minSide.
    void Build(const cv::Mat& picture, int minSide);
    void Clear() { m_levels.clear(); }
    bool IsEmpty() const { return m_levels.empty(); }
    int Count() const { return static_cast<int>(m_levels.size()); }
    const cv::Mat& Level(int index) const { return m_levels[static_cast<size_t>(index)]; }
    // The smallest level whose width and height are both at least the drawn size (level 0 otherwise).
    int Pick(int drawnWidth, int drawnHeight) const;
    // Bytes held by the levels above 0 (level 0 belongs to the picture).
    std::size_t ExtraBytes() const;

    // A QImage over a level's pixels (no copy): valid while the level lives.
    static QImage Wrap(const cv::Mat& picture);
    // The allocator for page-sized pictures: their memory comes in huge pages where the system offers
    // them, since a fresh 60-MB buffer in small pages costs some 15,000 page faults (a third of a
    // page's decode) the first time it is written.
    static cv::MatAllocator* LargeAllocator();
    // The part `area` (in drawn-picture pixels, relative to its top-left corner) of the picture drawn at
    // the size `drawn`, scaled bilinearly; the picture's own pixels (no copy) when drawn at its size.
    static cv::Mat ScalePart(const cv::Mat& picture, cv::Size drawn, const cv::Rect& area);
    // An empty matrix of that size and type whose memory comes from LargeAllocator().
    static cv::Mat MakeLarge(int rows, int cols, int type);

private:
    std::vector<cv::Mat> m_levels;
};
