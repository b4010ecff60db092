// Shared by the text-recognition window tests: a private home with the program's settings, the staged
// skins without a translation map (texts read as the skins write them), a clean task list, message
// boxes and save dialogs answered by the test, and a modal run that a test answers from inside.
#pragma once

#include "UiTestHarness.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/OcrTaskInfo.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "lists/FilePickers.h"
#include "ocr/VerantoOCR.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ocrwin {

namespace fs = std::filesystem;
namespace uit = ui::testing;

inline const std::string kShare = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";

inline void ClearTasks() {
    std::lock_guard lock(g_csTasks);
    g_vstuTasks.clear();
}

struct WindowFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    std::vector<std::string> boxes;
    std::deque<unsigned> answers;
    // Answers of the save dialog, in order; an empty text cancels it.
    std::deque<std::string> saves;
    int saveDialogs = 0;

    void SetUp() override {
        uit::EnsureApplication();
        InitKnownFolders();
        AppFolders::Instance().OverrideExeFolder(kShare);
        g_strExeFolder = kShare;
        const std::string data = AppFolders::Instance().GetUserDataFolder();
        fs::create_directories(data);
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(kShare, data, "config.ini"), 0);
        g_strLanguage = "eng";
        g_vecLanguageCodes = {"eng", "jpn", "zho", "zho_nan"};
        ui::CPaintManagerUI::SetResourcePath(kShare + "skin/Language_Other");
        InstallTranslationMap(nullptr);
        // LEAFSCAN_SHOT_LANG=eng draws the pictures in English (texts then differ from the keys tested).
        if (const char* shotLanguage = std::getenv("LEAFSCAN_SHOT_LANG"))
            InstallTranslationMap(CLangDictionary::Instance().LoadTranslateFile(
                kShare + "skin/Language/translate_" + shotLanguage + ".xml"));
        ClearTasks();
        g_stuTaskTemplate = OcrTaskInfo{};
        g_bOcrCancel = false;
        g_nOcrStage = 0;
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            boxes.push_back(box.text);
            const unsigned answer = answers.empty() ? kMsgResultOk : answers.front();
            if (!answers.empty())
                answers.pop_front();
            box.Close(answer);
        };
        SetFileDialogHook([this](ui::HWND, const FileDialogRequest&) {
            ++saveDialogs;
            std::vector<std::string> chosen;
            if (!saves.empty()) {
                if (!saves.front().empty())
                    chosen.push_back(saves.front());
                saves.pop_front();
            }
            return chosen;
        });
    }
    void TearDown() override {
        uit::RunUntilIdle();
        CMsgDialog::ShownHook() = nullptr;
        SetFileDialogHook({});
        ClearTasks();
        g_stuTaskTemplate = OcrTaskInfo{};
        g_bOcrCancel = false;
        g_hOcrTaskWnd = nullptr;
    }
    // Saves the window's picture when LEAFSCAN_SHOT_DIR is set.
    static void Shot(ui::CWindowWnd& window, const std::string& name) {
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR")) {
            uit::RunUntil([] { return false; }, std::chrono::milliseconds(200));
            uit::Render(window).save(QString::fromStdString(std::string(out) + "/" + name + ".png"));
        }
    }
};

// Shows the created window modally; the action runs inside the loop once the window is up. A window
// the action left open is closed with 99.
inline unsigned RunModal(ui::CWindowWnd& w, std::function<void()> action) {
    QTimer::singleShot(0, w.GetWidget(), [action] {
        uit::RunUntilIdle();
        if (action)
            action();
    });
    const ui::HWND h = w.GetHWND();
    QTimer::singleShot(10000, w.GetWidget(), [h] { ui::PostMessage(h, ui::WM_CLOSE, 99, 0); });
    return w.ShowModal();
}

} // namespace ocrwin
