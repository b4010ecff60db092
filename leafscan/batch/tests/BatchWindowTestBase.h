// The common ground of the batch and export window tests: a test home with its log, the shipped skin,
// the staged config.ini, numbered page files on a fake host, and the ways the tests drive a window.
#pragma once

#include "batch/tests/BatchTestPages.h"
#include "batch/tests/FakeBatchHost.h"

#include "UiTestHarness.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Combo.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

#include <gtest/gtest.h>

#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace batchtest {

// The application with the staged skin of the shipped language, and its translation map when `translate`.
inline void OpenShippedSkin(bool translate = true) {
    ui::testing::EnsureApplication();
    ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                         "/share/leafscan/skin/Language_Other");
    if (translate)
        InstallTranslationMap(nullptr);
}

// Sends a notification to a named control and lets the window answer it.
template <class Window> void Send(Window& window, const char* name, const char* type) {
    window.GetPaintManagerUI().SendNotify(ui::testing::Find(window, name), type);
    ui::testing::RunUntilIdle();
}

template <class Window> void Choose(Window& window, const char* combo, int index) {
    ui::testing::FindAs<ui::CComboUI>(window, combo)->SelectItem(index);
    ui::testing::RunUntilIdle();
}

// Renders the window to a PNG when LEAFSCAN_RENDER_OUT names a folder, so a run can be looked at.
template <class Window> void Save(Window& window, const char* name) {
    if (const char* dir = std::getenv("LEAFSCAN_RENDER_OUT"))
        ui::testing::Render(window).save(QString::fromStdString(std::string(dir) + "/" + name));
}

// The bounding box of a rendered preview's pixels near the colour (b, g, r).
inline cv::Rect ColourRect(const cv::Mat& m, cv::Vec3b c) {
    cv::Mat mask;
    cv::inRange(m, cv::Scalar(c[0] - 6, c[1] - 6, c[2] - 6), cv::Scalar(c[0] + 6, c[1] + 6, c[2] + 6), mask);
    return cv::boundingRect(mask);
}

} // namespace batchtest

class BatchWindowTestBase : public ::testing::Test {
protected:
    leafscan::testing::ScopedTestHome home;
    FakeBatchHost host;
    std::vector<std::string> pages;
    // Message boxes, once AnswerBoxes() is called: every text shown, each closed with `boxAnswer`
    // and its check box ticked first when `tickBoxes`.
    std::vector<std::string> boxes;
    unsigned boxAnswer = kMsgResultOk;
    bool tickBoxes = false;
    std::optional<std::pair<std::string, std::string>> savedKnownFolders;

    void AnswerBoxes() {
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            boxes.push_back(box.text);
            if (tickBoxes)
                if (auto* check =
                        dynamic_cast<ui::COptionUI*>(box.GetPaintManagerUI().FindControl("PromptCheckBox")))
                    check->Selected(true, false);
            box.Close(boxAnswer);
        };
    }

    // The log goes into the home before anything can write to it.
    void OpenLog() { g_Log.Open((home.root() / "log/").string()); }

    // The application with the shipped skin (and its translation map when `translate`), and the log.
    void OpenWindowHome(bool translate = true) {
        OpenShippedSkin(translate);
        OpenLog();
    }
    static void OpenShippedSkin(bool translate = true) { batchtest::OpenShippedSkin(translate); }

    // The shipped config.ini in the home's data folder; a fatal failure when it cannot be copied.
    void CopyConfigIni() {
        const std::string data = (home.root() / "data/").string();
        std::filesystem::create_directories(data);
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/", data,
                                            "config.ini"),
                  0);
    }

    // Pages image10001.jpg, image10002.jpg, ... of these sizes in the home's "pages" folder, all on the
    // host (its records given `recordW` x `recordH`).
    void MakeNumberedPages(const std::vector<cv::Size>& sizes, int recordW = 0, int recordH = 0) {
        const std::filesystem::path folder = home.root() / "pages";
        std::filesystem::create_directories(folder);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            pages.push_back((folder / ("image" + std::to_string(10001 + i) + ".jpg")).string());
            batchtest::MakePage(pages.back(), sizes[i].width, sizes[i].height);
        }
        host.SetPages(pages, recordW, recordH);
    }

    // Boxes a closing window still raises are answered before the hook goes.
    // The documents and user data folders ("QuomInfo" made) inside the home until tear-down, so the
    // settings a window saves stay in the test.
    void UseHomeKnownFolders() {
        savedKnownFolders.emplace(AppFolders::Instance().DocumentsFolder(),
                                  AppFolders::Instance().UserAppDataFolder());
        std::filesystem::create_directories(home.root() / "appdata" / "QuomInfo");
        AppFolders::Instance().SetKnownFolders((home.root() / "docs").string(),
                                               (home.root() / "appdata").string());
    }

    void TearDown() override {
        if (savedKnownFolders)
            AppFolders::Instance().SetKnownFolders(savedKnownFolders->first, savedKnownFolders->second);
        ui::testing::RunUntilIdle();
        CMsgDialog::ShownHook() = nullptr;
        g_Log.Close();
    }
};
