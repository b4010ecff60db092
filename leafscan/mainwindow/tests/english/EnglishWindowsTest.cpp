// The program in English, window by window: the main window and what it opens, the scanning window,
// the batch tools, settings, text recognition, printing, export, the video mode and the booth, each in
// its states (empty, busy, done, error). No window may show Chinese text and no text may miss its
// English entry; the windows every test must meet cover every window skin the program ships.
#include "EnglishWatch.h"
#include "MainWindowTestSupport.h"
#include "ScanFromMainWindowFixture.h"

#include "lists/FilePickers.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gmock/gmock.h>

using namespace mwtest;
using english::EnglishWatch;

namespace {

// A page of a book: paper, a heading and lines of "text".
void WritePage(const fs::path& path, int number) {
    cv::Mat page(700, 500, CV_8UC3, cv::Scalar(238, 243, 246));
    cv::rectangle(page, {55, 60}, {320, 80}, cv::Scalar(60, 60, 60), cv::FILLED);
    for (int line = 0; line < 12; ++line)
        cv::rectangle(page, {55, 115 + line * 40}, {445 - (line * 37) % 60, 122 + line * 40},
                      cv::Scalar(90, 90, 90), cv::FILLED);
    cv::putText(page, std::to_string(number), {240, 670}, cv::FONT_HERSHEY_SIMPLEX, 0.6,
                cv::Scalar(70, 70, 70), 1);
    cv::imwrite(path.string(), page);
}

// A fixture of the main window's tests run in English and watched: the English table is installed
// before the fixture opens any window, and every message box is read before it is answered.
template <class Base> struct InEnglish : Base {
    void SetUp() override {
        watch = std::make_unique<EnglishWatch>(kStageShare);
        Base::SetUp();
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            auto& boxes = this->boxes;
            auto& answers = this->answers;
            watch->Check(box, "message");
            boxes.push_back({box.text, box.iconKind, box.showCancel != 0});
            const unsigned answer = answers.empty() ? kMsgResultOk : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            box.Close(answer);
        };
        folder = this->env.root() / "book";
        fs::create_directories(folder);
    }
    void TearDown() override {
        SetFolderDialogHook(nullptr);
        Base::TearDown();
        watch.reset();
    }

    // The pages of the book folder in the page list, imported as a user does.
    void Import(int pages) {
        for (int i = 1; i <= pages; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "image%05d.jpg", i);
            WritePage(folder / name, i);
        }
        SetFolderDialogHook(
            [this](ui::HWND, const std::string&, const std::string&) { return folder.string(); });
        MainWindow* window = this->window;
        window->GetPaintManager()->SendNotify(this->Find("AddFile"), ui::DUI_MSGTYPE_CLICK);
        ASSERT_TRUE(
            uit::RunUntil([&] { return g_bFileListReady == 1 && window->m_pListPic->GetCount() == pages; },
                          std::chrono::seconds(20)));
        uit::RunUntilIdle();
    }

    void ExpectEnglish() {
        uit::RunUntilIdle();
        watch->CheckOpenWindows("at the end");
        EXPECT_GT(watch->Checks(), 0);
        for (const std::string& problem : watch->Problems())
            ADD_FAILURE() << problem;
    }

    void Shot(const std::string& name) {
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(*this->window).save(QString::fromUtf8(out) + "/" + QString::fromStdString(name) + ".png");
    }

    std::unique_ptr<EnglishWatch> watch;
    fs::path folder;
};

using EnglishMainWindow = InEnglish<MainWindowFixture>;
using EnglishScanning = InEnglish<ScanFromMainWindow>;

// Runs a script on a timer until it says it is done or the time is up: how a test acts inside a
// window's own modal loop. The script is not re-entered while it runs.
class Script {
public:
    Script(QWidget* owner, std::function<bool()> step, std::chrono::seconds limit)
        : m_step(std::move(step)), m_until(std::chrono::steady_clock::now() + limit) {
        m_timer = new QTimer(owner);
        m_timer->setInterval(40);
        QObject::connect(m_timer, &QTimer::timeout, [this] {
            if (m_running || m_done)
                return;
            m_running = true;
            m_done = m_step() || std::chrono::steady_clock::now() > m_until;
            m_running = false;
            // A step may close the window, and the timer with it.
            if (m_done && m_timer)
                m_timer->stop();
        });
        m_timer->start();
    }

private:
    std::function<bool()> m_step;
    std::chrono::steady_clock::time_point m_until;
    QPointer<QTimer> m_timer;
    bool m_running = false, m_done = false;
};

// A window built from a skin given as text, for the watch's own test.
class SkinTextWindow : public ui::WindowImplBase {
public:
    explicit SkinTextWindow(std::string skin) : m_skin(std::move(skin)) {}
    std::string GetSkinFile() override { return "SkinText.xml"; }
    std::string GetWindowClassName() const override { return "SkinTextWindow"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(m_skin, this, &m_pm));
        m_pm.AddNotifier(this);
        return 0;
    }

private:
    std::string m_skin;
};

} // namespace

TEST(EnglishWatchItself, SeesChineseWhereverAWindowHoldsOrPaintsIt) {
    EnglishWatch watch(kStageShare);
    SkinTextWindow window(R"(<Window size="420,200"><VerticalLayout>
        <Label name="known" text="扫描" tooltip="关闭"/>
        <Label name="unknown" text="没有条目的文字"/>
        <Button name="tip" text="OK" tooltip="没有条目的提示"/>
        <Label name="font" text="微软雅黑"/>
        <Label name="set" text=""/>
      </VerticalLayout></Window>)");
    ASSERT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_FRAME, 0), nullptr);
    // A text set from code without the lookup.
    uit::Find(window, "set")->SetText("代码里的文字");
    uit::RunUntilIdle();
    watch.Check(window, "self");
    const std::vector<std::string> problems = watch.Problems();
    auto has = [&](const std::string& part) {
        return std::any_of(problems.begin(), problems.end(),
                           [&](const std::string& p) { return p.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("SkinText.xml (self) unknown text: \"没有条目的文字\"")) << ::testing::PrintToString(problems);
    EXPECT_TRUE(has("tip tooltip: \"没有条目的提示\""));
    EXPECT_TRUE(has("set text: \"代码里的文字\""));
    EXPECT_TRUE(has("painted: \"代码里的文字\""));
    EXPECT_TRUE(has("untranslated key: \"没有条目的文字\""));
    EXPECT_TRUE(has("untranslated key: \"没有条目的提示\""));
    // Translated texts and font names are no problem.
    EXPECT_FALSE(has("扫描"));
    EXPECT_FALSE(has("关闭"));
    EXPECT_FALSE(has("微软雅黑"));
    EXPECT_EQ(uit::Find(window, "known")->GetText(), "Scan");
    window.DestroyWindow();
}

TEST_F(EnglishMainWindow, TheMainWindowEmptyWithPagesAndInVideoMode) {
    ASSERT_TRUE(OpenWindow());
    watch->Check(*window, "empty");
    Shot("EnglishMainEmpty");
    Import(3);
    window->m_pListPic->GetNodeAt(1)->SetChecked(true, false);
    uit::RunUntilIdle();
    watch->Check(*window, "with pages");
    Shot("EnglishMainPages");
    uit::Click(*window, "optVideo");
    uit::RunUntilIdle();
    watch->Check(*window, "video mode");
    Shot("EnglishMainVideo");
    ExpectEnglish();
}

TEST_F(EnglishScanning, TheScanningWindowInItsModesCapturingAndFailing) {
    using namespace std::chrono_literals;
    // The real message boxes, read by the watch; the tutorial link shows its count.
    ScanPreviewDialogHooks().message = nullptr;
    g_ConfigIni.WriteString("VideoCourse", "VideoCourse_ClickTimes", "2");
    int step = 0;
    bool sawBusy = false;
    std::unique_ptr<Script> script;
    watch->When("MainWindowScannerPreview.xml", [&](ui::CWindowWnd& shown) {
        auto& scan = dynamic_cast<ScanPreviewWindow&>(shown);
        script = std::make_unique<Script>(
            scan.GetWidget(),
            [&] {
                ui::CPaintManagerUI& pm = scan.GetPaintManagerUI();
                auto click = [&](const char* name) {
                    if (ui::CControlUI* c = pm.FindControl(name))
                        pm.SendNotify(c, ui::DUI_MSGTYPE_CLICK);
                    uit::RunUntilIdle();
                };
                const bool open =
                    scan.IsInitialised() && g_bCameraClosed.load() == 0 && !scan.IsWaitWindowOpen();
                if (step == 0 && open) {
                    watch->Check(scan, "idle");
                    for (const char* mode : {"MulPage", "SynthesisPage", "AreaScansPage", "SrcPage", "SinglePage"}) {
                        click(mode);
                        watch->Check(scan, mode);
                    }
                    click("favoritepath_btn");
                    watch->Check(scan, "favourites");
                    click("favoritepath_btn");
                    click("ExpLabelOptionBtn");
                    watch->CheckOpenWindows("exposure popup");
                    // Each opens a modal window the watch reads and closes.
                    for (const char* name : {"SinglePageSetting", "MulPageSetting", "SynthSetting", "NameSetting"})
                        click(name);
                    booksim::SceneOptions scene;
                    scene.seed = 4;
                    scene.kind = booksim::SceneKind::FlatSheet;
                    scene.figures = false;
                    sim->showScene(scene);
                    click("GetPhoto");
                    step = 1;
                } else if (step == 1) {
                    if (scan.IsProcessIdle() == 0 && !sawBusy) {
                        sawBusy = true;
                        watch->Check(scan, "processing");
                    }
                    if (scan.GetPageRecords().size() == 1 && scan.IsProcessIdle() != 0) {
                        watch->Check(scan, "captured");
                        // The folder becomes a file: the next page cannot be written, whoever runs this.
                        fs::rename(pages, env.root() / "pages-moved");
                        std::ofstream(pages) << "not a folder";
                        click("GetPhoto");
                        step = 2;
                    }
                } else if (step == 2 && open && scan.IsProcessIdle() != 0 && g_nCaptureCount.load() >= 2) {
                    watch->Check(scan, "write failed");
                    click("closebtn");
                    step = 3;
                }
                return step == 3;
            },
            150s);
    });
    uit::Click(*window, "preview1");
    script.reset();
    EXPECT_EQ(step, 3) << Log();
    for (const char* skin : {"MainWindowScannerPreview.xml", "SynthesisDialog.xml", "BatchRename.xml",
                             "ScanToolbarExpLabelOption.xml"})
        EXPECT_TRUE(watch->Seen().count(skin)) << skin;
    ExpectEnglish();
}
