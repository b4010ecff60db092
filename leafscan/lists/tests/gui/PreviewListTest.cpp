// The scanning window's preview strip: items for captured pages, their pictures from jobs (five at a time
// in the process), the finished page's picture, placeholders, emptying the strip while jobs run, and the
// double click.
#include "ListTestSupport.h"

#include "core/WorkItems.h"
#include "lists/MyDuiPreviewListUI.h"
#include "pagefile/FileHelpers.h"
#include "ui/Label.h"

#include <opencv2/imgproc.hpp>

#include <functional>
#include <future>

using namespace listtest;

namespace {

using Item = CMyDuiPreviewListUI::CPreviewListItem;

// The scanning window's part: the strip in its skin, and WM_SCAN_REFRESH_LIST handed back as an event.
class StripWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "StripWindow"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(
            builder.CreateFromString(R"(<Window size="140,600"><VerticalLayout bkcolor="#FF1F2329">
              <MyDuiPreviewListUI name="preview_list"><VerticalLayout name="PreList" vscrollbar="true"/>
              </MyDuiPreviewListUI></VerticalLayout></Window>)",
                                     this, &m_pm));
        strip = static_cast<CMyDuiPreviewListUI*>(
            m_pm.FindControl("preview_list")->GetInterface("MyDuiPreviewList"));
        return 0;
    }
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        if (msg == WM_SCAN_REFRESH_LIST) {
            ++ready;
            if (beforeReady)
                beforeReady();
            const bool layoutPending = m_pm.IsUpdateNeeded();
            if (strip != nullptr)
                uit::SendEvent(strip, kPreviewThumbReadyEvent, {}, w);
            if (!layoutPending && m_pm.IsUpdateNeeded())
                ++windowLayouts;
            handled = true;
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
    CMyDuiPreviewListUI* strip = nullptr;
    int ready = 0;
    // Runs before a ready message is handed to the strip.
    std::function<void()> beforeReady;
    // Ready messages after which the whole window had to be laid out again.
    int windowLayouts = 0;
};

struct PreviewList : ListFixture {
    StripWindow window;
    void SetUp() override {
        ListFixture::SetUp();
        ASSERT_NE(window.Create(nullptr, "scan", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 140, 600), nullptr);
        uit::RunUntilIdle();
        ASSERT_NE(window.strip, nullptr);
    }
    void TearDown() override {
        DesktopOpenHook() = nullptr;
        // Jobs of a test end before its folders go.
        uit::RunUntil([] { return CMyDuiPreviewListUI::ThumbnailGate().Running() == 0; });
        if (ui::IsWindow(window.GetHWND()))
            window.DestroyWindow();
        ListFixture::TearDown();
    }
    std::string Page(const std::string& name, int w = 300, int h = 400, cv::Scalar colour = {40, 90, 200}) {
        fs::create_directories(env.root() / "pages");
        const std::string path = (env.root() / "pages" / name).string();
        cv::imwrite(path, cv::Mat(h, w, CV_8UC3, colour));
        return path;
    }
    // Every job has ended and its picture, if any, is shown.
    // No job runs or waits, also after the posted results were handled (a shown picture hands the
    // removal of the one it replaces to another job).
    bool Settled() {
        const auto quiet = [] {
            return CMyDuiPreviewListUI::ThumbnailGate().Running() == 0 &&
                   CMyDuiPreviewListUI::ThumbnailGate().Waiting() == 0;
        };
        for (int round = 0; round < 100; ++round) {
            if (!uit::RunUntil(quiet))
                return false;
            uit::RunUntilIdle();
            if (quiet())
                return true;
        }
        return false;
    }
    ui::CLabelUI* Picture(Item* item) {
        return static_cast<ui::CLabelUI*>(item->FindSubControl("sub_ThumbImage"));
    }
    std::string Title(Item* item) { return item->FindSubControl("sub_ThumbText")->GetText(); }
};

} // namespace

TEST_F(PreviewList, ACapturedPageShowsTheBestFileThereIs) {
    CMyDuiPreviewListUI& strip = *window.strip;
    const std::string raw = Page("raw.jpg", 4000, 3000);
    const std::string processed = (env.root() / "pages" / "image00001.jpg").string(); // not written yet
    strip.AddData(raw, processed);
    ASSERT_EQ(strip.GetCount(), 1);
    Item* item = strip.GetItem(0);
    EXPECT_TRUE(item->IsBusyMarkVisible()) << "busy from the start";
    EXPECT_EQ(Title(item), "image00001.jpg");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(window.ready, 1);
    // A 4000 x 3000 capture shows at 106 x 79, centred in the 110 x 110 frame.
    EXPECT_EQ(Picture(item)->GetFixedWidth(), 106);
    EXPECT_EQ(Picture(item)->GetFixedHeight(), 79);
    EXPECT_EQ(Picture(item)->GetPadding(), (ui::Rect{2, 15, 0, 0}));
    const std::string first = item->GetThumbImage();
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(item->GetSourceImage(), "") << "the source is forgotten once its picture is shown";

    // Nothing to show: no item.
    strip.AddData((env.root() / "none1.jpg").string(), (env.root() / "none2.jpg").string());
    EXPECT_EQ(strip.GetCount(), 1);
    EXPECT_EQ(Count("Skip preview item, invalid thumbnail paths."), 1);
    strip.AddDataWithInitialThumbnail((env.root() / "none1.jpg").string(), processed);
    EXPECT_EQ(strip.GetCount(), 1);
    EXPECT_EQ(Count("Skip preview item, source file not ready."), 1);

    // The processed page replaces the raw picture, whose file goes; the overlay goes with FreshCtrlStatus.
    Page("image00001.jpg", 2480, 3508);
    strip.FreshImgStatus(0, processed, true, -1);
    strip.FreshCtrlStatus(0, false);
    EXPECT_FALSE(item->IsBusyMarkVisible());
    EXPECT_EQ(item->GetUserData(), processed);
    ASSERT_TRUE(Settled());
    EXPECT_NE(item->GetThumbImage(), first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(Picture(item)->GetFixedWidth(), 74);
    EXPECT_EQ(Picture(item)->GetFixedHeight(), 106);
    EXPECT_EQ(Picture(item)->GetToolTip(), "image00001.jpg");
}

TEST_F(PreviewList, IndexesAtAndPastTheEndAndPlaceholders) {
    CMyDuiPreviewListUI& strip = *window.strip;
    const std::string page = Page("a.jpg");
    for (int i = 0; i < 3; ++i)
        strip.AddData(page, Page("p" + std::to_string(i) + ".jpg"));
    ASSERT_EQ(strip.GetCount(), 3);
    strip.FreshImgStatus(3, page, true);
    ASSERT_EQ(strip.GetCount(), 4) << "at the count: appended";
    EXPECT_EQ(Title(strip.GetItem(3)), "") << "without title";
    EXPECT_EQ(strip.GetItem(3)->GetUserData(), "") << "and without user data";
    strip.FreshImgStatus(9, page, true);
    strip.FreshImgStatus(-1, page, true);
    EXPECT_EQ(strip.GetCount(), 4);

    Item* old2 = strip.GetItem(2);
    strip.InsertPlaceholders(2, 3);
    ASSERT_EQ(strip.GetCount(), 7);
    EXPECT_EQ(strip.GetItem(5), old2) << "three fresh items before the old item 2";
    EXPECT_EQ(Title(strip.GetItem(2)), "");
    strip.InsertPlaceholders(2, 0);
    EXPECT_EQ(strip.GetCount(), 6);
    strip.InsertPlaceholders(6, 2); // past the end: nothing
    EXPECT_EQ(strip.GetCount(), 6);
    ASSERT_TRUE(Settled());

    strip.SetListRect({0, 0, 140, 600});
    EXPECT_EQ(strip.GetRows(), 4);
    EXPECT_EQ(strip.GetItemGap(), 8);
    EXPECT_EQ(strip.GetSideInset(), 15);
}

TEST_F(PreviewList, FiveJobsAtATimeInTheWholeProcess) {
    CMyDuiPreviewListUI& strip = *window.strip;
    // Every thread of the process's pool is held until the six jobs are counted, so no job can end
    // before the counts are read, however slow the machine is.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    for (std::size_t i = 0; i < ProcessWorkPool().MaxThreads(); ++i)
        ProcessWorkPool().Submit([held] { held.wait(); });
    for (int i = 0; i < 6; ++i)
        strip.AddData(Page("r" + std::to_string(i) + ".jpg"), "");
    EXPECT_EQ(CMyDuiPreviewListUI::ThumbnailGate().Running(), 5u);
    EXPECT_EQ(CMyDuiPreviewListUI::ThumbnailGate().Waiting(), 1u);
    release.set_value();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(window.ready, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(strip.GetItem(i)->GetThumbImage().empty()) << i;
}

TEST_F(PreviewList, EmptiedWhileJobsRunAndTheNextPageStartsThemAgain) {
    CMyDuiPreviewListUI& strip = *window.strip;
    for (int i = 0; i < 7; ++i)
        strip.AddData(Page("s" + std::to_string(i) + ".jpg"), "");
    strip.RemoveAll();
    EXPECT_EQ(strip.GetCount(), 0);
    EXPECT_TRUE(strip.AreJobsStopped());
    ASSERT_TRUE(Settled());
    EXPECT_EQ(window.ready, 0) << "jobs of the emptied strip end without a message";
    EXPECT_EQ(strip.GetActiveJobs(), 0);
    strip.AddData(Page("t.jpg"), "");
    EXPECT_FALSE(strip.AreJobsStopped());
    ASSERT_TRUE(Settled());
    EXPECT_EQ(window.ready, 1);
    EXPECT_FALSE(strip.GetItem(0)->GetThumbImage().empty());
    // A strip that goes while its jobs run: they end without touching it.
    strip.AddData(Page("u.jpg"), "");
    window.DestroyWindow();
    ASSERT_TRUE(Settled());
}

TEST_F(PreviewList, TheFinishedPagesTestRunsInItsJob) {
    CMyDuiPreviewListUI& strip = *window.strip;
    strip.AddData(Page("v.jpg"), "");
    ASSERT_TRUE(Settled());
    const std::string shown = strip.GetItem(0)->GetThumbImage();
    // A processed page that is still empty: the call returns at once, the job gives up after its tries.
    const std::string empty = (env.root() / "pages" / "image00002.jpg").string();
    std::ofstream(empty).flush();
    const auto start = std::chrono::steady_clock::now();
    strip.UpdateToProcessedThumbnail(0, empty);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    strip.UpdateToProcessedThumbnail(5, empty); // no such item
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Count("Processed file not ready: " + empty), 1);
    EXPECT_EQ(strip.GetItem(0)->GetThumbImage(), shown) << "the old picture stays";

    // A ready event for a picture already shown only forgets the source.
    uit::SendEvent(&strip, kPreviewThumbReadyEvent, {}, strip.GetItem(0)->GetCreateTick());
    EXPECT_EQ(strip.GetItem(0)->GetThumbImage(), shown);
    EXPECT_FALSE(strip.GetItem(0)->ResetImage(""));
    EXPECT_EQ(Count("ResetImage skipped, empty image path"), 1);

    // A page of a kind and size the reader may not see gets no picture, and says so.
    const std::string huge = (env.root() / "pages" / "huge.tif").string();
    std::ofstream(huge).flush();
    fs::resize_file(huge, 60ull * 1024 * 1024);
    strip.UpdateToProcessedThumbnail(0, huge);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Count("Skip resize, imread returned empty Mat For File:" + huge), 1);
    EXPECT_EQ(strip.GetItem(0)->GetThumbImage(), shown);
}

TEST_F(PreviewList, ADoubleClickOpensThePageInTheDesktopViewer) {
    CMyDuiPreviewListUI& strip = *window.strip;
    const std::string page = Page("w.jpg");
    strip.AddData(page, page);
    strip.FreshImgStatus(0, page, false);
    ASSERT_TRUE(Settled());
    std::vector<std::string> opened;
    DesktopOpenHook() = [&](const std::string& path) {
        opened.push_back(path);
        return true;
    };
    uit::Render(window);
    uit::DoubleClick(window, strip.GetItem(0)->GetPos().Center());
    uit::RunUntilIdle();
    EXPECT_EQ(opened, std::vector<std::string>{page});
}

TEST_F(PreviewList, ADeliveredPictureIsShownWithoutTheWindowReadingItsFile) {
    CMyDuiPreviewListUI& strip = *window.strip;
    // Every thumbnail file is gone before its message is handled: what shows came from the job.
    std::vector<std::string> removed;
    window.beforeReady = [&] {
        for (const auto& entry : fs::directory_iterator(g_WorkFolders.thumbnail)) {
            removed.push_back(entry.path().string());
            fs::remove(entry.path());
        }
    };
    const cv::Scalar blue{200, 60, 20}, green{30, 180, 40}, red{20, 30, 210};
    strip.AddData(Page("a.jpg", 300, 400, blue), "");
    ASSERT_TRUE(Settled());
    ASSERT_EQ(window.ready, 1);
    Item* item = strip.GetItem(0);
    item->ShowBusy(false); // the overlay would dim the picture
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(item->GetThumbImage(), removed[0]);
    EXPECT_FALSE(fs::exists(item->GetThumbImage()));

    // The colour of the window at the centre of the picture, and the picture's place in its frame.
    auto colourAt = [&](ui::Point pt) {
        const QImage shot = uit::Render(window);
        const QRgb px = shot.pixel(pt.x, pt.y);
        return cv::Scalar(qBlue(px), qGreen(px), qRed(px));
    };
    auto near = [](cv::Scalar a, cv::Scalar b) {
        return std::abs(a[0] - b[0]) <= 4 && std::abs(a[1] - b[1]) <= 4 && std::abs(a[2] - b[2]) <= 4;
    };
    ui::CControlUI* frame = item->FindSubControl("ContainerImageFrame");
    auto placedInFrame = [&] {
        const ui::Rect pic = Picture(item)->GetPos(), box = frame->GetPos();
        return pic.GetWidth() == Picture(item)->GetFixedWidth() &&
               pic.GetHeight() == Picture(item)->GetFixedHeight() &&
               pic.left - box.left == Picture(item)->GetPadding().left &&
               pic.top - box.top == Picture(item)->GetPadding().top;
    };
    EXPECT_TRUE(near(colourAt(Picture(item)->GetPos().Center()), blue));
    EXPECT_EQ(Picture(item)->GetFixedWidth(), 79);
    EXPECT_EQ(Picture(item)->GetFixedHeight(), 106);
    EXPECT_TRUE(placedInFrame());

    // A picture of the same size replaces it: only the picture is repainted, nothing is laid out.
    const int layouts = window.windowLayouts;
    strip.UpdateToProcessedThumbnail(0, Page("b.jpg", 300, 400, green));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(window.ready, 2);
    EXPECT_EQ(window.windowLayouts, layouts) << "the same size lays nothing out";
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(item->GetThumbImage(), removed[1]);
    EXPECT_TRUE(near(colourAt(Picture(item)->GetPos().Center()), green));

    // A picture of another size is placed in its frame at once, without laying out the window.
    const ui::Point oldCentre = Picture(item)->GetPos().Center();
    strip.UpdateToProcessedThumbnail(0, Page("c.jpg", 400, 200, red));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(window.ready, 3);
    EXPECT_EQ(window.windowLayouts, layouts);
    EXPECT_EQ(Picture(item)->GetFixedWidth(), 106);
    EXPECT_EQ(Picture(item)->GetFixedHeight(), 53);
    EXPECT_TRUE(placedInFrame());
    EXPECT_TRUE(near(colourAt(Picture(item)->GetPos().Center()), red));
    // Above the wide picture the frame shows again, not the old picture.
    const ui::Point aboveIt{oldCentre.x, Picture(item)->GetPos().top - 10};
    const cv::Scalar there = colourAt(aboveIt);
    EXPECT_FALSE(near(there, green));
    EXPECT_FALSE(near(there, red));
}
