// The watch itself: Chinese held or painted by a window, or looked up without an entry, is seen; what is
// translated, and the names kept as they are, are not.
#include "EnglishFixture.h"
#include "ui/DialogBuilder.h"

#include <tinyxml2.h>

#include <set>

using namespace english;

namespace {

// A window built from a skin given as text, for the watch's own test.
class SkinTextWindow : public ui::WindowImplBase {
public:
    explicit SkinTextWindow(std::string skin) : m_skin(std::move(skin)) {}
    std::string GetSkinFile() override { return "SkinText.xml"; }
    std::string GetWindowClassName() const override { return "SkinTextWindow"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(m_skin, this, &m_pm));
        m_pm.AddNotifier(this);
        return 0;
    }

private:
    std::string m_skin;
};

} // namespace

TEST(EnglishWatchItself, SeesChineseWhereverAWindowHoldsOrPaintsIt) {
    EnglishWatch watch(kStageShare);
    SkinTextWindow window(R"(<Window size="420,200"><VerticalLayout>
        <Label name="known" text="扫描" tooltip="关闭"/>
        <Label name="unknown" text="没有条目的文字"/>
        <Button name="tip" text="OK" tooltip="没有条目的提示"/>
        <Label name="font" text="微软雅黑"/>
        <Label name="set" text=""/>
      </VerticalLayout></Window>)");
    ASSERT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_FRAME, 0), nullptr);
    // A text set from code without the lookup.
    uit::Find(window, "set")->SetText("代码里的文字");
    uit::RunUntilIdle();
    watch.Check(window, "self");
    const std::vector<std::string> problems = watch.Problems();
    auto has = [&](const std::string& part) {
        return std::any_of(problems.begin(), problems.end(),
                           [&](const std::string& p) { return p.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("SkinText.xml (self) unknown text: \"没有条目的文字\""))
        << ::testing::PrintToString(problems);
    EXPECT_TRUE(has("tip tooltip: \"没有条目的提示\""));
    EXPECT_TRUE(has("set text: \"代码里的文字\""));
    EXPECT_TRUE(has("painted: \"代码里的文字\""));
    EXPECT_TRUE(has("untranslated key: \"没有条目的文字\""));
    EXPECT_TRUE(has("untranslated key: \"没有条目的提示\""));
    // Translated texts and font names are no problem.
    EXPECT_FALSE(has("扫描"));
    EXPECT_FALSE(has("关闭"));
    EXPECT_FALSE(has("微软雅黑"));
    EXPECT_EQ(uit::Find(window, "known")->GetText(), "Scan");
    window.DestroyWindow();
}

TEST(EnglishWindowCoverage, EveryWindowSkinIsReadInEnglishBySomeTest) {
    std::set<std::string> read;
    for (const auto& [tour, skins] : Tours())
        read.insert(skins.begin(), skins.end());
    for (const auto& [skin, where] : ReadElsewhere())
        read.insert(skin);
    for (const auto& [skin, where] : RowTemplates())
        read.insert(skin);
    const fs::path skins = fs::path(kStageShare) / "skin/Language_Other";
    int windows = 0;
    for (const auto& e : fs::directory_iterator(skins)) {
        if (e.path().extension() != ".xml")
            continue;
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.LoadFile(e.path().c_str()), tinyxml2::XML_SUCCESS) << e.path();
        if (std::string(doc.RootElement()->Name()) != "Window")
            continue; // a part built into a window, read with it
        ++windows;
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(read.count(name)) << name << " is a window no English test reads";
        read.erase(name);
    }
    EXPECT_GT(windows, 50);
    // Every name listed is a window the program ships.
    for (const std::string& stale : read)
        ADD_FAILURE() << stale << " is listed but is no window skin";
}
