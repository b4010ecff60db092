// A first user's day with Leafscan as that user meets it: an ordinary account with an empty home, the
// English desktop, the simulated scanner and the real skins, windows and page servers. The first
// questions over the main window; three spreads in single-page mode and three in book mode; the pages
// in the list and in the default folder under the documents; a page's details, its contrast raised
// and a crop saved; a quick PDF under the name it suggests; the text of one page; and a second start
// whose storage folder cannot be written, where the failure is told and the capture kept until another
// folder takes it. Every window it opens must show English only, with labels that fit.
//
// Run as root (as CI does), the test hands a copy of the staged tree to the user "nobody" and runs
// itself again as that user. With LEAFSCAN_E2E_OUT set it leaves a PNG of every window it opened and
// the PDF there.
#include "ScanFromMainWindowFixture.h"
#include "TextWords.h"

#include "core/AppFolders.h"
#include "core/Startup.h"
#include "core/StorageFolder.h"
#include "core/Translation.h"
#include "device/ModelIdentification.h"
#include "dialogs/HelpDialogs.h"
#include "dialogs/InfoDialog.h"
#include "export/QuickPdfWindow.h"
#include "lists/FilePickers.h"
#include "lists/MyDuiPreviewListUI.h"
#include "mainwindow/MainWindowOpeners.h"
#include "mainwindow/PictureListMenu.h"
#include "ocr/MainTaskWindow.h"
#include "ocr/OcrPromptWindowBefore.h"
#include "platform/sys/OrdinaryUser.h"
#include "ui/Combo.h"
#include "ui/Label.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"
#include "view/RubberBandControl.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <grp.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;

namespace {

using namespace mwtest;
using ocrwords::Found;
using ocrwords::Words;

// Set in the run of the test as the ordinary user: the folder holding its copy of the staged tree.
constexpr const char* kUserBox = "LEAFSCAN_E2E_USER_BOX";
// Stills large enough for the text of a spread to be read back.
constexpr int kStillWidth = 3072;
constexpr int kCapturesPerMode = 3;
constexpr int kPages = kCapturesPerMode + 2 * kCapturesPerMode;

// A text as lower-case words of letters, one blank between them and one on each side.
std::string Normal(const std::string& text) {
    std::string normal = " ";
    for (const char c : text) {
        if (std::isalpha(static_cast<unsigned char>(c)))
            normal.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        else if (normal.back() != ' ')
            normal.push_back(' ');
    }
    if (normal.back() != ' ')
        normal.push_back(' ');
    return normal;
}

// The share of the phrases that stand in the text word for word.
double FoundInOrder(const std::vector<std::string>& phrases, const std::string& text) {
    const std::string read = Normal(text);
    int hits = 0;
    for (const std::string& phrase : phrases)
        hits += read.find(Normal(phrase)) != std::string::npos ? 1 : 0;
    return phrases.empty() ? 0.0 : static_cast<double>(hits) / static_cast<double>(phrases.size());
}

// Chinese, Japanese and Korean characters (and their full-width punctuation).
bool HasCjk(const std::string& text) {
    for (const uint c : QString::fromStdString(text).toUcs4())
        if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0xFF00 && c <= 0xFFEF))
            return true;
    return false;
}

// Texts that are right in any UI language: the names of languages in their own script.
const std::set<std::string> kCjkAllowed = {"简体中文", "繁體中文", "中文", "日本語", "한국어"};

bool ShownOnScreen(ui::CControlUI* c) {
    for (; c != nullptr; c = c->GetParent())
        if (!c->IsVisible())
            return false;
    return true;
}

void EachControl(ui::CControlUI* c, const std::function<void(ui::CControlUI*)>& visit) {
    if (c == nullptr)
        return;
    visit(c);
    if (auto* box = static_cast<ui::CContainerUI*>(c->GetInterface("Container")))
        for (int i = 0; i < box->GetCount(); ++i)
            EachControl(box->GetItemAt(i), visit);
}

// Visible texts with CJK characters, as "name: text".
std::vector<std::string> CjkTexts(ui::CWindowWnd& w) {
    std::vector<std::string> found;
    EachControl(w.GetPaintManager()->GetRoot(), [&](ui::CControlUI* c) {
        const std::string text = c->GetText();
        if (!text.empty() && ShownOnScreen(c) && HasCjk(text) && kCjkAllowed.count(text) == 0)
            found.push_back(c->GetName() + ": " + text);
    });
    return found;
}

// Visible one-line texts wider than the room their control gives them, as "name: text".
std::vector<std::string> CutTexts(ui::CWindowWnd& w) {
    std::vector<std::string> cut;
    ui::CPaintManagerUI& pm = *w.GetPaintManager();
    EachControl(pm.GetRoot(), [&](ui::CControlUI* c) {
        auto* label = static_cast<ui::CLabelUI*>(c->GetInterface("Label"));
        if (label == nullptr || label->GetText().empty() || !ShownOnScreen(c))
            return;
        const ui::UINT style = label->GetTextStyle();
        if ((style & (ui::DT_WORDBREAK | ui::DT_END_ELLIPSIS | ui::DT_PATH_ELLIPSIS)) != 0)
            return;
        const ui::Rect pad = label->GetTextPadding();
        const int room = c->GetPos().GetWidth() - pad.left - pad.right;
        const int needed =
            ui::CRenderEngine::MeasureTextWidth(pm.GetFont(label->GetFont()), label->GetText());
        if (room > 0 && needed > room + 1)
            cut.push_back(c->GetName() + ": " + label->GetText());
    });
    return cut;
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts)
        all += "\n  " + t;
    return all;
}

// Print and paper levels of a page: the darkest 2 % and the median of its grey picture.
std::pair<int, int> Levels(const std::string& page) {
    const cv::Mat grey = cv::imread(page, cv::IMREAD_GRAYSCALE);
    if (grey.empty())
        return {-1, -1};
    std::vector<int> histogram(256, 0);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            ++histogram[grey.at<uchar>(y, x)];
    const double total = static_cast<double>(grey.total());
    auto percentile = [&](double share) {
        double sum = 0;
        for (int v = 0; v < 256; ++v)
            if ((sum += histogram[static_cast<std::size_t>(v)]) >= share * total)
                return v;
        return 255;
    };
    return {percentile(0.02), percentile(0.5)};
}

// The spreads laid under the scanner: open books at their numbered pages.
booksim::SceneOptions Spread(int n) {
    booksim::SceneOptions scene;
    scene.seed = static_cast<std::uint64_t>(40 + n);
    scene.kind = booksim::SceneKind::OpenBook;
    scene.firstPageNumber = 10 + 2 * n;
    return scene;
}

class FirstUserEndToEnd : public ScanFromMainWindow {
protected:
    bool ChoosesAFolder() const override { return false; }
    int StillWidth() const override { return kStillWidth; }
    fs::path StageRoot() const override {
        const char* box = std::getenv(kUserBox);
        return box != nullptr ? fs::path(box) / "stage" : ScanFromMainWindow::StageRoot();
    }
    // The start-up's steps before its main window: the scanner, the settings for it, the language.
    void BeforeMainWindow() override {
        IdentifyConnectedScanner();
        ReconcileStoredModel(g_nCurrentModel);
        ReadStartupScanFlags();
        ReadStartupChannelSettings();
        ASSERT_TRUE(LoadUiLanguage(StageShare()));
        ui::CPaintManagerUI::SetResourcePath(SkinResourceFolder(StageShare(), g_strLanguage));
    }

    void SetUp() override {
        if (::geteuid() == 0 && std::getenv(kUserBox) == nullptr) {
            starter = true; // this run only starts the ordinary user's run
            return;
        }
        BecomeTheUser();
        if (HasFatalFailure())
            return;
        if (const char* o = std::getenv("LEAFSCAN_E2E_OUT"); o != nullptr && *o != '\0') {
            out = o;
            fs::create_directories(out);
        }
        // The page servers of the copied tree find its libraries.
        env.set("LD_LIBRARY_PATH", StageRoot() / "lib");
        ScanFromMainWindow::SetUp();
        // Message boxes are seen, kept as pictures and answered.
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            boxes.push_back({box.text, box.iconKind, box.showCancel != 0});
            Looks(box, "message-" + std::to_string(++messageShots));
            const unsigned answer = answers.empty() ? kMsgResultOk : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            box.Close(answer);
        };
        SetFileDialogHook([this](ui::HWND, const FileDialogRequest& request) {
            saveRequests.push_back(request);
            const fs::path folder = out.empty() ? env.root() / "exports" : out;
            fs::create_directories(folder);
            return std::vector<std::string>{(folder / request.suggestedName).string()};
        });
    }
    void TearDown() override {
        if (starter)
            return;
        SetFileDialogHook(nullptr);
        CPurchaseChannel::ShownHook() = nullptr;
        CPurchaseChannel::EmailShownHook() = nullptr;
        CInfoDialog::ShownHook() = nullptr;
        CPictureListMenu::ShownHook() = nullptr;
        CQuickPdfWindow::ShownHook() = nullptr;
        OcrPromptShownHook() = nullptr;
        ScanFromMainWindow::TearDown();
    }

    // An ordinary user with an empty home on an English desktop; as root in the user's box, the tree
    // is handed to "nobody", who runs the rest.
    void BecomeTheUser() {
        for (const auto& e : fs::directory_iterator(env.home()))
            fs::remove_all(e.path());
        for (const char* xdg : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            env.set(xdg, {});
        env.set("LANG", "en_US.UTF-8");
        env.set("LANGUAGE", "en");
        env.set("LC_ALL", {});
        if (::geteuid() != 0)
            return;
        using leafscan::testing::kNobody;
        ASSERT_EQ(::chmod(env.root().c_str(), 0755), 0);
        ASSERT_EQ(::lchown(env.root().c_str(), kNobody, kNobody), 0);
        for (const auto& e : fs::recursive_directory_iterator(env.root()))
            ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(kNobody), 0);
        ASSERT_EQ(::setuid(kNobody), 0);
        ASSERT_NE(::geteuid(), 0u);
    }

    // As root: the same test again as "nobody", on a copy of the staged tree that user may read.
    void RunAsTheOrdinaryUser() {
        // Inside this run's private tree, opened to other users for the box.
        for (const fs::path& walk : {env.root(), env.tempDir()})
            ASSERT_EQ(::chmod(walk.c_str(), 0755), 0);
        std::string pattern = (env.tempDir() / "first-user-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const fs::path box = pattern;
        ASSERT_EQ(::chmod(box.c_str(), 0755), 0);
        fs::copy(LEAFSCAN_STAGE_DIR, box / "stage",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const char* sub : {"tmp", "out"}) {
            fs::create_directories(box / sub);
            ASSERT_EQ(::chown((box / sub).c_str(), leafscan::testing::kNobody, leafscan::testing::kNobody),
                      0);
        }
        const char* wantedOut = std::getenv("LEAFSCAN_E2E_OUT");
        std::vector<std::string> variables;
        for (char** v = environ; *v != nullptr; ++v) {
            const std::string entry = *v;
            if (!entry.starts_with("TMPDIR=") && !entry.starts_with("LEAFSCAN_E2E_OUT="))
                variables.push_back(entry);
        }
        variables.push_back(std::string(kUserBox) + "=" + box.string());
        variables.push_back("TMPDIR=" + (box / "tmp").string());
        if (wantedOut != nullptr && *wantedOut != '\0')
            variables.push_back("LEAFSCAN_E2E_OUT=" + (box / "out").string());
        std::vector<char*> envp;
        for (std::string& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=FirstUserEndToEnd.*";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the ordinary user's run failed; its report is above";
        if (wantedOut != nullptr && *wantedOut != '\0') {
            fs::create_directories(wantedOut);
            for (const auto& e : fs::directory_iterator(box / "out"))
                fs::copy(e.path(), fs::path(wantedOut) / e.path().filename(),
                         fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
        std::error_code ec;
        fs::remove_all(box, ec);
    }

    // The window as a picture in the output folder, when there is one.
    void Shot(ui::CWindowWnd& w, const std::string& name) {
        if (!out.empty())
            uit::Render(w).save(QString::fromStdString((out / (name + ".png")).string()));
    }
    // What every window of the run must hold to: English only, and room for its texts.
    void Looks(ui::CWindowWnd& w, const std::string& name) {
        Shot(w, name);
        EXPECT_TRUE(CjkTexts(w).empty())
            << name << " shows Chinese in the English UI:" << Joined(CjkTexts(w));
        EXPECT_TRUE(CutTexts(w).empty()) << name << " cuts texts off:" << Joined(CutTexts(w));
    }

    // Runs steps inside the scanning window's loop, each until it answers true; the last closes it.
    bool ScanSession(const std::vector<std::function<bool(ScanPreviewWindow&)>>& steps,
                     std::string& failure) {
        std::size_t step = 0;
        const auto since = std::chrono::steady_clock::now();
        WhileScanning([&](ScanPreviewWindow& scan) {
            if (std::chrono::steady_clock::now() - since > 300s) {
                failure = "the session took too long, at step " + std::to_string(step);
                scan.Close(ui::IDCANCEL);
                return true;
            }
            return scan.IsInitialised() && steps[step](scan) && ++step == steps.size();
        });
        return failure.empty() && step == steps.size();
    }
    static bool Idle(ScanPreviewWindow& scan, int captures) {
        return g_nCaptureCount.load() == captures && g_nProcessedCount.load() == captures &&
               scan.IsProcessIdle() != 0;
    }
    static bool CameraOpen(ScanPreviewWindow& scan) {
        return g_bCameraClosed.load() == 0 && !scan.IsWaitWindowOpen();
    }
    static void Notify(ui::CWindowWnd& w, const char* name) {
        w.GetPaintManager()->SendNotify(uit::Find(w, name), ui::DUI_MSGTYPE_CLICK);
    }
    // A click of the pointer on a control of the main window, as the user gives it.
    void ClickMain(const char* name) {
        EXPECT_TRUE(uit::Click(*window, name)) << name;
        uit::RunUntilIdle();
    }
    bool ShowPage(int index) {
        const ui::Rect row = window->PageListView()->GetNodeAt(index)->GetPos();
        uit::ClickAt(*window, {row.left + 60, row.top + 10});
        return uit::RunUntil(
            [&] { return window->CurrentIndex() == index && window->PageView()->HasImage(); }, 20s);
    }

    bool starter = false;
    int messageShots = 0;
    fs::path out;
    std::vector<FileDialogRequest> saveRequests;
};

TEST_F(FirstUserEndToEnd, FromTheFirstQuestionsToATextAndASecondStartWithAFolderThatTakesNoPages) {
    if (starter) {
        RunAsTheOrdinaryUser();
        return;
    }
    EXPECT_NE(::geteuid(), 0u) << "an ordinary user";
    Looks(*window, "main-window");

    // The first questions: one after the other, each over the main window.
    ASSERT_GE(g_nSeries, 1);
    ASSERT_LE(g_nSeries, 5) << "a scanner whose first start asks where it was bought";
    std::vector<std::string> questions;
    ui::HWND survey = nullptr;
    bool owned = true, oneAtATime = true, overTheWindow = true;
    const ui::Rect main = window->GetWindowRect();
    auto placed = [&](ui::CWindowWnd& w) {
        const ui::Rect r = w.GetWindowRect();
        owned = owned && w.GetWidget()->parentWidget() == window->GetWidget();
        overTheWindow = overTheWindow && r.left >= main.left && r.right <= main.right && r.top >= main.top &&
                        r.bottom <= main.bottom;
    };
    CPurchaseChannel::ShownHook() = [&](CPurchaseChannel& w) {
        questions.push_back("survey");
        survey = w.GetHWND();
        placed(w);
        QTimer::singleShot(0, w.GetWidget(), [&] {
            uit::RunUntilIdle();
            Looks(w, "first-question-survey");
            uit::FindAs<ui::COptionUI>(w, "channel_amz")->Selected(true);
            uit::RunUntilIdle();
            Notify(w, "btnNext");
        });
    };
    CPurchaseChannel::EmailShownHook() = [&](CEmailInput& w) {
        questions.push_back("e-mail");
        oneAtATime = !ui::IsWindow(survey);
        placed(w);
        QTimer::singleShot(0, w.GetWidget(), [&] {
            uit::RunUntilIdle();
            Looks(w, "first-question-email");
            Notify(w, "btnIgnore");
        });
    };
    AskPurchaseChannelAtStartup(window->GetHWND());
    EXPECT_EQ(questions, (std::vector<std::string>{"survey", "e-mail"}));
    EXPECT_TRUE(owned) << "each question is the main window's";
    EXPECT_TRUE(overTheWindow) << "each question stands over the main window";
    EXPECT_TRUE(oneAtATime) << "the second question never stands over the first";

    // A first start stores no folder: the pages go to the default folder under the documents.
    const fs::path defaultFolder = fs::path(AppFolders::Instance().DocumentsFolder()) / "QuomDoc/sources";
    EXPECT_EQ(g_strStoragePath, defaultFolder.string());
    EXPECT_EQ(g_strScanPath, defaultFolder.string());
    EXPECT_TRUE(fs::is_directory(defaultFolder));

    // Three spreads in single-page mode, three in book mode, then the window closed.
    booksim::GroundTruth firstSpread;
    std::string storageShown;
    std::vector<std::string> itemTitles;
    int base = 0; // the counters as the window opened
    auto captureSpread = [&](int n, int captured) {
        return [&, n, captured, asked = false](ScanPreviewWindow& scan) mutable {
            if (!asked) {
                if (!CameraOpen(scan) || !Idle(scan, base + captured))
                    return false;
                // The first is the book the scanner shows as it opens; then the next books.
                if (n == 0)
                    firstSpread = sim->sceneTruth();
                else
                    sim->showScene(Spread(n));
                Notify(scan, "GetPhoto");
                asked = true;
                return false;
            }
            return Idle(scan, base + captured + 1);
        };
    };
    std::vector<std::function<bool(ScanPreviewWindow&)>> steps;
    steps.push_back([&](ScanPreviewWindow& scan) {
        if (!CameraOpen(scan))
            return false;
        base = g_nCaptureCount.load();
        EXPECT_EQ(g_nProcessedCount.load(), base);
        Notify(scan, "SinglePage");
        return true;
    });
    for (int i = 0; i < kCapturesPerMode; ++i)
        steps.push_back(captureSpread(i, i));
    steps.push_back([&](ScanPreviewWindow& scan) {
        Notify(scan, "MulPage");
        g_bAutoPageBreak = 1;
        return true;
    });
    for (int i = 0; i < kCapturesPerMode; ++i)
        steps.push_back(captureSpread(kCapturesPerMode + i, kCapturesPerMode + i));
    steps.push_back([&](ScanPreviewWindow& scan) {
        uit::RunUntilIdle();
        storageShown = uit::Find(scan, "storage_path")->GetToolTip();
        if (CMyDuiPreviewListUI* list = scan.GetPreviewList())
            for (int i = 0; i < list->GetCount(); ++i)
                itemTitles.push_back(list->GetItem(i)->FindSubControl("sub_ThumbText")->GetText());
        Looks(scan, "scanning-window");
        Notify(scan, "closebtn");
        return true;
    });
    std::string failure;
    ASSERT_TRUE(ScanSession(steps, failure)) << failure << "\n" << Log();
    ASSERT_TRUE(uit::RunUntil([&] { return window->PathList().size() == kPages; }, 60s)) << Log();

    // The pages: in the list, in a dated folder of the default folder, named in order, each whole.
    const fs::path run = fs::path(window->PathList().front()).parent_path();
    EXPECT_EQ(run.parent_path(), defaultFolder);
    EXPECT_EQ(storageShown, run.string()) << "the scanning window showed where the pages went";
    std::vector<std::string> names;
    for (int n = 1; n <= kPages; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "image%05d.jpg", n);
        names.push_back(name);
        EXPECT_EQ(fs::path(window->PathList()[static_cast<std::size_t>(n - 1)]), run / name);
        EXPECT_FALSE(cv::imread((run / name).string(), cv::IMREAD_REDUCED_GRAYSCALE_4).empty()) << name;
    }
    EXPECT_EQ(itemTitles, names);
    {
        auto lock = window->Pages().Hold();
        EXPECT_EQ(window->Pages().Records().size(), static_cast<std::size_t>(kPages));
    }

    // A page's details name its file.
    ASSERT_TRUE(ShowPage(3));
    Looks(*window, "page-view");
    std::string detailsPath;
    CPictureListMenu* menu = nullptr;
    CPictureListMenu::ShownHook() = [&](CPictureListMenu& shown) { menu = &shown; };
    CInfoDialog::ShownHook() = [&](CInfoDialog& details) {
        QTimer::singleShot(0, details.GetWidget(), [&] {
            uit::RunUntilIdle();
            detailsPath = uit::Find(details, "FilePath")->GetText();
            Looks(details, "page-details");
            details.Close(1);
        });
    };
    const ui::Rect row = window->PageListView()->GetNodeAt(3)->GetPos();
    uit::ContextMenu(*window, {row.left + 60, row.top + 10});
    uit::RunUntilIdle();
    ASSERT_NE(menu, nullptr);
    Looks(*menu, "page-menu");
    ASSERT_TRUE(uit::Click(*menu, "TreeNode_Details"));
    ASSERT_TRUE(uit::RunUntil([&] { return !detailsPath.empty(); }, 10s));
    EXPECT_EQ(detailsPath, (run / names[3]).string());

    // Contrast up spreads the levels apart: the print darker, the paper no darker.
    const std::string page = (run / names[3]).string();
    const auto [printBefore, paperBefore] = Levels(page);
    ClickMain("t2_Parameter");
    // The pane reads the page again; its steps are clicked once the page is back on screen, as a user
    // clicks them on the page they see.
    ASSERT_TRUE(window->PageView()->WaitForImage());
    for (int i = 0; i < 3; ++i)
        ClickMain("sliderContrastR");
    Looks(*window, "page-contrast");
    ClickMain("ParameterSaveBtn");
    ASSERT_TRUE(window->PageView()->WaitForImage());
    const auto [printAfter, paperAfter] = Levels(page);
    EXPECT_LT(printAfter, printBefore) << "print " << printBefore << " -> " << printAfter;
    EXPECT_GE(paperAfter, paperBefore) << "paper " << paperBefore << " -> " << paperAfter;
    EXPECT_GT(paperAfter - printAfter, paperBefore - printBefore);

    // A crop box dragged on the shown page: its margins are the page's own pixels, never negative,
    // and the page saved is the page less those margins.
    const cv::Mat before = cv::imread(page);
    ClickMain("t2_cut");
    uit::RunUntil([] { return false; }, 300ms); // the pane's layout settles
    uit::Render(*window);
    ImageControlEx& view = *window->PageView();
    const ui::Rect picture = view.GetImageRect();
    const int w = picture.GetWidth(), h = picture.GetHeight();
    // The band starts round the whole page: its corners are dragged inwards, as a user narrows it.
    ASSERT_NE(view.GetRubberBand(), nullptr);
    const ui::Rect band = view.GetRubberBand()->GetPos();
    uit::Drag(*window, {band.left + 2, band.top + 2}, {band.left + w / 8, band.top + h / 10}, 6);
    uit::RunUntilIdle();
    uit::Drag(*window, {band.right - 3, band.bottom - 3}, {band.right - w / 5, band.bottom - h / 6}, 6);
    uit::RunUntilIdle();
    Looks(*window, "page-crop");
    auto margin = [&](const char* field) { return std::atoi(Find(field)->GetText().c_str()); };
    const int left = margin("Edit_left_left"), right = margin("Edit_left_right");
    const int top = margin("Edit_left_up"), bottom = margin("Edit_left_down");
    const cv::Rect box = view.GetBoxInImage();
    EXPECT_LT(box.width, before.cols * 9 / 10) << "the dragged box is narrower than the page";
    EXPECT_LT(box.height, before.rows * 9 / 10) << "the dragged box is lower than the page";
    for (const int m : {left, right, top, bottom})
        EXPECT_GE(m, 0) << "margins " << left << " " << top << " " << right << " " << bottom;
    EXPECT_NEAR(left, box.x, 1);
    EXPECT_NEAR(top, box.y, 1);
    EXPECT_NEAR(right, before.cols - box.x - box.width, 1);
    EXPECT_NEAR(bottom, before.rows - box.y - box.height, 1);
    ClickMain("Cut_Option_CutOff");
    ClickMain("CutSaveBtn");
    ASSERT_TRUE(view.WaitForImage());
    const cv::Mat cropped = cv::imread(page);
    EXPECT_NEAR(cropped.cols, before.cols - left - right, 1);
    EXPECT_NEAR(cropped.rows, before.rows - top - bottom, 1);

    // A quick PDF of every page, under the name the save dialog suggests, in the pages' folder.
    ClickMain("FileListSelectAll");
    EXPECT_EQ(Find("SelectNum")->GetText(), std::to_string(kPages) + "/" + std::to_string(kPages));
    CQuickPdfWindow::ShownHook() = [&](CQuickPdfWindow& quick) {
        QTimer::singleShot(0, quick.GetWidget(), [&quick, this] {
            uit::RunUntilIdle();
            Looks(quick, "quick-pdf");
            Notify(quick, "StandardOKButton");
        });
        const ui::HWND hwnd = quick.GetHWND();
        QTimer::singleShot(60000, quick.GetWidget(), [hwnd] { ui::PostMessage(hwnd, ui::WM_CLOSE, 99, 0); });
    };
    saveRequests.clear();
    boxes.clear();
    ClickMain("pdf_quick");
    ASSERT_EQ(saveRequests.size(), 1u) << (boxes.empty() ? std::string("no box") : boxes.back().text);
    EXPECT_EQ(saveRequests[0].suggestedName, "image00001.pdf");
    EXPECT_EQ(saveRequests[0].startFolder, run.string());
    const fs::path pdf = (out.empty() ? env.root() / "exports" : out) / "image00001.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    const std::string info = RunCommand("pdfinfo '" + pdf.string() + "' 2>/dev/null");
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+" + std::to_string(kPages) + "\\b"))) << info;
    ASSERT_FALSE(boxes.empty()) << "the end of the export is told";
    EXPECT_FALSE(HasCjk(boxes.back().text)) << boxes.back().text;

    // The text of the first page, a spread taken in single-page mode: its words come back, those
    // beside the gutter as well as the others.
    ASSERT_TRUE(ShowPage(0));
    OcrPromptShownHook() = [this](COcrPromptWindowBefore& prompt) {
        QTimer::singleShot(0, prompt.GetWidget(), [&prompt, this] {
            uit::RunUntilIdle();
            auto* combo = static_cast<ui::CComboUI*>(uit::Find(prompt, "Combo_OCR")->GetInterface("Combo"));
            combo->SelectItem(combo->GetItemIndex(combo->FindSubControl("txt")));
            uit::RunUntilIdle();
            Looks(prompt, "text-recognition-options");
            Notify(prompt, "OcrPromptCheckButton");
        });
    };
    saveRequests.clear();
    ClickMain("QuickOcr");
    ASSERT_EQ(saveRequests.size(), 1u);
    EXPECT_EQ(saveRequests[0].suggestedName, "image00001.txt");
    EXPECT_EQ(saveRequests[0].startFolder, pdf.parent_path().string()) << "where the last file went";
    CMainTaskWindow* tasks = window->GetMainTaskWindow();
    ASSERT_NE(tasks, nullptr);
    ASSERT_TRUE(uit::RunUntil(
        [&] { return tasks->ItemOf(0) != nullptr && tasks->ItemOf(0)->link->IsEnabled(); }, 300s))
        << Log();
    Looks(*tasks, "background-tasks");
    const fs::path textFile = pdf.parent_path() / "image00001.txt";
    std::ifstream in(textFile);
    std::stringstream read;
    read << in.rdbuf();
    // Two words of each line: at its gutter side and at its outer side; the first line of the right
    // page stands in the gutter's top corner.
    std::string all;
    std::vector<std::string> atTheGutter, outside, topRight;
    for (const booksim::PageTruth& side : firstSpread.pages)
        for (const booksim::TextLineTruth& line : side.textLines) {
            all += line.text + "\n";
            std::stringstream split(Normal(line.text));
            std::vector<std::string> words;
            for (std::string word; split >> word;)
                words.push_back(word);
            if (words.size() < 2)
                continue;
            const std::string first = words[0] + " " + words[1];
            if (side.side == "right" && topRight.empty())
                topRight.push_back(first);
            if (words.size() < 4)
                continue;
            const std::string last = words[words.size() - 2] + " " + words.back();
            atTheGutter.push_back(side.side == "left" ? last : first);
            outside.push_back(side.side == "left" ? first : last);
        }
    EXPECT_GT(Found(Words(all), read.str()), 0.7) << read.str();
    const double gutter = FoundInOrder(atTheGutter, read.str()), edges = FoundInOrder(outside, read.str());
    // Single page mode cuts the spread without flattening it, so the words squeezed into the gutter's
    // curve read worse than those at the outer edges; how much worse is single_page_quality's row. What
    // this road must show is that no step paints over them (the gutter's top corner below).
    RecordProperty("gutter_words_read", std::to_string(gutter));
    RecordProperty("outer_words_read", std::to_string(edges));
    ASSERT_FALSE(topRight.empty());
    EXPECT_EQ(FoundInOrder(topRight, read.str()), 1.0) << "\"" << topRight[0] << "\" beside the gutter";

    // A second start whose storage folder takes no pages: the failure is told at once, the capture
    // kept, and another folder takes it.
    CloseWindow();
    // The process's state as a new start has it: no page folder; the new window's page list is empty.
    g_strScanPath.clear();
    g_strStoragePath.clear();
    g_bFolderChosen = 0;
    ASSERT_EQ(::chmod(defaultFolder.c_str(), 0555), 0);
    ASSERT_TRUE(OpenWindow());
    EXPECT_EQ(g_strScanPath, defaultFolder.string()) << "the default, even when it cannot be written";
    Looks(*window, "main-window-second-start");
    const fs::path another = fs::path(AppFolders::Instance().DocumentsFolder()) / "Scans";
    fs::create_directories(another);
    ScanPreviewDialogHooks().pickFolder = [&](ui::HWND, const std::string&) { return another.string(); };
    bool toldAndKept = false;
    steps.clear();
    steps.push_back([&](ScanPreviewWindow& scan) {
        if (!CameraOpen(scan))
            return false;
        boxes.clear();
        base = g_nProcessedCount.load();
        sim->showScene(Spread(7));
        Notify(scan, "GetPhoto");
        return true;
    });
    steps.push_back([&](ScanPreviewWindow& scan) {
        if (scan.UnsavedCaptures().size() != 1 || !scan.IsProcessIdle())
            return false;
        uit::RunUntilIdle();
        Looks(scan, "scanning-window-not-saved");
        const PageWriteFailure& kept = scan.UnsavedCaptures()[0];
        toldAndKept = boxes.size() == 1 && boxes[0].text.find("Permission denied") != std::string::npos &&
                      uit::Find(scan, "storage_error")->IsVisible() && g_nProcessedCount.load() == base &&
                      uit::Find(scan, "setpath_btn")->IsEnabled() &&
                      scan.GetPreviewList()->GetCount() == kept.places &&
                      scan.GetPreviewList()->GetItem(0)->IsNotSaved() &&
                      scan.GetPreviewList()->GetItem(kept.places - 1)->IsNotSaved() &&
                      fs::exists(kept.picture.szSrcPath) && fs::exists(kept.picture.szLinesPath);
        EXPECT_TRUE(toldAndKept) << (boxes.empty() ? std::string("no box") : boxes[0].text);
        Notify(scan, "setpath_btn");
        return true;
    });
    steps.push_back([&](ScanPreviewWindow& scan) {
        if (scan.GetPageRecords().empty() || !scan.UnsavedCaptures().empty() || !scan.IsProcessIdle())
            return false;
        uit::RunUntilIdle();
        Looks(scan, "scanning-window-saved-elsewhere");
        Notify(scan, "closebtn");
        return true;
    });
    failure.clear();
    ASSERT_TRUE(ScanSession(steps, failure)) << failure << "\n" << Log();
    ::chmod(defaultFolder.c_str(), 0755);
    EXPECT_TRUE(toldAndKept);
    // The window opened in the style it was closed in, book mode: the kept spread became two pages.
    for (const char* name : {"image00001.jpg", "image00002.jpg"}) {
        EXPECT_TRUE(fs::exists(another / name)) << name << ": the kept capture became the new folder's pages";
        EXPECT_FALSE(cv::imread((another / name).string(), cv::IMREAD_REDUCED_GRAYSCALE_4).empty()) << name;
    }
}

} // namespace
