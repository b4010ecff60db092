// Shared fixture of the fit tests: the program's windows in English and in Chinese at the sizes they
// open at, each checked by the UI layer's fit check (no text wider than its control, no control
// outside its parent) on every tab page, and every message box that opens on the way as well. With
// LEAFSCAN_SHOT_DIR set, each window checked is left there as a PNG.
#pragma once

#include "FitCheck.h"
#include "MainWindowTestSupport.h"

#include "core/Translation.h"
#include "ui/Option.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <set>

namespace fittest {

using namespace mwtest;

inline const char* const kLanguages[] = {"eng", "zho"};

// What to do with a window a click opens, besides checking it.
struct Opened {
    // Readies it before the checks (its size, a camera to wait for).
    std::function<void(ui::CWindowWnd&)> prepare;
    // Works in it after the checks: more states, the windows it opens.
    std::function<void(ui::CWindowWnd&)> inside;
    bool choices = true;            // check it with each of its choices
    ui::UINT result = ui::IDCANCEL; // then close it with this result
    // The window's class when others show on the way (a wait over its start), and its skin when the
    // window is not of the skinned-window class.
    std::string windowClass;
    std::string skin;
};

// Controls that reach outside their parent by design, by skin: the page order's preview overhangs
// its panel by 5 pixels on its long side.
inline const std::vector<std::pair<std::string, std::string>> kOverhangs = {
    {"PDF_PreviewDialog.xml", "PageView"},
};

// The window skins each fit test checks; every skin of a window is in one of them (FitCoverage).
inline const std::vector<std::pair<std::string, std::vector<std::string>>>& FitCoverage() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"DialogsFit.TheMessageBoxInItsForms", {"MessageDialog.xml", "MessageDialogEx.xml"}},
        // In the web window's own test, which runs the web engine.
        {"FormulaWeb.RendersTheWindowWithItsPagesInBothLanguages", {"FormulaWebWindow.xml"}},
        {"DialogsFit.StartUpHelpAndSupport",
         {"Email_Input.xml", "MainHelp.xml", "PurchaseChannel.xml", "SetupLibary.xml",
          "SetupLibaryHalvora.xml", "SetupLibarySeries7.xml", "StartUpOptWindow.xml", "StartUpWindow.xml"}},
        {"DialogsFit.NoticesReportsAndWaits",
         {"DlgChangeOneModal.xml", "FlashPopup.xml", "MessagePushWindow.xml", "ReportErrorPic.xml",
          "RescanSelDialog.xml", "TipWindow.xml", "UploadMsgDlg.xml", "WaitDialog.xml"}},
        {"DialogsFit.PreviewsListsAndTips",
         {"AuxPreviewDialog.xml", "BarcodeWindow.xml", "FormulaTaskDialog.xml", "PDF_PreviewDialog.xml",
          "popDlgProCut.xml"}},
        {"MainWindowFit.EmptyAsItOpens", {"MainWindow.xml"}},
        {"MainWindowFit.EveryPageToolsBar", {"MainWindow.xml"}},
        {"BatchToolsFit.ThePageTools",
         {"BatchEdgeClipping.xml", "BatchEraseHandwritten.xml", "BatchFillHole.xml", "BatchFlip.xml",
          "BatchHueContrast.xml", "BatchModal.xml", "BatchProCut.xml", "BatchStandard.xml",
          "DlgChangeOneModal.xml"}},
        {"BatchToolsFit.TheOutputTools",
         {"BMPDialog.xml", "BatchBlankPageCheck.xml", "BatchPrint.xml", "BatchRename.xml", "BatchResize.xml",
          "BatchTIFF.xml", "BatchWatermark.xml", "BatchWatermarkSet.xml", "PNGDialog.xml",
          "QuickPDFDialog.xml"}},
        {"BatchToolsFit.RecognitionBlankPagesAndDelete",
         {"BatchBlankPage.xml", "BatchDelete.xml", "OcrPrompt.xml"}},
        {"MainWindowFit.PageListLooksAndThePopupsOfAPage",
         {"InformationDialog.xml", "InsertSelDialog.xml", "MainWindow.xml", "PictureListMenu.xml",
          "ToolbarColorMode.xml", "ToolbarDisplayOptions.xml"}},
        {"MainWindowFit.TheWindowsOfTheTitleBar",
         {"MainHelp.xml", "MainTaskDialog.xml", "ReportErrorPic.xml", "SettingsWindow.xml",
          "UploadMsgDlg.xml"}},
        {"MainWindowFit.TheTaskWindowWithRowsOfEachKind", {"MainTaskDialog.xml"}},
        {"ScanWindowFit.TheScanningWindowAndTheWindowsItOpens",
         {"BatchRename.xml", "MainWindowScannerPreview.xml", "ScanToolbarExpLabelOption.xml",
          "SettingsWindow.xml", "SynthesisDialog.xml"}},
        {"VideoFit.TheVideoModeAndTheBooth", {"MainWindow.xml", "MainWindowVideoPreview.xml"}},
        {"FaultpostFit.TheReportWindow", {"SignUploadMsgDlg.xml"}},
    };
    return table;
}

// The checks, for any fixture: the language windows are built in, the fit check of a window as shown
// (on every tab page and with each of its choices), windows opened by a click, message boxes.
class FitChecker {
public:
    ~FitChecker() { InstallTranslationMap(nullptr); }

    // The language the next windows are built in.
    void UseLanguage(const std::string& code) {
        language = code;
        InstallTranslationMap(CLangDictionary::Instance().LoadTranslateFile(
            kStageShare + "skin/Language/translate_" + code + ".xml"));
    }

    // A modal window no check is waiting for (a tip a window shows on its own a while after a choice)
    // is checked and closed once it has stood for a few seconds, so that no test waits on it.
    void CloseStrayWindows() {
        strayTimer = std::make_unique<QTimer>();
        QObject::connect(strayTimer.get(), &QTimer::timeout, [this] {
            ui::CWindowWnd* w = ui::CWindowWnd::FromWidget(QApplication::activeModalWidget());
            if (w == nullptr || underTest.count(w->GetHWND()) || checkingStray) {
                strayWindow = nullptr;
                return;
            }
            if (strayWindow != w->GetHWND()) {
                strayWindow = w->GetHWND();
                straySince.start();
                return;
            }
            if (straySince.elapsed() < 3000)
                return;
            checkingStray = true;
            Check(*w, "Stray-" + w->GetWindowClassName());
            checkingStray = false;
            w->Close(ui::IDCANCEL);
            strayWindow = nullptr;
        });
        strayTimer->start(250);
    }

    // Every message box is checked before the answer the fixture gives it.
    void CheckMessageBoxes() {
        auto answer = CMsgDialog::ShownHook();
        CMsgDialog::ShownHook() = [this, answer](CMsgDialog& box) {
            Check(box, "MessageBox" + std::to_string(++shownBoxes));
            if (answer)
                answer(box);
            else
                box.Close(kMsgResultOk);
        };
    }
    // Checks the window as it is shown now, on every tab page; the skin is the window's own unless
    // the window builds its tree without one of the skinned-window class.
    void Check(ui::CWindowWnd& shown, const std::string& label, std::string skin = {}) {
        if (skin.empty())
            if (auto* skinned = dynamic_cast<ui::WindowImplBase*>(&shown))
                skin = skinned->GetSkinFile();
        if (!skin.empty())
            checkedSkins.insert(skin);
        auto faults = uit::FindFitFaultsOnEveryTab(shown);
        std::erase_if(faults, [&skin](const uit::FitFault& f) {
            return f.kind == uit::FitFault::Kind::OutsideParent &&
                   std::find(kOverhangs.begin(), kOverhangs.end(), std::pair(skin, f.where)) !=
                       kOverhangs.end();
        });
        EXPECT_TRUE(faults.empty()) << label << " (" << skin << ", " << language << "):\n"
                                    << uit::Describe(faults);
        ++checkedWindows;
        if (const char* dir = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(shown).save(QString::fromUtf8(dir) + "/" + QString::fromStdString(label) + "-" +
                                    QString::fromStdString(language) + ".png");
    }

    // Checks the window with each of its choices made in turn (every named option of a group that
    // can be chosen), as they show and hide parts of it; a window a choice opens is checked and closed.
    void CheckChoices(ui::CWindowWnd& shown, const std::string& label) {
        std::vector<std::string> names;
        shown.GetPaintManager()->GetRoot()->FindControl(
            [&names](ui::CControlUI* c, const void*) -> ui::CControlUI* {
                auto* option = static_cast<ui::COptionUI*>(c->GetInterface("Option"));
                if (option != nullptr && !option->GetGroup().empty() && !c->GetName().empty())
                    names.push_back(c->GetName());
                return nullptr;
            },
            nullptr, ui::UIFIND_ALL);
        for (const std::string& name : names) {
            auto* option = uit::FindAs<ui::COptionUI>(shown, name);
            if (option == nullptr || !option->IsVisible() || !option->IsEnabled() || option->IsSelected())
                continue;
            // A window the choice opens is checked; a wait over work ends by itself, others are closed.
            uit::WindowWatch opened([&](ui::CWindowWnd& w) {
                Check(w, label + "-" + name + "-opened");
                const ui::HWND h = w.GetHWND();
                if (!uit::RunUntil([h] { return !ui::IsWindow(h); }, std::chrono::seconds(5)))
                    w.Close(ui::IDCANCEL);
            });
            option->Activate();
            uit::RunUntilIdle();
            if (opened.Seen() > 0)
                Settle();
            if (ui::IsWindow(shown.GetHWND()))
                Check(shown, label + "-" + name);
        }
    }

    // Runs `open`, which opens a window in its own loop (a click, a message), and checks that window
    // once it shows.
    bool CheckOpened(const std::string& label, const std::function<void()>& open, const Opened& how = {}) {
        auto accept = [&how](ui::CWindowWnd& w) {
            return how.windowClass.empty() || w.GetWindowClassName() == how.windowClass;
        };
        uit::WindowWatch watch(
            [&](ui::CWindowWnd& shown) {
                const ui::HWND handle = shown.GetHWND();
                underTest.insert(handle);
                uit::RunUntilIdle();
                if (how.prepare)
                    how.prepare(shown);
                Check(shown, label, how.skin);
                if (how.choices)
                    CheckChoices(shown, label);
                if (how.inside)
                    how.inside(shown);
                if (ui::IsWindow(shown.GetHWND()))
                    shown.Close(how.result);
                underTest.erase(handle);
            },
            std::chrono::seconds(20), accept);
        open();
        uit::RunUntil([&] { return watch.Seen() > 0; }, std::chrono::seconds(10));
        uit::RunUntilIdle();
        EXPECT_EQ(watch.Seen(), 1) << label << " did not open";
        return watch.Seen() == 1;
    }

    // Creates the window, runs it modally while it is checked with its choices, then closes it.
    void CheckModal(ui::CWindowWnd& w, const std::string& label, ui::HWND owner = nullptr) {
        ASSERT_NE(w.Create(owner, "", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0), nullptr) << label;
        w.CenterWindow();
        const ui::HWND handle = w.GetHWND();
        underTest.insert(handle);
        uit::RunModal(w, [&] {
            uit::RunUntilIdle();
            Check(w, label);
            CheckChoices(w, label);
            if (ui::IsWindow(w.GetHWND()))
                w.Close(ui::IDCANCEL);
        });
        underTest.erase(handle);
        uit::RunUntilIdle();
    }

    // Lets timers that lay a window out again after a change (the main window's, the lists') run.
    static void Settle() {
        uit::RunUntil([] { return false; }, std::chrono::milliseconds(400));
        uit::RunUntilIdle();
    }

    // A click as the window's notification of it, so that windows it opens run their own loops.
    void Notify(ui::CWindowWnd& in, const std::string& name, const char* type = ui::DUI_MSGTYPE_CLICK) {
        ui::CControlUI* control = uit::Find(in, name);
        ASSERT_NE(control, nullptr) << name;
        in.GetPaintManager()->SendNotify(control, type);
        uit::RunUntilIdle();
    }

    // The skins the coverage table gives the running test were all checked.
    void ExpectCoverage() const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string test = std::string(info->test_suite_name()) + "." + info->name();
        std::vector<std::string> missed;
        bool listed = false;
        for (const auto& [name, skins] : FitCoverage())
            if (name == test) {
                listed = true;
                for (const std::string& skin : skins)
                    if (!checkedSkins.count(skin))
                        missed.push_back(skin);
            }
        std::string seen;
        for (const std::string& skin : checkedSkins)
            seen += skin + " ";
        EXPECT_TRUE(listed) << test << " is not in the coverage table; it checked " << seen;
        EXPECT_TRUE(missed.empty()) << test << " did not check " << missed.front() << "; it checked " << seen;
    }

    std::string language;
    int shownBoxes = 0;
    std::set<ui::HWND> underTest;
    std::unique_ptr<QTimer> strayTimer;
    ui::HWND strayWindow = nullptr;
    QElapsedTimer straySince;
    bool checkingStray = false;
    std::set<std::string> checkedSkins;
    int checkedWindows = 0;
};

// The checks over a fixture of the main window's tests.
template <class Base> class FitOn : public Base, public FitChecker {
protected:
    void SetUp() override {
        Base::SetUp();
        CheckMessageBoxes();
        CloseStrayWindows();
    }
    void TearDown() override {
        ExpectCoverage();
        Base::TearDown();
    }
};

using WindowFit = FitOn<MainWindowFixture>;

} // namespace fittest
