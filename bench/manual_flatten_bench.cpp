// Speed of the manual corrections: on a 5696 x 4272 spread the edge and the laser save against the
// automatic two-page edge and laser flatten exports with the same options, and a drag step in the edge
// and in the laser-line view (pointer move until the window's repaint has finished); on a 4608 x 3456
// capture of a sheet the crop-border save against KP_CutSinglePageWithOpt with the same options; and
// on the main window itself the user-interface thread's longest stall (the gap of a 5 ms probe timer)
// while the correction mode is entered, its effect preview shown and its result saved, for the laser
// spread, the edge spread and the sheet's crop border (the median of five runs per phase). Each save
// runs interleaved in pairs with its automatic export.
#include "Harness.h"
#include "StagedProgram.h"
#include "UiProbe.h"
#include "UiTestHarness.h"
#include "app/AppModules.h"
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "dialogs/MsgDialog.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/ScopedTestHome.h"
#include "scan/PageOperations.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/CorrectionControls.h"
#include "view/ImageControlEx.h"

#include <common/CustomMessages.h>
#include <common/EdgeCurveInfo.h>
#include <pagecraft/Pagecraft.h>

#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
namespace uit = ui::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The main window's image panel at 1600 x 1000: the spread fitted into it.
constexpr int kViewW = 1280, kViewH = 960;

// Hosts a single ImageControlEx4 for EdgeSave. The layout's inset of 40 on each side leaves the
// view 1360 - 80 = 1280 by 1040 - 80 = 960, which is kViewW by kViewH, so a change of the window
// size, the inset or those constants has to be made in all three.
class HostWindow : public ui::WindowImplBase {
public:
    explicit HostWindow(PageList& pages) : m_pages(pages) {}
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "ManualFlattenBench"; }
    // `control` stays null until this handler has run, so the window has to be created before
    // EdgeSave uses it.
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="1360,1040"><HorizontalLayout inset="40,40,40,40"><Container name="panel"/></HorizontalLayout></Window>)",
            this, &m_pm));
        control = new ImageControlEx4(this, m_pages);
        control->SetVisible(true);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        return 0;
    }
    ImageControlEx4* control = nullptr;

private:
    PageList& m_pages;
};

// The laser-line view over the 1536 x 1152 line picture, one screen pixel per picture pixel; in border
// mode it shows the capture fitted into the image panel.
class LaserHostWindow : public ui::WindowImplBase {
public:
    explicit LaserHostWindow(PageList& pages) : m_pages(pages) {}
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "ManualLaserFlattenBench"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        // The two insets of 40 take 160 from each dimension: 1696 - 160 = 1536 and 1312 - 160 =
        // 1152, the size of the line picture. LaserSave relies on this one-to-one fit when it
        // turns line points into pointer positions without a scale.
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

// Keeps the fraction of a millisecond. The timed functions divide the result by 1e3, because the
// harness is handed seconds.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The index is 0.95 times the count, cut
// to a whole number: 200 values give index 190, the 191st smallest. An empty input gives 0, which
// would read as a perfect figure, so main tests for empty lists before calling.
double P95(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
}

// The drag steps of every save run, ms.
struct Figures {
    // EdgeSave adds 40 values to the first list per call and LaserSave 40 to the second. They are
    // read once the paired runs are over.
    std::vector<double> dragMs, laserDragMs;
} g;

// Shared input of the timed functions, which take no arguments and so find their files, options
// and windows here. main fills it before the first pair runs. In the two-element arrays index 0 is
// the left page and 1 the right. The window pointers refer to locals of main.
struct Setup {
    fs::path folder;
    std::string source, lines, bases[2], targets[2];
    std::string sheet, sheetBase, sheetTarget;
    KpProcessOptions options{};
    HostWindow* window = nullptr;
    LaserHostWindow* laserWindow = nullptr;
    // Passed to the automatic cut for its result and read by BorderSave, so AutomaticBorderCut has
    // to run before the first BorderSave; until then the corners are all zero.
    KpPageCorners corners{};
    PageList pages; // the list the two views correct, as the main window would give it
} s;

// Puts the list back to two fresh records before a manual save, so that nothing an earlier save
// left in them carries over. The scan information is written again each time too, since the
// automatic flatten writes to the same target paths.
void WriteRecords() {
    std::vector<ImageItemInfo> pages(2);
    for (int p = 0; p < 2; ++p) {
        QuomScanExifInfo exif{};
        exif.ScanType = 1;
        exif.PageFlag_LR = p == 0 ? "L" : "R";
        WriteQuomScanExifInfo(s.targets[p], exif);
        ImageItemInfo& r = pages[p];
        r.nScanStyle = 1;
        r.csSrc = s.source;
        r.csBase = s.bases[p];
        r.csDst = s.targets[p];
        // Both records carry the same pair index and differ in bRight (0 for the left page, 1 for
        // the right), which makes them the two halves of one spread.
        r.nPagePairIndex = 1;
        r.bRight = p;
        r.nPageOrder = 1;
        r.bEdgeDewarp = 1;
        r.options = s.options;
    }
    // The lock covers just the replacement of the list; the file writes above are done without it.
    auto lock = s.pages.Hold();
    s.pages.Records() = pages;
}

// Seconds of each call; a failed call throws.
double AutomaticTwoPageFlatten() {
    const auto t = Clock::now();
    const int code = KP_UnfoldPage2HalfByEdge(s.source.c_str(), s.bases[0].c_str(), s.bases[1].c_str(),
                                              s.targets[0].c_str(), s.targets[1].c_str(), &s.options);
    // The time is taken before the result code is looked at, so that only the export itself lies
    // between the two clock readings.
    const double seconds = Ms(Clock::now() - t) / 1e3;
    if (code != 0)
        throw std::runtime_error("automatic flatten failed");
    return seconds;
}

// Entry (not timed), one drag of a control point, then the save.
double EdgeSave() {
    {
        // The records come first because the view is opened on index 0 of this list.
        WriteRecords();
        ImageControlEx4& v = *s.window->control;
        v.EnterEdgeEditing(0, s.source, s.targets[0], kViewW, kViewH);
        uit::Render(*s.window);
        v.UpdateScale();
        v.SelectItem(ImageControlEx4::kTopLeft);
        // This refers to the view's live curve, which the drag changes. The start position is
        // therefore worked out once, as a value, before the button goes down.
        const EdgeCurveBlock& b = v.Edges().LT;
        const ui::Rect rc = v.GetPos();
        // Picks the middle control point. A count of 5 gives index 2; a count of 0 is raised to 1
        // and gives index 0, and a count above the limit is cut to it before halving.
        const int k = std::clamp(b.CPCnt, 1, KP_EDGE_CONTROL_POINTS) / 2;
        // Curve points are in picture pixels and the scale is picture pixels per view pixel, hence
        // the division: at a scale of 4, x = 2000 lies 500 pixels right of the view's left edge.
        const ui::Point from{rc.left + static_cast<int>(b.CPts[k].x / v.GetScaleX()),
                             rc.top + static_cast<int>(b.CPts[k].y / v.GetScaleY())};
        uit::MouseMove(*s.window, from);
        uit::MouseDown(*s.window, from);
        for (int step = 0; step < 40; ++step) {
            const auto t = Clock::now();
            // Moves within -5 to 4 pixels across and -3 to 3 down. The periods 10 and 7 share no
            // factor, so none of the 40 steps repeats a position and each one has a real move to
            // handle. Step 0 is at (-5, -3), step 9 at (4, -1).
            uit::MouseMove(*s.window, {from.x + (step % 10) - 5, from.y + (step % 7) - 3});
            uit::Render(*s.window);
            g.dragMs.push_back(Ms(Clock::now() - t));
        }
        uit::MouseUp(*s.window, {from.x, from.y + 1});
        const auto t = Clock::now();
        // Only the save is timed. FinishManualSave follows outside the clock, and before the
        // status is tested, so the view is told the outcome of a failed save as well.
        const ManualCorrectionResult r = v.SaveEdgeImage();
        const double seconds = Ms(Clock::now() - t) / 1e3;
        v.FinishManualSave({r.status, {}, true});
        if (r.status != 1)
            throw std::runtime_error("edge save failed");
        return seconds;
    }
}

// Builds on the edge records and turns them into laser ones: a line picture is added and the edge
// flag cleared. WriteRecords has released its lock by the time this function takes its own.
void WriteLaserRecords() {
    WriteRecords();
    auto lock = s.pages.Hold();
    for (ImageItemInfo& r : s.pages.Records()) {
        r.csLines = s.lines;
        r.bEdgeDewarp = 0;
    }
}

double AutomaticTwoPageLaserFlatten() {
    // The call gets a pointer to the options and DewarpMethod is read back from them afterwards.
    // Working on a copy keeps a changed method out of s.options and so out of the next run.
    KpProcessOptions options = s.options;
    const auto t = Clock::now();
    const int code =
        mocv_dewarp2half_by_laser(s.source.c_str(), s.lines.c_str(), s.bases[0].c_str(), s.bases[1].c_str(),
                                  s.targets[0].c_str(), s.targets[1].c_str(), &options);
    const double seconds = Ms(Clock::now() - t) / 1e3;
    // A return code of 0 is not enough here: with method 2 the pages were flattened by their
    // edges, and the pair would then compare the laser save with a different kind of work.
    if (code != 0 || options.DewarpMethod == 2)
        throw std::runtime_error("automatic laser flatten failed or fell back to the edges");
    return seconds;
}

// Entry with the default lines (not timed), a drag of a line's middle point, then the save.
double LaserSave() {
    {
        WriteLaserRecords();
        ImageControlEx3& v = *s.laserWindow->control;
        // BorderSave uses this same control in mode 2, so the mode and the edit state are set anew
        // on each entry instead of being taken as left by the last run.
        v.SetEditMode(1);
        v.InitEditState();
        v.SetPageIndex(0);
        v.SetTargetFile(s.targets[0]);
        v.LoadImageFile(s.lines);
        v.AddDefaultLaserLine();
        v.DrawLaserLines();
        uit::Render(*s.laserWindow);
        const ui::Rect rc = v.GetPos();
        // Checked for empty before the middle point is taken, since size() / 2 of an empty line
        // would index a point that is not there.
        const std::vector<cv::Point2f>& line = v.LaserLine(1);
        if (line.empty())
            throw std::runtime_error("no default laser line");
        v.SetSelectedLine(2);
        v.SetLineTool(1);
        const cv::Point2f q = line[line.size() / 2];
        // No scale is applied because the view shows the picture one to one; a point at x = 700.6
        // is pressed at 701 pixels from the view's left edge.
        const ui::Point from{rc.left + static_cast<int>(std::lround(q.x)),
                             rc.top + static_cast<int>(std::lround(q.y))};
        uit::MouseMove(*s.laserWindow, from);
        uit::MouseDown(*s.laserWindow, from);
        for (int step = 0; step < 40; ++step) {
            const auto t = Clock::now();
            // Only the height changes, by -3 to 3 pixels. The last step, 39, gives 39 % 7 - 3 = 1,
            // the same place at which the button is then released.
            uit::MouseMove(*s.laserWindow, {from.x, from.y + (step % 7) - 3});
            uit::Render(*s.laserWindow);
            g.laserDragMs.push_back(Ms(Clock::now() - t));
        }
        uit::MouseUp(*s.laserWindow, {from.x, from.y + 1});
        // Guards the measurement: if the press had missed the point, the save would be timed on
        // lines that nobody had corrected.
        if (!v.IsModified())
            throw std::runtime_error("the drag moved no laser point");
        const auto t = Clock::now();
        const ManualCorrectionResult r = v.SaveLaserLineImage();
        const double seconds = Ms(Clock::now() - t) / 1e3;
        v.FinishManualSave({r.status, {}, true});
        if (r.status != 1)
            throw std::runtime_error("laser save failed");
        return seconds;
    }
}

// Besides giving the time to compare with, this call supplies s.corners, from which BorderSave
// builds its record and its starting border.
double AutomaticBorderCut() {
    const auto t = Clock::now();
    const int code = KP_CutSinglePageWithOpt(s.sheet.c_str(), s.sheetBase.c_str(), s.sheetTarget.c_str(),
                                             &s.options, &s.corners);
    const double seconds = Ms(Clock::now() - t) / 1e3;
    if (code != 0)
        throw std::runtime_error("automatic cut failed");
    return seconds;
}

// Entry in border mode with the found corners (not timed), one corner moved, then the save.
double BorderSave() {
    {
        {
            ImageItemInfo page;
            page.nScanStyle = 3;
            page.csSrc = s.sheet;
            page.csBase = s.sheetBase;
            page.csDst = s.sheetTarget;
            page.options = s.options;
            // The corners are copied as raw bytes, so segPoints has to keep the layout of
            // KpPageCorners and be at least as large.
            std::memcpy(page.segPoints, &s.corners, sizeof(s.corners));
            QuomScanExifInfo exif{};
            exif.ScanType = 3;
            WriteQuomScanExifInfo(s.sheetTarget, exif);
            // Held to the end of the inner block only, so the view is set up and the save runs
            // without this function holding the list.
            auto lock = s.pages.Hold();
            s.pages.Records() = {page};
        }
        ImageControlEx3& v = *s.laserWindow->control;
        v.SetEditMode(2);
        v.SetViewSize(kViewW, kViewH);
        v.InitEditState();
        v.SetPageIndex(0);
        v.SetTargetFile(s.sheetTarget);
        v.LoadImageFile(s.sheet);
        const KpPoint2f* p = s.corners.Points;
        // The first corner goes 8 pixels right and 8 down, the other three stay as found: (300,
        // 200) would become (308, 208). As the corners are handed over directly and not dragged,
        // the modified mark is set by hand on the next line.
        v.SetBorderCorners(p[0].x + 8, p[0].y + 8, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
        v.SetModified(1);
        const auto t = Clock::now();
        const ManualCorrectionResult r = v.SaveCutBorder();
        const double seconds = Ms(Clock::now() - t) / 1e3;
        v.FinishManualSave({r.status, {}, true});
        if (r.status != 1)
            throw std::runtime_error("border save failed");
        return seconds;
    }
}

// ---- the main window's correction mode: the user-interface thread's longest stall ----

constexpr int kStallRuns = 5;
// Limit for each of the nine stall rows that main prints, one per kind and phase.
constexpr double kStallBoundMs = 50;
// The position in this array is the `kind` number used by the driver, the records and the figures,
// so the order must match the branches on 0, 1 and 2. The names also go into the row titles and
// the picture file names.
constexpr const char* kKindNames[] = {"laser", "edge", "border"};
constexpr const char* kPhaseNames[] = {"entry", "preview", "save"};

// Filled by MainWindowStalls and printed by main. For each run that is started, every phase gets
// one value in both tables. A phase that was not reached shows as -1 in gapMs but as 0 in phaseMs.
struct StallFigures {
    // [kind][phase], one value per run.
    std::array<std::array<std::vector<double>, 3>, 3> gapMs;
    std::array<std::array<std::vector<double>, 3>, 3> phaseMs; // how long each phase took
    std::vector<std::string> failures;
} gStall;

// The page files the main window corrects: the automatic road's results of the same captures, kept
// as they were made so that each run starts from them.
struct MainWindowPages {
    fs::path folder;
    std::string lines, sheetLines;
    std::string laserBases[2], laserTargets[2], edgeBases[2], edgeTargets[2];
    std::string sheetBase, sheetTarget;
    // Found by the cut that made this part's own sheet page, and kept apart from s.corners, which
    // belongs to the paired runs.
    KpPageCorners corners{};
    std::vector<std::string> files; // every page and base file, restored from "<file>.made" per run
} mw;

// Runs the three automatic exports into a folder of their own and stops at the first that fails,
// with the reason in `error`. The order matters: export, then scan information, then the \".made\"
// copies, so that a restored file carries its scan information too.
bool MakeMainWindowPages(std::string& error) {
    mw.folder = s.folder / "mainwindow";
    fs::create_directories(mw.folder / "base");
    auto page = [](const std::string& name) { return (mw.folder / (name + ".jpg")).string(); };
    auto base = [](const std::string& name) { return (mw.folder / "base" / (name + ".jpg")).string(); };
    for (int p = 0; p < 2; ++p) {
        const std::string side = p == 0 ? "L" : "R";
        mw.laserTargets[p] = page("laser" + side);
        mw.laserBases[p] = base("laser" + side);
        mw.edgeTargets[p] = page("edge" + side);
        mw.edgeBases[p] = base("edge" + side);
    }
    mw.sheetTarget = page("sheet");
    mw.sheetBase = base("sheet");
    KpProcessOptions options = s.options;
    if (mocv_dewarp2half_by_laser(s.source.c_str(), s.lines.c_str(), mw.laserBases[0].c_str(),
                                  mw.laserBases[1].c_str(), mw.laserTargets[0].c_str(),
                                  mw.laserTargets[1].c_str(), &options) != 0) {
        error = "the laser spread's pages could not be made";
        return false;
    }
    // Taken afresh before each export, so that anything the previous call changed in the options
    // does not reach the next one.
    options = s.options;
    if (KP_UnfoldPage2HalfByEdge(s.source.c_str(), mw.edgeBases[0].c_str(), mw.edgeBases[1].c_str(),
                                 mw.edgeTargets[0].c_str(), mw.edgeTargets[1].c_str(), &options) != 0) {
        error = "the edge spread's pages could not be made";
        return false;
    }
    options = s.options;
    if (KP_CutSinglePageWithOpt(s.sheet.c_str(), mw.sheetBase.c_str(), mw.sheetTarget.c_str(), &options,
                                &mw.corners) != 0) {
        error = "the sheet's page could not be made";
        return false;
    }
    // The sheet's capture has a line picture of its own as every capture of the scanner has.
    mw.sheetLines = (mw.folder / "sheet_lines.jpg").string();
    // cv::Mat takes rows before columns, so this is a black picture 1536 wide and 1152 high, the
    // same size as the spread's line picture.
    cv::imwrite(mw.sheetLines, cv::Mat(1152, 1536, CV_8UC3, cv::Scalar(0, 0, 0)));
    for (int p = 0; p < 2; ++p)
        for (const std::string* target : {&mw.laserTargets[p], &mw.edgeTargets[p]}) {
            QuomScanExifInfo exif{};
            exif.ScanType = 1;
            exif.PageFlag_LR = p == 0 ? "L" : "R";
            WriteQuomScanExifInfo(*target, exif);
        }
    QuomScanExifInfo exif{};
    exif.ScanType = 2;
    WriteQuomScanExifInfo(mw.sheetTarget, exif);
    mw.files = {mw.laserTargets[0], mw.laserTargets[1], mw.laserBases[0], mw.laserBases[1], mw.edgeTargets[0],
                mw.edgeTargets[1],  mw.edgeBases[0],    mw.edgeBases[1],  mw.sheetTarget,   mw.sheetBase};
    for (const std::string& f : mw.files)
        fs::copy_file(f, f + ".made", fs::copy_options::overwrite_existing);
    return true;
}

// A measured save writes over its page files. Without this step the second run would correct a
// page that was already corrected and would no longer do the same work as the first.
void RestoreMainWindowPages() {
    for (const std::string& f : mw.files)
        fs::copy_file(f + ".made", f, fs::copy_options::overwrite_existing);
}

// The records the automatic road leaves for the kind's pages (0 laser, 1 edge, 2 border).
std::vector<ImageItemInfo> MainWindowRecords(int kind) {
    std::vector<ImageItemInfo> pages;
    if (kind == 2) {
        ImageItemInfo page;
        page.nScanStyle = 2;
        page.csSrc = s.sheet;
        page.csLines = mw.sheetLines;
        page.csBase = mw.sheetBase;
        page.csDst = mw.sheetTarget;
        page.options = s.options;
        std::memcpy(page.segPoints, &mw.corners, sizeof(mw.corners));
        pages.push_back(page);
    } else {
        for (int p = 0; p < 2; ++p) {
            ImageItemInfo page;
            page.nScanStyle = 1;
            page.csSrc = s.source;
            page.csLines = s.lines;
            page.csBase = kind == 0 ? mw.laserBases[p] : mw.edgeBases[p];
            page.csDst = kind == 0 ? mw.laserTargets[p] : mw.edgeTargets[p];
            page.nPagePairIndex = 1;
            page.bRight = p;
            page.nPageOrder = 1;
            // Both kinds of spread carry the line picture; this flag is what tells an edge record
            // from a laser one.
            page.bEdgeDewarp = kind == 1 ? 1 : 0;
            page.options = s.options;
            pages.push_back(page);
        }
    }
    for (ImageItemInfo& page : pages) {
        // Decoding at an eighth of the size is enough to learn the dimensions and far cheaper than
        // a full read. A width of 2480 is read as 310 and gives 2480 again; one that is not a
        // multiple of 8 comes out a few pixels off. A file that cannot be read gives 0 by 0.
        const cv::Mat picture = cv::imread(page.csDst, cv::IMREAD_REDUCED_COLOR_8);
        page.nWidth = picture.cols * 8;
        page.nHeight = picture.rows * 8;
        // Starts at a value other than the 3 that Run looks for after the save, so a record the
        // save did not touch can be told from an updated one.
        page.nColorIntensity = 1;
    }
    return pages;
}

// Takes the real main window through the correction mode the way a user would. Open comes first,
// then any number of Run calls, each of which loads its own pages through Show, and Close at the
// end. One window serves all runs, so a run that fails must leave it ready for the next.
class MainWindowDriver {
public:
    MainWindow* window = nullptr;
    // Texts of the message boxes shown since the run began, gathered by the hook in
    // MainWindowStalls. Run clears the list at its start and takes any entry as a failure, with
    // the first text as the reason.
    std::vector<std::string> boxes;
    double lastPhaseMs = 0; // from the action's post until its phase was done
    // Entry, preview and save, in that order. The caller sets it to zero before each Run, so a
    // phase that was not reached reads 0.
    std::array<double, 3> phaseMs{};

    bool Open() {
        window = mwtest::OpenFullHdMainWindow();
        return window != nullptr && window->IsInitialised();
    }
    // Can be called when no window was opened or when the window has already gone; the handle is
    // tested before it is destroyed.
    void Close() {
        if (window != nullptr && ui::IsWindow(window->GetHWND()))
            window->DestroyWindow();
        window = nullptr;
        uit::RunUntilIdle();
    }

    // The kind's pages in the list, the first shown.
    bool Show(int kind) {
        // The files have to be restored before the records are built, because MainWindowRecords
        // reads the picture sizes from them.
        RestoreMainWindowPages();
        {
            // The lock ends with this block, before the message is posted and the event loop runs,
            // so the window's own handling of the list does not meet a lock held here.
            auto lock = window->Pages().Hold();
            window->Pages().Records() = MainWindowRecords(kind);
            window->Pages().SetSelection(0);
        }
        window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
        const bool shown =
            uit::RunUntil([this] { return window->CurrentIndex() == 0 && window->PageView()->HasImage(); });
        // Waits for the thumbnails so that their work does not fall into the entry measurement
        // that follows. The result is not used: whether the pages count as shown depends on the
        // page view alone.
        uit::RunUntil([this] { return ThumbsSettled(); });
        uit::RunUntilIdle();
        return shown;
    }

    ui::CControlUI* Find(const char* name) { return uit::Find(*window, name); }
    // The edge pane has buttons under the same names as the laser tools, AucProcessPreViewBtn for
    // one, so the search is limited to the pane; Find looks through the whole window.
    ui::CControlUI* InEdgePane(const char* name) {
        return window->GetPaintManagerUI().FindSubControlByName(window->EdgeCurvePane(), name);
    }
    // Sends the click notice straight to the window's handlers, with no pointer events, so the
    // button's place on the screen does not matter.
    void Notify(ui::CControlUI* control) {
        window->GetPaintManagerUI().SendNotify(control, ui::DUI_MSGTYPE_CLICK);
    }
    // A name that is not found, or that belongs to something other than an option, is passed over
    // without an error.
    void Select(const char* name) {
        if (auto* option = dynamic_cast<ui::COptionUI*>(Find(name)))
            option->Selected(true);
        uit::RunUntilIdle();
    }
    // Both conditions are needed: with no job running, an item may still be marked as waiting for
    // its picture.
    bool ThumbsSettled() const {
        if (window->PageListView()->GetActiveThumbJobs() != 0)
            return false;
        for (const stu_ListItem& item : window->PageListView()->m_vecItems)
            if (item.nThumbPending != 0)
                return false;
        return true;
    }
    // The correction view in its place in the image panel.
    bool ViewPlaced(int kind) const {
        // Only the edge kind has a view of its own; laser and border corrections share the
        // laser-line view.
        const PreviewPictureControl* view =
            kind == 1 ? static_cast<PreviewPictureControl*>(window->EdgeCurveView())
                      : static_cast<PreviewPictureControl*>(window->LaserLineView());
        const ui::Rect v = view->GetPos();
        const ui::Rect panel = window->PagePanel()->GetPos();
        // Being visible is not enough, as a view can be switched on before it has been laid out.
        // The width above 100 and the comparison with the panel make sure it has been given its
        // place.
        return view->IsVisible() && v.GetWidth() > 100 && v.GetWidth() <= panel.GetWidth() &&
               v.GetHeight() <= panel.GetHeight() && v.left >= panel.left && v.top >= panel.top;
    }

    // The longest gap of the probe from posting the action to the event loop until done() holds and the
    // loop has run a moment longer (the layout and the paint that follow); -1 when it never got done.
    double Measure(const std::function<void()>& action, const std::function<bool()>& done) {
        // The probe is started before the action is queued, and the action runs from the event
        // loop that the probe's timer ticks in. An action that blocks the thread therefore shows
        // as a gap.
        leafscan_bench::UiGapProbe probe;
        bool returned = false;
        const auto start = Clock::now();
        // Ends the wait after 120 seconds, so a phase that never completes turns into a failure
        // and does not hang the benchmark.
        const auto deadline = start + std::chrono::seconds(120);
        probe.Start();
        QTimer::singleShot(0, [&] {
            action();
            // Set only once the action has come back. If the action runs an event loop of its own,
            // done() may hold inside it, but the phase is not over until control returns here.
            returned = true;
        });
        leafscan_bench::Pump([&] { return (returned && done()) || Clock::now() > deadline; });
        // Tested again because the loop above also ends at the deadline; this tells a finished
        // phase from one that ran out of time.
        const bool finished = returned && done();
        // Read before the extra 100 ms, which therefore count towards the longest gap but not
        // towards the length of the phase.
        lastPhaseMs = Ms(Clock::now() - start);
        leafscan_bench::PumpFor(std::chrono::milliseconds(100));
        const double gap = probe.Stop();
        return finished ? gap : -1;
    }

    // With LEAFSCAN_SHOT_DIR set, the window as it stands, to look at.
    void Shot(int kind, const char* step) {
        // Run calls this between the measured phases, so drawing and saving the picture does not
        // enter a figure. The first laser picture is named mw_laser_entry.png.
        if (const char* dir = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(*window).save(
                QString::fromStdString(std::string(dir) + "/mw_" + kKindNames[kind] + "_" + step + ".png"));
    }

    // Not measured: the drag of a point, as the user corrects before the preview.
    void Correct(int kind) {
        if (kind == 0) {
            Select("Adjust_LaserLine1");
            Select("Adjust_LaserLine21");
            Notify(Find("DragLineBtn"));
            uit::RunUntilIdle();
            ImageControlEx3& v = *window->LaserLineView();
            const ui::Rect view = v.GetPos();
            // Here the factor is view pixels per picture pixel, the reverse of GetScaleX in the
            // edge branch, so points are multiplied by it: a view 768 wide over a picture of 1536
            // gives 0.5, and x = 700 lands at 350.
            const float sx = static_cast<float>(view.GetWidth()) / static_cast<float>(v.GetImageWidth());
            const float sy = static_cast<float>(view.GetHeight()) / static_cast<float>(v.GetImageHeight());
            // The drag takes the point at index 1, so a line with fewer than two points is left as
            // it is.
            if (v.LaserLine(1).size() < 2)
                return;
            const cv::Point2f q = v.LaserLine(1)[1];
            Drag({view.left + static_cast<int>(q.x * sx), view.top + static_cast<int>(q.y * sy)}, 0, 6);
        } else if (kind == 1) {
            Select("optLineTopLeft");
            uit::Render(*window);
            ImageControlEx4& v = *window->EdgeCurveView();
            const ui::Rect view = v.GetPos();
            // Copied, not referred to, so the start of the drag stays fixed while the curve
            // follows the pointer.
            const KP_Point2f q = v.Edges().LT.CPts[1];
            Drag({view.left + static_cast<int>(std::lround(q.x / v.GetScaleX())),
                  view.top + static_cast<int>(std::lround(q.y / v.GetScaleY()))},
                 0, 5);
        } else {
            ImageControlEx3& v = *window->LaserLineView();
            const ui::Rect view = v.GetPos();
            const cv::Point2f q = v.GetBorderPoint(2);
            // The border point is added to the view's corner without a scale, so it is taken as
            // already being in view pixels. The drag goes 20 pixels left and 20 up.
            Drag({view.left + static_cast<int>(q.x), view.top + static_cast<int>(q.y)}, -20, -20);
        }
    }
    void Drag(ui::Point from, int dx, int dy) {
        uit::MouseMove(*window, from);
        uit::MouseDown(*window, from);
        // Covers the way in quarters, multiplying before dividing so that small distances are not
        // lost: a dy of 6 gives 1, 3, 4 and 6. The move after the loop repeats the end position
        // before the release.
        for (int step = 1; step <= 4; ++step)
            uit::MouseMove(*window, {from.x + dx * step / 4, from.y + dy * step / 4});
        uit::MouseMove(*window, {from.x + dx, from.y + dy});
        uit::MouseUp(*window, {from.x + dx, from.y + dy});
        uit::RunUntilIdle();
    }

    // One run of a kind: entry, preview and save, each measured; false with the reason on a failure.
    bool Run(int kind, std::array<double, 3>& gaps, std::string& error) {
        if (!Show(kind)) {
            error = "the pages were not shown";
            return false;
        }
        boxes.clear();
        // Entry: the button of the page view's tools.
        gaps[0] = Measure(
            [this] { Notify(Find("auxProcess")); },
            [this, kind] { return window->ManualCorrection().IsAuxProcessShown() && ViewPlaced(kind); });
        // Stored before the failure test, so a phase that failed still leaves the time it took.
        phaseMs[0] = lastPhaseMs;
        Shot(kind, "entry");
        // A message box fails the phase even when the view did appear, because something was
        // reported that a clean run would not show.
        if (gaps[0] < 0 || !boxes.empty()) {
            error = "entry: " + (boxes.empty() ? std::string("the view was not shown") : boxes[0]);
            return false;
        }
        Correct(kind);
        Shot(kind, "corrected");
        // Preview: the effect window is closed as soon as it is shown, as the user closes it.
        int previews = 0;
        // An empty picture closes the window as well but is not counted, so a preview without a
        // result ends as a failed phase. The hook refers to the local counter and is therefore
        // removed right after the measurement, before the function can return.
        ManualCorrectionController::EffectPreviewShownHook() = [&previews](ui::CWindowWnd& w,
                                                                           const cv::Mat& picture) {
            if (!picture.empty())
                ++previews;
            w.Close(2);
        };
        // The button is looked up before the measurement starts, which keeps the search out of the
        // measured phase; the save button below is treated the same way.
        ui::CControlUI* preview = kind == 0   ? Find("AucProcessPreViewBtn")
                                  : kind == 1 ? InEdgePane("AucProcessPreViewBtn")
                                              : Find("AucProcessPreViewBtn2");
        gaps[1] = Measure([this, preview] { Notify(preview); }, [&previews] { return previews > 0; });
        ManualCorrectionController::EffectPreviewShownHook() = nullptr;
        phaseMs[1] = lastPhaseMs;
        if (gaps[1] < 0 || !boxes.empty()) {
            error = "preview: " + (boxes.empty() ? std::string("no effect window") : boxes[0]);
            return false;
        }
        // Save: over when the mode has ended, the new page is shown and the list's thumbnails are made.
        ui::CControlUI* save = kind == 0   ? Find("AucProcessSaveBtn")
                               : kind == 1 ? InEdgePane("AucProcessSaveBtn")
                                           : Find("AucProcessSaveBtn2");
        // The first page of the kind, the one Show selected. The save phase waits until the page
        // view names this file as the one it shows.
        const std::string target = kind == 0   ? mw.laserTargets[0]
                                   : kind == 1 ? mw.edgeTargets[0]
                                               : mw.sheetTarget;
        gaps[2] = Measure([this, save] { Notify(save); },
                          [this, &target] {
                              return !window->ManualCorrection().IsAuxProcessShown() &&
                                     window->PageView()->HasImage() &&
                                     window->PageView()->GetImageFile() == target && ThumbsSettled();
                          });
        phaseMs[2] = lastPhaseMs;
        Shot(kind, "saved");
        if (gaps[2] < 0 || !boxes.empty()) {
            error =
                "save: " + (boxes.empty() ? std::string("the mode did not end with the new page") : boxes[0]);
            return false;
        }
        int colour = 0;
        {
            // The value is copied out under the lock and compared after it is released.
            auto lock = window->Pages().Hold();
            colour = window->Pages().Records()[0].nColorIntensity;
        }
        if (colour != 3) {
            error = "save: the record was not updated";
            return false;
        }
        return true;
    }
};

// Problems are written to gStall.failures and not thrown, so the rows already measured by main
// still get printed. When the setup fails, the figure lists stay empty.
void MainWindowStalls() {
    {
        std::string error;
        if (!MakeMainWindowPages(error)) {
            gStall.failures.push_back(error);
            return;
        }
        MainWindowDriver driver;
        // Closes a message box with OK as soon as it is shown, since nobody is there to answer it,
        // and keeps its text so that Run can report it.
        CMsgDialog::ShownHook() = [&driver](CMsgDialog& box) {
            driver.boxes.push_back(box.text);
            box.Close(kMsgResultOk);
        };
        if (!driver.Open()) {
            gStall.failures.push_back("the main window was not built");
            return;
        }
        // A laser model (the edge kind is chosen by its records); the window's start may have loaded
        // another calibration: the spread's own is the one in use.
        g_bNoLaser = 0;
        mocv_load_laser_config((s.folder / "config.data").string().c_str(), 5696, 4272);
        // The kinds take turns within each run, so a change in the machine's load over time is
        // spread over all three and does not fall on one.
        for (int run = 0; run < kStallRuns; ++run)
            for (int kind = 0; kind < 3; ++kind) {
                // Starting from -1 makes a phase that Run did not get to count as missed, the same
                // as one that Measure gave up on.
                std::array<double, 3> gaps{-1, -1, -1};
                driver.phaseMs = {};
                const bool ran = driver.Run(kind, gaps, error);
                for (int phase = 0; phase < 3; ++phase)
                    gStall.phaseMs[kind][phase].push_back(driver.phaseMs[phase]);
                if (!ran) {
                    gStall.failures.push_back(std::string(kKindNames[kind]) + " run " +
                                              std::to_string(run + 1) + ": " + error);
                    // A failed run can leave the window in correction mode. It is ended here so
                    // that the next kind begins from the ordinary page view.
                    if (driver.window->ManualCorrection().IsAuxProcessShown())
                        driver.window->ManualCorrection().ExitAuxProcess();
                }
                // A phase that failed or was not reached leaves no figure: its row is missed.
                for (int phase = 0; phase < 3; ++phase)
                    gStall.gapMs[kind][phase].push_back(gaps[phase]);
            }
        driver.Close();
        CMsgDialog::ShownHook() = nullptr;
    }
}

} // namespace

int main() {
    using namespace leafscan_bench;
    // The last argument makes this replace a value already set in the environment, so the
    // benchmark runs offscreen on every machine. It has to come before the application object,
    // which picks its platform when it is created.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The main window's part: a private home with the program's folders, settings and staged skins.
    leafscan::testing::ScopedTestHome home;
    uit::EnsureApplication();
    booksim::ensureGuiApplication();
    RegisterAppModules();
    if (!mwtest::UseStagedProgramFolders()) {
        std::fprintf(stderr, "manual_flatten_bench: no staged program folder\n");
        return 2;
    }
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // string constant. Afterwards it holds the path of the new folder.
    char pattern[] = "/tmp/manual_flatten_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 2;
    s.folder = pattern;
    fs::create_directories(s.folder / "manual");
    g_WorkFolders.manual = (s.folder / "manual").string();
    // Level 3 matches the ColorQualityOfLevel(3) given to the options below; the two should be
    // changed together, or the sides of a pair may write at different qualities.
    g_nPicStorageQuality = 3;
    KP_AppInitialize((s.folder.string() + "/").c_str(), s.folder.string().c_str());
    booksim::SceneOptions o;
    // A fixed seed keeps the rendered page the same from one start to the next, so figures can be
    // compared.
    o.seed = 4242;
    o.captureSize = cv::Size(5696, 4272);
    o.curvature = 1.0;
    o.figures = false;
    const booksim::RenderedScene scene = booksim::renderScene(o);
    s.source = (s.folder / "capture.jpg").string();
    cv::imwrite(s.source, scene.capture, {cv::IMWRITE_JPEG_QUALITY, 95});
    for (int p = 0; p < 2; ++p) {
        s.bases[p] = (s.folder / ("base" + std::to_string(p) + ".jpg")).string();
        s.targets[p] = (s.folder / ("page" + std::to_string(p) + ".jpg")).string();
    }
    s.options = KpDefaultProcessOptions();
    s.options.ColorMode = 0;
    s.options.JpegQuality = ColorQualityOfLevel(3);
    s.options.TypeFgRm = 0;
    s.lines = (s.folder / "lines.jpg").string();
    cv::imwrite(s.lines, scene.laser, {cv::IMWRITE_JPEG_QUALITY, 95});
    const std::string calibration = (s.folder / "config.data").string();
    {
        // Made from the device of the rendered scene, so the calibration belongs to the lines in
        // the picture. It goes through a file because the loader takes a path, and
        // MainWindowStalls loads the same config.data again.
        const std::vector<unsigned char> bytes = booksim::makeLaserCalibration(scene.device);
        // The stream is a temporary and is closed at the end of this statement, so the file is
        // complete before it is loaded below.
        std::ofstream(calibration, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    mocv_load_laser_config(calibration.c_str(), scene.capture.cols, scene.capture.rows);
    {
        booksim::SceneOptions so;
        so.seed = 4243;
        so.kind = booksim::SceneKind::FlatSheet;
        so.captureSize = cv::Size(4608, 3456);
        so.laser = false;
        so.figures = false;
        const booksim::RenderedScene sheet = booksim::renderScene(so);
        s.sheet = (s.folder / "sheet.jpg").string();
        s.sheetBase = (s.folder / "sheet_base.jpg").string();
        s.sheetTarget = (s.folder / "sheet_page.jpg").string();
        cv::imwrite(s.sheet, sheet.capture, {cv::IMWRITE_JPEG_QUALITY, 95});
    }
    // Both host windows are locals that `s` points to; they have to stay alive until the last pair
    // has run.
    HostWindow window(s.pages);
    s.window = &window;
    window.Create(nullptr, "bench", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 1360, 1040);
    uit::RunUntilIdle();
    LaserHostWindow laserWindow(s.pages);
    s.laserWindow = &laserWindow;
    laserWindow.Create(nullptr, "laser bench", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 1696, 1312);
    uit::RunUntilIdle();

    Table table("manual_flatten_bench");
    // The pairs have to run before the drag figures further down, because the drag steps are
    // gathered during the edge and laser saves.
    table.Paired("manual edge save / the automatic two-page edge flatten",
                 RunPairs(AutomaticTwoPageFlatten, EdgeSave), kMs, AtMost(2));
    table.Paired("manual laser save / the automatic two-page laser flatten",
                 RunPairs(AutomaticTwoPageLaserFlatten, LaserSave), kMs, AtMost(2));
    table.Paired("manual border save / KP_CutSinglePageWithOpt (4608 x 3456)",
                 RunPairs(AutomaticBorderCut, BorderSave), kMs, AtMost(2));
    // The drag steps were collected during the pairs, so a single reading of the load stands for
    // both the start and the end of the two figures.
    const double load = LoadAverage();
    // An empty list is reported as no figure; the 0 that P95 returns for it would pass the 16 ms
    // limit. The division turns milliseconds into the seconds the table is given.
    table.Figure("edge view drag step, 95th percentile",
                 Once(g.dragMs.empty() ? kNone : P95(g.dragMs) / 1e3, load, load), kMs, AtMost(16),
                 "over " + std::to_string(g.dragMs.size()) + " steps");
    table.Figure("laser-line view drag step, 95th percentile",
                 Once(g.laserDragMs.empty() ? kNone : P95(g.laserDragMs) / 1e3, load, load), kMs, AtMost(16),
                 "over " + std::to_string(g.laserDragMs.size()) + " steps");

    // The main window's correction mode: the median of the runs per kind and phase.
    MainWindowStalls();
    for (int kind = 0; kind < 3; ++kind)
        for (int phase = 0; phase < 3; ++phase) {
            // Works on a copy: the -1 of a missed phase becomes kNone, and a gap of 50 ms becomes
            // 0.05 s. The note beside the figure takes its median from phaseMs, where a phase that
            // was not reached counts as 0.
            std::vector<double> gaps = gStall.gapMs[kind][phase];
            for (double& gap : gaps)
                gap = gap < 0 ? kNone : gap / 1e3;
            table.Figure(std::string("main window UI stall, ") + kKindNames[kind] + " correction, " +
                             kPhaseNames[phase],
                         FromRuns([&] { return gaps; }), kMs, AtMost(kStallBoundMs),
                         "the phase took " + Decimal(SpreadOf(gStall.phaseMs[kind][phase]).median, 0) +
                             " ms");
        }
    // Gives the reason behind each missed stall row; the exit code stays 0 in that case, so the
    // table is the place to look.
    for (const std::string& failure : gStall.failures)
        table.Note("failed: " + failure);
    // The library is released and the log closed before the folder given to KP_AppInitialize is
    // deleted.
    KP_AppRelease();
    g_Log.Close();
    // With an error code passed in, a folder that cannot be deleted raises no exception, and the
    // table is still finished.
    std::error_code ec;
    fs::remove_all(s.folder, ec);
    table.Finish();
    return 0;
}
