// The settings window in English, every page of it, opened from the main window and from the
// scanning window's mode settings; the language chooser offers the languages by their own names.
#include "EnglishFixture.h"

using namespace english;

TEST_F(EnglishMainWindow, TheSettingsWindowEveryPage) {
    ASSERT_TRUE(OpenWindow());
    int pages = 0;
    watch->When("SettingsWindow.xml", [&](ui::CWindowWnd& shown) {
        // Every entry of the page tree, in tree order; each shows its page.
        std::vector<ui::COptionUI*> entries;
        shown.GetPaintManager()->GetRoot()->FindControl(
            [&](ui::CControlUI* c, const void*) -> ui::CControlUI* {
                if (c->GetName().rfind("Settings_", 0) == 0)
                    if (auto* o = dynamic_cast<ui::COptionUI*>(c))
                        entries.push_back(o);
                return nullptr;
            },
            nullptr, 0);
        for (ui::COptionUI* entry : entries) {
            entry->Selected(true);
            uit::RunUntilIdle();
            watch->Check(shown, entry->GetName());
            ++pages;
        }
        shown.Close(ui::IDCANCEL);
    });
    window->GetPaintManager()->SendNotify(Find("SettingBtn1"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    EXPECT_GE(pages, 20);
    watch->ExpectTour("settings");
    ExpectEnglish();
}
