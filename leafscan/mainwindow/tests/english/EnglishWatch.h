// Watches an English session of the program: every window that opens is read when it shows and at
// each state a test names (texts, tooltips, items, titles), every text the layer paints is seen, and
// every key the translation could not translate is kept. What is Chinese in any of them is a problem.
#pragma once

#include "UiTestHarness.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "mainwindow/BarcodeWnd.h"
#include "mainwindow/PictureListMenu.h"
#include "mainwindow/SkinFrame.h"
#include "settings/SettingDialog.h"
#include "settings/SynthesisWindow.h"
#include "ui/PaintManager.h"
#include "ui/RenderEngine.h"
#include "ui/WindowImplBase.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace english {

// The skin file a window was built from; its class name for windows built otherwise.
inline std::string SkinOf(ui::CWindowWnd& window) {
    if (auto* w = dynamic_cast<ui::WindowImplBase*>(&window))
        return w->GetSkinFile();
    if (auto* frame = dynamic_cast<CSkinFrame*>(&window))
        return frame->GetKind() == CSkinFrame::kDisplayOptions  ? "ToolbarDisplayOptions.xml"
               : frame->GetKind() == CSkinFrame::kExposureLabel ? "ScanToolbarExpLabelOption.xml"
                                                                : "ToolbarColorMode.xml";
    if (auto* settings = dynamic_cast<CSettingDialogUnfinished*>(&window))
        return settings->GetSkinFile();
    if (auto* synthesis = dynamic_cast<CSynthesisWindow*>(&window))
        return synthesis->GetSkinFile();
    if (dynamic_cast<CBarcodeWnd*>(&window) != nullptr)
        return "BarcodeWindow.xml";
    if (dynamic_cast<CPictureListMenu*>(&window) != nullptr)
        return "PictureListMenu.xml";
    return window.GetWindowClassName();
}

// What may stay as it is in an English window: the languages' own names in the language chooser and
// the names of fonts (the skins' faces and the installed families a font list offers).
inline bool KeptAsItIs(const std::string& text) {
    static const std::set<std::string> names = {"简体中文", "微软雅黑", "宋体", "黑体"};
    if (names.count(text))
        return true;
    static const QStringList families = QFontDatabase::families();
    return families.contains(QString::fromStdString(text));
}

// The window skins each English test reads, by the test's name; together with the windows read by
// another program's tests and the row templates read inside their windows they are every window skin
// the program ships (EnglishWindowCoverage checks it).
inline const std::map<std::string, std::vector<std::string>>& Tours() {
    static const std::map<std::string, std::vector<std::string>> tours = {
        {"main window", {"MainWindow.xml"}},
        {"popups and page tools",
         {"PictureListMenu.xml", "InformationDialog.xml", "InsertSelDialog.xml", "ToolbarColorMode.xml",
          "ToolbarDisplayOptions.xml", "MainHelp.xml", "ReportErrorPic.xml", "UploadMsgDlg.xml",
          "MainTaskDialog.xml", "MessageDialog.xml", "DlgChangeOneModal.xml"}},
        {"scanning window",
         {"MainWindowScannerPreview.xml", "SynthesisDialog.xml", "BatchRename.xml",
          "ScanToolbarExpLabelOption.xml", "MessageDialog.xml"}},
        {"batch tools",
         {"BatchModal.xml",
          "BatchFlip.xml",
          "BatchHueContrast.xml",
          "BatchFillHole.xml",
          "BatchEraseHandwritten.xml",
          "BatchProCut.xml",
          "popDlgProCut.xml",
          "BatchEdgeClipping.xml",
          "BatchStandard.xml",
          "BatchResize.xml",
          "BatchBlankPageCheck.xml",
          "BatchBlankPage.xml",
          "BatchDelete.xml",
          "BatchWatermark.xml",
          "BatchWatermarkSet.xml",
          "BatchRename.xml",
          "QuickPDFDialog.xml",
          "PDF_PreviewDialog.xml",
          "BatchTIFF.xml",
          "PNGDialog.xml",
          "BMPDialog.xml",
          "BatchPrint.xml",
          "MessageDialog.xml"}},
        {"settings", {"SettingsWindow.xml"}},
        {"recognition", {"OcrPrompt.xml", "MainTaskDialog.xml"}},
        {"task windows", {"MainTaskDialog.xml", "FormulaTaskDialog.xml"}},
        {"booth", {"MainWindowVideoPreview.xml", "TipWindow.xml", "WaitDialog.xml", "MessageDialog.xml"}},
        {"start-up",
         {"SetupLibary.xml", "SetupLibaryHalvora.xml", "StartUpWindow.xml", "SetupLibarySeries7.xml",
          "StartUpOptWindow.xml", "PurchaseChannel.xml", "Email_Input.xml", "MainHelp.xml",
          "MessagePushWindow.xml", "MessageDialogEx.xml"}},
        {"page windows",
         {"BarcodeWindow.xml", "FlashPopup.xml", "RescanSelDialog.xml", "AuxPreviewDialog.xml"}},
    };
    return tours;
}
// Window skins another program's tests read in English, and by which test.
inline const std::map<std::string, std::string>& ReadElsewhere() {
    static const std::map<std::string, std::string> elsewhere = {
        {"SignUploadMsgDlg.xml", "FaultpostWindow.TheLanguageIsTheStoredChoiceElseTheDesktops"},
        {"FormulaWebWindow.xml", "FormulaWeb.RendersTheWindowWithItsPagesInBothLanguages"},
    };
    return elsewhere;
}
// Row templates built into a window, read inside it, and where.
inline const std::map<std::string, std::string>& RowTemplates() {
    static const std::map<std::string, std::string> rows = {
        {"videoPicItem.xml", "the video list of the main window (booth)"},
        {"videoTextItem.xml", "the video list of the main window (booth)"},
        {"FormulaTaskItem.xml", "the rows of the formula task window (task windows)"},
    };
    return rows;
}

class EnglishWatch : public QObject {
public:
    using Handler = std::function<void(ui::CWindowWnd&)>;

    explicit EnglishWatch(const std::string& share) {
        ui::testing::EnsureApplication();
        g_strLanguage = "eng";
        InstallTranslationMap(
            CLangDictionary::Instance().LoadTranslateFile(share + "skin/Language/translate_eng.xml"));
        ClearUntranslatedKeys();
        ui::CRenderEngine::SetDrawnTextObserver([this](const std::string& text) {
            if (!ui::testing::HasCjk(text) || KeptAsItIs(text))
                return;
            std::lock_guard lock(mutex_);
            painted_.insert(text);
        });
        qApp->installEventFilter(this);
    }
    ~EnglishWatch() override {
        qApp->removeEventFilter(this);
        ui::CRenderEngine::SetDrawnTextObserver(nullptr);
        InstallTranslationMap(nullptr);
    }
    EnglishWatch(const EnglishWatch&) = delete;
    EnglishWatch& operator=(const EnglishWatch&) = delete;

    // What runs once a window of that skin has shown and been read. Without a handler a window is
    // only read; a modal one still open after kUnhandledLimit is closed with IDCANCEL and reported,
    // so that a window nobody expected never waits for a user (wait windows close well before).
    static constexpr int kUnhandledLimitMs = 15000;
    void When(const std::string& skin, Handler handler) { handlers_[skin] = std::move(handler); }
    // Windows to read and close at once with IDCANCEL, as a user who looks and cancels.
    void Dismiss(std::initializer_list<const char*> skins) {
        for (const char* skin : skins)
            When(skin, [](ui::CWindowWnd& w) { w.Close(ui::IDCANCEL); });
    }
    void Forget(const std::string& skin) { handlers_.erase(skin); }

    // Reads the window's texts now and paints it, so that what it draws itself is seen too; `state`
    // says when in the problems.
    void Check(ui::CWindowWnd& window, const std::string& state) {
        const std::string skin = SkinOf(window);
        seen_.insert(skin);
        const QImage shot = ui::testing::Render(window);
        ReadTexts(window, state);
        // LEAFSCAN_SHOT_DIR keeps a picture of every window in every state read.
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            shot.save(QString::fromUtf8(out) + "/" + QString::fromStdString(skin).replace(".xml", "") + "-" +
                      QString::number(++shots_) + "-" + QString::fromStdString(state).replace(' ', '_') +
                      ".png");
    }
    // Reads every open window.
    void CheckOpenWindows(const std::string& state) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (ui::CWindowWnd* window = ui::CWindowWnd::FromWidget(widget); window && widget->isVisible())
                Check(*window, state);
    }

    const std::set<std::string>& Seen() const { return seen_; }
    // Every window of the tour was met.
    void ExpectTour(const std::string& tour) const {
        const auto it = Tours().find(tour);
        ASSERT_NE(it, Tours().end()) << tour;
        for (const std::string& skin : it->second)
            EXPECT_TRUE(seen_.count(skin)) << skin << " was not met in the " << tour << " tour";
    }
    int Checks() const { return checks_; }

    // Everything Chinese that an English user met: window texts, painted texts, untranslated keys.
    std::vector<std::string> Problems() {
        std::vector<std::string> all(findings_.begin(), findings_.end());
        {
            std::lock_guard lock(mutex_);
            for (const std::string& text : painted_)
                all.push_back("painted: \"" + text + "\"");
        }
        for (const std::string& key : UntranslatedKeys())
            if (ui::testing::HasCjk(key) && !KeptAsItIs(key))
                all.push_back("untranslated key: \"" + key + "\"");
        return all;
    }

protected:
    void ReadTexts(ui::CWindowWnd& window, const std::string& state) {
        const std::string skin = SkinOf(window);
        for (const ui::testing::HeldText& t : ui::testing::WindowTexts(window))
            if (ui::testing::HasCjk(t.text) && !KeptAsItIs(t.text))
                findings_.insert(skin + " (" + state + ") " + t.control + " " + t.kind + ": \"" + t.text +
                                 "\"");
        ++checks_;
    }

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Show || !object->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(object);
        ui::CWindowWnd* window = widget->isWindow() ? ui::CWindowWnd::FromWidget(widget) : nullptr;
        // A window made modal is shown again; it is taken up once.
        if (window == nullptr || !shown_.insert(window->GetHWND()).second)
            return false;
        const ui::HWND handle = window->GetHWND();
        // Read at once as well: a window that does its work and closes may be gone by the next turn.
        seen_.insert(SkinOf(*window));
        ReadTexts(*window, "showing");
        // After the show: the window has run its initialisation and a modal one its loop.
        QTimer::singleShot(0, widget, [this, handle] { OnShown(handle); });
        return false;
    }

private:
    void OnShown(ui::HWND handle) {
        ui::CWindowWnd* window = ui::CWindowWnd::FromHandle(handle);
        if (window == nullptr)
            return;
        ui::testing::RunUntilIdle();
        if (ui::CWindowWnd::FromHandle(handle) != window)
            return;
        const std::string skin = SkinOf(*window);
        seen_.insert(skin);
        Check(*window, "shown");
        auto it = handlers_.find(skin);
        if (it != handlers_.end()) {
            Handler handler = it->second;
            handler(*window);
        } else if (window->IsModal() && dynamic_cast<CMsgDialog*>(window) == nullptr) {
            QTimer::singleShot(kUnhandledLimitMs, window->GetWidget(), [this, handle, skin] {
                if (ui::CWindowWnd* still = ui::CWindowWnd::FromHandle(handle)) {
                    findings_.insert(skin + " stayed open without a handler");
                    still->Close(ui::IDCANCEL);
                }
            });
        }
    }

    std::map<std::string, Handler> handlers_;
    std::set<std::string> seen_;
    std::set<ui::HWND> shown_;
    std::set<std::string> findings_;
    std::mutex mutex_;
    std::set<std::string> painted_;
    int checks_ = 0;
    int shots_ = 0;
};

} // namespace english
