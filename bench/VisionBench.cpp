// Speed of the page-vision library: live calls on 1536 x 1152 frames, each colour filter on a
// 20-megapixel page, and the libjpeg-turbo decode of that page as the yardstick; the page cut's
// perspective warp of a 2852 x 2772 page out of a 4608 x 3456 capture. The live calls run on
// one thread (OpenCV's pool set to 1), each within a quarter of the 40-ms frame period (page and seam
// 10 ms, turn 3 ms); each filter, interleaved in pairs with the decode at the same thread count (one
// and OpenCV's default), takes at most the decode's time.
#include "Harness.h"

#include <functional>
#include <string>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include "Fixtures.h"
#include "PerspectiveWarp.h"
#include "vision/Mocv.h"

namespace {

const cv::Mat& frame() {
    static const cv::Mat f = fixtures::on_mat(fixtures::text_page(900, 1150, 3), {1536, 1152},
                                              {{{340, 20}, {300, 1120}, {1200, 60}, {1240, 1100}}}, 5);
    return f;
}

// A spread: two pages meeting at a darker gutter.
const cv::Mat& spread() {
    static const cv::Mat s = [] {
        cv::Mat a = fixtures::text_page(600, 900, 1), b = fixtures::text_page(600, 900, 2);
        cv::Mat both;
        cv::hconcat(a, b, both);
        for (int x = 560; x < 640; ++x) {
            const double d = std::abs(x - 600) / 40.0;
            both.col(x) *= 0.45 + 0.55 * d;
        }
        return fixtures::on_mat(both, {1536, 1152}, {{{168, 126}, {168, 1026}, {1368, 126}, {1368, 1026}}},
                                3);
    }();
    return s;
}

struct Page20 {
    cv::Mat img;
    std::vector<uchar> jpeg;
};

const Page20& page20() {
    static const Page20 p = [] {
        Page20 r;
        r.img = fixtures::doc_scene(5472, 3648, 9, 0.3).img; // 19.96 megapixels
        cv::imencode(".jpg", r.img, r.jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
        return r;
    }();
    return p;
}

// The decode of the 20-MP page into a kept picture.
class Decode20 {
public:
    Decode20() : m_handle(tjInitDecompress()) {
        const auto& p = page20();
        int w = 0, h = 0, sub = 0, cs = 0;
        tjDecompressHeader3(m_handle, p.jpeg.data(), p.jpeg.size(), &w, &h, &sub, &cs);
        m_out.create(h, w, CV_8UC3);
    }
    ~Decode20() { tjDestroy(m_handle); }
    Decode20(const Decode20&) = delete;
    Decode20& operator=(const Decode20&) = delete;
    void operator()() {
        const auto& p = page20();
        if (tjDecompress2(m_handle, p.jpeg.data(), p.jpeg.size(), m_out.data, m_out.cols, int(m_out.step),
                          m_out.rows, TJPF_BGR, 0) != 0)
            throw std::runtime_error("decode failed");
        leafscan_bench::Keep(m_out.data);
    }

private:
    tjhandle m_handle;
    cv::Mat m_out;
};

} // namespace

int main() {
    using namespace leafscan_bench;
    // OpenCV's thread count at start, before any row changes it.
    const int defaultThreads = cv::getNumThreads();
    Table table("vision_bench");

    // The live calls, one thread; the FromData exports copy the frame once: that copy is counted in.
    cv::setNumThreads(1);
    const auto live = [&](const std::string& measure, double boundMs, const std::function<void()>& call) {
        table.Figure(measure, RunRepeated(Timed(call, 10)), kMs, AtMost(boundMs));
    };
    for (int multi : {0, 1})
        live(std::string("page keypoints on a 1536 x 1152 frame, ") + (multi ? "several pages" : "one page"),
             10, [&] {
                 mocv::_CutParams p;
                 p.bMultiPage = uint8_t(multi);
                 cv::Mat copy = frame().clone();
                 mocv::page_keypoints_detect(copy, p);
                 Keep(p.quads.data());
             });
    live("book seam on a 1536 x 1152 spread", 10, [&] {
        float x1, y1, x2, y2;
        cv::Mat copy = spread().clone();
        mocv::detect_book_center_line_in_half_page_mode(copy, x1, y1, x2, y2);
        Keep(x1);
    });
    mocv::init_page_turning(frame(), mocv::SCAN_DEVICE_TYPE_0);
    live("page-turn update on a 1536 x 1152 frame", 3, [&] {
        cv::Mat copy = frame().clone();
        Keep(mocv::has_detect_page_turning(copy));
    });

    // Each filter against the decode, at the same thread count. ColorMode 1..7 -> filter types 2, 13,
    // 9 (11), 3, 5 (21), 14, 18.
    Decode20 decode;
    for (int threads : {1, 0}) {
        cv::setNumThreads(threads == 0 ? defaultThreads : threads);
        const std::string count =
            threads == 0 ? std::to_string(defaultThreads) + " threads (default)" : "1 thread";
        for (int type : {2, 13, 9, 11, 3, 5, 21, 14, 18}) {
            mocv::_ColorFilterParams params;
            params.nFilterType = type;
            cv::Mat dst;
            table.Paired("colour filter type " + std::to_string(type) + " on a 20-MP page / its decode, " +
                             count,
                         RunPairs(Timed([&] { decode(); }), Timed([&] {
                                      mocv::color_filter(page20().img, dst, params);
                                      Keep(dst.data);
                                  })),
                         kMs, AtMost(1.0));
        }
    }

    // The colour call of a single-page cut: ColorMode 1 on the page cut from a 4608 x 3456 capture, with
    // the parameters Pagecraft sends, into a fresh picture each time as Pagecraft does; and the cut's
    // warp with and without its half copy (the cut's own row holds their target).
    const cv::Mat cutPage = fixtures::doc_scene(2852, 2772, 9, 0.3).img;
    const cv::Mat capture = [] {
        cv::Mat c(3456, 4608, CV_8UC3);
        cv::randu(c, 0, 256);
        return c;
    }();
    const cv::Size out(2852, 2772);
    const std::vector<cv::Point2f> page{{0, 0},
                                        {float(out.width - 1), 0},
                                        {float(out.width - 1), float(out.height - 1)},
                                        {0, float(out.height - 1)}};
    const std::vector<cv::Point2f> corners{{900, 330}, {3750, 380}, {3700, 3150}, {860, 3100}};
    const cv::Matx33d M(cv::getPerspectiveTransform(page, corners));
    for (int threads : {1, 8}) {
        cv::setNumThreads(threads);
        mocv::_ColorFilterParams params;
        params.nFilterType = mocv::MOCV_FILTER_COLOR;
        params.bParallel = 1;
        params.bKeepSize = 1;
        params.nSmoothLevel = 3;
        const FigureResult colour = RunRepeated(Timed([&] {
            cv::Mat dst;
            mocv::color_filter(cutPage, dst, params);
            Keep(dst.data);
        }));
        cv::Mat dst, half;
        const FigureResult warp =
            RunRepeated(Timed([&] { mocv::detail::warp_perspective_linear(capture, dst, M, out, nullptr); }));
        const FigureResult warpHalf =
            RunRepeated(Timed([&] { mocv::detail::warp_perspective_linear(capture, dst, M, out, &half); }));
        table.Note(std::to_string(threads) + " thread(s): the cut page's colour call " +
                   Decimal(colour.figure.median * 1e3, 1) + " ms; its warp " +
                   Decimal(warp.figure.median * 1e3, 1) + " ms, with the half copy " +
                   Decimal(warpHalf.figure.median * 1e3, 1) + " ms");
    }
    cv::setNumThreads(defaultThreads);
    table.Finish();
    return 0;
}
