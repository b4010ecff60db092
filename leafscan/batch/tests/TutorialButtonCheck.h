// The tutorial button of a crop window: shown only for a clean address of the window's own tutorial
// in this edition, and a click opens that address and leaves the window as it was.
#pragma once

#include "batch/PopProCutDialog.h"

#include "UiTestHarness.h"
#include "core/ConctrlIni.h"
#include "core/SharedValues.h"
#include "ui/PaintManager.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace batchtest {

struct TutorialCase {
    const char* key; // the setting written
    int overseas;    // the edition
    const char* value;
    bool shown;
};

// `run` makes the window, runs it modally with the given action inside its loop and answers its
// result. A shown button is pressed as the user does, a hidden one by its notification (which must
// open nothing); with LEAFSCAN_SHOT_DIR set the window with its button is left there as `shot`.
template <class Window>
void CheckTutorialButton(const std::vector<TutorialCase>& cases, const std::string& shot,
                         const std::function<unsigned(const std::function<void(Window&)>&)>& run) {
    namespace uit = ui::testing;
    std::vector<std::string> opened;
    CPopProCutDialog::OpenHook() = [&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    for (const TutorialCase& c : cases) {
        SCOPED_TRACE(c.value);
        g_ConfigIni.WriteString("WebService", c.key, c.value);
        g_bOverseas = c.overseas;
        opened.clear();
        const unsigned result = run([&](Window& window) {
            ui::CControlUI* button = uit::Find(window, "btnPlayVideo");
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->IsVisible(), c.shown);
            if (c.shown)
                EXPECT_TRUE(uit::Click(window, "btnPlayVideo"));
            else
                window.GetPaintManagerUI().SendNotify(button, ui::DUI_MSGTYPE_CLICK);
            uit::RunUntilIdle();
            EXPECT_TRUE(ui::IsWindow(window.GetHWND()));
            if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"); out != nullptr && c.shown)
                uit::Render(window).save(QString::fromUtf8(out) + "/" + QString::fromStdString(shot));
            window.GetPaintManagerUI().SendNotify(uit::Find(window, "closebtn"), ui::DUI_MSGTYPE_CLICK);
        });
        EXPECT_EQ(result, 2u);
        if (c.shown)
            EXPECT_EQ(opened, std::vector<std::string>{c.value});
        else
            EXPECT_TRUE(opened.empty());
        g_ConfigIni.WriteString("WebService", c.key, "");
    }
    g_bOverseas = 0;
    CPopProCutDialog::OpenHook() = nullptr;
}

} // namespace batchtest
