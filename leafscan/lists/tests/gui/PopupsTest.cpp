// The device wait window, the tip window, the copied toast and the folder picker.
#include "WaitTestSupport.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/Thumbnails.h"
#include "dialogs/MsgDialog.h"
#include "lists/FilePickers.h"
#include "lists/FlashPopup.h"
#include "lists/TipWindow.h"
#include "lists/WaitDialog.h"
#include "platform/sys/ScopedTestHome.h"
#include "scan/ScanState.h"
#include "ui/AnimLayout.h"
#include "ui/GifAnim.h"
#include "ui/Label.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace waittest;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

// Opens the popup windows with their skins, runs the message loop and checks what they show, how
// they close and which result they give. Language, series and hint delay are process-wide values
// that steer the windows, so the fixture saves them before each test and puts them back
// afterwards. Timed behaviour is either waited for, with some tolerance for early timers, or
// brought about by sending the timer message. The folder picker runs against hooks that answer in
// place of the folder dialog and the refusal boxes.
struct PopupWindows : SkinFixture {
    std::string language;
    int series = 0;
    milliseconds delay{};
    // The values are read after the base set-up, so what TearDown puts back is the state that
    // set-up left.
    void SetUp() override {
        SkinFixture::SetUp();
        language = g_strLanguage;
        series = g_nSeries;
        delay = CWaitDialog::HintDelay();
    }
    // Restores before the base tear-down, in reverse order of SetUp. HintDelay returns a
    // reference, which is how the tests change it for every dialog.
    void TearDown() override {
        g_strLanguage = language;
        g_nSeries = series;
        CWaitDialog::HintDelay() = delay;
        SkinFixture::TearDown();
    }
};

// A control that is not found counts as hidden. A check for false therefore also passes on a
// misspelt name; only a check for true proves that the control exists.
bool Visible(ui::CWindowWnd& w, const char* name) {
    ui::CControlUI* c = uit::Find(w, name);
    return c != nullptr && c->IsVisible();
}

} // namespace

TEST_F(PopupWindows, WaitDialogMeasuresItsPromptInTheLanguagesSize) {
    struct Case {
        const char* language;
        const char* face;
        int size;
    };
    // Only "zho" uses size 18, and only "jpn" another typeface.
    for (const Case c : {Case{"zho", "微软雅黑", 18}, Case{"eng", "微软雅黑", 12},
                         Case{"jpn", "MS Gothic", 12}, Case{"rus", "微软雅黑", 12}}) {
        SCOPED_TRACE(c.language);
        // Language and translations are set before the dialog is created, because the label widths
        // depend on both.
        g_strLanguage = c.language;
        // Only "zho" has its own file here; the other three languages load the "eng" texts, so for
        // them the typeface alone can change the widths. The comparison goes through std::string
        // because two char pointers would compare addresses.
        InstallTranslationMap(CLangDictionary::Instance().LoadTranslateFile(
            kShare + "skin/Language/translate_" + (c.language == std::string("zho") ? "zho" : "eng") +
            ".xml"));
        EXPECT_EQ(CWaitDialog::PromptFontSize(c.language), c.size);
        CWaitDialog dlg("WaitDialog.xml");
        ASSERT_TRUE(dlg.Create(nullptr, "pWaitDialog", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100));
        dlg.ShowWindow(true, false);
        uit::RunUntilIdle();
        EXPECT_EQ(dlg.GetWindowClassName(), "WaitDialogUI");
        EXPECT_EQ(dlg.GetWindowWidth(), 480);
        EXPECT_EQ(dlg.GetWindowHeight(), 340);
        struct Part {
            const char* name;
            bool link;
            int extra;
        };
        for (const Part p : {Part{"WaitPromptLable1", false, 4}, Part{"WaitPromptButton", true, 4},
                             Part{"WaitPromptLable2", false, 0}}) {
            ui::CControlUI* label = uit::Find(dlg, p.name);
            ASSERT_NE(label, nullptr) << p.name;
            // The button's text is measured with two style flags on that the plain labels leave
            // off. The first label and the button get 4 pixels more than their text, the last
            // label none.
            const int width =
                MeasureTextWidth(label->GetText(), c.face, c.size, p.link, p.link, false) + p.extra;
            EXPECT_EQ(label->GetFixedWidth(), width) << p.name;
            // The laid-out width is checked as well as the fixed one: a line too narrow for its
            // parts could squeeze a label while its fixed width stayed right.
            EXPECT_EQ(label->GetPos().GetWidth(), width) << p.name;
        }
        // The three parts follow each other on one line.
        EXPECT_EQ(uit::Find(dlg, "WaitPromptButton")->GetPos().left,
                  uit::Find(dlg, "WaitPromptLable1")->GetPos().right);
        // Pictures are written only when the variable names a folder; they are for looking at and
        // decide nothing.
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(dlg).save(QString::fromUtf8(out) + "/WaitDialog_" + c.language + ".png");
    }
    // Removes the last translation, which would otherwise stay in force for later tests.
    InstallTranslationMap(nullptr);
}

TEST_F(PopupWindows, WaitDialogHintsFollowTheSeries) {
    // Checks the default before it is overwritten. This holds in any test order because TearDown
    // puts the delay back.
    EXPECT_EQ(CWaitDialog::HintDelay(), milliseconds(2000));
    // The window's own timer is left far off; the test delivers its tick.
    CWaitDialog::HintDelay() = milliseconds(60000);
    struct Case {
        int series;
        bool powerKey;
    };
    // Series 1 and 2 get the power key hint with its animation; 3 and 0 get the common hints only.
    for (const Case c : {Case{1, true}, Case{2, true}, Case{3, false}, Case{0, false}}) {
        SCOPED_TRACE(c.series);
        g_nSeries = c.series;
        CWaitDialog dlg("WaitDialog.xml");
        ASSERT_TRUE(dlg.Create(nullptr, "pWaitDialog", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100));
        dlg.CenterWindow();
        dlg.ShowWindow(true, false);
        uit::RunUntilIdle();
        EXPECT_FALSE(Visible(dlg, "OtherPrompt"));
        EXPECT_TRUE(Visible(dlg, "OtherPromptIn"));
        EXPECT_FALSE(Visible(dlg, "OtherPromptOut"));
        EXPECT_FALSE(Visible(dlg, "BrivaneTipGif"));
        // SendMessage returns after the window has handled the tick, so the hints are switched at
        // a known moment; the loop then runs for what follows from it.
        dlg.SendMessage(ui::WM_TIMER, CWaitDialog::kHintTimer, 0);
        uit::RunUntilIdle();
        EXPECT_TRUE(Visible(dlg, "OtherPrompt"));
        EXPECT_FALSE(Visible(dlg, "OtherPromptIn"));
        EXPECT_TRUE(Visible(dlg, "OtherPromptOut"));
        EXPECT_FALSE(Visible(dlg, "OtherPromptWin10"));
        EXPECT_TRUE(Visible(dlg, "OtherPromptVideo"));
        EXPECT_EQ(Visible(dlg, "BrivaneTip"), c.powerKey);
        EXPECT_EQ(Visible(dlg, "BrivaneTipGif"), c.powerKey);
        auto* gif = uit::FindAs<ui::CGifAnimUI>(dlg, "ani_gif");
        ASSERT_NE(gif, nullptr);
        // The animation must stand still while its hint is hidden. The frame count below makes
        // sure there is something to play at all.
        EXPECT_EQ(gif->IsPlaying(), c.powerKey);
        EXPECT_GT(gif->GetFrameCount(), 1);
        if (c.series == 1)
            if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
                uit::Render(dlg).save(QString::fromUtf8(out) + "/WaitDialogHints.png");
    }
}

TEST_F(PopupWindows, WaitDialogHintsComeOnceAfterTheDelay) {
    const milliseconds delay(300);
    CWaitDialog::HintDelay() = delay;
    // Taken before the dialog exists, so the measured time includes the creation and cannot come
    // out shorter than the timer's own run.
    const auto start = std::chrono::steady_clock::now();
    CWaitDialog dlg("WaitDialog.xml");
    ASSERT_TRUE(dlg.Create(nullptr, "pWaitDialog", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100));
    dlg.ShowWindow(true, false);
    // The ten seconds are only a ceiling for a slow machine; the loop stops as soon as the hints
    // show.
    ASSERT_TRUE(uit::RunUntil([&] { return Visible(dlg, "OtherPrompt"); }, milliseconds(10000)));
    // Window timers are coarse: they may fire up to 5 % early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, delay * 95 / 100);
    // Never again: hidden by hand, the hints stay hidden.
    uit::Find(dlg, "OtherPrompt")->SetVisible(false);
    // The condition is never met, so this simply runs the loop for 900 ms, long enough for a
    // repeating 300 ms timer to tick again and bring the hints back.
    uit::RunUntil([] { return false; }, delay * 3);
    EXPECT_FALSE(Visible(dlg, "OtherPrompt"));
}

TEST_F(PopupWindows, WaitDialogButtons) {
    // The help link opens the video support page through the desktop; a stand-in records it.
    leafscan::testing::ScopedTestHome env;
    const fs::path bin = env.root() / "bin";
    fs::create_directories(bin);
    const fs::path opened = env.root() / "opened.txt";
    {
        // The script writes its first argument, the address to open, to a file, so no browser
        // starts.
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
    }
    // Without the execute right the search through PATH would pass over the script.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Copied into a string because setenv may invalidate the pointer getenv returned, and the old
    // value is needed again at the end.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The script's folder goes in front, so it is found before an installed xdg-open.
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    CWaitDialog::HintDelay() = milliseconds(60000);
    CWaitDialog dlg("WaitDialog.xml");
    ASSERT_TRUE(dlg.Create(nullptr, "pWaitDialog", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100));
    // The actions run while the modal loop is active; RunModal returns once the dialog has closed.
    const unsigned result = RunModal(dlg, [&] {
        uit::Click(dlg, "WaitPromptButton");
        // The shell creates the output file before printf fills it, so existence alone is not
        // enough.
        uit::RunUntil([&] { return fs::exists(opened) && fs::file_size(opened) > 0; });
        // Opening the help page must leave the wait dialog open.
        EXPECT_TRUE(ui::IsWindow(dlg.GetHWND()));
        uit::Click(dlg, "closebtn");
    });
    setenv("PATH", path.c_str(), 1);
    // 2 is the result of the close button, the only thing here that ends the dialog.
    EXPECT_EQ(result, 2u);
    std::ifstream in(opened);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("type=video"), std::string::npos) << text.str();
}

TEST_F(PopupWindows, TipWindowClosesItselfAfterHalfASecond) {
    CTipWindow tip("TipWindow.xml");
    // The window's timer starts once it is created and initialised: the time is taken before either.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(tip.Create(nullptr, "TipWindow", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100));
    tip.CenterWindow();
    // Noted inside the modal run, since the window is gone by the time RunModal returns.
    bool openAfterClick = false;
    const unsigned result = RunModal(tip, [&] {
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(tip).save(QString::fromUtf8(out) + "/TipWindow.png");
        // Clicks do nothing; only its own timer closes it, and other timers never reach the controls.
        uit::Click(tip, "TipText");
        // 5 is not the window's own timer, so this tick must neither close it nor reach a control.
        tip.SendMessage(ui::WM_TIMER, 5, 0);
        uit::RunUntilIdle();
        openAfterClick = ui::IsWindow(tip.GetHWND());
    });
    EXPECT_TRUE(openAfterClick);
    // 1 is the result when the window's own timer closes it.
    EXPECT_EQ(result, 1u);
    // Window timers are coarse: they aim at 5 % of their time and round to whole milliseconds, so
    // a little more than 5 % early has been seen; a tenth early still tells half a second from none.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(450));
}

TEST_F(PopupWindows, FlashClosesAfterItsTimeAndDeletesItself) {
    ui::CWindowWnd owner;
    ASSERT_TRUE(owner.Create(nullptr, "owner", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 800, 600));
    owner.ShowWindow(true, false);
    // Shown for 0 seconds: gone at once.
    CFlashPopup* now = CFlashPopup::Show(owner.GetHWND(), "Copying", 0, 23, "..\\FlashTip.png", "复制成功");
    ASSERT_NE(now, nullptr);
    // The popup deletes itself, so its handle is copied before the loop runs. After that the
    // pointer may dangle and only the handle can be asked.
    const ui::HWND nowHandle = now->GetHWND();
    uit::RunUntilIdle();
    EXPECT_FALSE(ui::IsWindow(nowHandle));

    // Shown for 2 seconds: it goes by itself, not before (window timers may fire 5 % early).
    const auto shown = std::chrono::steady_clock::now();
    CFlashPopup* copied = CFlashPopup::Show(owner.GetHWND(), "Copying", 2, 23, "..\\FlashTip.png", "已复制");
    ASSERT_NE(copied, nullptr);
    // Kept for the same reason: the wait for the end below uses the handle, while the object is
    // used only during its two seconds.
    const ui::HWND handle = copied->GetHWND();
    EXPECT_EQ(copied->GetDisplaySeconds(), 2);
    EXPECT_EQ(uit::Find(*copied, "TextTip")->GetText(), "已复制");
    auto* anim = uit::FindAs<ui::CAnimLayoutUI>(*copied, "AnimLayoutBk");
    ASSERT_NE(anim, nullptr);
    // The path was passed with a backslash and comes back with a forward slash.
    EXPECT_EQ(anim->GetBkImage(), "../FlashTip.png");
    EXPECT_EQ(anim->GetEffect(), ui::kEffectZoom);
    // Waits for the zoom to end so that the picture has its full size. The limit of one second
    // stays below the popup's two.
    uit::RunUntil([&] { return !anim->IsAnimating(); }, milliseconds(1000));
    const QImage shot = uit::Render(*copied);
    EXPECT_EQ(shot.size(), QSize(200, 24));
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromUtf8(out) + "/FlashPopup.png");
    ASSERT_TRUE(uit::RunUntil([&] { return !ui::IsWindow(handle); }, milliseconds(8000)));
    // 1900 ms is two seconds less the 5 % by which a timer may be early.
    EXPECT_GE(std::chrono::steady_clock::now() - shown, milliseconds(1900));

    // One still showing goes with its owner (the sanitizer run shows nothing is left behind).
    CFlashPopup* orphan = CFlashPopup::Show(owner.GetHWND(), "Copying", 2, 23, "../FlashTip.png", "复制成功");
    ASSERT_NE(orphan, nullptr);
    const ui::HWND orphanHandle = orphan->GetHWND();
    // Destroying the owner takes the popup's window with it at once, well before its two seconds
    // are over.
    owner.DestroyWindow();
    EXPECT_FALSE(ui::IsWindow(orphanHandle));
    // Runs the loop once more so that any clean-up left to it happens within the test.
    uit::RunUntilIdle();
}

namespace {

// The folder dialog's stand-in: answers from a list and records what it was asked.
struct FolderAnswers {
    // Answers are used up from the front, one per dialog. Titles and starts gain one entry per
    // dialog, so their size tells how many were opened.
    std::vector<std::string> answers;
    std::vector<std::string> titles;
    std::vector<std::string> starts;
    // The hook keeps a pointer to this object, which must therefore live until another hook is
    // installed or the hook is removed.
    void Install() {
        SetFolderDialogHook([this](ui::HWND, const std::string& title, const std::string& start) {
            titles.push_back(title);
            starts.push_back(start);
            // With no answer left the dialog behaves as cancelled, which also ends a picker that
            // keeps asking.
            if (answers.empty())
                return std::string();
            std::string next = answers.front();
            answers.erase(answers.begin());
            return next;
        });
    }
};

} // namespace

TEST_F(PopupWindows, FolderPickerRefusesTheRootAndUnusableFolders) {
    leafscan::testing::ScopedTestHome env;
    const std::string good = (env.root() / "pages").string();
    const std::string other = (env.root() / "other").string();
    fs::create_directories(good);
    fs::create_directories(other);
    // Neither of these two folders is created, which makes the path unusable.
    const std::string missing = (env.root() / "gone/deeper").string();
    struct Case {
        std::vector<std::string> answers;
        unsigned boxAnswer; // what the refusal boxes answer
        int mode;
        int result;
        std::string chosen;
        std::vector<std::string> boxes; // texts of the boxes shown
        int dialogs;                    // folder dialogs opened
    };
    const std::string unusable = "当前路径不可用，请重新选择！";
    const std::string root = "文件存储位置不允许使用磁盘根目录，请重新选择！";
    // A refused folder brings a box, and OK there opens the dialog again. With only the missing
    // folder as answer, the first dialog is refused, the second finds no answer and counts as
    // cancelled: one box, two dialogs, result 0. Cancel in the box ends the picker after one
    // dialog. A slash at the end of a good folder is dropped from the result.
    const Case cases[] = {
        {{}, kMsgResultOk, 1, 0, "", {}, 1},
        {{good + "/"}, kMsgResultOk, 1, 1, good, {}, 1},
        {{missing, other}, kMsgResultOk, 2, 1, other, {unusable}, 2},
        {{"/", good}, kMsgResultOk, 1, 1, good, {root}, 2},
        {{"/", good}, kMsgResultCancel, 1, 0, "", {root}, 1},
        {{missing}, kMsgResultOk, 1, 0, "", {unusable}, 2},
    };
    std::vector<std::string> boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.empty() ? "cancel" : c.answers.front());
        // With no current path the picker falls back on the storage path, which the first start
        // folder is compared with below.
        g_strCurrentStoragePath.clear();
        g_strStoragePath = env.root().string();
        boxes.clear();
        unsigned answer = c.boxAnswer;
        // The hook outlives this pass of the loop, so the answer is captured by value, and the
        // vector it refers to is declared outside the loop.
        CMsgDialog::ShownHook() = [&boxes, answer](CMsgDialog& box) {
            boxes.push_back(box.text);
            // Closing the box from its own hook gives the answer without a user; otherwise its
            // modal loop would wait.
            box.Close(answer);
        };
        FolderAnswers dialog{c.answers, {}, {}};
        dialog.Install();
        // A marked value shows that a cancelled picker leaves the caller's string alone.
        std::string out = "untouched";
        EXPECT_EQ(BrowseForFolder(out, nullptr, c.mode), c.result);
        EXPECT_EQ(out, c.result == 1 ? c.chosen : "untouched");
        EXPECT_EQ(g_strCurrentStoragePath, c.result == 1 ? c.chosen : "");
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(static_cast<int>(dialog.titles.size()), c.dialogs);
        // Stops the test before front() is called on an empty vector.
        ASSERT_FALSE(dialog.starts.empty());
        EXPECT_EQ(dialog.starts.front(), env.root().string());
        EXPECT_EQ(dialog.titles.front(), c.mode == kBrowseForImport
                                             ? "导入该文件夹下全部jpg图片（不含子文件夹）"
                                             : "设置文件存储位置");
    }
    // The next picker starts where the last one ended.
    FolderAnswers again{{}, {}, {}};
    again.Install();
    // The storage path still holds the home folder from the last case, so a start in "pages" shows
    // that the current path goes first.
    g_strCurrentStoragePath = good;
    std::string out;
    EXPECT_EQ(BrowseForFolder(out, nullptr, 1), 0);
    EXPECT_EQ(again.starts, std::vector<std::string>{good});
    // Both hooks refer to locals of this test and must be gone before these are destroyed.
    SetFolderDialogHook(nullptr);
    CMsgDialog::ShownHook() = nullptr;
    // The fixture does not save the two storage paths, so they are emptied here by hand.
    g_strCurrentStoragePath.clear();
    g_strStoragePath.clear();
}
