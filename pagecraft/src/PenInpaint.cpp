// Pen-mark inpainting with OpenCV's Telea method.
#include "PenInpaint.h"

#include "DailyLog.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace pagecraft {

namespace {
constexpr int kShift = 1; // drawing in half pixels
constexpr double kInpaintRadius = 2.0;
constexpr int kPaperReach = 12;     // how far around a brushed area the paper is sampled
constexpr int kMarkChroma = 24;     // colour shift from the paper that makes a pixel coloured ink
constexpr int kMarkDarkening = 40;  // grey levels below the paper that make a pixel ink
constexpr int kMarkRim = 3;         // how far a mark's soft rim reaches past its ink
constexpr int kMarkMinimum = 20;    // coloured pixels that make a brushed area a coloured pen's
constexpr int kPiece = 384;         // length of the pieces a long stroke is filled in
constexpr int kLargestStamp = 2048; // a wider point's shape is drawn at every point instead
constexpr int kLift = 3;            // how far beside a mark print gives way to paper for the fill
constexpr int kLiftDarkening = 20;  // grey levels below the paper that make a pixel print there

// The shape a point marks, centred at centre.
void MarkPoint(cv::Mat& mask, cv::Point centre, int radius2, int thickness) {
    cv::circle(mask, centre * (1 << kShift), radius2, cv::Scalar(255), cv::FILLED, cv::LINE_AA, kShift);
    cv::circle(mask, centre, thickness, cv::Scalar(255), thickness, cv::LINE_AA);
}

} // namespace

cv::Mat BuildPenMask(cv::Size size, const std::vector<cv::Point2f>& points, int thickness) {
    return BuildPenMask(cv::Rect(0, 0, size.width, size.height), points, thickness);
}

cv::Mat BuildPenMask(cv::Rect area, const std::vector<cv::Point2f>& points, int thickness) {
    cv::Mat mask = cv::Mat::zeros(area.size(), CV_8UC1);
    // A mark wider than any capture is already the whole picture; the cap keeps the radius in range.
    thickness = std::min(thickness, 1 << 16);
    const int radius2 = PenMarkRadiusHalfPixels(thickness);
    const double reach = radius2 / 2.0 + 2.0;
    // Every point marks the same shape: a filled anti-aliased disc and over it the ring a point marked
    // before (radius thickness, line width thickness), whose anti-aliased rim reaches a little past the
    // disc's, so that the marked area never shrinks. It is drawn once, and each point marks its rows;
    // drawing it anew for every point of a long stroke on a large page took most of the pass.
    const int half = static_cast<int>(std::ceil(reach)) + 1;
    const int side = 2 * half + 1;
    const bool stamped = side <= kLargestStamp;
    std::vector<std::pair<int, int>> runs; // the shape's first and last column per row
    if (stamped) {
        cv::Mat shape = cv::Mat::zeros(side, side, CV_8UC1);
        MarkPoint(shape, {half, half}, radius2, thickness);
        runs.assign(static_cast<std::size_t>(side), {side, -1});
        for (int y = 0; y < side; ++y) {
            const uchar* row = shape.ptr<uchar>(y);
            for (int x = 0; x < side; ++x)
                if (row[x] != 0) {
                    runs[y].first = std::min(runs[y].first, x);
                    runs[y].second = x;
                }
        }
    }
    for (const cv::Point2f& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        // Far-away points would overflow the integer centre; they mark nothing anyway.
        if (p.x < area.x - reach || p.y < area.y - reach || p.x > area.br().x + reach ||
            p.y > area.br().y + reach)
            continue;
        // Centres go to the nearest pixel (halves to the even neighbour), as the strokes were traced.
        const int cx = static_cast<int>(std::nearbyint(p.x)) - area.x;
        const int cy = static_cast<int>(std::nearbyint(p.y)) - area.y;
        if (!stamped) {
            MarkPoint(mask, {cx, cy}, radius2, thickness);
            continue;
        }
        for (int y = 0; y < side; ++y) {
            const int my = cy - half + y;
            if (my < 0 || my >= mask.rows || runs[y].first > runs[y].second)
                continue;
            const int from = std::max(0, cx - half + runs[y].first);
            const int to = std::min(mask.cols - 1, cx - half + runs[y].second);
            if (from <= to)
                std::fill(mask.ptr<uchar>(my) + from, mask.ptr<uchar>(my) + to + 1, uchar(255));
        }
    }
    return mask;
}

namespace {

// Marked areas within reach of each other, as groups: each group's box (grown by reach, within the
// picture) and its own pixels in that box.
struct Group {
    cv::Rect box;
    cv::Mat own;
};

std::vector<Group> GroupsOf(const cv::Mat& mask, int reach) {
    std::vector<Group> groups;
    const cv::Rect marked = cv::boundingRect(mask);
    if (marked.area() == 0)
        return groups;
    const cv::Rect page(0, 0, mask.cols, mask.rows);
    const cv::Rect around = cv::Rect(marked.x - 2 * reach, marked.y - 2 * reach, marked.width + 4 * reach,
                                     marked.height + 4 * reach) &
                            page;
    cv::Mat grown;
    cv::dilate(mask(around), grown,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
    cv::Mat labels, stats, centres;
    const int count = cv::connectedComponentsWithStats(grown, labels, stats, centres, 8, CV_32S);
    for (int l = 1; l < count; ++l) {
        const cv::Rect inAround(stats.at<int>(l, cv::CC_STAT_LEFT), stats.at<int>(l, cv::CC_STAT_TOP),
                                stats.at<int>(l, cv::CC_STAT_WIDTH), stats.at<int>(l, cv::CC_STAT_HEIGHT));
        groups.push_back({inAround + around.tl(), labels(inAround) == l});
    }
    return groups;
}

// Pieces of a group's box along its longer side, kPiece long, for work side by side: each piece's
// own part (core) and the part it reads (window), overlap further on either side; in the box.
struct Piece {
    cv::Rect core, window;
};

std::vector<Piece> PiecesOf(cv::Size box, int overlap) {
    std::vector<Piece> pieces;
    const bool across = box.width >= box.height;
    const int length = across ? box.width : box.height;
    for (int at = 0; at < length; at += kPiece) {
        const int end = length - at <= 2 * kPiece ? length : at + kPiece;
        const int from = std::max(0, at - overlap), to = std::min(length, end + overlap);
        pieces.push_back(across ? Piece{{at, 0, end - at, box.height}, {from, 0, to - from, box.height}}
                                : Piece{{0, at, box.width, end - at}, {0, from, box.width, to - from}});
        if (end == length)
            break;
    }
    return pieces;
}

// Runs the work items side by side; false when one of them threw.
bool RunApart(int count, const std::function<void(int)>& work) {
    std::atomic<bool> failed{false};
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            try {
                work(i);
            } catch (...) {
                failed = true;
            }
        }
    });
    return !failed;
}

// A copy of a page made in bands side by side: one copy of a large page on one thread was a good
// part of the pass on a loaded machine.
cv::Mat CopyOf(const cv::Mat& page) {
    cv::Mat copy(page.size(), page.type());
    cv::parallel_for_(
        cv::Range(0, page.rows),
        [&](const cv::Range& rows) {
            page.rowRange(rows.start, rows.end).copyTo(copy.rowRange(rows.start, rows.end));
        },
        8);
    return copy;
}

// The paper of a group: the per-channel median of its unbrushed pixels (print is the minority).
cv::Vec3i PaperOf(const cv::Mat& pixels, const cv::Mat& own, const cv::Mat& brush) {
    std::array<std::array<int, 256>, 3> histogram{};
    long count = 0;
    for (int y = 0; y < pixels.rows; ++y) {
        const cv::Vec3b* row = pixels.ptr<cv::Vec3b>(y);
        const uchar* o = own.ptr<uchar>(y);
        const uchar* b = brush.ptr<uchar>(y);
        for (int x = 0; x < pixels.cols; ++x)
            if (o[x] && !b[x]) {
                for (int c = 0; c < 3; ++c)
                    ++histogram[c][row[x][c]];
                ++count;
            }
    }
    cv::Vec3i paper(255, 255, 255);
    if (count > 0)
        for (int c = 0; c < 3; ++c) {
            long seen = 0;
            int v = 0;
            while (v < 255 && (seen += histogram[c][v]) * 2 < count)
                ++v;
            paper[c] = v;
        }
    return paper;
}

// The brushed pixels of a colour the paper is not (how far each lies from the paper's own colour
// darkened: print on a tinted sheet is the tint, darker; a coloured ink is not), and those darker
// than the paper; the count of the first and of the brushed pixels.
struct Inks {
    std::atomic<int> hues{0}, brushed{0};
};

void ClassifyInk(const cv::Mat& pixels, const cv::Mat& brush, cv::Vec3i paper, cv::Mat coloured,
                 cv::Mat darker, Inks& counts) {
    const int paperGrey = (paper[0] + paper[1] + paper[2]) / 3;
    const double paperSquare = std::max(1.0, double(paper.dot(paper)));
    int hues = 0, brushed = 0;
    for (int y = 0; y < pixels.rows; ++y) {
        const cv::Vec3b* row = pixels.ptr<cv::Vec3b>(y);
        const uchar* b = brush.ptr<uchar>(y);
        uchar* hue = coloured.ptr<uchar>(y);
        uchar* dark = darker.ptr<uchar>(y);
        for (int x = 0; x < pixels.cols; ++x) {
            if (!b[x])
                continue;
            ++brushed;
            const cv::Vec3b v = row[x];
            const double k =
                (double(v[0]) * paper[0] + double(v[1]) * paper[1] + double(v[2]) * paper[2]) / paperSquare;
            const double d0 = v[0] - k * paper[0], d1 = v[1] - k * paper[1], d2 = v[2] - k * paper[2];
            if (std::max({d0, d1, d2}) - std::min({d0, d1, d2}) >= kMarkChroma) {
                hue[x] = 255;
                ++hues;
            }
            dark[x] = paperGrey - (v[0] + v[1] + v[2]) / 3 >= kMarkDarkening ? 255 : 0;
        }
    }
    counts.hues += hues;
    counts.brushed += brushed;
}

// One group's mark and the picture its fill comes from, in the group's box, worked in pieces side
// by side.
MarkFill MarkOfGroup(const cv::Mat& pixels, const cv::Mat& own, const cv::Mat& brush) {
    const cv::Vec3i paper = PaperOf(pixels, own, brush);
    cv::Mat coloured = cv::Mat::zeros(pixels.size(), CV_8UC1),
            darker = cv::Mat::zeros(pixels.size(), CV_8UC1);
    Inks counts;
    const std::vector<Piece> pieces = PiecesOf(pixels.size(), 2 * (kMarkRim + kLift) + 2);
    const auto fail = [] { throw std::runtime_error("a piece of the pen mark failed"); };
    if (!RunApart(static_cast<int>(pieces.size()), [&](int i) {
            const cv::Rect c = pieces[i].core;
            ClassifyInk(pixels(c), brush(c), paper, coloured(c), darker(c), counts);
        }))
        fail();
    // A coloured pen is told from the print it crosses by its colour: the print stays. A mark of no
    // colour (a black pen, a speck) cannot be told from print, so all that is not paper goes.
    const bool colouredPen = counts.hues >= std::max(kMarkMinimum, counts.brushed / 100);
    MarkFill out{cv::Mat::zeros(pixels.size(), CV_8UC1), pixels.clone()};
    const cv::Mat rim =
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * kMarkRim + 1, 2 * kMarkRim + 1));
    const cv::Mat lift = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kLift + 1, 2 * kLift + 1));
    if (!RunApart(static_cast<int>(pieces.size()), [&](int i) {
            const cv::Rect w = pieces[i].window, c = pieces[i].core - w.tl();
            cv::Mat mark = colouredPen ? coloured(w).clone() : cv::Mat(coloured(w) | darker(w));
            // Its anti-aliased and compressed rims go with it.
            cv::dilate(mark, mark, rim);
            const cv::Mat hole = mark & brush(w);
            // The fill comes from the paper beside the mark: print there gives way to the paper, so
            // that the fill does not draw it into the hole as a dark smear.
            cv::Mat beside;
            cv::dilate(hole, beside, lift);
            cv::Mat from = out.from(pieces[i].core);
            const cv::Mat besideCore = beside(c);
            const int paperGrey = (paper[0] + paper[1] + paper[2]) / 3;
            for (int y = 0; y < from.rows; ++y) {
                cv::Vec3b* row = from.ptr<cv::Vec3b>(y);
                const uchar* b = besideCore.ptr<uchar>(y);
                for (int x = 0; x < from.cols; ++x)
                    if (b[x] && paperGrey - (row[x][0] + row[x][1] + row[x][2]) / 3 >= kLiftDarkening)
                        row[x] =
                            cv::Vec3b(cv::saturate_cast<uchar>(paper[0]), cv::saturate_cast<uchar>(paper[1]),
                                      cv::saturate_cast<uchar>(paper[2]));
            }
            hole(c).copyTo(out.mask(pieces[i].core));
        }))
        fail();
    return out;
}

// Telea's fill of one cut-out; only the masked pixels of target change.
void FillCutOut(const cv::Mat& from, const cv::Mat& mask, cv::Mat target) {
    cv::Mat filled;
    cv::inpaint(from, mask, filled, kInpaintRadius, cv::INPAINT_TELEA);
    filled.copyTo(target, mask);
}

} // namespace

MarkFill SelectMarkPixels(const cv::Mat& source, const cv::Mat& brushed) {
    CV_Assert(source.type() == CV_8UC3 && brushed.type() == CV_8UC1 && source.size() == brushed.size());
    MarkFill out{cv::Mat::zeros(brushed.size(), CV_8UC1), source.clone()};
    // Each brushed area is judged against the paper around it: a tinted or aged sheet is not a mark.
    for (const Group& g : GroupsOf(brushed, kPaperReach)) {
        const MarkFill f = MarkOfGroup(source(g.box), g.own, g.own & brushed(g.box));
        f.mask.copyTo(out.mask(g.box), f.mask);
        f.from.copyTo(out.from(g.box), g.own);
    }
    return out;
}

int InpaintMasked(const cv::Mat& source, const cv::Mat& mask, cv::Mat& destination) {
    // Telea fills a marked pixel from the known pixels within its radius, so only the marked areas and
    // a margin around each take part: the rest of the page is copied as it is. Marks whose margins
    // touch are one group; the groups are filled apart (and side by side), each on its own cut-out,
    // and only their marked pixels are written back.
    const std::vector<Group> groups = GroupsOf(mask, static_cast<int>(std::ceil(kInpaintRadius)) + 8);
    cv::Mat result = CopyOf(source);
    // This group's marks only: another group inside the cut-out stays as it is.
    if (!RunApart(static_cast<int>(groups.size()), [&](int i) {
            const Group& g = groups[i];
            FillCutOut(source(g.box), g.own & mask(g.box), result(g.box));
        }))
        return -1;
    destination = result;
    return 0;
}

int RemovePenMarksInPlace(cv::Mat& picture, const std::vector<cv::Point2f>& points, int thickness) noexcept {
    try {
        if (picture.empty() || picture.type() != CV_8UC3 || thickness < 1)
            return -1;
        // Only the strokes' surroundings are read: the mask covers their discs and the paper around.
        const cv::Rect page(0, 0, picture.cols, picture.rows);
        const int reach = PenMarkRadiusHalfPixels(std::min(thickness, 1 << 16)) / 2 + 2 + 3 * kPaperReach;
        cv::Rect area;
        for (const cv::Point2f& p : points)
            if (std::isfinite(p.x) && std::isfinite(p.y) && p.x > -reach && p.y > -reach &&
                p.x < picture.cols + reach && p.y < picture.rows + reach) {
                const cv::Rect disc(static_cast<int>(p.x) - reach, static_cast<int>(p.y) - reach,
                                    2 * reach + 1, 2 * reach + 1);
                area = area.area() > 0 ? area | disc : disc;
            }
        area &= page;
        if (area.area() == 0)
            return 0;
        const cv::Mat brushed = BuildPenMask(area, points, thickness);
        const cv::Mat local = picture(area);
        // The brush is wider than the mark it covers: refilling only the mark keeps the print and paper
        // the brush merely passed over, and a thin hole fills fast and from close by. Each brushed area
        // is judged against the paper around it (a tinted or aged sheet is not a mark).
        const std::vector<Group> groups = GroupsOf(brushed, kPaperReach);
        std::vector<MarkFill> marks;
        marks.reserve(groups.size());
        for (const Group& g : groups)
            marks.push_back(MarkOfGroup(local(g.box), g.own, g.own & brushed(g.box)));
        // A long stroke is filled in pieces side by side. The fill reaches into the hole from its edges
        // only, so a piece's cut-out overlapping its neighbours by a few of the hole's widths gives its
        // own part as the whole would, but for the order among equally distant pixels.
        std::vector<std::pair<int, Piece>> pieces;
        for (int i = 0; i < static_cast<int>(groups.size()); ++i) {
            cv::Mat distance;
            cv::distanceTransform(marks[i].mask, distance, cv::DIST_L2, 3);
            double widest = 0;
            cv::minMaxLoc(distance, nullptr, &widest);
            const int overlap = 2 * static_cast<int>(std::ceil(widest + kInpaintRadius)) + 8;
            for (const Piece& piece : PiecesOf(groups[i].box.size(), overlap))
                pieces.emplace_back(i, piece);
        }
        std::vector<cv::Mat> fills(pieces.size());
        if (!RunApart(static_cast<int>(pieces.size()), [&](int k) {
                const auto& [i, piece] = pieces[k];
                const MarkFill& m = marks[i];
                cv::Mat filled = m.from(piece.window).clone();
                FillCutOut(m.from(piece.window), m.mask(piece.window), filled);
                fills[k] = filled(piece.core - piece.window.tl());
            }))
            return -1;
        // The picture changes only now that every fill is there.
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const auto& [i, piece] = pieces[k];
            cv::Mat target = local(groups[i].box)(piece.core);
            fills[k].copyTo(target, marks[i].mask(piece.core));
        }
        return 0;
    } catch (const std::exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", "RemovePenMarksInPlace", __LINE__, e.what());
    } catch (...) {
        g_Log().WriteError("[%s--%d]*****---Unknow Exception...", "RemovePenMarksInPlace", __LINE__);
    }
    return -1;
}

int BuildPenMaskAndInpaint(const cv::Mat& source, cv::Mat& destination,
                           const std::vector<cv::Point2f>& points, int thickness) noexcept {
    try {
        if (source.empty() || thickness < 1)
            return -1;
        if (source.type() != CV_8UC3)
            return InpaintMasked(source, BuildPenMask(source.size(), points, thickness), destination);
        cv::Mat result = CopyOf(source);
        if (RemovePenMarksInPlace(result, points, thickness) != 0)
            return -1;
        destination = result;
        return 0;
    } catch (const std::exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", "BuildPenMaskAndInpaint", __LINE__, e.what());
    } catch (...) {
        g_Log().WriteError("[%s--%d]*****---Unknow Exception...", "BuildPenMaskAndInpaint", __LINE__);
    }
    return -1;
}

} // namespace pagecraft
