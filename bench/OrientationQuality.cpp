// Text orientation on pages laid out as real print: books and technical articles in two and three
// columns with displayed formulas, tables and plots, forms of ruled boxes, pages of figures, business
// letters, technical drawings with labels along and across the page, pages mostly a dark picture,
// and Chinese and Japanese text in lines and in vertical columns with Latin words and numerals among
// it, set in a Gothic and in Mincho faces. Each page lies on the simulated scanner's mat at one of the four
// quarter turns (in equal numbers), is captured at 4608 x 3456, JPEG-compressed at quality 85 and cut by its
// true corners, as the single-page cut hands it to the orientation step.
//
// Usage: orientation_quality [pages per kind, default 100] [threads, default 6]
//                            [tuning|held-out|fresh] [capture|flat] [list]
// The held-out pages come from another seed range than the tuning pages; they are the default, since a
// figure counts only on pages the step was not tuned on. fresh is a third range, kept for the figures
// of a change that was checked on the held-out pages along the way. flat reads the pages as drawn instead of
// captured (faster, no capture effects). list prints every page not read right. The targets are also
// rows of the benchmark table.
#include "Harness.h"
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "TruthCut.h"
#include "booksim/SceneRenderer.h"
#include "vision/Mocv.h"

namespace {

using booksim::PageLayout;
using booksim::Script;

// Running text must be read, and so must forms (labels and values in boxes) and drawings (labels in
// several directions), though less of them; pages of figures and pages mostly a dark picture may be
// left as they are when the evidence is thin, but no page may be turned wrong.
enum class Reads { Text, Form, Drawing, Figures };

struct PageKind {
    const char* name;
    Script script;
    PageLayout layout;
    int columns;
    bool vertical;
    bool latinRuns;
    Reads reads;
};

const PageKind kKinds[] = {
    {"Latin book, 2 columns", Script::Latin, PageLayout::Book, 2, false, false, Reads::Text},
    {"Latin book, 3 columns", Script::Latin, PageLayout::Book, 3, false, false, Reads::Text},
    {"Latin article, 2 columns, formulas/tables/plots", Script::Latin, PageLayout::Article, 2, false, false,
     Reads::Text},
    {"Latin article, 3 columns, formulas/tables/plots", Script::Latin, PageLayout::Article, 3, false, false,
     Reads::Text},
    {"Latin form, ruled boxes", Script::Latin, PageLayout::Form, 1, false, false, Reads::Form},
    {"Latin business letter", Script::Latin, PageLayout::Letter, 1, false, false, Reads::Text},
    {"Latin page of figures", Script::Latin, PageLayout::Figures, 1, false, false, Reads::Figures},
    {"Chinese article in lines, Latin runs", Script::Cjk, PageLayout::Article, 2, false, true, Reads::Text},
    {"Chinese book in columns, sideways Latin", Script::Cjk, PageLayout::Book, 1, true, true, Reads::Text},
    {"Japanese book in columns, sideways Latin", Script::Japanese, PageLayout::Book, 2, true, true,
     Reads::Text},
    {"Japanese magazine in columns, picture", Script::Japanese, PageLayout::Article, 1, true, true,
     Reads::Text},
    {"Japanese article in lines, Latin runs", Script::Japanese, PageLayout::Article, 2, false, true,
     Reads::Text},
    {"Chinese business letter", Script::Cjk, PageLayout::Letter, 1, false, true, Reads::Text},
    {"Japanese business letter", Script::Japanese, PageLayout::Letter, 1, false, true, Reads::Text},
    {"Chinese form, ruled boxes", Script::Cjk, PageLayout::Form, 1, false, false, Reads::Form},
    {"Japanese form, ruled boxes", Script::Japanese, PageLayout::Form, 1, false, true, Reads::Form},
    {"Chinese page of figures", Script::Cjk, PageLayout::Figures, 1, false, false, Reads::Figures},
    {"Latin technical drawing, labels along and across", Script::Latin, PageLayout::Drawing, 1, false, false,
     Reads::Drawing},
    {"Japanese technical drawing, labels along and across", Script::Japanese, PageLayout::Drawing, 1, false,
     false, Reads::Drawing},
    {"Latin page mostly a dark picture", Script::Latin, PageLayout::Picture, 1, false, false, Reads::Figures},
    {"Japanese page mostly a dark picture", Script::Japanese, PageLayout::Picture, 1, false, false,
     Reads::Figures},
};
// Families of CJK print, one per page in turn: a Gothic and the Mincho of books and forms.
const char* const kCjkFamilies[] = {"", "IPAMincho", "IPAGothic", "IPAPMincho"};
constexpr int kKindCount = int(std::size(kKinds));

bool is_latin(const PageKind& k) {
    return k.script == Script::Latin;
}

struct Tally {
    std::atomic<long> n{0}, right{0}, wrong{0}, zero{0};
    void add(int expected, int got) {
        ++n;
        right += got == expected;
        wrong += got != 0 && got != expected;
        zero += got == 0 && expected != 0;
    }
    [[nodiscard]] double pct(const std::atomic<long>& v) const {
        return n ? 100.0 * double(v) / double(n) : 0.0;
    }
};

void parallel(int n, int threads, const std::function<void(int)>& fn) {
    std::atomic<int> next{0};
    std::vector<std::jthread> pool;
    pool.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++)
                fn(i);
        });
}

void row(const std::string& what, const Tally& t, const char* target) {
    std::printf("| %-52s | %5ld | %6.1f %% | %6.2f %% | %6.1f %% | %-26s |\n", what.c_str(), long(t.n),
                t.pct(t.right), t.pct(t.wrong), t.pct(t.zero), target);
}

} // namespace

int main(int argc, char** argv) {
    const int N = argc > 1 ? std::max(4, std::atoi(argv[1])) : 100;
    const int T = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
    const std::string which = argc > 3 ? argv[3] : "held-out";
    const bool heldOut = which != "tuning", fresh = which == "fresh";
    const bool flat = argc > 4 && std::string(argv[4]) == "flat";
    const bool list = argc > 5 && std::string(argv[5]) == "list";
    booksim::ensureGuiApplication();
    cv::setNumThreads(1);
    const auto started = std::chrono::steady_clock::now();

    std::vector<Tally> byKind(kKindCount);
    Tally latinText, cjkText, latinForms, cjkForms, latinAll, cjkAll, latinTurn[4], cjkTurn[4];
    Tally verticalCjk, drawings, drawingsAll, pictures;
    parallel(kKindCount * N, T, [&](int job) {
        const int kind = job / N, i = job % N;
        const PageKind& k = kKinds[kind];
        // The document's counter-clockwise quarter turns on the mat; the answer that makes the page
        // upright is the clockwise turns the page shows.
        const int onMat = i % 4, expected = (4 - onMat) % 4;
        int got = -1;
        const std::uint64_t seed = (fresh     ? 2000000
                                    : heldOut ? 900000
                                              : 100000) +
                                   std::uint64_t(kind) * 10000 + std::uint64_t(i);
        try {
            booksim::SceneOptions o;
            o.seed = seed;
            o.kind = booksim::SceneKind::FlatSheet;
            o.script = k.script;
            o.layout = k.layout;
            o.columns = k.vertical ? k.columns + (i / 4) % 2 : k.columns;
            o.verticalText = k.vertical;
            o.latinRuns = k.latinRuns;
            if (k.script != Script::Latin)
                o.cjkFamily = kCjkFamilies[(i / 4) % std::size(kCjkFamilies)];
            o.laser = false;
            o.lightUnevenness = 0.1 + 0.04 * double((i * 7) % 10);
            o.quarterTurns = flat ? 0 : onMat;
            o.jpegQuality = 85;
            const booksim::SceneRenderer r(o);
            cv::Mat page;
            if (flat) {
                page = r.flatPages().front().clone();
                for (int q = 0; q < expected; ++q)
                    cv::rotate(page, page, cv::ROTATE_90_CLOCKWISE);
            } else {
                page = leafscan_bench::cut_by_corners(r.renderScan(), r.truth().pages.front().corners);
            }
            got = mocv::recog_text_rotation(page, false);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s, page %d: %s\n", k.name, i, e.what());
        }
        byKind[size_t(kind)].add(expected, got);
        (is_latin(k) ? latinAll : cjkAll).add(expected, got);
        if (k.reads == Reads::Text) {
            (is_latin(k) ? latinText : cjkText).add(expected, got);
            (is_latin(k) ? latinTurn : cjkTurn)[expected].add(expected, got);
        } else if (k.reads == Reads::Form) {
            (is_latin(k) ? latinForms : cjkForms).add(expected, got);
        } else if (k.reads == Reads::Drawing) {
            drawings.add(expected, got);
        }
        if (k.vertical)
            verticalCjk.add(expected, got);
        if (k.layout == PageLayout::Drawing)
            drawingsAll.add(expected, got);
        if (k.layout == PageLayout::Picture)
            pictures.add(expected, got);
        if (list && got != expected)
            std::fprintf(stderr, "miss: kind %d (%s) page %d seed %llu expected %d got %d\n", kind, k.name, i,
                         static_cast<unsigned long long>(seed), expected, got);
    });

    std::printf("text orientation, %s pages, %s\n",
                fresh     ? "FRESH HELD-OUT"
                : heldOut ? "HELD-OUT"
                          : "tuning",
                flat ? "as drawn" : "captured 4608 x 3456, JPEG 85, cut by true corners");
    std::printf("| %-52s | %5s | %8s | %8s | %8s | %-26s |\n", "pages", "n", "right", "wrong", "0 turned",
                "target");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(7, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(10, '-').c_str(),
                std::string(28, '-').c_str());
    for (int kind = 0; kind < kKindCount; ++kind)
        row(kKinds[kind].name, byKind[size_t(kind)],
            kKinds[kind].reads == Reads::Figures ? "may answer 0" : "");
    for (int q = 0; q < 4; ++q)
        row("Latin text pages, turned " + std::to_string(q * 90) + " deg clockwise", latinTurn[q], "");
    for (int q = 0; q < 4; ++q)
        row("CJK text pages, turned " + std::to_string(q * 90) + " deg clockwise", cjkTurn[q], "");
    row("Latin text pages", latinText, "right >= 95 %");
    row("CJK text pages", cjkText, "right >= 90 %");
    row("Latin forms", latinForms, "right >= 90 %");
    row("CJK forms", cjkForms, "right >= 90 %");
    row("CJK in vertical columns", verticalCjk, "right >= 90 %");
    row("technical drawings, labels along and across", drawings, "right >= 70 %, wrong <= 0.5 %");
    row("pages mostly a dark picture", pictures, "wrong <= 0.5 %");
    row("Latin pages, forms and figures included", latinAll, "wrong <= 0.2 %");
    row("CJK pages, forms and figures included", cjkAll, "wrong <= 0.5 %");
    std::printf("%.0f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    using namespace leafscan_bench;
    Table table("orientation_quality");
    const std::string set = std::string(fresh     ? "fresh held-out"
                                        : heldOut ? "held-out"
                                                  : "tuning") +
                            (flat ? ", as drawn" : "");
    const double load = LoadAverage();
    const auto share = [&](const Tally& t, const std::atomic<long>& v) {
        return Once(t.n > 0 ? double(v) / double(t.n) : kNone, load, load);
    };
    const auto pages = [](const Tally& t) { return std::to_string(long(t.n)) + " pages"; };
    table.Figure("text orientation, Latin text pages read right (" + set + ")",
                 share(latinText, latinText.right), kPercent, AtLeast(95), pages(latinText));
    table.Figure("text orientation, CJK text pages read right (" + set + ")", share(cjkText, cjkText.right),
                 kPercent, AtLeast(90), pages(cjkText));
    table.Figure("text orientation, Latin pages turned wrong, forms and figures included (" + set + ")",
                 share(latinAll, latinAll.wrong), kPercent, AtMost(0.2), pages(latinAll));
    table.Figure("text orientation, CJK pages turned wrong, forms and figures included (" + set + ")",
                 share(cjkAll, cjkAll.wrong), kPercent, AtMost(0.5), pages(cjkAll));
    table.Figure("text orientation, Latin forms read right (" + set + ")",
                 share(latinForms, latinForms.right), kPercent, AtLeast(90), pages(latinForms));
    table.Figure("text orientation, CJK forms read right (" + set + ")", share(cjkForms, cjkForms.right),
                 kPercent, AtLeast(90), pages(cjkForms));
    table.Figure("text orientation, CJK in vertical columns read right (" + set + ")",
                 share(verticalCjk, verticalCjk.right), kPercent, AtLeast(90), pages(verticalCjk));
    table.Figure("text orientation, technical drawings read right (" + set + ")",
                 share(drawings, drawings.right), kPercent, AtLeast(70), pages(drawings));
    table.Figure("text orientation, technical drawings turned wrong (" + set + ")",
                 share(drawingsAll, drawingsAll.wrong), kPercent, AtMost(0.5), pages(drawingsAll));
    table.Figure("text orientation, pages mostly a dark picture turned wrong (" + set + ")",
                 share(pictures, pictures.wrong), kPercent, AtMost(0.5), pages(pictures));
    table.Finish();
    return 0;
}
