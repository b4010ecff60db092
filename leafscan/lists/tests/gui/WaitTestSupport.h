// What the wait dialog and popup tests share: the staged skins, no translation map, and a modal run
// that a test answers from inside the loop.
#pragma once

#include "UiTestHarness.h"
#include "core/AppFolders.h"
#include "core/Translation.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

namespace waittest {

namespace uit = ui::testing;

inline const std::string kShare = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";

struct SkinFixture : ::testing::Test {
    void SetUp() override {
        uit::EnsureApplication();
        AppFolders::Instance().OverrideExeFolder(kShare);
        ui::CPaintManagerUI::SetResourcePath(kShare + "skin/Language_Other");
        // The texts stay their keys, so the tests read them as the code writes them.
        InstallTranslationMap(nullptr);
    }
    void TearDown() override { uit::RunUntilIdle(); }
};

// Shows the created window modally; the action runs inside the loop once the window is up. A window
// the action left open is closed with 99.
inline unsigned RunModal(ui::CWindowWnd& w, std::function<void()> action) {
    // Timers bound to the paint window go with it, so none fires on a dialog that is gone.
    QTimer::singleShot(0, w.GetWidget(), [action] {
        uit::RunUntilIdle();
        if (action)
            action();
    });
    const ui::HWND h = w.GetHWND();
    QTimer::singleShot(10000, w.GetWidget(), [h] { ui::PostMessage(h, ui::WM_CLOSE, 99, 0); });
    return w.ShowModal();
}

} // namespace waittest
