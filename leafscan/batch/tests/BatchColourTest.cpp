// The colour mode window: the groups and pipes of a batch, the staged conversion of one page (only a
// result of 0 replaces the page; the record takes the new mode only then), the mode and intensity
// choices with their preview, and runs of the window over a fake host with a recording stand-in for
// the pipeline's colour conversions.
#include "batch/ModalWindow.h"
#include "batch/tests/BatchWindowTestBase.h"

#include "UiTestHarness.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "lists/DlgAuxProcess.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "view/ImageControlEx2.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <mutex>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;

// The stand-in: writes the source's picture turned upside down into the target and records the call
// with the source picture's size; answers the result set for that source (0 by default).
struct Recorder {
    struct Call {
        int mode;
        std::string source;
        std::string target;
        int intensity;
        int pipe;
        cv::Size sourceSize;
    };
    std::mutex lock;
    std::vector<Call> calls;
    std::map<std::string, int> results;
    int Run(int mode, const std::string& source, const std::string& target, int intensity, int pipe) {
        cv::Mat m = cv::imread(source);
        {
            std::lock_guard g(lock);
            calls.push_back({mode, source, target, intensity, pipe, m.size()});
            if (auto it = results.find(source); it != results.end() && it->second != 0)
                return it->second;
        }
        cv::flip(m, m, 0);
        return cv::imwrite(target, m) ? 0 : -1;
    }
    // A preview's conversion in memory: recorded with no files and no pipe.
    int RunPicture(int mode, const cv::Mat& picture, cv::Mat& converted, int level) {
        {
            std::lock_guard g(lock);
            calls.push_back({mode, {}, {}, level, 0, picture.size()});
        }
        cv::flip(picture, converted, 0);
        return 0;
    }
};

struct BatchColour : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    fs::path folder;
    Recorder recorder;
    void SetUp() override {
        g_Log.Open((home.root() / "log/").string());
        folder = home.root() / "pages";
        fs::create_directories(folder / "base");
        batch::ColourHooks::Convert() = [this](int mode, const std::string& s, const std::string& t, int k,
                                               int pipe) { return recorder.Run(mode, s, t, k, pipe); };
        batch::ColourHooks::ConvertPicture() = [this](int mode, const cv::Mat& picture, cv::Mat& converted,
                                                      int level) {
            return recorder.RunPicture(mode, picture, converted, level);
        };
    }
    void TearDown() override {
        batch::ColourHooks::Convert() = nullptr;
        batch::ColourHooks::ConvertPicture() = nullptr;
        g_Log.Close();
    }
    fs::path Page(const std::string& name, int w = 60, int h = 40) {
        const fs::path p = folder / name;
        batchtest::MakePage(p, w, h);
        return p;
    }
    std::vector<fs::path> HiddenFiles() const {
        std::vector<fs::path> hidden;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().front() == '.')
                hidden.push_back(e.path());
        return hidden;
    }
};

TEST_F(BatchColour, GroupsAndPipes) {
    const std::pair<int, int> groups[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {15, 16}, {16, 16}};
    for (const auto& [threads, want] : groups)
        EXPECT_EQ(batch::ColourGroupCount(threads), want) << threads;
    // Item i goes to group i mod N: with N even every group holds one parity, so one pipe.
    for (int n : {2, 4, 8, 16})
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(batch::ColourPipeOfPosition(i), batch::ColourPipeOfPosition(i % n)) << n << " " << i;
    EXPECT_EQ(batch::ColourPipeOfPosition(0), 1);
    EXPECT_EQ(batch::ColourPipeOfPosition(1), 2);
    const std::pair<int, bool> intensity[] = {{0, false}, {1, false}, {2, true},  {3, true},
                                              {4, false}, {5, true},  {6, false}, {7, false}};
    for (const auto& [mode, takes] : intensity)
        EXPECT_EQ(batch::ModeTakesIntensity(mode), takes) << mode;
}

TEST_F(BatchColour, OnlyAResultOfZeroReplacesThePage) {
    struct Row {
        int result;
        int scanType;
        bool jpegSource;
        bool sourceExists;
        batch::PageStatus status;
        bool called;
    } rows[] = {
        {0, 2, true, true, batch::PageStatus::Done, true},
        {901, 2, true, true, batch::PageStatus::Failed, true},
        {-1, 0, true, true, batch::PageStatus::Failed, true},
        {0, 4, true, true, batch::PageStatus::Unchanged, false},
        {0, 2, false, true, batch::PageStatus::Failed, false},
        {0, 2, true, false, batch::PageStatus::Failed, false},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string tag = std::to_string(n++);
        const fs::path page = Page("image" + tag + ".jpg", 60, 40);
        const fs::path source = folder / "base" / ("image" + tag + ".jpg");
        if (row.jpegSource) {
            batchtest::MakePage(source, 30, 50);
        } else {
            cv::imwrite((folder / "base" / "x.png").string(), cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(9)));
            fs::rename(folder / "base" / "x.png", source);
        }
        if (!row.sourceExists)
            fs::remove(source);
        recorder.results[source.string()] = row.result;
        const std::string before = batchtest::Bytes(page);
        const std::size_t callsBefore = recorder.calls.size();
        batch::ColourModeJob job;
        job.source = source.string();
        job.target = page.string();
        job.mode = 5;
        job.intensity = 4;
        job.pipe = 2;
        job.scanType = row.scanType;
        const batch::PageOutcome outcome = batch::ColourModePage(job);
        EXPECT_EQ(outcome.status, row.status) << tag;
        EXPECT_EQ(recorder.calls.size() - callsBefore, row.called ? 1u : 0u) << tag;
        if (row.status == batch::PageStatus::Done) {
            // Converted from the colour source: the page takes the source's size.
            EXPECT_EQ(batchtest::SizeOf(page), cv::Size(30, 50));
            EXPECT_EQ(outcome.width, 30);
            EXPECT_EQ(outcome.height, 50);
            const Recorder::Call& call = recorder.calls.back();
            EXPECT_EQ(call.source, source.string());
            EXPECT_EQ(fs::path(call.target).parent_path(), folder);
            EXPECT_NE(call.target, page.string());
            EXPECT_EQ(call.mode, 5);
            EXPECT_EQ(call.intensity, 4);
            EXPECT_EQ(call.pipe, 2);
        } else {
            EXPECT_EQ(batchtest::Bytes(page), before) << tag;
        }
        EXPECT_TRUE(HiddenFiles().empty()) << tag;
    }
    // The intensity goes only to the modes that take one.
    recorder.calls.clear();
    const fs::path page = Page("plain.jpg");
    const fs::path source = folder / "base" / "plain.jpg";
    batchtest::MakePage(source, 60, 40);
    for (int mode = 0; mode < 8; ++mode) {
        batch::ColourModeJob job{source.string(), "", page.string(), 0, mode, 2, 4, 1};
        EXPECT_EQ(batch::ColourModePage(job).status, batch::PageStatus::Done) << mode;
        EXPECT_EQ(recorder.calls.back().mode, mode);
        EXPECT_EQ(recorder.calls.back().intensity, batch::ModeTakesIntensity(mode) ? 4 : 0) << mode;
    }
}

struct BatchColourWindow : BatchColour {
    FakeBatchHost host;
    std::vector<std::string> pages;
    std::vector<std::string> bases;   // third texts
    std::vector<std::string> imports; // fourth texts (empty for some pages)
    int savedSeries = 0, savedModel = 0;
    void SetUp() override {
        BatchColour::SetUp();
        batchtest::OpenShippedSkin();
        CAuxWaitDialog::PauseHook() = [](std::chrono::milliseconds, std::stop_token) {};
        savedSeries = g_nSeries;
        savedModel = g_nCurrentModel;
        g_nSeries = 6; // a scanner with the shading and intensity choices
        g_nCurrentModel = 58;
        fs::create_directories(folder / "import");
        for (int i = 0; i < 5; ++i) {
            const std::string name = "image" + std::to_string(10001 + i) + ".jpg";
            pages.push_back(Page(name, 400, 560).string());
            // The base picture is 300 x 420, the import copy 200 x 280: the size a conversion result
            // has tells which one it came from.
            bases.push_back((folder / "base" / name).string());
            batchtest::MakePage(bases.back(), 300, 420);
            if (i % 2 == 0) {
                imports.push_back((folder / "import" / name).string());
                batchtest::MakePage(imports.back(), 200, 280);
            } else {
                imports.emplace_back();
            }
        }
        host.SetPages(pages, 400, 560);
        auto lock = host.Pages().Hold();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            host.Pages().Records()[i].csBase = bases[i];
            host.Pages().Records()[i].csBaseImport = imports[i];
            host.Pages().Records()[i].nScanStyle = 2;
            host.Pages().Records()[i].nColorMode = 7;
            host.Pages().Records()[i].nColorIntensity = 0;
        }
    }
    void TearDown() override {
        uit::RunUntilIdle();
        CAuxWaitDialog::PauseHook() = nullptr;
        CModalWindow::WaitDialogHook() = nullptr;
        g_nSeries = savedSeries;
        g_nCurrentModel = savedModel;
        BatchColour::TearDown();
    }
    unsigned Run(CModalWindow& window, std::function<void()> action, int threads = 3) {
        window.SetThreadCount(threads);
        EXPECT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
        return uit::RunModal(window, action, std::chrono::milliseconds(20000));
    }
    static void Click(CModalWindow& window, const std::string& name) {
        window.GetPaintManagerUI().SendNotify(uit::Find(window, name), ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
    static bool Selected(CModalWindow& window, const std::string& name) {
        auto* option = uit::FindAs<ui::COptionUI>(window, name);
        return option != nullptr && option->IsSelected();
    }
    static bool Enabled(CModalWindow& window, const std::string& name) {
        ui::CControlUI* control = uit::Find(window, name);
        return control != nullptr && control->IsEnabled();
    }
    // The page a staged target belongs to (".image10003.XXXXXX.jpg" -> 2), or -1.
    static int PageOfTarget(const std::string& target) {
        const std::string name = fs::path(target).filename().string();
        for (int i = 0; i < 5; ++i)
            if (name.rfind(".image" + std::to_string(10001 + i) + ".", 0) == 0)
                return i;
        return -1;
    }
};

TEST_F(BatchColourWindow, SealChoicePreviewsAtLevelThreeAndPagesAlternatePipes) {
    recorder.results[bases[3]] = 901; // page 4 converts from its base picture, and that fails
    const std::string failedBefore = batchtest::Bytes(pages[3]);
    CModalWindow window(&host);
    const unsigned result = Run(window, [&] {
        // No mode chosen: the start is impossible.
        EXPECT_FALSE(Enabled(window, "ScanCheckButton"));
        EXPECT_EQ(uit::Find(window, "Modal_Picid")->GetText(), "1");
        EXPECT_EQ(uit::Find(window, "txt_info")->GetText(), "（1/5）");
        EXPECT_FALSE(Enabled(window, "SealIntensity3"));
        Click(window, "BatchSeal");
        EXPECT_EQ(window.GetMode(), 3);
        EXPECT_EQ(window.GetIntensity(), 3);
        EXPECT_TRUE(Selected(window, "BatchSeal"));
        EXPECT_TRUE(Selected(window, "SealIntensity3"));
        for (int k = 1; k <= 5; ++k) {
            EXPECT_TRUE(Enabled(window, "SealIntensity" + std::to_string(k))) << k;
            for (const char* other : {"ShadingIntensity", "BWIntensity"}) {
                EXPECT_FALSE(Enabled(window, other + std::to_string(k))) << other << k;
                EXPECT_FALSE(Selected(window, other + std::to_string(k))) << other << k;
            }
        }
        EXPECT_TRUE(Enabled(window, "ScanCheckButton"));
        // The preview: the shown page's base picture (not its import copy), reduced into the private
        // folder, through pipe 1 at level 3, and shown.
        ASSERT_EQ(recorder.calls.size(), 1u);
        const Recorder::Call preview = recorder.calls[0];
        EXPECT_EQ(preview.mode, 3);
        EXPECT_EQ(preview.intensity, 3);
        EXPECT_EQ(preview.pipe, 1);
        EXPECT_EQ(preview.sourceSize.width * 420, preview.sourceSize.height * 300);
        EXPECT_NE(fs::path(preview.source).parent_path(), folder);
        EXPECT_FALSE(fs::exists(preview.source)); // the reduced copy is gone again
        EXPECT_EQ(window.GetPreviewsShown(), 1);
        // An intensity keeps the mode and converts again.
        Click(window, "SealIntensity5");
        EXPECT_EQ(window.GetMode(), 3);
        EXPECT_EQ(window.GetIntensity(), 5);
        ASSERT_EQ(recorder.calls.size(), 2u);
        EXPECT_EQ(recorder.calls[1].intensity, 5);
        // Paging back from the first page shows the last one, converted.
        Click(window, "Modal_Preview");
        EXPECT_EQ(uit::Find(window, "Modal_Picid")->GetText(), "5");
        ASSERT_EQ(recorder.calls.size(), 3u);
        EXPECT_EQ(window.GetPreviewsShown(), 3);
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/BatchModal.png");
        Click(window, "BatchCol");
        EXPECT_EQ(window.GetMode(), 1);
        EXPECT_FALSE(Selected(window, "BatchSeal"));
        EXPECT_FALSE(Enabled(window, "SealIntensity1"));
        recorder.calls.clear();
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "ScanCheckButton"), ui::DUI_MSGTYPE_CLICK);
        EXPECT_FALSE(Enabled(window, "BatchCol"));
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(uit::Find(window, "MProgress")->GetText(), "5 / 5");
    ASSERT_EQ(recorder.calls.size(), 5u);
    for (const auto& call : recorder.calls) {
        const int i = PageOfTarget(call.target);
        ASSERT_GE(i, 0) << call.target;
        EXPECT_EQ(call.pipe, i % 2 + 1) << i; // pages 1, 3, 5 on pipe 1; 2, 4 on pipe 2
        EXPECT_EQ(call.mode, 1);
        // The batch prefers the import copy, else the base picture.
        EXPECT_EQ(call.source, imports[static_cast<std::size_t>(i)].empty()
                                   ? bases[static_cast<std::size_t>(i)]
                                   : imports[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(window.GetReport().Done(), 4);
    EXPECT_EQ(window.GetReport().Failed(), 1);
    auto lock = host.Pages().Hold();
    for (int i = 0; i < 5; ++i) {
        const ImageItemInfo& r = host.Pages().Records()[static_cast<std::size_t>(i)];
        if (i == 3) {
            // The failed page keeps its bytes and its record.
            EXPECT_EQ(batchtest::Bytes(pages[3]), failedBefore);
            EXPECT_EQ(r.nColorMode, 7);
            EXPECT_EQ(r.nColorIntensity, 0);
            EXPECT_EQ(r.nWidth, 400);
            continue;
        }
        EXPECT_EQ(r.nColorMode, 1) << i;
        EXPECT_EQ(r.nColorIntensity, 5) << i;
        const cv::Size want =
            imports[static_cast<std::size_t>(i)].empty() ? cv::Size(300, 420) : cv::Size(200, 280);
        EXPECT_EQ(batchtest::SizeOf(pages[static_cast<std::size_t>(i)]), want) << i;
        EXPECT_EQ(r.nWidth, want.width) << i;
        EXPECT_EQ(r.nHeight, want.height) << i;
    }
    EXPECT_TRUE(HiddenFiles().empty());
    // The close hands the converted pages' records to the naming groups once, in list order, with
    // their new mode and size; the failed page's record stays out.
    ASSERT_EQ(host.namingGroupUpdates.size(), 1u);
    const std::vector<ImageItemInfo>& handed = host.namingGroupUpdates[0];
    const std::size_t expected[] = {0, 1, 2, 4};
    ASSERT_EQ(handed.size(), std::size(expected));
    for (std::size_t k = 0; k < handed.size(); ++k) {
        const ImageItemInfo& r = host.Pages().Records()[expected[k]];
        EXPECT_EQ(handed[k].csDst, pages[expected[k]]) << k;
        EXPECT_EQ(handed[k].nColorMode, 1) << k;
        EXPECT_EQ(handed[k].nColorIntensity, 5) << k;
        EXPECT_EQ(handed[k].nWidth, r.nWidth) << k;
        EXPECT_EQ(handed[k].nHeight, r.nHeight) << k;
    }
}

TEST_F(BatchColourWindow, PageFieldScanTypeFourAndAPageWithoutSource) {
    {
        auto lock = host.Pages().Hold();
        host.Pages().Records()[1].nScanStyle = 4;
        host.Pages().Records()[2].csBase.clear(); // the preview falls back to the import copy
        host.Pages().Records()[4].csBase.clear(); // neither: no preview
        host.Pages().Records()[4].csBaseImport.clear();
    }
    CModalWindow window(&host);
    const unsigned result = Run(window, [&] {
        Click(window, "BatchGray");
        EXPECT_EQ(window.GetIntensity(), 3);
        ASSERT_EQ(recorder.calls.size(), 1u);
        struct Row {
            std::string typed;
            std::string shown;
        } rows[] = {{"0", "1"}, {"abc", "1"}, {"9", "5"}, {"2", "2"}, {"3", "3"}};
        for (const auto& row : rows) {
            const std::size_t before = recorder.calls.size();
            ui::CControlUI* field = uit::Find(window, "Modal_Picid");
            field->SetText(row.typed);
            window.GetPaintManagerUI().SendNotify(field, "killfocus");
            uit::RunUntilIdle();
            EXPECT_EQ(field->GetText(), row.shown) << row.typed;
            EXPECT_EQ(uit::Find(window, "txt_info")->GetText(), "（" + row.shown + "/5）") << row.typed;
            if (row.shown == "2") {
                // Scan type 4: no choice possible while it is shown, nothing converted.
                EXPECT_FALSE(Enabled(window, "BatchGray"));
                EXPECT_FALSE(Selected(window, "BatchGray"));
                EXPECT_EQ(recorder.calls.size(), before);
            } else if (row.shown == "5") {
                EXPECT_EQ(recorder.calls.size(), before);
                EXPECT_EQ(uit::Find(window, "imgpanel")->GetText(), "导入图片不支持模式切换");
                EXPECT_TRUE(window.GetPane().GetImageControl()->GetPreview().empty());
            } else {
                EXPECT_TRUE(Enabled(window, "BatchGray"));
                EXPECT_TRUE(Selected(window, "BatchGray"));
                EXPECT_EQ(recorder.calls.size(), before + 1) << row.typed;
                EXPECT_EQ(uit::Find(window, "imgpanel")->GetText(), "");
            }
        }
        // Page 3 previews from its import copy (its base is empty).
        EXPECT_EQ(recorder.calls.back().sourceSize.width * 280,
                  recorder.calls.back().sourceSize.height * 200);
        recorder.calls.clear();
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "ScanCheckButton"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    // Page 2 (scan type 4) untouched and unchanged; page 5 has no source and is reported.
    EXPECT_EQ(recorder.calls.size(), 3u);
    EXPECT_EQ(window.GetReport().Done(), 3);
    EXPECT_EQ(window.GetReport().Unchanged(), 1);
    EXPECT_EQ(window.GetReport().Failed(), 1);
    auto lock = host.Pages().Hold();
    EXPECT_EQ(host.Pages().Records()[1].nColorMode, 7);
    EXPECT_EQ(host.Pages().Records()[4].nColorMode, 7);
    EXPECT_EQ(host.Pages().Records()[0].nColorMode, 4);
    // Only the three converted pages reach the naming groups: not the scan-type-4 page, not the one
    // without a source.
    ASSERT_EQ(host.namingGroupUpdates.size(), 1u);
    std::vector<std::string> handed;
    for (const auto& r : host.namingGroupUpdates[0]) {
        handed.push_back(r.csDst);
        EXPECT_EQ(r.nColorMode, 4) << r.csDst;
    }
    EXPECT_EQ(handed, (std::vector<std::string>{pages[0], pages[2], pages[3]}));
}

TEST_F(BatchColourWindow, NothingReachesTheNamingGroupsWithoutAConvertedPage) {
    // A run in which every conversion fails, and a window closed without a run.
    for (const auto& base : bases)
        recorder.results[base] = -1;
    for (const auto& import : imports)
        if (!import.empty())
            recorder.results[import] = 901;
    for (const bool start : {true, false}) {
        CModalWindow window(&host);
        const unsigned result = Run(window, [&] {
            Click(window, "BatchGray");
            const char* button = start ? "ScanCheckButton" : "closebtn";
            window.GetPaintManagerUI().SendNotify(uit::Find(window, button), ui::DUI_MSGTYPE_CLICK);
        });
        EXPECT_EQ(result, start ? 1u : 2u);
        if (start)
            EXPECT_EQ(window.GetReport().Failed(), 5);
        EXPECT_TRUE(host.namingGroupUpdates.empty()) << start;
    }
}

TEST_F(BatchColourWindow, PreviewsConvertACopyReducedNoFurtherThanTheModeAllows) {
    // Black and white strays too far on a copy reduced to the pane: its copy keeps half the page's size;
    // the other modes convert a copy reduced as the pane shows it.
    const std::pair<int, int> modes[] = {{0, 8}, {1, 8}, {4, 8}, {5, 2}, {7, 8}};
    for (const auto& [mode, coarsest] : modes)
        EXPECT_EQ(batch::ColourPreviewCoarsest(mode), coarsest) << mode;
    // The first page's base picture is larger than the pane, the second's is not.
    batchtest::MakePage(bases[0], 1600, 2240);
    CModalWindow window(&host);
    const unsigned result = Run(window, [&] {
        Click(window, "BatchBW");
        // Converted in memory, without a file or a pipe.
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].mode, 5);
        EXPECT_TRUE(recorder.calls[0].source.empty());
        EXPECT_EQ(recorder.calls[0].sourceSize, cv::Size(800, 1120));
        EXPECT_EQ(recorder.calls[0].intensity, 3);
        EXPECT_EQ(window.GetPreviewsShown(), 1);
        EXPECT_FALSE(window.GetPane().GetImageControl()->GetPreview().empty());
        Click(window, "BWIntensity5");
        ASSERT_EQ(recorder.calls.size(), 2u);
        EXPECT_EQ(recorder.calls[1].intensity, 5);
        EXPECT_EQ(window.GetPreviewsShown(), 2);
        // Grey: a copy reduced for the pane through pipe 1, gone again with the converted file.
        Click(window, "BatchGray");
        ASSERT_EQ(recorder.calls.size(), 3u);
        EXPECT_NE(fs::path(recorder.calls[2].source).parent_path(), folder / "base");
        EXPECT_EQ(recorder.calls[2].pipe, 1);
        EXPECT_FALSE(fs::exists(recorder.calls[2].source));
        EXPECT_FALSE(fs::exists(recorder.calls[2].target));
        const cv::Size reduced = recorder.calls[2].sourceSize;
        EXPECT_LT(reduced.width, 800);
        EXPECT_EQ(reduced.width * 2240, reduced.height * 1600);
        EXPECT_EQ(window.GetPreviewsShown(), 3);
        // A page no larger than the pane: black and white converts it whole.
        Click(window, "Modal_Nextview");
        ASSERT_EQ(recorder.calls.size(), 4u);
        EXPECT_EQ(recorder.calls[3].mode, 4);
        Click(window, "BatchBW");
        ASSERT_EQ(recorder.calls.size(), 5u);
        EXPECT_EQ(recorder.calls[4].mode, 5);
        EXPECT_EQ(recorder.calls[4].sourceSize, cv::Size(300, 420));
        EXPECT_EQ(window.GetPreviewsShown(), 5);
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "closebtn"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 2u);
    // The previews removed only their own files.
    EXPECT_TRUE(fs::exists(bases[0]));
    EXPECT_TRUE(fs::exists(bases[1]));
}

TEST_F(BatchColourWindow, StartWithoutCheckedPagesShowsTheMessage) {
    host.SetChecked({});
    CModalWindow window(&host);
    const unsigned result = Run(window, [&] {
        EXPECT_FALSE(Enabled(window, "ScanCheckButton"));
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "ScanCheckButton"), ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
        EXPECT_TRUE(uit::Find(window, "Status")->IsVisible());
        EXPECT_EQ(uit::Find(window, "Status")->GetText(), "请先在右侧列表中选取目标文件！");
        EXPECT_FALSE(window.IsRunning());
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "closebtn"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 2u);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(host.namingGroupUpdates.empty());
}

} // namespace
