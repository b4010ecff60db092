// The message box on the offscreen platform: variants from the pressed button to the result, the
// check box and its setting, the icon of each kind and the captions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QFontMetrics>

#include "UiTestHarness.h"
#include "core/ConctrlIni.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Label.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

namespace fs = std::filesystem;
namespace uit = ui::testing;

namespace {

struct Seen {
    bool cancelVisible = false;
    bool checkVisible = false;
    bool hasSelAgain = false;
    std::string icon, ok, cancel, selAgain, check, content;
};

struct MsgDialogFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    std::string dataFolder;

    void SetUp() override {
        uit::EnsureApplication();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        dataFolder = (env.dataHome() / "QuomInfo/").string();
        fs::create_directories(dataFolder);
        std::ofstream(dataFolder + "config.ini") << "";
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(std::string(LEAFSCAN_SOURCE_DIR) + "/", dataFolder, "config.ini"),
                  0);
    }
    void TearDown() override {
        CMsgDialog::ShownHook() = nullptr;
        InstallTranslationMap(nullptr);
    }
    // Answers the next box: ticks the check box when asked, then presses the named control.
    void Answer(const std::string& press, bool tick, Seen& seen) {
        CMsgDialog::ShownHook() = [press, tick, &seen](CMsgDialog& box) {
            auto* cancel = uit::Find(box, "CannelButton");
            auto* check = uit::FindAs<ui::COptionUI>(box, "PromptCheckBox");
            auto* again = uit::Find(box, "SelAgain");
            seen.cancelVisible = cancel && cancel->IsVisible();
            seen.checkVisible = check && check->IsVisible();
            seen.hasSelAgain = again != nullptr;
            seen.icon = uit::Find(box, "MsgIcon")->GetBkImage();
            seen.ok = uit::Find(box, "OkButton")->GetText();
            seen.cancel = cancel ? cancel->GetText() : "";
            seen.selAgain = again ? again->GetText() : "";
            seen.check = check ? check->GetText() : "";
            seen.content = uit::Find(box, "MsgContent")->GetText();
            if (tick && check)
                check->Selected(true);
            if (press == "system close")
                box.SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
            else if (!uit::Click(box, press))
                box.Close(99); // no such control: end the box with a result no button gives
        };
    }
    std::string Prompt() { return g_ConfigIni.ReadString("DuiMessageBoxPrompt", "Batch_Cut_Prompt", ""); }
};

} // namespace

TEST_F(MsgDialogFixture, PlainBoxButtonsGiveTheirResults) {
    struct Case {
        const char* press;
        int showCancel;
        unsigned result;
    };
    const Case cases[] = {
        {"OkButton", 0, 1}, {"CannelButton", 1, 2}, {"closebtn", 0, 2}, {"system close", 1, 2}};
    for (const auto& c : cases) {
        Seen seen;
        Answer(c.press, false, seen);
        EXPECT_EQ(ShowMsgDialog(nullptr, "Page saved", "", kMsgIconInfo, c.showCancel, 0), c.result)
            << c.press;
        EXPECT_EQ(seen.cancelVisible, c.showCancel != 0) << c.press;
        EXPECT_FALSE(seen.checkVisible);
        EXPECT_EQ(seen.content, "Page saved");
    }
    EXPECT_EQ(Prompt(), "");
}

TEST_F(MsgDialogFixture, IconByKind) {
    const std::pair<int, const char*> cases[] = {
        {0, "info.svg"}, {1, "question.svg"}, {2, "success.svg"}, {5, "info.svg"}, {-1, "info.svg"}};
    for (const auto& [kind, file] : cases) {
        Seen seen;
        Answer("OkButton", false, seen);
        ShowMsgDialog(nullptr, "x", "", kind, 0, 0);
        EXPECT_NE(seen.icon.find(std::string("../common/") + file), std::string::npos)
            << kind << " " << seen.icon;
    }
}

TEST_F(MsgDialogFixture, PlainCheckBoxSilencesThePromptOnOkAndCancelOnly) {
    struct Case {
        const char* press;
        bool tick;
        const char* stored;
    };
    const Case cases[] = {
        {"OkButton", true, "FALSE"}, {"CannelButton", true, "FALSE"}, {"closebtn", true, "FALSE"},
        {"OkButton", false, ""},     {"SelAgain", true, ""},
    };
    for (const auto& c : cases) {
        g_ConfigIni.WriteString("DuiMessageBoxPrompt", "Batch_Cut_Prompt", "");
        Seen seen;
        Answer(c.press, c.tick, seen);
        if (std::string(c.press) == "SelAgain")
            EXPECT_EQ(ShowMsgDialogEx(nullptr, "Cut all?", "", kMsgIconQuestion, 1, 1), kMsgResultSelAgain);
        else
            ShowMsgDialog(nullptr, "Cut all?", "", kMsgIconQuestion, 1, 1);
        EXPECT_TRUE(seen.checkVisible);
        EXPECT_EQ(Prompt(), c.stored) << c.press << " tick " << c.tick;
    }
}

TEST_F(MsgDialogFixture, CheckTextBoxReturnsTheStateAndTranslatesItsCaptions) {
    InstallTranslationMap(
        std::make_shared<TranslationMap>(TranslationMap{{"确 定", "OK"}, {"取 消", "Cancel"}}));
    struct Case {
        bool ex;
        const char* press;
        bool tick;
        unsigned result;
    };
    const Case cases[] = {{false, "OkButton", true, 1},
                          {false, "CannelButton", false, 2},
                          {true, "SelAgain", true, 2},
                          {true, "OkButton", false, 1}};
    for (const auto& c : cases) {
        Seen seen;
        Answer(c.press, c.tick, seen);
        int state = -1;
        unsigned r =
            c.ex ? ShowMsgDialogExCheck(nullptr, "Delete?", "", "Apply to all pages", state, 1, 1)
                 : ShowMsgDialogCheck(nullptr, "Delete?", "", "", "", "Apply to all pages", state, 1, 1);
        EXPECT_EQ(r, c.result) << c.press;
        EXPECT_EQ(state, c.tick ? 1 : 0) << c.press;
        EXPECT_EQ(seen.check, "Apply to all pages");
        EXPECT_EQ(seen.ok, "OK");
        if (c.ex) {
            EXPECT_EQ(seen.selAgain, "Cancel");
        }
    }
    // With a check text the setting is the caller's business.
    EXPECT_EQ(Prompt(), "");
}

TEST_F(MsgDialogFixture, CaptionsAndTheExSkinsCancel) {
    Seen seen;
    Answer("OkButton", false, seen);
    ShowMsgDialogButtons(nullptr, "Replace?", "", 1, "Replace", "Keep", 1, 0);
    EXPECT_EQ(seen.ok, "Replace");
    EXPECT_EQ(seen.cancel, "Keep");
    EXPECT_TRUE(seen.cancelVisible);
    // The Ex skin keeps its Cancel as the skin has it (hidden), whatever showCancel says.
    Answer("OkButton", false, seen);
    ShowMsgDialogEx(nullptr, "x", "", 0, 1, 0);
    EXPECT_FALSE(seen.cancelVisible);
    EXPECT_TRUE(seen.hasSelAgain);
}

TEST_F(MsgDialogFixture, RendersItsSkin) {
    CMsgDialog box("MessageDialog.xml");
    box.text = "The page was saved.";
    box.showCancel = 1;
    ASSERT_NE(box.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr) << box.GetSkinError();
    box.ShowWindow(true, false);
    uit::RunUntilIdle();
    QImage shot = uit::Render(box);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.width(), 460);
    EXPECT_EQ(shot.height(), 200);
    // The primary button is drawn in the accent colour.
    auto* ok = uit::Find(box, "OkButton");
    ASSERT_TRUE(ok);
    const ui::Rect r = ok->GetPos();
    EXPECT_EQ(shot.pixelColor(r.left + 4, (r.top + r.bottom) / 2).rgb() & 0xFFFFFF, 0x2F6FEBu);
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromUtf8(out) + "/MessageDialog.png");
    box.Close(1);
    uit::RunUntilIdle();
}

TEST_F(MsgDialogFixture, ALongTextMakesTheBoxTallerAndAShortOneKeepsItsSize) {
    const std::string path =
        "/home/reader/Documents/QuomDoc/sources/2026_12_29_10_42_07/with/more/folders/deeper";
    struct Case {
        std::string text;
        bool taller;
    };
    const Case cases[] = {
        {"The page was saved.", false},
        {"The page could not be saved in this folder: " + path + " (Permission denied). " +
             "The capture is kept. Choose another storage folder and it will be saved there.",
         true}};
    for (const Case& c : cases) {
        CMsgDialog box("MessageDialog.xml");
        box.text = c.text;
        ASSERT_NE(box.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr) << box.GetSkinError();
        box.ShowWindow(true, false);
        uit::RunUntilIdle();
        const QImage shot = uit::Render(box);
        EXPECT_EQ(shot.height() > 200, c.taller) << shot.height();
        // The whole text has room above the buttons.
        auto* content = uit::FindAs<ui::CLabelUI>(box, "MsgContent");
        ASSERT_NE(content, nullptr);
        const ui::Rect r = content->GetPos();
        const QFontMetrics metrics(box.GetPaintManagerUI().GetFont(content->GetFont()));
        EXPECT_LE(metrics
                      .boundingRect(QRect(0, 0, r.GetWidth(), 1 << 20), Qt::TextWordWrap,
                                    QString::fromStdString(c.text))
                      .height(),
                  r.GetHeight());
        EXPECT_LE(r.bottom, uit::Find(box, "OkButton")->GetPos().top);
        box.Close(1);
        uit::RunUntilIdle();
    }
}

// The import's notice of skipped files: a heading and one line per file with its reason. The box grows
// to hold every line above the buttons, in each language.
TEST_F(MsgDialogFixture, AListOfSkippedFilesGrowsTheBoxToHoldEveryLine) {
    const std::string folder = std::string(LEAFSCAN_SOURCE_DIR) + "/skin/Language/";
    for (const char* language : {"eng", "zho"}) {
        SCOPED_TRACE(language);
        const auto table =
            CLangDictionary::Instance().LoadTranslateFile(folder + "translate_" + language + ".xml");
        InstallTranslationMap(std::shared_ptr<const TranslationMap>(table.get(), [](auto*) {}));
        std::string text = TranslateText("以下文件不是有效的JPEG图片，已跳过：");
        for (const char* file : {"bomb_30000x30000.jpg", "scan fifo.jpg", "notes.txt.jpg", "page-0007.jpg",
                                 "page-0008.jpg", "a rather long file name of a picture 0009.jpg"})
            text += std::string("\n") + file + " (" + TranslateText("图片太大") + ")";
        QImage shot;
        ui::Rect content, ok;
        int lineHeight = 0;
        CMsgDialog::ShownHook() = [&](CMsgDialog& box) {
            lineHeight = QFontMetrics(box.GetPaintManagerUI().GetFont(13)).lineSpacing();
            uit::RunUntilIdle();
            shot = uit::Render(box);
            content = uit::Find(box, "MsgContent")->GetPos();
            ok = uit::Find(box, "OkButton")->GetPos();
            box.Close(1);
        };
        EXPECT_EQ(ShowMsgDialog(nullptr, text, "", kMsgIconInfo, 0, 0), 1u);
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.width(), 460);
        EXPECT_GT(shot.height(), 200);
        // The text's area reaches the button row and holds every line of the text at the box's font.
        EXPECT_LE(content.bottom, ok.top);
        EXPECT_GE(content.bottom - content.top, 7 * lineHeight);
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            shot.save(QString::fromUtf8(out) + "/SkippedFiles_" + language + ".png");
        InstallTranslationMap(nullptr);
    }
}
