// Pages captured on the simulated laser scanner from the real main window, then corrected in the main
// window's manual correction mode: a book spread by its laser lines and a single sheet by its crop
// border, each with a point dragged, the effect preview shown, the correction saved, and the list
// showing the new pages.
#include "MainWindowTestAccess.h"
#include "ScanFromMainWindowFixture.h"

#include "view/CorrectionControls.h"
#include "view/ImageControlEx.h"

#include "ui/Option.h"

#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>

using namespace std::chrono_literals;

namespace {

using namespace mwtest;

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The picture files of the list's thumbnails, in list order (empty where a tile has none yet).
std::vector<std::string> ThumbFiles(CMyDuiListviewUI& list) {
    std::vector<std::string> files;
    list.FindControl(
        [&files](ui::CControlUI* c, const void*) -> ui::CControlUI* {
            if (c->GetName() == listview::kThumbImage) {
                const std::string& image = c->GetBkImage();
                const auto from = image.find("file='");
                const auto to = from == std::string::npos ? from : image.find('\'', from + 6);
                files.push_back(to == std::string::npos ? std::string()
                                                        : image.substr(from + 6, to - from - 6));
            }
            return nullptr;
        },
        nullptr, ui::UIFIND_ALL);
    return files;
}

void SaveShot(const QImage& shot, const char* name) {
    if (const char* dir = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromStdString(std::string(dir) + "/" + name));
}

// Captures on the simulated scanner from the main window and corrects the pages in its correction mode.
class ScannedPageCorrection : public ScanFromMainWindow {
protected:
    // Opens the scanning window by "preview1", chooses the style, captures the scene by "GetPhoto" and
    // closes the window once it is processed; true when the main window's list then holds `pages`
    // pages and shows the first. The records are kept in `records`, the page files' bytes in `before`.
    bool Capture(const char* styleButton, const booksim::SceneOptions& scene, std::size_t pages) {
        std::unique_ptr<QTimer> script;
        int step = 0;
        bool busy = false;
        int base = 0;
        const auto since = std::chrono::steady_clock::now();
        auto stepSince = since;
        ScanPreviewShownHook() = [&](ScanPreviewWindow& scan) {
            script = std::make_unique<QTimer>();
            script->setInterval(50);
            QObject::connect(script.get(), &QTimer::timeout, [&] {
                if (busy || step >= 3)
                    return;
                busy = true;
                ui::CPaintManagerUI& pm = scan.GetPaintManagerUI();
                auto click = [&](const char* name) {
                    pm.SendNotify(pm.FindControl(name), ui::DUI_MSGTYPE_CLICK);
                };
                const auto now = std::chrono::steady_clock::now();
                const bool open =
                    scan.IsInitialised() && g_bCameraClosed.load() == 0 && !scan.IsWaitWindowOpen();
                if (now - since > 150s) {
                    scan.Close(ui::IDCANCEL); // give up: the checks fail
                    step = 4;
                } else if (step == 0 && open) {
                    click(styleButton);
                    base = g_nCaptureCount.load();
                    step = 1;
                    stepSince = now;
                } else if (step == 1 && now - stepSince > 300ms) {
                    sim->showScene(scene);
                    click("GetPhoto");
                    step = 2;
                } else if (step == 2 && g_nCaptureCount.load() - base == 1 &&
                           g_nProcessedCount.load() - base == 1 && scan.IsProcessIdle() != 0) {
                    click("closebtn");
                    step = 3;
                }
                busy = false;
            });
            script->start();
        };
        uit::Click(*window, "preview1");
        script.reset();
        ScanPreviewShownHook() = nullptr;
        EXPECT_EQ(step, 3);
        if (step != 3)
            return false;
        const bool listed = uit::RunUntil(
            [&] {
                auto lock = window->Pages().Hold();
                return window->Pages().Records().size() == pages;
            },
            30s);
        EXPECT_TRUE(listed) << Log();
        if (!listed ||
            !uit::RunUntil(
                [&] { return window->PathList().size() == pages && window->PageView()->HasImage(); }, 30s))
            return false;
        {
            auto lock = window->Pages().Hold();
            records = window->Pages().Records();
        }
        before.clear();
        for (const ImageItemInfo& r : records)
            before.push_back(Bytes(r.csDst));
        // The first page chosen in the list, as the user clicks it.
        MainWindowTestAccess::SetShownRecordIndex(*window, 0);
        return true;
    }

    // After a save begun at `saveStart`: every page file rewritten with its record's size, the mode
    // over, the page view showing the first page, and each tile's picture made again from its new page.
    void ExpectSavedPagesListed(fs::file_time_type saveStart) {
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
        EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
        const std::size_t n = records.size();
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NE(Bytes(records[i].csDst), before[i]) << i;
            const cv::Mat page = cv::imread(records[i].csDst);
            ASSERT_FALSE(page.empty()) << i;
            auto lock = window->Pages().Hold();
            EXPECT_EQ(window->Pages().Records()[i].nWidth, page.cols) << i;
            EXPECT_EQ(window->Pages().Records()[i].nHeight, page.rows) << i;
        }
        EXPECT_TRUE(uit::RunUntil([&] {
            if (window->PageListView()->GetActiveThumbJobs() != 0)
                return false;
            for (const stu_ListItem& item : window->PageListView()->m_vecItems)
                if (item.nThumbPending != 0)
                    return false;
            return window->PageView()->HasImage() && window->PageView()->GetImageFile() == records[0].csDst;
        }));
        EXPECT_EQ(window->PageView()->GetImageWidth(), cv::imread(records[0].csDst).cols);
        ASSERT_TRUE(uit::RunUntil([&] {
            const std::vector<std::string> thumbs = ThumbFiles(*window->PageListView());
            if (thumbs.size() != n)
                return false;
            for (const std::string& thumb : thumbs) {
                std::error_code ec;
                if (thumb.empty() || fs::last_write_time(thumb, ec) < saveStart || ec)
                    return false;
            }
            return true;
        }));
        const std::vector<std::string> thumbs = ThumbFiles(*window->PageListView());
        for (std::size_t i = 0; i < n; ++i) {
            const cv::Mat thumb = cv::imread(thumbs[i], cv::IMREAD_GRAYSCALE);
            const cv::Mat page = cv::imread(records[i].csDst, cv::IMREAD_GRAYSCALE);
            ASSERT_FALSE(thumb.empty()) << thumbs[i];
            EXPECT_NEAR(1.0 * thumb.cols / thumb.rows, 1.0 * page.cols / page.rows, 0.05) << i;
            cv::Mat small, diff;
            cv::resize(page, small, thumb.size(), 0, 0, cv::INTER_AREA);
            cv::absdiff(small, thumb, diff);
            EXPECT_LT(cv::mean(diff)[0], 12.0) << i;
        }
    }

    std::vector<ImageItemInfo> records;
    std::vector<std::string> before;
};

TEST_F(ScannedPageCorrection, SpreadIsCorrectedByItsLaserLinesPreviewedAndSaved) {
    booksim::SceneOptions scene;
    scene.seed = 31;
    scene.kind = booksim::SceneKind::OpenBook;
    scene.curvature = 1.0;
    scene.figures = false;
    // The book style: the spread is split into its two pages.
    ASSERT_TRUE(Capture("MulPage", scene, 2));
    for (const ImageItemInfo& r : records) {
        EXPECT_EQ(r.nScanStyle, 1);
        EXPECT_EQ(r.bEdgeDewarp, 0);
        EXPECT_TRUE(fs::is_regular_file(r.csSrc)) << r.csSrc;
        EXPECT_TRUE(fs::is_regular_file(r.csLines)) << r.csLines;
    }

    // Entry: the laser pane and the library's lines of the capture.
    uit::Click(*window, "auxProcess");
    uit::RunUntilIdle();
    ImageControlEx3& laser = *window->LaserLineView();
    ASSERT_TRUE(uit::Find(*window, "ToolPane_AuxProcess")->IsVisible()) << Log();
    ASSERT_EQ(laser.GetEditMode(), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_GE(laser.LaserLine(i).size(), 3u) << i;
    ASSERT_TRUE(uit::RunUntil([&] { return laser.GetPos().GetWidth() > 100; }));
    SaveShot(uit::Render(*window), "scan_correction_entry.png");

    // Line 2 chosen and its second point dragged 6 screen pixels down.
    for (const char* name : {"Adjust_LaserLine1", "Adjust_LaserLine21"}) {
        auto* option = dynamic_cast<ui::COptionUI*>(uit::Find(*window, name));
        ASSERT_NE(option, nullptr) << name;
        option->Selected(true);
        uit::RunUntilIdle();
    }
    uit::Click(*window, "DragLineBtn");
    uit::RunUntilIdle();
    {
        const ui::Rect view = laser.GetPos();
        const float sx = static_cast<float>(view.GetWidth()) / static_cast<float>(laser.GetImageWidth());
        const float sy = static_cast<float>(view.GetHeight()) / static_cast<float>(laser.GetImageHeight());
        const cv::Point2f p = laser.LaserLine(1)[1];
        const ui::Point from{view.left + static_cast<int>(p.x * sx), view.top + static_cast<int>(p.y * sy)};
        uit::Drag(*window, from, {from.x, from.y + 6});
        uit::RunUntilIdle();
        EXPECT_EQ(laser.IsModified(), 1);
    }
    SaveShot(uit::Render(*window), "scan_correction_dragged.png");

    // The effect preview of the corrected page.
    cv::Size shown;
    ManualCorrectionController::EffectPreviewShownHook() = [&shown](ui::CWindowWnd& w,
                                                                    const cv::Mat& picture) {
        shown = picture.size();
        SaveShot(uit::Render(w), "scan_correction_preview.png");
        w.Close(2);
    };
    uit::Click(*window, "AucProcessPreViewBtn");
    uit::RunUntilIdle();
    ManualCorrectionController::EffectPreviewShownHook() = nullptr;
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    EXPECT_GT(shown.width, 200);
    EXPECT_GT(shown.height, shown.width);

    // Saved: both pages of the spread rewritten, the mode over, the list's tiles made of the new pages.
    const auto saveStart = fs::file_time_type::clock::now();
    uit::Click(*window, "AucProcessSaveBtn");
    uit::RunUntilIdle();
    ExpectSavedPagesListed(saveStart);
    SaveShot(uit::Render(*window), "scan_correction_saved.png");
}

TEST_F(ScannedPageCorrection, SheetIsCutAlongItsCorrectedBorderPreviewedAndSaved) {
    booksim::SceneOptions scene;
    scene.seed = 4;
    scene.kind = booksim::SceneKind::FlatSheet;
    scene.figures = false;
    ASSERT_TRUE(Capture("SinglePage", scene, 1));
    EXPECT_EQ(records[0].nScanStyle, 2);
    EXPECT_TRUE(fs::is_regular_file(records[0].csSrc)) << records[0].csSrc;

    // Entry: the crop-border pane with the page's corners.
    uit::Click(*window, "auxProcess");
    uit::RunUntilIdle();
    ImageControlEx3& view = *window->LaserLineView();
    ASSERT_TRUE(uit::Find(*window, "ToolPane_AuxProcess2")->IsVisible()) << Log();
    ASSERT_EQ(view.GetEditMode(), 2);
    ASSERT_TRUE(uit::RunUntil([&] { return view.GetPos().GetWidth() > 100; }));
    // The bottom-right corner dragged 30 screen pixels in by the pointer (it follows one move behind).
    const ui::Rect at = view.GetPos();
    const cv::Point2f corner = view.GetBorderPoint(2);
    const ui::Point from{at.left + static_cast<int>(corner.x), at.top + static_cast<int>(corner.y)};
    uit::MouseMove(*window, from);
    uit::MouseDown(*window, from);
    for (int step = 1; step <= 6; ++step)
        uit::MouseMove(*window, {from.x - 5 * step, from.y - 5 * step});
    uit::MouseMove(*window, {from.x - 30, from.y - 30});
    uit::MouseUp(*window, {from.x - 30, from.y - 30});
    uit::RunUntilIdle();
    EXPECT_EQ(view.IsModified(), 1);
    EXPECT_NEAR(view.GetBorderPoint(2).x, corner.x - 30, 3);
    SaveShot(uit::Render(*window), "scan_border_dragged.png");

    cv::Size shown;
    ManualCorrectionController::EffectPreviewShownHook() = [&shown](ui::CWindowWnd& w,
                                                                    const cv::Mat& picture) {
        shown = picture.size();
        SaveShot(uit::Render(w), "scan_border_preview.png");
        w.Close(2);
    };
    uit::Click(*window, "AucProcessPreViewBtn2");
    uit::RunUntilIdle();
    ManualCorrectionController::EffectPreviewShownHook() = nullptr;
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    EXPECT_GT(shown.width, 200);

    const auto saveStart = fs::file_time_type::clock::now();
    uit::Click(*window, "AucProcessSaveBtn2");
    uit::RunUntilIdle();
    ExpectSavedPagesListed(saveStart);
    // The cut follows the moved corner: the page is smaller than the one cut along the found border.
    std::vector<unsigned char> old(before[0].begin(), before[0].end());
    const cv::Mat oldPage = cv::imdecode(old, cv::IMREAD_COLOR);
    const cv::Mat page = cv::imread(records[0].csDst);
    EXPECT_LT(page.cols, oldPage.cols);
    EXPECT_LT(page.rows, oldPage.rows);
    SaveShot(uit::Render(*window), "scan_border_saved.png");
}

} // namespace
