// The main window's account panel: the account information the formula channel filled switches the
// panel to the logged-in user.
#include "MainWindowTestSupport.h"
#include "common/CustomMessages.h"
#include "online/FormulaNetRequest.h"

using namespace mwtest;

namespace {

class MainWindowAccount : public MainWindowFixture {
protected:
    void TearDown() override {
        {
            std::lock_guard hold(g_csFormulaUserInfo);
            g_mapFormulaUserInfo.clear();
        }
        MainWindowFixture::TearDown();
    }
    ui::CControlUI* Control(const char* name) { return ui::testing::Find(*window, name); }
};

} // namespace

TEST_F(MainWindowAccount, TheAccountInformationShowsTheLoggedInUser) {
    ASSERT_TRUE(OpenWindow());
    ASSERT_NE(Control("UserLoginEnd"), nullptr);
    EXPECT_FALSE(Control("UserLoginEnd")->IsVisible());
    {
        std::lock_guard hold(g_csFormulaUserInfo);
        g_mapFormulaUserInfo = {{"name", "Ann Lee"}, {"sn", "X"}};
    }
    if (ui::CControlUI* save = Control("FormulaSaveBtn"))
        save->SetEnabled(false);
    window->PostMessage(WM_MAIN_UPDATE_USER_CENTER, 0, 0);
    ui::testing::RunUntilIdle();
    EXPECT_FALSE(Control("UserLoginStart")->IsVisible());
    EXPECT_TRUE(Control("UserLoginEnd")->IsVisible());
    EXPECT_EQ(Control("UserName")->GetText(), "Ann Lee");
    if (ui::CControlUI* save = Control("FormulaSaveBtn")) {
        EXPECT_TRUE(save->IsEnabled());
    }
    // Without a name the label is emptied; without a photo nothing is fetched and the panel still switches.
    {
        std::lock_guard hold(g_csFormulaUserInfo);
        g_mapFormulaUserInfo = {{"sn", "X"}};
    }
    window->PostMessage(WM_MAIN_UPDATE_USER_CENTER, 0, 0);
    ui::testing::RunUntilIdle();
    EXPECT_EQ(Control("UserName")->GetText(), "");
    EXPECT_TRUE(Control("UserLoginEnd")->IsVisible());
}
