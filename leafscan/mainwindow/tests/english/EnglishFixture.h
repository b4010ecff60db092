// The fixtures of the English window tests: a main window test run in English under the watch, with
// pages imported as a user imports them, tools opened and driven through their states, and scripts
// that act inside a window's own modal loop.
#pragma once

#include "EnglishWatch.h"
#include "MainWindowTestSupport.h"
#include "ScanFromMainWindowFixture.h"

#include "lists/FilePickers.h"
#include "ui/Combo.h"
#include "ui/Option.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace english {

using namespace mwtest;

// A page of a book: paper, a heading and lines of "text".
inline void WritePage(const fs::path& path, int number) {
    cv::Mat page(700, 500, CV_8UC3, cv::Scalar(238, 243, 246));
    cv::rectangle(page, {55, 60}, {320, 80}, cv::Scalar(60, 60, 60), cv::FILLED);
    for (int line = 0; line < 12; ++line)
        cv::rectangle(page, {55, 115 + line * 40}, {445 - (line * 37) % 60, 122 + line * 40},
                      cv::Scalar(90, 90, 90), cv::FILLED);
    cv::putText(page, std::to_string(number), {240, 670}, cv::FONT_HERSHEY_SIMPLEX, 0.6,
                cv::Scalar(70, 70, 70), 1);
    cv::imwrite(path.string(), page);
}

// Clicks the named control of a window the way its notifications arrive, and lets the window act.
inline void Press(ui::CPaintManagerUI& pm, const char* name) {
    if (ui::CControlUI* c = pm.FindControl(name))
        pm.SendNotify(c, ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
}

// Runs a script on a timer until it says it is done or the time is up: how a test acts inside a
// window's own modal loop. The script is not re-entered while it runs.
class TimedScript {
public:
    TimedScript(QWidget* owner, std::function<bool()> step, std::chrono::seconds limit)
        : m_step(std::move(step)), m_until(std::chrono::steady_clock::now() + limit) {
        m_timer = new QTimer(owner);
        m_timer->setInterval(40);
        QObject::connect(m_timer, &QTimer::timeout, [this] {
            if (m_running || m_done)
                return;
            m_running = true;
            m_done = m_step() || std::chrono::steady_clock::now() > m_until;
            m_running = false;
            // A step may close the window, and the timer with it.
            if (m_done && m_timer)
                m_timer->stop();
        });
        m_timer->start();
    }
    ~TimedScript() { delete m_timer.data(); }
    TimedScript(const TimedScript&) = delete;
    TimedScript& operator=(const TimedScript&) = delete;

private:
    std::function<bool()> m_step;
    std::chrono::steady_clock::time_point m_until;
    QPointer<QTimer> m_timer;
    bool m_running = false, m_done = false;
};

// A fixture of the main window's tests run in English and watched: the English table is installed
// before the fixture opens any window, and every message box is read before it is answered.
template <class Base> struct InEnglish : Base {
    void SetUp() override {
        watch = std::make_unique<EnglishWatch>(kStageShare);
        Base::SetUp();
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            auto& boxes = this->boxes;
            auto& answers = this->answers;
            watch->Check(box, "message");
            boxes.push_back({box.text, box.iconKind, box.showCancel != 0});
            const unsigned answer = answers.empty() ? kMsgResultOk : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            box.Close(answer);
        };
        folder = this->env.root() / "book";
        fs::create_directories(folder);
    }
    void TearDown() override {
        SetFolderDialogHook(nullptr);
        Base::TearDown();
        watch.reset();
    }

    // The pages of the book folder in the page list, imported as a user does.
    // With `blankLast` the last page is blank paper.
    void Import(int pages, bool blankLast = false) {
        for (int i = 1; i <= pages; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "image%05d.jpg", i);
            if (blankLast && i == pages)
                cv::imwrite((folder / name).string(), cv::Mat(700, 500, CV_8UC3, cv::Scalar(250, 250, 250)));
            else
                WritePage(folder / name, i);
        }
        SetFolderDialogHook(
            [this](ui::HWND, const std::string&, const std::string&) { return folder.string(); });
        MainWindow* window = this->window;
        window->GetPaintManager()->SendNotify(this->Find("AddFile"), ui::DUI_MSGTYPE_CLICK);
        ASSERT_TRUE(uit::RunUntil(
            [&] { return g_bFileListReady == 1 && window->PageListView()->GetCount() == pages; },
            std::chrono::seconds(20)));
        uit::RunUntilIdle();
    }

    // Checks every page of the list, as a user does before a batch tool.
    void CheckAllPages() {
        for (int i = 0; i < this->window->PageListView()->GetCount(); ++i)
            this->window->PageListView()->GetNodeAt(i)->SetChecked(true, false);
        uit::RunUntilIdle();
    }

    // Opens a tool of the main window whose window is that skin: it is read when shown, `start` is
    // clicked (when given), it is read while it works, and the test waits for it to close, closing it
    // itself after the limit. What the main window shows after it is read too.
    void RunTool(const char* button, const char* skin, const char* start,
                 std::function<void(ui::CWindowWnd&)> prepare = {}) {
        ui::HWND handle = nullptr;
        std::unique_ptr<TimedScript> script;
        watch->When(skin, [&, skin, start, prepare](ui::CWindowWnd& tool) {
            if (prepare)
                prepare(tool);
            handle = tool.GetHWND();
            if (start != nullptr && *start != '\0') {
                ui::CPaintManagerUI* pm = tool.GetPaintManager();
                pm->SendNotify(pm->FindControl(start), ui::DUI_MSGTYPE_CLICK);
            }
            bool readWorking = false;
            const auto opened = std::chrono::steady_clock::now();
            script = std::make_unique<TimedScript>(
                this->window->GetWidget(),
                [&, skin, start, opened, readWorking]() mutable {
                    ui::CWindowWnd* still = ui::CWindowWnd::FromHandle(handle);
                    if (still == nullptr)
                        return true;
                    if (!readWorking) {
                        readWorking = true;
                        watch->Check(*still, start != nullptr ? "working" : "open");
                        if (start == nullptr)
                            still->Close(ui::IDCANCEL);
                    }
                    // A window that works on its own and closes when done: `start` is empty.
                    if (std::chrono::steady_clock::now() - opened > std::chrono::seconds(60)) {
                        ADD_FAILURE() << skin << " did not finish";
                        still->Close(ui::IDCANCEL);
                    }
                    return false;
                },
                std::chrono::seconds(70));
        });
        // Selected or sent, not clicked: a tool the current model hides has its window all the same.
        ui::CControlUI* control = this->Find(button);
        ASSERT_NE(control, nullptr) << button;
        if (auto* tab = dynamic_cast<ui::COptionUI*>(control))
            tab->Selected(true);
        else
            this->window->GetPaintManager()->SendNotify(control, ui::DUI_MSGTYPE_CLICK);
        // A modal tool has closed when the click returns; a modeless one is waited for.
        if (handle != nullptr)
            uit::RunUntil([&] { return !ui::IsWindow(handle); }, std::chrono::seconds(60));
        script.reset();
        watch->Forget(skin);
        EXPECT_FALSE(ui::IsWindow(handle)) << skin << " stayed open";
        EXPECT_TRUE(watch->Seen().count(skin)) << skin << " did not open from " << button;
        uit::RunUntilIdle();
        watch->Check(*this->window, std::string("after ") + button);
    }

    void ExpectEnglish() {
        uit::RunUntilIdle();
        watch->CheckOpenWindows("at the end");
        EXPECT_GT(watch->Checks(), 0);
        for (const std::string& problem : watch->Problems())
            ADD_FAILURE() << problem;
    }

    void Shot(const std::string& name) {
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(*this->window)
                .save(QString::fromUtf8(out) + "/" + QString::fromStdString(name) + ".png");
    }

    std::unique_ptr<EnglishWatch> watch;
    fs::path folder;
};

using EnglishMainWindow = InEnglish<MainWindowFixture>;
using EnglishScanning = InEnglish<ScanFromMainWindow>;
} // namespace english
