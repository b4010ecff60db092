// The main window's small services: the splitter and the URL encoder of the message-push requests,
// the cut of notice texts, and the notice without a notification area.
#include "MainWindowTestSupport.h"

#include "core/SystemHelpers.h"
#include "ui/TrayIcon.h"

using namespace mwtest;

namespace {

TEST(SmallServices, SplitString) {
    const struct {
        std::string text;
        std::string delimiter;
        std::vector<std::string> before;
        std::vector<std::string> after;
    } cases[] = {
        {"a&b&&c", "&", {}, {"a", "b", "", "c"}}, {"", "&", {}, {""}},    {"a&", "&", {"x"}, {"x", "a", ""}},
        {"a::b", "::", {}, {"a", "b"}},           {"a&b", "", {"x"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out = c.before;
        EXPECT_EQ(MainWindow::SplitString(c.text, out, c.delimiter), static_cast<int>(c.after.size()))
            << c.text;
        EXPECT_EQ(out, c.after) << c.text;
    }
}

TEST(SmallServices, UrlEncode) {
    EXPECT_EQ(UrlEncode("a b/c"), "a+b%2Fc");
    EXPECT_EQ(UrlEncode("\xC3\xA9"), "%C3%A9"); // é
    EXPECT_EQ(UrlEncode("A-z_0.9~"), "A-z_0.9~");
    EXPECT_EQ(UrlEncode("&="), "%26%3D");
}

TEST(SmallServices, NoticeTextsAreCutOnCharacters) {
    EXPECT_EQ(MainWindow::CutUtf8("abc", 2), "ab");
    EXPECT_EQ(MainWindow::CutUtf8("abc", 3), "abc");
    // "后台" is two characters of three bytes each.
    EXPECT_EQ(MainWindow::CutUtf8("后台任务", 2), "后台");
    EXPECT_EQ(MainWindow::CutUtf8(std::string(300, 'x'), 255).size(), 255u);
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "任";
    EXPECT_EQ(MainWindow::CutUtf8(many, 63).size(), 63u * 3);
}

TEST_F(MainWindowFixture, ANoticeWithoutTrayIsOneLogLine) {
    ASSERT_TRUE(OpenWindow());
    if (ui::CTrayIcon::IsAvailable())
        GTEST_SKIP() << "this desktop has a notification area";
    window->ShowTrayNotice(std::string(300, 'n'), "OCR", 3000);
    EXPECT_EQ(Count("No notification area for the notice (OCR: " + std::string(255, 'n') + ")"), 1);
}

} // namespace
