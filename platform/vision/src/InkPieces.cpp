// Labelling of sparse masks over runs: the runs of each row (found in its bits), joined with the
// touching runs of the row above through a union-find, then summed per piece.
#include "InkPieces.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>

namespace mocv::detail {
namespace {

// A row's set pixels as bits, 64 to a word, lowest bit first; the words reach past the row's end so
// that the last run always ends inside them.
using RowBits = std::vector<uint64_t>;

int words_for(int width) {
    return width / 64 + 1;
}

// A row's bits from a test of 16 pixels at a time (its bits lowest first) and of one pixel for the
// rest, into cleared words (without 128-bit registers only the one-pixel test runs).
template <class Sixteen, class One>
void row_bits(int W, uint64_t* w, [[maybe_unused]] Sixteen sixteen, One one) {
    int x = 0;
#if CV_SIMD128
    for (; x + 64 <= W; x += 64)
        w[x / 64] = sixteen(x) | sixteen(x + 16) << 16 | sixteen(x + 32) << 32 | sixteen(x + 48) << 48;
    for (; x + 16 <= W; x += 16)
        w[x / 64] |= sixteen(x) << (x % 64);
#endif
    for (; x < W; ++x)
        w[x / 64] |= uint64_t(one(x)) << (x % 64);
}

// The bits of a mask row: any non-zero byte is set.
void mask_bits(const uchar* m, int W, uint64_t* w) {
    row_bits(
        W, w,
        [&](int at) { return uint64_t(unsigned(cv::v_signmask(cv::v_load(m + at) != cv::v_setzero_u8()))); },
        [&](int x) { return m[x] != 0; });
}

// The bits of grey < round(field * 150 / 255). round(field * 10 / 17) never falls on a half, so the
// test is 34 grey + 17 < 20 field; and floor((20 field + 17) / 34) is the high half of
// (20 field + 17) * 3855 halved for every 8-bit field.
void dark_bits(const uchar* g, const uchar* f, int W, uint64_t* w) {
    row_bits(
        W, w,
        [&](int at) {
            const cv::v_uint16x8 k20 = cv::v_setall_u16(20), k17 = cv::v_setall_u16(17),
                                 k3855 = cv::v_setall_u16(3855);
            cv::v_uint16x8 f0, f1;
            cv::v_expand(cv::v_load(f + at), f0, f1);
            f0 = cv::v_shr<1>(cv::v_mul_hi(cv::v_mul_wrap(f0, k20) + k17, k3855));
            f1 = cv::v_shr<1>(cv::v_mul_hi(cv::v_mul_wrap(f1, k20) + k17, k3855));
            return uint64_t(unsigned(cv::v_signmask(cv::v_pack(f0, f1) > cv::v_load(g + at))));
        },
        [&](int x) { return 34 * g[x] + 17 < 20 * f[x]; });
}

// Appends the runs of one row's bits. The places where a bit differs from the one before it are
// the runs' starts and ends in turn; they are found by bit scans, without a branch per pixel.
void bit_runs(const uint64_t* w, int words, int y, std::vector<int>& edges, std::vector<InkRun>& runs) {
    size_t n = 0;
    uint64_t carry = 0;
    for (int i = 0; i < words; ++i) {
        const uint64_t b = w[i];
        uint64_t t = b ^ ((b << 1) | carry);
        carry = b >> 63;
        while (t != 0) {
            edges[n++] = i * 64 + __builtin_ctzll(t);
            t &= t - 1;
        }
    }
    for (size_t k = 0; k + 1 < n; k += 2)
        runs.push_back({y, edges[k], edges[k + 1] - 1});
}

// Labels the pieces of a rows x cols picture whose row bits fill(y, words) writes into cleared words.
template <class Fill> InkPieces pieces_of(int rows, int cols, Fill fill) {
    InkPieces out;
    std::vector<InkRun>& runs = out.runs;
    std::vector<int> rowStart(size_t(rows) + 1, 0);
    const int words = words_for(cols);
    RowBits bits(static_cast<size_t>(words));
    std::vector<int> edges(size_t(words) * 64 + 1);
    for (int y = 0; y < rows; ++y) {
        rowStart[size_t(y)] = int(runs.size());
        std::fill(bits.begin(), bits.end(), 0);
        fill(y, bits.data());
        bit_runs(bits.data(), words, y, edges, runs);
    }
    rowStart[size_t(rows)] = int(runs.size());
    // Union-find over runs; a run touches the runs of the row above that overlap it or its corners.
    std::vector<int> parent(runs.size());
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = int(i);
    auto find = [&](int i) {
        while (parent[size_t(i)] != i) {
            parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
            i = parent[size_t(i)];
        }
        return i;
    };
    // A set's root is its least run, so every run's parent comes before it.
    for (int y = 1; y < rows; ++y) {
        int a = rowStart[size_t(y) - 1];
        const int aEnd = rowStart[size_t(y)];
        for (int r = rowStart[size_t(y)]; r < rowStart[size_t(y) + 1]; ++r) {
            const InkRun& cur = runs[size_t(r)];
            while (a < aEnd && runs[size_t(a)].x1 < cur.x0 - 1)
                ++a;
            int root = r; // of the current run's set, kept as the sets join
            for (int b = a; b < aEnd && runs[size_t(b)].x0 <= cur.x1 + 1; ++b) {
                const int rb = find(b);
                if (rb < root) {
                    parent[size_t(root)] = rb;
                    root = rb;
                } else if (rb > root) {
                    parent[size_t(rb)] = root;
                }
            }
        }
    }
    // Parents before children: one pass in order points every run at its root.
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = parent[size_t(parent[i])];
    const long blocksPerRow = (cols + 1) / 2;
    std::vector<int> pieceOf(runs.size(), -1);
    std::vector<InkPiece>& pieces = out.pieces;
    for (size_t i = 0; i < runs.size(); ++i) {
        const int root = parent[i];
        int& id = pieceOf[size_t(root)];
        if (id < 0) {
            id = int(pieces.size());
            pieces.push_back({runs[i].x0, runs[i].y, runs[i].x1, runs[i].y});
            pieces.back().firstBlock = LONG_MAX;
        }
        InkPiece& p = pieces[size_t(id)];
        const InkRun& run = runs[i];
        const long n = run.x1 - run.x0 + 1;
        p.left = std::min(p.left, run.x0);
        p.right = std::max(p.right, run.x1);
        p.top = std::min(p.top, run.y);
        p.bottom = std::max(p.bottom, run.y);
        p.area += n;
        p.sumX += (long(run.x0) + run.x1) * n / 2;
        p.sumY += long(run.y) * n;
        p.firstBlock = std::min(p.firstBlock, long(run.y >> 1) * blocksPerRow + (run.x0 >> 1));
        runs[i].next = p.firstRun;
        p.firstRun = int(i);
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const InkPiece& a, const InkPiece& b) { return a.firstBlock < b.firstBlock; });
    return out;
}

} // namespace

InkPieces ink_pieces(const cv::Mat& mask) {
    CV_Assert(mask.type() == CV_8UC1);
    return pieces_of(mask.rows, mask.cols,
                     [&](int y, uint64_t* w) { mask_bits(mask.ptr<uchar>(y), mask.cols, w); });
}

InkPieces dark_ink_pieces(const cv::Mat& grey, const cv::Mat& field) {
    CV_Assert(grey.type() == CV_8UC1 && field.type() == CV_8UC1 && grey.size() == field.size());
    return pieces_of(grey.rows, grey.cols, [&](int y, uint64_t* w) {
        dark_bits(grey.ptr<uchar>(y), field.ptr<uchar>(y), grey.cols, w);
    });
}

void clear_piece(cv::Mat& mask, const InkPieces& all, const InkPiece& p) {
    for (int r = p.firstRun; r >= 0; r = all.runs[size_t(r)].next) {
        const InkRun& run = all.runs[size_t(r)];
        std::memset(mask.ptr<uchar>(run.y) + run.x0, 0, size_t(run.x1 - run.x0 + 1));
    }
}

void paint_pieces(const InkPieces& all, const std::vector<char>& keep, cv::Mat& out) {
    CV_Assert(keep.size() == all.pieces.size() && out.type() == CV_8UC1);
    out.setTo(0);
    for (size_t i = 0; i < all.pieces.size(); ++i)
        if (keep[i])
            for (int r = all.pieces[i].firstRun; r >= 0; r = all.runs[size_t(r)].next) {
                const InkRun& run = all.runs[size_t(r)];
                std::memset(out.ptr<uchar>(run.y) + run.x0, 255, size_t(run.x1 - run.x0 + 1));
            }
}

InkProfiles ink_profiles(const InkPieces& all, const std::vector<int>& pieces, cv::Rect box, int ox, int oy) {
    // Counts per row, and per column as the steps of a running sum; whole counts times 255 stay
    // below 2^24, so the floats are the exact sums a reduction of the mask gives.
    std::vector<int> rows(size_t(box.height), 0), steps(size_t(box.width) + 1, 0);
    const int dx = ox - box.x, dy = oy - box.y;
    for (const int i : pieces) {
        const InkPiece& p = all.pieces[size_t(i)];
        CV_Assert(p.left + dx >= 0 && p.right + dx < box.width && p.top + dy >= 0 &&
                  p.bottom + dy < box.height);
        for (int r = p.firstRun; r >= 0; r = all.runs[size_t(r)].next) {
            const InkRun& run = all.runs[size_t(r)];
            const int y = run.y + dy, x0 = run.x0 + dx, x1 = run.x1 + dx;
            rows[size_t(y)] += x1 - x0 + 1;
            ++steps[size_t(x0)];
            --steps[size_t(x1) + 1];
        }
    }
    InkProfiles out;
    out.rows.resize(rows.size());
    for (size_t y = 0; y < rows.size(); ++y)
        out.rows[y] = float(rows[y] * 255);
    out.cols.resize(size_t(box.width));
    int n = 0;
    for (size_t x = 0; x < out.cols.size(); ++x) {
        n += steps[x];
        out.cols[x] = float(n * 255);
    }
    return out;
}

} // namespace mocv::detail
