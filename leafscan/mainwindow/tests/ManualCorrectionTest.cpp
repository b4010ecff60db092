// The main window's manual correction mode: entering it for a single page and a laser spread, the
// refusals, leaving, the crop-border cut and the laser-line flatten saved through the task dialogs,
// the effect preview, a failed save, the edge items through a stand-in edge-curve view, and the edge
// correction of a spread flattened by its edges through the real view.
#include "MainWindowTestAccess.h"
#include "MainWindowTestSupport.h"
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "device/LaserCalibrationFile.h"
#include "lists/DlgAuxProcess.h"
#include "mainwindow/EdgeCurveCorrection.h"
#include "pagefile/ScanInfoExif.h"
#include "ui/Option.h"
#include "view/CorrectionControls.h"
#include "view/ImageControlEx.h"
#include <pagecraft/KpRecords.h>
#include <pagecraft/Pagecraft.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>

using namespace mwtest;

namespace {

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void SaveShot(const QImage& shot, const char* name) {
    if (const char* dir = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromStdString(std::string(dir) + "/" + name));
}

class ManualCorrection : public MainWindowFixture {
protected:
    fs::path folder;
    std::vector<std::string> targets, bases;

    void SetUp() override {
        MainWindowFixture::SetUp();
        CAuxWaitDialog::PauseHook() = [](std::chrono::milliseconds, std::stop_token) {};
        g_bNoLaser = 0;
        folder = env.root() / "pages";
        fs::create_directories(folder / "base");
    }
    void TearDown() override {
        CAuxWaitDialog::PauseHook() = nullptr;
        ImageControlEx3::CutByPointsHook() = nullptr;
        ManualCorrectionController::EffectPreviewShownHook() = nullptr;
        EdgeCurveCorrectionMaker() = nullptr;
        g_bNoLaser = 0;
        MainWindowFixture::TearDown();
    }

    // A page file with its base copy and its scan block.
    ImageItemInfo PageFiles(const std::string& name, const std::string& side) {
        const std::string target = (folder / (name + ".jpg")).string();
        const std::string base = (folder / "base" / (name + ".jpg")).string();
        cv::imwrite(target, cv::Mat(50, 60, CV_8UC3, cv::Scalar(4, 5, 6)));
        cv::imwrite(base, cv::Mat(50, 60, CV_8UC3, cv::Scalar(1, 2, 3)));
        QuomScanExifInfo exif{};
        exif.ScanType = side.empty() ? 2 : 1;
        exif.PageFlag_LR = side;
        EXPECT_TRUE(WriteQuomScanExifInfo(target, exif));
        ImageItemInfo page;
        page.csDst = target;
        page.csBase = base;
        page.nWidth = 60;
        page.nHeight = 50;
        page.nColorIntensity = 1;
        targets.push_back(target);
        bases.push_back(base);
        return page;
    }

    // A single page: a 1440 x 1040 capture with a light sheet from (200, 200) to (1200, 800) and its
    // corners in the record.
    void OpenSinglePage(int style = 2) {
        ASSERT_TRUE(OpenWindow());
        cv::Mat capture(1040, 1440, CV_8UC3, cv::Scalar(30, 30, 30));
        cv::rectangle(capture, {200, 200}, {1200, 800}, cv::Scalar(235, 235, 235), cv::FILLED);
        const std::string source = (folder / "capture.jpg").string();
        const std::string lines = (folder / "capture_lines.jpg").string();
        cv::imwrite(source, capture);
        cv::imwrite(lines, cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 0, 0)));
        ImageItemInfo page = PageFiles("image00001", "");
        page.csSrc = source;
        page.csLines = lines;
        page.nScanStyle = style;
        KpPageCorners corners{};
        corners.Points[0] = {200, 200};
        corners.Points[1] = {1200, 200};
        corners.Points[2] = {1200, 800};
        corners.Points[3] = {200, 800};
        std::memcpy(page.segPoints, &corners, sizeof(corners));
        Show({page});
    }

    // A spread rendered as the simulated scanner sees it, with its calibration loaded, split into the
    // left (0) and right (1) page records of pair 7; an imported one keeps its calibration beside it.
    void OpenSpread(bool edges = false, bool imported = false) {
        ASSERT_TRUE(OpenWindow());
        booksim::ensureGuiApplication();
        booksim::SceneOptions o;
        o.seed = 31;
        o.captureSize = cv::Size(1152, 864);
        o.curvature = 1.0;
        o.figures = false;
        const booksim::RenderedScene scene = booksim::renderScene(o);
        const std::string source = (folder / "spread.jpg").string();
        const std::string lines = (folder / "spread_lines.png").string();
        ASSERT_TRUE(cv::imwrite(source, scene.capture));
        ASSERT_TRUE(cv::imwrite(lines, scene.laser));
        const std::string calibration = (folder / "config.data").string();
        {
            const std::vector<unsigned char> bytes = booksim::makeLaserCalibration(scene.device);
            std::ofstream out(calibration, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        ASSERT_EQ(mocv_load_laser_config(calibration.c_str(), 1152, 864), 0);
        std::vector<ImageItemInfo> pages;
        for (int i = 0; i < 2; ++i) {
            ImageItemInfo page = PageFiles("image0000" + std::to_string(i + 1), i == 0 ? "L" : "R");
            page.csSrc = source;
            page.csLines = lines;
            page.nScanStyle = 1;
            page.nPagePairIndex = 7;
            page.bRight = i;
            page.nPageOrder = 1;
            page.bEdgeDewarp = edges ? 1 : 0;
            if (imported)
                page.csBaseImport = source;
            if (edges)
                page.options = KpDefaultProcessOptions(); // as the edge-flattening road leaves them
            pages.push_back(page);
        }
        Show(pages);
    }

    void Show(const std::vector<ImageItemInfo>& pages) {
        {
            auto lock = window->Pages().Hold();
            window->Pages().Records() = pages;
            window->Pages().SetSelection(0);
        }
        window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
        ASSERT_TRUE(
            uit::RunUntil([this] { return window->CurrentIndex() == 0 && window->PageView()->HasImage(); }));
        uit::RunUntilIdle();
    }

    ImageItemInfo Record(int index) {
        auto lock = window->Pages().Hold();
        return window->Pages().Records()[static_cast<size_t>(index)];
    }
    bool Visible(const char* name) { return Find(name) != nullptr && Find(name)->IsVisible(); }
    bool Enabled(const char* name) { return Find(name) != nullptr && Find(name)->IsEnabled(); }
    void Click(const char* name) {
        window->GetPaintManagerUI().SendNotify(Find(name), ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
    void Select(const char* name) {
        auto* option = dynamic_cast<ui::COptionUI*>(Find(name));
        ASSERT_NE(option, nullptr) << name;
        option->Selected(true);
        uit::RunUntilIdle();
    }
    ImageControlEx3& Laser() { return *window->LaserLineView(); }
    ImageControlEx4& Edge() { return *window->EdgeCurveView(); }
    // A control of the edge pane (its preview, save and cancel carry the first pane's names).
    ui::CControlUI* InEdgePane(const char* name) {
        return window->GetPaintManagerUI().FindSubControlByName(window->EdgeCurvePane(), name);
    }
    void ClickInEdgePane(const char* name) {
        ASSERT_NE(InEdgePane(name), nullptr) << name;
        window->GetPaintManagerUI().SendNotify(InEdgePane(name), ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
    // The thumbnail sizes of the list's tiles (width, height), in list order.
    std::vector<cv::Size> ThumbSizes() {
        std::vector<cv::Size> sizes;
        window->PageListView()->FindControl(
            [&sizes](ui::CControlUI* c, const void*) -> ui::CControlUI* {
                if (c->GetName() == listview::kThumbImage)
                    sizes.emplace_back(static_cast<int>(c->GetTag() >> 16),
                                       static_cast<int>(c->GetTag() & 0xFFFF));
                return nullptr;
            },
            nullptr, ui::UIFIND_ALL);
        return sizes;
    }
    // Enters the edge correction of the left page of an edge-flattened spread and drags the second
    // control point of the top-left edge 5 screen pixels down by the pointer; gives the point's move
    // in view pixels.
    cv::Point2f EnterEdgesAndDragTopLeft() {
        Click("auxProcess");
        // The view is fitted into the panel with the picture's shape (once the pane has taken its place
        // and the relayout has run).
        {
            EXPECT_TRUE(uit::RunUntil([this] {
                const ui::Rect v = Edge().GetPos();
                const ui::Rect panel = window->PagePanel()->GetPos();
                return v.GetWidth() > 100 && v.GetWidth() <= panel.GetWidth() &&
                       v.GetHeight() <= panel.GetHeight();
            }));
            const ui::Rect v = Edge().GetPos();
            EXPECT_NEAR(1.0 * v.GetWidth() / v.GetHeight(),
                        1.0 * Edge().GetImageWidth() / Edge().GetImageHeight(), 0.01);
        }
        EXPECT_TRUE(Visible("ToolPane_AuxProcess_Edge"));
        EXPECT_FALSE(Visible("ToolPane_AuxProcess"));
        EXPECT_TRUE(Edge().IsVisible());
        EXPECT_EQ(Edge().GetEditMode(), 1);
        EXPECT_GE(Edge().Edges().LT.CPCnt, 3);
        Select("optLineTopLeft");
        EXPECT_EQ(Edge().GetSelectedItem(), ImageControlEx4::kTopLeft);
        uit::Render(*window);
        const ui::Rect view = Edge().GetPos();
        const KP_Point2f before = Edge().Edges().LT.CPts[1];
        const ui::Point from{view.left + static_cast<int>(std::lround(before.x / Edge().GetScaleX())),
                             view.top + static_cast<int>(std::lround(before.y / Edge().GetScaleY()))};
        uit::Drag(*window, from, {from.x, from.y + 5});
        uit::RunUntilIdle();
        const KP_Point2f after = Edge().Edges().LT.CPts[1];
        return {after.x - before.x, after.y - before.y};
    }
    // The controls the mode locks, as a sample.
    static constexpr const char* kLocked[] = {"t2_rect",    "t2_cut",  "Printer",
                                              "auxProcess", "AddFile", "t4_ud"};
};

TEST_F(ManualCorrection, SinglePageOpensTheCropBorderPaneAndSavesTheCut) {
    OpenSinglePage();
    Click("auxProcess");
    ASSERT_TRUE(Visible("ToolPane_AuxProcess2"));
    EXPECT_FALSE(Visible("ToolPane_AuxProcess"));
    EXPECT_TRUE(window->ManualCorrection().IsAuxProcessShown());
    EXPECT_TRUE(Laser().IsVisible());
    EXPECT_FALSE(window->PageView()->IsVisible());
    EXPECT_EQ(Laser().GetEditMode(), 2);
    for (const char* name : kLocked)
        EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_FALSE(Enabled("t2_arrow"));
    // The record's corners at the view's fit scale.
    const float s = Laser().GetFitScale();
    EXPECT_GT(s, 0.1F);
    EXPECT_NEAR(Laser().GetBorderPoint(0).x, 200 * s, 1.0);
    EXPECT_NEAR(Laser().GetBorderPoint(2).y, 800 * s, 1.0);
    // The view is fitted into the panel and centred.
    const ui::Rect panel = window->PagePanel()->GetPos();
    const ui::Rect view = Laser().GetPos();
    EXPECT_GT(view.GetWidth(), 0);
    EXPECT_LE(view.GetWidth(), panel.GetWidth());
    EXPECT_NEAR((view.left + view.right) / 2, (panel.left + panel.right) / 2, 2);
    SaveShot(uit::Render(*window), "manual_border.png");

    // The bottom-right corner dragged by the pointer from the sheet's corner out onto the dark ground
    // at (1300, 900), then saved.
    auto at = [&](float x, float y) {
        return ui::Point{view.left + static_cast<int>(x * s), view.top + static_cast<int>(y * s)};
    };
    uit::MouseMove(*window, at(1200, 800));
    uit::MouseDown(*window, at(1200, 800));
    for (int step = 1; step <= 4; ++step)
        uit::MouseMove(*window, at(1200 + 25.0F * step, 800 + 25.0F * step));
    // The corner follows the pointer one move behind.
    uit::MouseMove(*window, at(1300, 900));
    uit::MouseUp(*window, at(1300, 900));
    uit::RunUntilIdle();
    EXPECT_NEAR(Laser().GetBorderPoint(2).x / s, 1300, 3);
    EXPECT_NEAR(Laser().GetBorderPoint(2).y / s, 900, 3);
    EXPECT_NEAR(Laser().GetBorderPoint(0).x / s, 200, 3);
    EXPECT_EQ(Laser().IsModified(), 1);
    Click("AucProcessSaveBtn2");
    EXPECT_TRUE(boxes.empty());
    const cv::Mat page = cv::imread(targets[0], cv::IMREAD_COLOR);
    ASSERT_FALSE(page.empty());
    // The quadrilateral straightened to its longest edges: bottom 1105, right 707.
    EXPECT_NEAR(page.cols, 1105, 30);
    EXPECT_NEAR(page.rows, 707, 30);
    // The sheet at the top left, the ground pulled in at the bottom right.
    EXPECT_GT(cv::mean(page(cv::Rect(0, 0, 100, 100)))[1], 180);
    EXPECT_LT(cv::mean(page(cv::Rect(page.cols - 60, page.rows - 60, 50, 50)))[1], 80);
    EXPECT_EQ(cv::imread(bases[0]).size(), page.size());
    // The record follows its files; the mode is over and the list shows the new page.
    const ImageItemInfo record = Record(0);
    EXPECT_EQ(record.nWidth, page.cols);
    EXPECT_EQ(record.nColorIntensity, 3);
    EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
    EXPECT_FALSE(Laser().IsVisible());
    EXPECT_TRUE(window->PageView()->IsVisible());
    ASSERT_TRUE(uit::RunUntil([this] { return window->PageView()->HasImage(); }));
    EXPECT_EQ(window->PageView()->GetImageFile(), targets[0]);
    for (const char* name : kLocked)
        EXPECT_TRUE(Enabled(name)) << name;
    EXPECT_TRUE(Enabled("t2_arrow"));
}

TEST_F(ManualCorrection, FailedSaveKeepsPageFilesAndTheMode) {
    OpenSinglePage();
    Click("auxProcess");
    ASSERT_TRUE(window->ManualCorrection().IsAuxProcessShown());
    const std::string page = Bytes(targets[0]), base = Bytes(bases[0]);
    // A cut that reports success but leaves no picture.
    ImageControlEx3::CutByPointsHook() = [](const std::string&, const std::string&, const KpPageCorners&,
                                            const KpProcessOptions&) { return 0; };
    Laser().SetModified(1);
    Click("AucProcessSaveBtn2");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Bytes(targets[0]), page);
    EXPECT_EQ(Bytes(bases[0]), base);
    EXPECT_EQ(Record(0).nColorIntensity, 1);
    EXPECT_TRUE(window->ManualCorrection().IsAuxProcessShown());
    EXPECT_TRUE(Laser().IsVisible());
    EXPECT_EQ(Laser().GetEditMode(), 2);
    // Cancel leaves; a second exit only resets the view.
    Click("AucProcessCancelBtn2");
    EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
    EXPECT_TRUE(Enabled("t2_rect"));
    window->ManualCorrection().ExitAuxProcess();
    EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
    EXPECT_TRUE(window->PageView()->IsVisible());
    EXPECT_EQ(Laser().GetEditMode(), 0);
}

TEST_F(ManualCorrection, CropBorderPreviewShowsTheCutInTheEffectWindow) {
    OpenSinglePage();
    Click("auxProcess");
    std::vector<cv::Size> shown;
    ManualCorrectionController::EffectPreviewShownHook() = [&shown](ui::CWindowWnd& w,
                                                                    const cv::Mat& picture) {
        shown.push_back(picture.size());
        w.Close(2);
    };
    // Unchanged, the preview is the page's base picture; changed, the cut along the new border.
    Click("AucProcessPreViewBtn2");
    Laser().SetBorderCorners(300, 300, 1100, 300, 1100, 700, 300, 700);
    Laser().SetModified(1);
    Click("AucProcessPreViewBtn2");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], (cv::Size{60, 50}));
    EXPECT_NEAR(shown[1].width, 800, 30);
    EXPECT_NEAR(shown[1].height, 400, 30);
    // A preview changes no file and keeps the mode.
    EXPECT_EQ(cv::imread(targets[0]).cols, 60);
    EXPECT_TRUE(window->ManualCorrection().IsAuxProcessShown());
}

TEST_F(ManualCorrection, RefusalsLockNothing) {
    struct Row {
        int style;
        bool deleteLines;
        const char* notice; // nullptr: none
    };
    const Row rows[] = {
        {2, true, "您当前的图片没有基础数据，不能进行辅助处理。"},
        {3, false, nullptr},
        {4, false, nullptr},
        {5, false, nullptr},
    };
    for (const Row& r : rows) {
        boxes.clear();
        OpenSinglePage(r.style);
        if (r.deleteLines)
            fs::remove(Record(0).csLines);
        std::vector<bool> before;
        for (const char* name : kLocked)
            before.push_back(Enabled(name));
        before.push_back(Enabled("t2_arrow"));
        // The click reaches the handler even where the page's button is off.
        Click("auxProcess");
        EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown()) << r.style;
        EXPECT_FALSE(Laser().IsVisible()) << r.style;
        EXPECT_TRUE(window->PageView()->IsVisible()) << r.style;
        std::vector<bool> after;
        for (const char* name : kLocked)
            after.push_back(Enabled(name));
        after.push_back(Enabled("t2_arrow"));
        EXPECT_EQ(after, before) << r.style;
        EXPECT_TRUE(Enabled("t2_rect")) << r.style;
        if (r.notice != nullptr) {
            ASSERT_EQ(boxes.size(), 1u) << r.style;
            EXPECT_EQ(boxes[0].text, TranslateText(r.notice));
        } else {
            EXPECT_TRUE(boxes.empty()) << r.style;
        }
        CloseWindow();
        targets.clear();
        bases.clear();
    }
}

TEST_F(ManualCorrection, LaserSpreadFlattenedAlongTheCorrectedLines) {
    OpenSpread();
    Click("auxProcess");
    ASSERT_TRUE(Visible("ToolPane_AuxProcess"));
    EXPECT_FALSE(Visible("ToolPane_AuxProcess2"));
    EXPECT_EQ(Laser().GetEditMode(), 1);
    EXPECT_FALSE(Visible("Adjust_LaserLine11"));
    EXPECT_FALSE(Visible("DragLineBtn"));
    // The library's lines of the capture, in line-picture pixels.
    for (int i = 0; i < 6; ++i)
        EXPECT_GE(Laser().LaserLine(i).size(), 3u) << i;
    EXPECT_GT(Laser().GetSeamTop().x, Laser().GetImageWidth() / 3);
    EXPECT_LT(Laser().GetSeamTop().x, Laser().GetImageWidth() * 2 / 3);

    // The laser tools: choosing the lines shows the twelve options; line 2 enables the tools.
    Select("Adjust_LaserLine1");
    EXPECT_TRUE(Visible("Adjust_LaserLine11"));
    EXPECT_TRUE(Visible("DragLineBtn"));
    EXPECT_FALSE(Enabled("DragLineBtn"));
    Select("Adjust_LaserLine21");
    EXPECT_EQ(Laser().GetSelectedLine(), 2);
    EXPECT_TRUE(Enabled("DragLineBtn"));
    // Choosing the laser lines again keeps the chosen line and the tools.
    window->GetPaintManagerUI().SendNotify(Find("Adjust_LaserLine1"), ui::DUI_MSGTYPE_SELECTCHANGED);
    uit::RunUntilIdle();
    EXPECT_EQ(Laser().GetSelectedLine(), 2);
    EXPECT_TRUE(Enabled("DragLineBtn"));
    Click("DragLineBtn");
    EXPECT_EQ(Laser().GetLineTool(), 1);
    EXPECT_EQ(Laser().GetSubMode(), 10);
    EXPECT_TRUE(Visible("DragLineInfo"));
    EXPECT_FALSE(Visible("DeleteLineInfo"));
    // The second point of line 2 dragged 6 screen pixels down by the pointer.
    {
        const ui::Rect view = Laser().GetPos();
        const float sx = static_cast<float>(view.GetWidth()) / static_cast<float>(Laser().GetImageWidth());
        const float sy = static_cast<float>(view.GetHeight()) / static_cast<float>(Laser().GetImageHeight());
        const cv::Point2f before = Laser().LaserLine(1)[1];
        const ui::Point from{view.left + static_cast<int>(before.x * sx),
                             view.top + static_cast<int>(before.y * sy)};
        uit::Drag(*window, from, {from.x, from.y + 6});
        uit::RunUntilIdle();
        EXPECT_NEAR(Laser().LaserLine(1)[1].y - before.y, 6 / sy, 1.5);
        EXPECT_NEAR(Laser().LaserLine(1)[1].x, before.x, 1.5);
        EXPECT_EQ(Laser().IsModified(), 1);
    }
    SaveShot(uit::Render(*window), "manual_laser_lines.png");
    // The view is fitted into the panel by the display type only when larger than it.
    {
        const ui::Rect panel = window->PagePanel()->GetPos();
        const int W = panel.GetWidth(), H = panel.GetHeight();
        const int w = Laser().GetImageWidth(), h = Laser().GetImageHeight();
        ASSERT_TRUE(w > W || h > H);
        struct Row {
            int type;
            int width, height;
        };
        const double both = std::min(1.0 * W / w, 1.0 * H / h);
        const Row rows[] = {{1, W, static_cast<int>(1.0 * h * W / w)},
                            {2, std::min(W, static_cast<int>(1.0 * w * H / h)), H},
                            {3, static_cast<int>(w * both), static_cast<int>(h * both)},
                            {0, static_cast<int>(w * both), static_cast<int>(h * both)}};
        for (const Row& r : rows) {
            window->SetPicShowType(r.type);
            window->ManualCorrection().RefreshCorrectionLayout();
            // Centring halves by integer division: a pixel either way.
            EXPECT_NEAR(Laser().GetPos().GetWidth(), r.width, 1) << r.type;
            EXPECT_NEAR(Laser().GetPos().GetHeight(), r.height, 1) << r.type;
        }
        window->SetPicShowType(2);
        window->ManualCorrection().RefreshCorrectionLayout();
    }
    // The seam tool hides the line options again.
    Select("Adjust_MidLine1");
    EXPECT_EQ(Laser().GetSelectedLine(), 0);
    EXPECT_FALSE(Visible("Adjust_LaserLine11"));
    EXPECT_TRUE(Visible("Adjust_MidLine3"));
    SaveShot(uit::Render(*window), "manual_laser.png");

    // The preview: this record's page in the effect window.
    std::vector<cv::Size> shown;
    ManualCorrectionController::EffectPreviewShownHook() = [&shown](ui::CWindowWnd& w,
                                                                    const cv::Mat& picture) {
        shown.push_back(picture.size());
        w.Close(2);
    };
    ManualCorrectionController::EffectPreviewShownHook() = [&shown](ui::CWindowWnd& w,
                                                                    const cv::Mat& picture) {
        shown.push_back(picture.size());
        SaveShot(uit::Render(w), "manual_laser_preview.png");
        w.Close(2);
    };
    Click("AucProcessPreViewBtn");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_GT(shown[0].width, 200);
    EXPECT_TRUE(window->ManualCorrection().IsAuxProcessShown());

    // Saved with the dragged line: both pages of the spread are written.
    const float dragged = Laser().LaserLine(1)[1].y * Laser().CaptureToLineRatio().y;
    Click("AucProcessSaveBtn");
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    for (int i = 0; i < 2; ++i) {
        const cv::Mat page = cv::imread(targets[i]);
        ASSERT_FALSE(page.empty()) << i;
        EXPECT_GT(page.cols, 200) << i;
        EXPECT_EQ(Record(i).nWidth, page.cols) << i;
        QuomScanExifInfo exif{};
        ASSERT_TRUE(ReadQuomScanExifInfo(targets[i], exif)) << i;
        EXPECT_EQ(exif.PageFlag_LR, i == 0 ? "L" : "R");
        EXPECT_EQ(cv::imread(bases[i]).size(), page.size()) << i;
    }
    // The corrected lines are the records' now (capture pixels).
    EXPECT_GT(Record(0).laserInfo.Lines[1].Count, 2);
    EXPECT_NEAR(Record(0).laserInfo.Lines[1].Points[1][1], dragged, 0.5);
    EXPECT_NEAR(Record(1).laserInfo.Lines[1].Points[1][1], dragged, 0.5);
    EXPECT_EQ(Record(0).nColorIntensity, 3);
    EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
    EXPECT_TRUE(window->PageView()->IsVisible());
    ASSERT_TRUE(uit::RunUntil([this] { return window->PageView()->HasImage(); }));
    EXPECT_EQ(window->PageView()->GetImageWidth(), cv::imread(targets[0]).cols);
    EXPECT_TRUE(Enabled("t2_rect"));
}

TEST_F(ManualCorrection, UnusableLaserLinesStopTheSaveWithTheirMessage) {
    OpenSpread();
    Click("auxProcess");
    ASSERT_TRUE(window->ManualCorrection().IsAuxProcessShown());
    const std::string page = Bytes(targets[0]);
    Laser().LaserLine(3).clear();
    Laser().SetModified(1);
    Click("AucProcessSaveBtn");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Bytes(targets[0]), page);
    EXPECT_TRUE(window->ManualCorrection().IsAuxProcessShown());
}

// An imported spread is corrected with the calibration kept beside its capture; leaving the correction
// puts back what the device had loaded, or leaves none when the device had none.
TEST_F(ManualCorrection, ImportedSpreadsCalibrationLastsOnlyWhileItIsCorrected) {
    OpenSpread(false, true);
    const std::string spread = (folder / "spread.jpg").string(),
                      lines = (folder / "spread_lines.png").string();
    const auto flatten = [&](const char* name) {
        KpProcessOptions o = KpDefaultProcessOptions();
        o.ColorMode = 0;
        o.DewarpMethod = 1;
        const std::string dest = (folder / name).string();
        EXPECT_EQ(mocv_dewarp_by_laser(spread.c_str(), lines.c_str(), nullptr, dest.c_str(), &o), 0);
        return std::pair<int, cv::Mat>(o.DewarpMethod, cv::imread(dest));
    };
    const auto same = [](const cv::Mat& a, const cv::Mat& b) {
        return a.size() == b.size() && cv::norm(a, b, cv::NORM_L1) == 0;
    };
    // The fixture loaded the spread's own calibration; the device's has its camera a little higher.
    const auto [importedMethod, importedPage] = flatten("imported.png");
    booksim::CameraVariation higher;
    higher.heightMm += 4;
    const std::string device = (env.root() / "device.data").string();
    {
        const auto bytes =
            booksim::makeLaserCalibration(booksim::simulatedDevice(cv::Size(1152, 864), higher));
        std::ofstream(device, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(LaserCalibrationFile::LoadIntoLibrary(device, 1152, 864), 0);
    const auto [deviceMethod, devicePage] = flatten("device.png");
    ASSERT_EQ(importedMethod, 1);
    ASSERT_EQ(deviceMethod, 1);
    ASSERT_FALSE(same(importedPage, devicePage));

    for (const bool deviceLoaded : {true, false}) {
        SCOPED_TRACE(deviceLoaded ? "device calibration loaded" : "no device calibration");
        if (!deviceLoaded) {
            ASSERT_NE(LaserCalibrationFile::LoadIntoLibrary((folder / "missing.data").string(), 1152, 864),
                      0);
        }
        Click("auxProcess");
        ASSERT_TRUE(window->ManualCorrection().IsAuxProcessShown());
        const auto [duringMethod, duringPage] = flatten("during.png");
        EXPECT_EQ(duringMethod, 1);
        EXPECT_TRUE(same(duringPage, importedPage));
        window->ManualCorrection().ExitAuxProcess();
        ASSERT_FALSE(window->ManualCorrection().IsAuxProcessShown());
        const auto [afterMethod, afterPage] = flatten("after.png");
        if (deviceLoaded) {
            EXPECT_EQ(afterMethod, 1);
            EXPECT_TRUE(same(afterPage, devicePage));
        } else {
            EXPECT_EQ(afterMethod, 2); // no calibration: the edges flattened it
        }
    }
}

// An edge-curve view stand-in that records what the window asks of it.
class EdgeStandIn : public IEdgeCurveCorrection {
public:
    explicit EdgeStandIn(std::vector<std::string>& calls) : m_calls(calls) {}
    bool Begin(int index, const std::string&, const std::string&, int, int) override {
        m_calls.push_back("begin " + std::to_string(index));
        return true;
    }
    void Draw() override { m_calls.push_back("draw"); }
    void Reset() override { m_calls.push_back("reset"); }
    void SelectItem(int item) override { m_calls.push_back("select " + std::to_string(item)); }
    void ClearItem(int item) override { m_calls.push_back("clear " + std::to_string(item)); }
    void RestoreItem(int item) override { m_calls.push_back("restore " + std::to_string(item)); }
    int Preview() override { return 0; }
    cv::Mat PreviewPicture() const override { return {}; }
    void FinishPreview(int status) override { m_calls.push_back("finish preview " + std::to_string(status)); }
    ManualCorrectionResult Save() override { return {1, {}, true}; }
    void FinishSave(const ManualCorrectionResult&) override { m_calls.push_back("finish"); }

private:
    std::vector<std::string>& m_calls;
};

TEST_F(ManualCorrection, EdgeItemsAreClearedAndRestored) {
    OpenSpread();
    std::vector<std::string> calls;
    EdgeCurveCorrectionMaker() = [&calls](ImageControlEx4&, std::function<void()>) {
        return std::make_unique<EdgeStandIn>(calls);
    };
    g_bNoLaser = 1;
    MainWindowTestAccess::ActivateEdgeCurvePane(*window);
    Click("auxProcess");
    ASSERT_TRUE(Visible("ToolPane_AuxProcess_Edge"));
    EXPECT_TRUE(window->EdgeCurveView()->IsVisible());
    EXPECT_FALSE(Laser().IsVisible());
    EXPECT_FALSE(Enabled("t2_rect"));
    EXPECT_EQ(calls, (std::vector<std::string>{"begin 0", "draw"}));
    // Nothing selected: the delete button does nothing.
    calls.clear();
    Click("DeleteLineBtn_Edge");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(Enabled("AucProcessSaveBtn"));
    // Top left cleared, then the right edge chosen: top left comes back; the delete button is off.
    Select("optLineTopLeft");
    EXPECT_TRUE(dynamic_cast<ui::COptionUI*>(Find("optMovePt"))->IsSelected());
    EXPECT_TRUE(Enabled("DeleteLineBtn_Edge"));
    Click("DeleteLineBtn_Edge");
    EXPECT_FALSE(Enabled("AucProcessSaveBtn"));
    EXPECT_FALSE(InEdgePane("AucProcessSaveBtn")->IsEnabled());
    EXPECT_FALSE(InEdgePane("AucProcessPreViewBtn")->IsEnabled());
    Select("optLineright");
    EXPECT_FALSE(Enabled("DeleteLineBtn_Edge"));
    EXPECT_TRUE(Enabled("AucProcessSaveBtn"));
    EXPECT_TRUE(InEdgePane("AucProcessSaveBtn")->IsEnabled());
    EXPECT_TRUE(InEdgePane("AucProcessPreViewBtn")->IsEnabled());
    EXPECT_EQ(calls, (std::vector<std::string>{"select 2", "draw", "clear 2", "draw", "restore 2",
                                               "select 16", "draw"}));
    // The move option follows the edge items.
    auto* move = dynamic_cast<ui::COptionUI*>(Find("optMovePt"));
    move->Selected(false);
    uit::RunUntilIdle();
    EXPECT_TRUE(move->IsSelected());
    // A failed preview: the view puts its edges back, the failure is said, no effect window.
    calls.clear();
    int previews = 0;
    ManualCorrectionController::EffectPreviewShownHook() = [&previews](ui::CWindowWnd& w, const cv::Mat&) {
        ++previews;
        w.Close(2);
    };
    ClickInEdgePane("AucProcessPreViewBtn");
    EXPECT_EQ(calls, (std::vector<std::string>{"finish preview 0"}));
    EXPECT_EQ(previews, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, TranslateText(ImageControlEx4::EdgeFailedText()));
    boxes.clear();
    EXPECT_TRUE(window->ManualCorrection().IsAuxProcessShown());
    // The edge save skips the laser checks and ends the mode through the view.
    calls.clear();
    Click("AucProcessSaveBtn");
    EXPECT_EQ(calls.front(), "finish");
    EXPECT_TRUE(boxes.empty());
    Click("AucProcessCancelBtn");
    EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
    EXPECT_FALSE(window->EdgeCurveView()->IsVisible());
    EXPECT_TRUE(Enabled("t2_rect"));
}

TEST_F(ManualCorrection, EdgeSpreadFlattenedAlongTheCorrectedEdges) {
    OpenSpread(true);
    const cv::Point2f moved = EnterEdgesAndDragTopLeft();
    EXPECT_NEAR(moved.y, 5 * Edge().GetScaleY(), 1.0);
    EXPECT_NEAR(moved.x, 0, 1.0);
    EXPECT_EQ(Edge().IsModified(), 1);
    EXPECT_FALSE(Enabled("t2_rect"));
    // The edge pane has its own preview, save and cancel.
    for (const char* button : {"AucProcessPreViewBtn", "AucProcessSaveBtn", "AucProcessCancelBtn"}) {
        ASSERT_NE(InEdgePane(button), nullptr) << button;
        EXPECT_TRUE(InEdgePane(button)->IsVisible()) << button;
        EXPECT_TRUE(InEdgePane(button)->IsEnabled()) << button;
    }
    SaveShot(uit::Render(*window), "manual_edge.png");

    // The preview: this record's page in the edge effect window; nothing written.
    std::vector<cv::Size> shown;
    ManualCorrectionController::EffectPreviewShownHook() = [&shown](ui::CWindowWnd& w,
                                                                    const cv::Mat& picture) {
        shown.push_back(picture.size());
        SaveShot(uit::Render(w), "manual_edge_preview.png");
        w.Close(2);
    };
    ClickInEdgePane("AucProcessPreViewBtn");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_GT(shown[0].width, 200);
    EXPECT_GT(shown[0].height, shown[0].width);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    EXPECT_TRUE(window->ManualCorrection().IsAuxProcessShown());

    // Saved: both pages of the spread are the flattened halves, the list shows them.
    ClickInEdgePane("AucProcessSaveBtn");
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    for (int i = 0; i < 2; ++i) {
        const cv::Mat page = cv::imread(targets[i]);
        ASSERT_FALSE(page.empty()) << i;
        EXPECT_GT(page.cols, 200) << i;
        EXPECT_GT(page.rows, page.cols) << i;
        EXPECT_EQ(Record(i).nWidth, page.cols) << i;
        EXPECT_EQ(Record(i).nHeight, page.rows) << i;
        QuomScanExifInfo exif{};
        ASSERT_TRUE(ReadQuomScanExifInfo(targets[i], exif)) << i;
        EXPECT_EQ(exif.PageFlag_LR, i == 0 ? "L" : "R");
        EXPECT_EQ(cv::imread(bases[i]).size(), page.size()) << i;
    }
    EXPECT_EQ(shown[0], cv::imread(targets[0]).size());
    SaveShot(QImage(QString::fromStdString(targets[0])), "manual_edge_left.png");
    EXPECT_EQ(Record(0).nColorIntensity, 3);
    EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
    EXPECT_FALSE(Edge().IsVisible());
    EXPECT_EQ(Edge().GetEditMode(), 0);
    EXPECT_TRUE(window->PageView()->IsVisible());
    ASSERT_TRUE(uit::RunUntil([this] { return window->PageView()->HasImage(); }));
    EXPECT_EQ(window->PageView()->GetImageWidth(), cv::imread(targets[0]).cols);
    // The thumbnails of the page and its partner are made from the new (upright) pages.
    EXPECT_TRUE(uit::RunUntil([this] {
        const std::vector<cv::Size> thumbs = ThumbSizes();
        return thumbs.size() >= 2 && thumbs[0].height > thumbs[0].width && thumbs[1].height > thumbs[1].width;
    }));
    EXPECT_TRUE(Enabled("t2_rect"));
    EXPECT_EQ(Count("]Not in this build"), 0);
}

TEST_F(ManualCorrection, CancelledEdgeCorrectionLeavesEveryFile) {
    OpenSpread(true);
    std::vector<std::string> before;
    for (const std::vector<std::string>* files : {&targets, &bases})
        for (const std::string& f : *files)
            before.push_back(Bytes(f));
    const cv::Point2f moved = EnterEdgesAndDragTopLeft();
    ASSERT_GT(moved.y, 1.0F);
    ManualCorrectionController::EffectPreviewShownHook() = [](ui::CWindowWnd& w, const cv::Mat&) {
        w.Close(2);
    };
    ClickInEdgePane("AucProcessPreViewBtn");
    ClickInEdgePane("AucProcessCancelBtn");
    EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
    EXPECT_FALSE(Edge().IsVisible());
    EXPECT_EQ(Edge().GetEditMode(), 0);
    EXPECT_TRUE(window->PageView()->IsVisible());
    EXPECT_TRUE(Enabled("t2_rect"));
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    std::size_t i = 0;
    for (const std::vector<std::string>* files : {&targets, &bases})
        for (const std::string& f : *files)
            EXPECT_EQ(Bytes(f), before[i++]) << f;
    EXPECT_EQ(Record(0).nWidth, 60);
    EXPECT_EQ(Record(0).nColorIntensity, 1);
    // Entering again starts from the detected edges.
    Click("auxProcess");
    EXPECT_EQ(Edge().IsModified(), 0);
    ClickInEdgePane("AucProcessCancelBtn");
    EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
}

TEST_F(ManualCorrection, ChangingThePageAsksAndSavesTheCorrection) {
    OpenSinglePage();
    Click("auxProcess");
    Laser().SetBorderCorners(300, 300, 1100, 300, 1100, 700, 300, 700);
    Laser().SetModified(1);
    answers = {kMsgResultOk};
    window->ManualCorrection().SaveCorrectionBeforeLeaving();
    uit::RunUntilIdle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, TranslateText("是否保存对当前文件的更改？"));
    EXPECT_NEAR(cv::imread(targets[0]).cols, 800, 30);
    EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
    EXPECT_TRUE(Enabled("t2_rect"));
}

// A plain window standing in for the import's wait window.
class PlainWaitWindow : public ui::CWindowWnd {};

TEST_F(ManualCorrection, ClosingAWaitWindowInItsModalLoopKeepsIt) {
    ASSERT_TRUE(OpenWindow());
    for (const int modal : {1, 0}) {
        MainWindowTestAccess::SetWaitWindow(*window, std::make_unique<PlainWaitWindow>(), modal != 0);
        ASSERT_NE(window->WaitWindow()->Create(window->GetHWND(), "wait", ui::UI_WNDSTYLE_DIALOG, 0),
                  nullptr);
        ui::CWindowWnd* held = window->WaitWindow();
        window->ManualCorrection().CloseAuxProcessWindow(MainWindowTestAccess::WaitWindowSlot(*window));
        EXPECT_EQ(window->WaitWindow(), modal != 0 ? held : nullptr) << modal;
        EXPECT_EQ(Count("]Close aux process window in modal, defer delete to ShowModal return"), 1) << modal;
        MainWindowTestAccess::SetWaitWindow(*window, nullptr);
    }
    // An empty slot: nothing.
    window->ManualCorrection().CloseAuxProcessWindow(MainWindowTestAccess::WaitWindowSlot(*window));
    EXPECT_EQ(window->WaitWindow(), nullptr);
}

} // namespace
