// Shared fixture of the list tests: a private home with the thumbnail work folder, the daily log read
// back, small page files, and a host window that passes the list its timer and its thumbnail results.
#pragma once

#include "UiTestHarness.h"
#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/WorkFolders.h"
#include "lists/MyDuiListviewUI.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace listtest {

namespace fs = std::filesystem;
namespace uit = ui::testing;

// The list's host: a window of the given size holding one list, which gets the batch timer and the
// thumbnail results as the main window gives them; the messages the list posts are recorded.
class HostWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "HostWindow"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="300,640"><VerticalLayout name="root" bkcolor="#FFFFFFFF"/></Window>)", this, &m_pm));
        m_pm.AddNotifier(this);
        list = new CMyDuiListviewUI;
        list->SetName("pic_list");
        list->EnableScrollBar(true);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("root"))->Add(list);
        return 0;
    }
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        if (msg == ui::WM_TIMER && w == TIMER_LIST_BATCH_ADD) {
            ++ticks;
            list->OnBatchAddTimer();
        } else if (msg == WM_MAIN_UPDATE_THUMBNAIL) {
            ++results;
            // The host's part: a record for another list (or none) changes nothing.
            if (auto result = TakePayload<ThumbResultInfo>(); result && list != nullptr && result->pList == list)
                list->ApplyThumbResult(std::move(result));
            handled = true;
            return 0;
        } else if (msg == WM_MAIN_ENABLE_ADD_FILE || msg == WM_SELECTED_LIST_ITEM || msg == WM_MAIN_FILE_LIST_LOADED) {
            posted.push_back(msg);
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
    void Notify(ui::TNotifyUI& msg) override {
        notes.push_back(msg.sType + ":" + (msg.pSender != nullptr ? msg.pSender->GetName() : std::string()));
        noteParams.push_back(msg.wParam);
        noteSenders.push_back(msg.pSender);
    }
    // Takes the list out of the window and destroys it, as a closing page-order window does.
    void DropList() {
        auto* root = static_cast<ui::CContainerUI*>(m_pm.FindControl("root"));
        root->Remove(list);
        list = nullptr;
    }
    CMyDuiListviewUI* list = nullptr;
    std::vector<ui::UINT> posted;
    std::vector<std::string> notes;
    std::vector<ui::WPARAM> noteParams;
    std::vector<ui::CControlUI*> noteSenders;
    int ticks = 0;
    int results = 0;
};

class ListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        uit::EnsureApplication();
        g_WorkFolders.thumbnail = (env.root() / "thumbnail").string();
        fs::create_directories(g_WorkFolders.thumbnail);
        fs::create_directories(env.root() / "log");
        g_Log.Open((env.root() / "log").string() + "/");
        g_bFileListReady = 1;
        ASSERT_NE(host.Create(nullptr, "host", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 640), nullptr);
        uit::RunUntilIdle();
    }
    void TearDown() override {
        if (ui::IsWindow(host.GetHWND()))
            host.DestroyWindow();
        uit::RunUntilIdle();
        g_Log.Close();
        g_WorkFolders.thumbnail.clear();
    }
    void WaitForRows() {
        ASSERT_TRUE(uit::RunUntil([this] { return !host.list->IsAdding() && g_bFileListReady == 1; }));
        uit::RunUntilIdle();
    }
    // Small real pages, so thumbnail jobs finish at once: name00001.jpg ... in the pages folder.
    std::vector<std::string> Pages(int n, const std::string& prefix = "image", cv::Scalar colour = {60, 120, 200}) {
        fs::create_directories(env.root() / "pages");
        std::vector<std::string> paths;
        for (int i = 1; i <= n; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s%05d.jpg", prefix.c_str(), i);
            const std::string path = (env.root() / "pages" / name).string();
            if (!fs::exists(path))
                cv::imwrite(path, cv::Mat(40, 30, CV_8UC3, colour));
            paths.push_back(path);
        }
        return paths;
    }
    void Fill(int viewMode, const std::vector<std::string>& paths) {
        host.list->AddItem2List(viewMode, 0, paths);
        WaitForRows();
    }
    std::string Log() const {
        std::ifstream in(g_Log.FilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int Count(const std::string& text) const {
        const std::string log = Log();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++n;
        return n;
    }
    // Every job of the list has ended and its result been applied.
    bool JobsSettled() {
        const auto settled = [this] {
            if (host.list->GetActiveThumbJobs() != 0)
                return false;
            for (const auto& item : host.list->m_vecItems)
                if (item.nThumbPending != 0)
                    return false;
            return true;
        };
        // A job posts its result before it gives its count back: the result may still be on its way.
        for (int round = 0; round < 100; ++round) {
            if (!uit::RunUntil(settled))
                return false;
            uit::RunUntilIdle();
            if (settled())
                return true;
        }
        return false;
    }

    leafscan::testing::ScopedTestHome env;
    HostWindow host;
};

} // namespace listtest
