// Quality of the manual laser and edge flattens against the automatic ones, on generated curved spreads
// that the flattens were not tuned on. Per scene: the spread goes through the automatic two-page flatten
// export (laser lines with the scene's calibration, or edges; no text turn, no deskew, colour mode 0,
// quality level 3), which makes the two page records; both pages are scored against the flat truth.
// Then the correction is entered on the left record with its view in an offscreen window (the laser
// view over the 1536 x 1152 line picture with the library's default lines, or the edge view over the
// fitted capture), the point lying farthest from the scene's truth (its laser lines, or its top and
// bottom page edges) is picked, its item selected and the point dragged by pointer events onto the truth
// at its x, the spread saved as the pane's save does, and the two page files written are scored.
//   manual_flatten_quality [scenes per kind (30)] [capture width (2304)] [seed set (1)] [kind (both)]
// kind "laser" or "edges" runs that kind's rows only (the verdict then covers those rows).
// Seed set 0 is the one the edge view's drag was developed on; set 1 (and on) holds scenes kept apart
// from it, to measure on: the default.
// Prints a table, one "limit <row> <value> <bound>" line per rule (met when value <= bound), and last
// "manual_flatten_quality: met" or "manual_flatten_quality: not met: <rows>".
#include "FlattenScore.h"
#include "Harness.h"
#include "UiTestHarness.h"
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"
#include "core/PageFileHooks.h"
#include "core/PageList.h"
#include "core/SharedValues.h"
#include "core/WorkFolders.h"
#include "dialogs/MsgDialog.h"
#include "pagefile/ScanInfoExif.h"
#include "scan/PageOperations.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/CorrectionControls.h"

#include <common/EdgeCurveInfo.h>
#include <pagecraft/Pagecraft.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
namespace uit = ui::testing;

namespace {

constexpr int kInset = 40;

// The edge view in a panel of the fitted picture's size.
class HostWindow : public ui::WindowImplBase {
public:
    HostWindow(int w, int h, PageList& pages) : m_w(w), m_h(h), m_pages(pages) {}
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "ManualFlattenHost"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        const std::string xml = "<Window size=\"" + std::to_string(m_w + 2 * kInset) + "," +
                                std::to_string(m_h + 2 * kInset) +
                                "\"><HorizontalLayout inset=\"40,40,40,40\">" +
                                "<Container name=\"panel\"/></HorizontalLayout></Window>";
        m_pm.AttachDialog(builder.CreateFromString(xml, this, &m_pm));
        control = new ImageControlEx4(this, m_pages);
        control->SetVisible(true);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        return 0;
    }
    ImageControlEx4* control = nullptr;

private:
    int m_w, m_h;
    PageList& m_pages;
};

// The laser-line view over the 1536 x 1152 line picture, one screen pixel per picture pixel, in a panel
// 40 pixels wider on each side (the view ignores drags close to its parent's sides).
class LaserHostWindow : public ui::WindowImplBase {
public:
    explicit LaserHostWindow(PageList& pages) : m_pages(pages) {}
    PageList& Pages() { return m_pages; }
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "ManualLaserFlattenHost"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="1696,1312"><HorizontalLayout inset="40,40,40,40"><Container name="panel" inset="40,40,40,40"/></HorizontalLayout></Window>)",
            this, &m_pm));
        control = new ImageControlEx3(this, m_pages);
        control->SetVisible(true);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        return 0;
    }
    ImageControlEx3* control = nullptr;

private:
    PageList& m_pages;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double k = (v.size() - 1) * p / 100.0;
    const size_t i = size_t(k);
    return i + 1 < v.size() ? v[i] + (k - i) * (v[i + 1] - v[i]) : v.back();
}

// The truth's y at x along an edge (a polyline in capture pixels); false outside its extent.
bool truth_y(const std::vector<cv::Point2d>& edge, double x, double& y) {
    for (size_t i = 0; i + 1 < edge.size(); ++i) {
        const cv::Point2d a = edge[i], b = edge[i + 1];
        if ((x >= a.x && x <= b.x) || (x >= b.x && x <= a.x)) {
            y = b.x == a.x ? a.y : a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
            return true;
        }
    }
    return false;
}

struct RowResult {
    const char* kind = "edges";
    double curvature = 0;
    int scenes = 0, failed = 0, skipped = 0;
    std::vector<double> autoRes, manualRes, autoAsp, manualAsp;
};

// Scores the automatic road's two pages and makes the records it would make (a laser spread with its
// line picture; an edge spread, flattened by its edges, without one) as the list's only pages.
void RecordAutomaticPages(PageList& list, RowResult& row, const booksim::RenderedScene& sc,
                          const std::string& source, const std::string& lines, const std::string (&bases)[2],
                          const std::string (&targets)[2], const KpProcessOptions& opt) {
    std::vector<ImageItemInfo> pages(2);
    for (int p = 0; p < 2; ++p) {
        const cv::Mat page = cv::imread(targets[p]);
        if (!sc.truth.pages[p].blank) {
            const PageScore s = score_page(page, sc.flatPages[p]);
            row.autoRes.push_back(100 * s.residual);
            row.autoAsp.push_back(100 * s.aspectError);
        }
        QuomScanExifInfo exif{};
        exif.ScanType = 1;
        exif.ColorMode = 0;
        exif.PageFlag_LR = p == 0 ? "L" : "R";
        WriteQuomScanExifInfo(targets[p], exif);
        ImageItemInfo& r = pages[p];
        r.nScanStyle = 1;
        r.csSrc = source;
        r.csLines = lines;
        r.csBase = bases[p];
        r.csDst = targets[p];
        r.nPagePairIndex = 1;
        r.bRight = p;
        r.nPageOrder = 1;
        r.bEdgeDewarp = lines.empty() ? 1 : 0;
        r.options = opt;
        r.nWidth = page.cols;
        r.nHeight = page.rows;
    }
    list.Assign(std::move(pages), -1);
}

// One laser scene: the automatic two-page laser flatten makes the records, the laser view corrects the
// left one (its point farthest from the nearest true laser line dragged onto it), the save writes both.
void RunLaserScene(RowResult& row, const booksim::RenderedScene& sc, const fs::path& folder,
                   LaserHostWindow& window) {
    const std::string source = (folder / "capture.jpg").string(), lines = (folder / "lines.jpg").string();
    cv::imwrite(source, sc.capture, {cv::IMWRITE_JPEG_QUALITY, 95});
    cv::imwrite(lines, sc.laser, {cv::IMWRITE_JPEG_QUALITY, 95});
    const fs::path calib = folder / "config.data";
    {
        const std::vector<unsigned char> bytes = booksim::makeLaserCalibration(sc.device);
        std::ofstream(calib, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    mocv_load_laser_config(calib.string().c_str(), sc.capture.cols, sc.capture.rows);
    std::string bases[2], targets[2];
    for (int p = 0; p < 2; ++p) {
        bases[p] = (folder / "pages" / ("base" + std::to_string(p) + ".jpg")).string();
        targets[p] = (folder / "pages" / ("page" + std::to_string(p) + ".jpg")).string();
    }
    KpProcessOptions opt = KpDefaultProcessOptions();
    opt.ColorMode = 0;
    opt.JpegQuality = ColorQualityOfLevel(3);
    opt.TypeFgRm = 0;
    opt.bRBO = 0;
    opt.bDeskew = 0;
    opt.DewarpMethod = 1;
    if (mocv_dewarp2half_by_laser(source.c_str(), lines.c_str(), bases[0].c_str(), bases[1].c_str(),
                                  targets[0].c_str(), targets[1].c_str(), &opt) != 0) {
        ++row.skipped;
        return;
    }
    RecordAutomaticPages(window.Pages(), row, sc, source, lines, bases, targets, opt);
    ImageControlEx3& view = *window.control;
    view.SetEditMode(1);
    view.InitEditState();
    view.SetPageIndex(0);
    view.SetTargetFile(targets[0]);
    view.LoadImageFile(lines);
    view.AddDefaultLaserLine();
    view.DrawLaserLines();
    uit::Render(window);
    const cv::Point2f ratio = view.CaptureToLineRatio();
    // The point farthest from the nearest true laser line at its x (capture pixels).
    int bestLine = -1, bestPoint = -1;
    double bestDistance = -1, bestTruth = 0;
    for (int l = 0; l < 6; ++l)
        for (size_t k = 0; k < view.LaserLine(l).size() && k < 10; ++k) {
            const cv::Point2f q = view.LaserLine(l)[k];
            const double x = q.x * ratio.x, y = q.y * ratio.y;
            double nearest = -1, truthY = 0;
            for (const booksim::PageTruth& page : sc.truth.pages)
                for (const booksim::LaserLineTruth& t : page.laserLines) {
                    double ty = 0;
                    if (truth_y(t.points, x, ty) && (nearest < 0 || std::abs(ty - y) < nearest)) {
                        nearest = std::abs(ty - y);
                        truthY = ty;
                    }
                }
            if (nearest > bestDistance) {
                bestDistance = nearest;
                bestLine = l;
                bestPoint = int(k);
                bestTruth = truthY;
            }
        }
    bool saved = false;
    if (bestLine >= 0) {
        view.SetSelectedLine(bestLine + 1);
        view.SetLineTool(1);
        const ui::Rect rc = view.GetPos();
        const float sx = float(rc.GetWidth()) / float(view.GetShownMat().cols);
        const float sy = float(rc.GetHeight()) / float(view.GetShownMat().rows);
        const cv::Point2f q = view.LaserLine(bestLine)[bestPoint];
        const ui::Point from{rc.left + int(std::lround(q.x * sx)), rc.top + int(std::lround(q.y * sy))};
        const ui::Point to{from.x, rc.top + int(std::lround(bestTruth / ratio.y * sy))};
        uit::MouseMove(window, from);
        uit::MouseDown(window, from);
        uit::MouseMove(window, {from.x, (from.y + to.y) / 2});
        uit::MouseMove(window, to);
        uit::MouseUp(window, to);
        const ManualCorrectionResult r = view.SaveLaserLineImage();
        view.FinishManualSave({r.status, {}, r.endsMode});
        saved = r.status == 1;
    }
    if (!saved) {
        ++row.failed;
        view.ResetEditState();
        return;
    }
    for (int p = 0; p < 2; ++p) {
        if (sc.truth.pages[p].blank)
            continue;
        const PageScore s = score_page(cv::imread(targets[p]), sc.flatPages[p]);
        row.manualRes.push_back(100 * s.residual);
        row.manualAsp.push_back(100 * s.aspectError);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The page files log and fall back on the model's density as in the program.
    InstallPageFileServices();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int scenes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int width = argc > 2 ? std::max(640, std::atoi(argv[2])) : 2304;
    const int seedSet = argc > 3 ? std::max(0, std::atoi(argv[3])) : 1;
    const std::string kinds = argc > 4 ? argv[4] : "both";
    const bool laserRows = kinds != "edges", edgeRows = kinds != "laser";
    const cv::Size capture(width, width * 3 / 4);
    // The view fits the capture at half size, as the main window's image panel does at this size.
    const int viewW = capture.width / 2, viewH = capture.height / 2;

    char pattern[] = "/tmp/manual_flatten_quality_XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 2;
    const fs::path folder = pattern;
    fs::create_directories(folder / "manual");
    fs::create_directories(folder / "pages");
    g_WorkFolders.manual = (folder / "manual").string();
    g_nPicStorageQuality = 3;
    uit::EnsureApplication();
    booksim::ensureGuiApplication();
    // No message box waits for a user: each is closed as it opens.
    CMsgDialog::ShownHook() = [](CMsgDialog& box) { box.Close(kMsgResultOk); };
    KP_AppInitialize((folder.string() + "/").c_str(), folder.string().c_str());
    // The page list the two views correct, as the main window would give it; the scenes' records.
    PageList pages;
    HostWindow window(viewW, viewH, pages);
    window.Create(nullptr, "manual flatten", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, viewW + 2 * kInset,
                  viewH + 2 * kInset);
    uit::RunUntilIdle();
    ImageControlEx4& view = *window.control;

    std::vector<RowResult> rows;
    LaserHostWindow laserWindow(pages);
    laserWindow.Create(nullptr, "manual laser flatten", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 1696, 1312);
    uit::RunUntilIdle();
    for (double curvature : {0.5, 1.0, 1.5}) {
        if (!laserRows)
            break;
        RowResult row;
        row.kind = "laser";
        row.curvature = curvature;
        for (int i = 0; i < scenes; ++i) {
            ++row.scenes;
            booksim::SceneOptions o;
            o.seed = 71000000 + 31 * i + int(curvature * 10) * 1000 + seedSet * 100000;
            o.captureSize = capture;
            o.curvature = curvature;
            o.fingers = 0;
            o.laser = true;
            o.figures = false;
            RunLaserScene(row, booksim::renderScene(o), folder, laserWindow);
        }
        rows.push_back(row);
    }
    mocv_release_laser_config();
    for (double curvature : {0.5, 1.0, 1.5}) {
        if (!edgeRows)
            break;
        RowResult row;
        row.curvature = curvature;
        for (int i = 0; i < scenes; ++i) {
            ++row.scenes;
            booksim::SceneOptions o;
            // Seeds of neither of the flatten quality program's sets.
            o.seed = 70000000 + 31 * i + int(curvature * 10) * 1000 + seedSet * 100000;
            o.captureSize = capture;
            o.curvature = curvature;
            o.fingers = 0;
            o.laser = false;
            o.figures = false;
            const booksim::RenderedScene sc = booksim::renderScene(o);
            const std::string source = (folder / "capture.jpg").string();
            cv::imwrite(source, sc.capture, {cv::IMWRITE_JPEG_QUALITY, 95});
            std::string bases[2], targets[2];
            for (int p = 0; p < 2; ++p) {
                bases[p] = (folder / "pages" / ("base" + std::to_string(p) + ".jpg")).string();
                targets[p] = (folder / "pages" / ("page" + std::to_string(p) + ".jpg")).string();
            }
            KpProcessOptions opt = KpDefaultProcessOptions();
            opt.ColorMode = 0;
            opt.JpegQuality = ColorQualityOfLevel(3);
            opt.TypeFgRm = 0;
            opt.bRBO = 0;
            opt.bDeskew = 0;
            if (KP_UnfoldPage2HalfByEdge(source.c_str(), bases[0].c_str(), bases[1].c_str(),
                                         targets[0].c_str(), targets[1].c_str(), &opt) != 0) {
                // The automatic road makes no records to correct: the scene is left out (and counted).
                ++row.skipped;
                continue;
            }
            RecordAutomaticPages(pages, row, sc, source, std::string(), bases, targets, opt);

            // The correction of the left record.
            view.EnterEdgeEditing(0, source, targets[0], viewW, viewH);
            uit::Render(window);
            view.UpdateScale();
            const float fit = view.GetFitScale();
            int bestBit = 0, bestIndex = -1;
            double bestDistance = -1, bestTruth = 0;
            const struct {
                int bit, page;
                bool top;
            } curves[] = {{ImageControlEx4::kTopLeft, 0, true},
                          {ImageControlEx4::kBottomLeft, 0, false},
                          {ImageControlEx4::kTopRight, 1, true},
                          {ImageControlEx4::kBottomRight, 1, false}};
            for (const auto& c : curves) {
                const EdgeCurveBlock& b = *ImageControlEx4::BlockOf(view.Edges(), c.bit);
                const auto& edge = c.top ? sc.truth.pages[c.page].topEdge : sc.truth.pages[c.page].bottomEdge;
                for (int k = 0; k < std::clamp(b.CPCnt, 0, KP_EDGE_CONTROL_POINTS); ++k) {
                    double y = 0;
                    if (!truth_y(edge, b.CPts[k].x / fit, y))
                        continue;
                    const double d = std::abs(b.CPts[k].y / fit - y);
                    if (d > bestDistance) {
                        bestDistance = d;
                        bestBit = c.bit;
                        bestIndex = k;
                        bestTruth = y;
                    }
                }
            }
            bool saved = false;
            if (bestIndex >= 0) {
                view.SelectItem(bestBit);
                const EdgeCurveBlock& b = *ImageControlEx4::BlockOf(view.Edges(), bestBit);
                const ui::Rect rc = view.GetPos();
                const auto screen = [&](double x, double y) {
                    return ui::Point{rc.left + int(std::lround(x / view.GetScaleX())),
                                     rc.top + int(std::lround(y / view.GetScaleY()))};
                };
                const ui::Point from = screen(b.CPts[bestIndex].x, b.CPts[bestIndex].y);
                const ui::Point to = screen(b.CPts[bestIndex].x, bestTruth * fit);
                uit::MouseMove(window, from);
                uit::MouseDown(window, from);
                uit::MouseMove(window, {from.x, (from.y + to.y) / 2});
                uit::MouseMove(window, to);
                uit::MouseUp(window, to);
                const ManualCorrectionResult r = view.SaveEdgeImage();
                view.FinishManualSave({r.status, {}, r.endsMode});
                saved = r.status == 1;
            }
            if (!saved) {
                ++row.failed;
                view.ResetEditState();
                continue;
            }
            for (int p = 0; p < 2; ++p) {
                if (sc.truth.pages[p].blank)
                    continue;
                const PageScore s = score_page(cv::imread(targets[p]), sc.flatPages[p]);
                row.manualRes.push_back(100 * s.residual);
                row.manualAsp.push_back(100 * s.aspectError);
            }
        }
        rows.push_back(row);
    }

    std::printf("capture %d x %d, edge view %d x %d, %d scenes per row, seed set %d\n\n", capture.width,
                capture.height, viewW, viewH, scenes, seedSet);
    std::printf(
        "| kind | curvature | scenes | no automatic result | pages | failed | auto residual median %% | auto "
        "p95 %% | manual "
        "residual median %% | manual p95 %% | aspect err median %% | aspect err max %% | aspect within 2 "
        "%% (auto / manual) |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    const auto within = [](const std::vector<double>& v) {
        return int(std::count_if(v.begin(), v.end(), [](double a) { return a <= 2.0; }));
    };
    for (const RowResult& r : rows)
        std::printf(
            "| %s | %.1f | %d | %d | %zu | %d | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %d / %d |\n",
            r.kind, r.curvature, r.scenes, r.skipped, r.manualRes.size(), r.failed, percentile(r.autoRes, 50),
            percentile(r.autoRes, 95), percentile(r.manualRes, 50), percentile(r.manualRes, 95),
            percentile(r.manualAsp, 50), percentile(r.manualAsp, 100), within(r.autoAsp),
            within(r.manualAsp));
    std::printf("\n");
    std::string missed;
    for (const RowResult& r : rows) {
        char name[32];
        std::snprintf(name, sizeof name, "%s-%.1f", r.kind, r.curvature);
        bool met = true;
        const auto limit = [&](const char* rule, double value, double bound) {
            std::printf("limit %s-%s %.4f %.4f\n", name, rule, value, bound);
            met = met && value <= bound;
        };
        limit("median", percentile(r.manualRes, 50), percentile(r.autoRes, 50) + 0.01);
        limit("p95", percentile(r.manualRes, 95), percentile(r.autoRes, 95) + 0.03);
        limit("aspect-within-2", within(r.autoAsp), within(r.manualAsp));
        limit("failed", r.failed, 0);
        if (!met)
            missed += (missed.empty() ? "" : ", ") + std::string(name);
    }
    if (missed.empty())
        std::printf("manual_flatten_quality: met\n");
    else
        std::printf("manual_flatten_quality: not met: %s\n", missed.c_str());
    using namespace leafscan_bench;
    Table table("manual_flatten_quality");
    const double load = LoadAverage();
    const auto figure = [&](double v) { return Once(v, load, load); };
    constexpr Unit kShare{"%", 1};
    for (const RowResult& r : rows) {
        char name[64];
        std::snprintf(name, sizeof name, "manual %s flatten, curvature %.1f, seed set %d", r.kind,
                      r.curvature, seedSet);
        const std::string pages = std::to_string(r.manualRes.size()) + " pages";
        table.Figure(std::string(name) + ": residual median", figure(percentile(r.manualRes, 50)), kShare,
                     AtMost(percentile(r.autoRes, 50) + 0.01), "the automatic one's + 0.01; " + pages);
        table.Figure(std::string(name) + ": residual 95th percentile", figure(percentile(r.manualRes, 95)),
                     kShare, AtMost(percentile(r.autoRes, 95) + 0.03),
                     "the automatic one's + 0.03; " + pages);
        table.Figure(std::string(name) + ": pages with aspect within 2 %", figure(within(r.manualAsp)),
                     kCount, AtLeast(within(r.autoAsp)), "as many as the automatic one's");
        table.Figure(std::string(name) + ": saves failed", figure(r.failed), kCount, AtMost(0));
    }
    table.Finish();
    KP_AppRelease();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
