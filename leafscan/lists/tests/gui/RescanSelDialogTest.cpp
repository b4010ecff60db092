// The rescan choice: the options the user picks, the button that closes it.
#include "lists/RescanSelDialog.h"
#include "WaitTestSupport.h"

#include <vector>

using namespace waittest;

namespace {
struct RescanSelDialogTest : SkinFixture {};
} // namespace

// Each row drives a newly built dialog through the same path: click the picks in order, click the
// closing button, then read the choice from the dialog object after its window has closed.
TEST_F(RescanSelDialogTest, KeepsTheLastChoiceAndClosesWithOne) {
    struct Case {
        std::vector<const char*> picks;
        const char* button;
        int choice;
    };
    // An empty pick list expects kSinglePage, so that is the starting choice. LeftPage, RightPage,
    // LeftPage must end as kLeftPage: a later click replaces the earlier one, and clicking an
    // option twice does not switch it off.
    const Case cases[] = {
        {{}, "OkButton", RescanSelDialog::kSinglePage},
        {{}, "closebtn", RescanSelDialog::kSinglePage},
        {{"RightPage"}, "closebtn", RescanSelDialog::kRightPage},
        {{"LeftPage"}, "OkButton", RescanSelDialog::kLeftPage},
        {{"LeftPage", "RightPage", "LeftPage"}, "OkButton", RescanSelDialog::kLeftPage},
        {{"RightPage", "SinglePage"}, "closebtn", RescanSelDialog::kSinglePage},
        {{"SinglePage", "RightPage"}, "OkButton", RescanSelDialog::kRightPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        RescanSelDialog dlg("RescanSelDialog.xml");
        ASSERT_TRUE(dlg.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100));
        EXPECT_EQ(dlg.GetWindowClassName(), "RescanSelDialog");
        dlg.CenterWindow();
        bool enabled = false;
        const unsigned result = RunModal(dlg, [&] {
            enabled = uit::Find(dlg, "OkButton")->IsEnabled() && uit::Find(dlg, "closebtn")->IsEnabled();
            for (const char* pick : c.picks)
                uit::Click(dlg, pick);
            // Just one row has three picks, so one picture is written per run, and then only if
            // the environment variable names a folder.
            if (c.picks.size() == 3)
                if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
                    uit::Render(dlg).save(QString::fromUtf8(out) + "/RescanSelDialog.png");
            uit::Click(dlg, c.button);
        });
        EXPECT_TRUE(enabled);
        // Both buttons end the loop with 1, so the result cannot tell them apart; the choice has
        // to come from GetSelection.
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(dlg.GetSelection(), c.choice);
    }
}
