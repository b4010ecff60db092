// The main window rendered in its two modes and with a list of pages, in Chinese and in English, as
// the screen shows it.
#include "MainWindowTestSupport.h"

#include "common/CustomMessages.h"
#include "core/Translation.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace mwtest;

namespace {

// A page of a book as a scan shows it: paper, a heading and lines of "text".
void WritePage(const std::string& path, int number) {
    // Rows come before columns, so the page is 1400 high and 1000 wide, and the Scalars are in
    // blue, green, red order.
    cv::Mat page(1400, 1000, CV_8UC3, cv::Scalar(238, 243, 246));
    cv::rectangle(page, {110, 120}, {640, 160}, cv::Scalar(60, 60, 60), cv::FILLED);
    for (int line = 0; line < 26; ++line) {
        const int y = 230 + line * 40;
        const int end = line % 7 == 6 ? 560 : 890 - (line * 37) % 60;
        cv::rectangle(page, {110, y}, {end, y + 14}, cv::Scalar(90, 90, 90), cv::FILLED);
    }
    cv::putText(page, std::to_string(number), {480, 1340}, cv::FONT_HERSHEY_SIMPLEX, 1.2,
                cv::Scalar(70, 70, 70), 2);
    cv::imwrite(path, page);
}

} // namespace

TEST_F(MainWindowFixture, RendersPictureAndVideoModeInBothLanguages) {
    struct Case {
        const char* language;
        const char* suffix;
    };
    const Case cases[] = {{"zho", "Zho"}, {"eng", "Eng"}};
    // Null when the variable is not set; the checks then run without saving a picture.
    const char* out = std::getenv("LEAFSCAN_SHOT_DIR");
    for (const auto& c : cases) {
        // Installed before OpenWindow, so that the window is built with this language already in
        // place. Each pass builds and closes a window of its own.
        InstallTranslationMap(CLangDictionary::Instance().LoadTranslateFile(
            kStageShare + "skin/Language/translate_" + c.language + ".xml"));
        ASSERT_TRUE(OpenWindow());
        QImage picture = uit::Render(*window);
        // The size must hold before the pixel checks, since one of them reads at the fixed
        // position (960, 4).
        ASSERT_EQ(picture.size(), QSize(1920, 1080));
        // The page area is the dark surface; the title bar is white.
        const ui::Rect area = Find("imgpanel")->GetPos();
        // The mask drops the alpha byte of the pixel, so that only red, green and blue are
        // compared.
        EXPECT_EQ(picture.pixel(area.left + 20, area.top + 20) & 0xFFFFFF, 0x1F2329u);
        EXPECT_EQ(picture.pixel(960, 4) & 0xFFFFFF, 0xFFFFFFu);
        // Without pages the tip takes the place of the list; the test with twelve pages sees the
        // list shown instead.
        EXPECT_TRUE(Find("ScannerListTip")->IsVisible());
        EXPECT_FALSE(Find("ScannerList")->IsVisible());
        if (out)
            picture.save(QString::fromUtf8(out) + "/MainWindowPicture" + c.suffix + ".png");
        // The batch tools folded: the file outputs move up into their room, and back when unfolded.
        const int outputsTop = Find("FileOutputLabel")->GetPos().top;
        uit::Click(*window, "shrink");
        uit::RunUntilIdle();
        QImage folded = uit::Render(*window);
        EXPECT_LT(Find("FileOutputLabel")->GetPos().top, outputsTop);
        if (out)
            folded.save(QString::fromUtf8(out) + "/MainWindowFolded" + c.suffix + ".png");
        uit::Click(*window, "shrink");
        uit::RunUntilIdle();
        // The picture itself is dropped; the window is rendered before the position is read, as it
        // was in the folded state.
        uit::Render(*window);
        EXPECT_EQ(Find("FileOutputLabel")->GetPos().top, outputsTop);

        uit::Click(*window, "optVideo");
        uit::RunUntilIdle();
        QImage video = uit::Render(*window);
        EXPECT_FALSE(Find("TelescopicMenu")->IsVisible());
        EXPECT_TRUE(Find("horVideoStyle")->IsVisible());
        const ui::Rect panel = Find("VideoPanel")->GetPos();
        EXPECT_EQ(video.pixel(panel.left + 20, panel.top + 20) & 0xFFFFFF, 0x1F2329u);
        if (out)
            video.save(QString::fromUtf8(out) + "/MainWindowVideo" + c.suffix + ".png");
        CloseWindow();
    }
    // The map is shared by the whole program, so it is taken out again for the tests that follow.
    InstallTranslationMap(nullptr);
}

TEST_F(MainWindowFixture, RendersAListOfPagesWithTheCurrentPageShown) {
    ASSERT_TRUE(OpenWindow());
    const fs::path folder = env.root() / "pages";
    fs::create_directories(folder);
    {
        // The lock lives only in this block. It is released before the message is posted and the
        // event loop runs, so loading the list does not meet a lock still held here.
        auto lock = window->Pages().Hold();
        for (int i = 1; i <= 12; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "image%05d.jpg", i);
            WritePage((folder / name).string(), i);
            ImageItemInfo page;
            page.csDst = (folder / name).string();
            window->Pages().Records().push_back(page);
        }
        // The index counts from 0, so 2 is the third page, image00003.jpg, and the wait below
        // looks for the same index.
        window->Pages().SetSelection(2);
    }
    // Posting only queues the message; the list is loaded while RunUntil turns the event loop.
    window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    ASSERT_TRUE(
        uit::RunUntil([this] { return window->CurrentIndex() == 2 && window->PageView()->HasImage(); }));
    uit::RunUntilIdle();
    QImage shot = uit::Render(*window);
    EXPECT_TRUE(Find("ScannerList")->IsVisible());
    // The page is drawn light on the dark page area.
    const ui::Rect area = Find("imgpanel")->GetPos();
    // Paper has a grey value of about 243 and the dark surface about 34, so 200 tells them apart.
    // The middle of the page picture, y 700, falls between the bars at 670 to 684 and 710 to 724,
    // so no line of text darkens it.
    EXPECT_GT(qGray(shot.pixel(area.Center().x, area.Center().y)), 200);
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromUtf8(out) + "/MainWindowPages.png");
}
