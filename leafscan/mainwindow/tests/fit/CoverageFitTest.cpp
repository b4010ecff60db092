// The fit tests cover every window: each skin of a window (a Window element with a size; the others
// are parts built into windows) is in the coverage table, and the table names no skin that is gone.
#include "WindowFit.h"

#include <tinyxml2.h>

#include <filesystem>

using namespace fittest;

TEST(FitCoverage, EveryWindowSkinIsCheckedByAFitTest) {
    std::set<std::string> windows;
    for (const auto& e : fs::directory_iterator(kStageShare + "skin/Language_Other")) {
        if (e.path().extension() != ".xml")
            continue;
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.LoadFile(e.path().c_str()), tinyxml2::XML_SUCCESS) << e.path();
        const tinyxml2::XMLElement* root = doc.RootElement();
        if (root != nullptr && std::string(root->Name()) == "Window" && root->Attribute("size") != nullptr)
            windows.insert(e.path().filename().string());
    }
    ASSERT_GT(windows.size(), 40u);
    std::set<std::string> covered;
    for (const auto& [test, skins] : FitCoverage())
        covered.insert(skins.begin(), skins.end());
    for (const std::string& skin : windows)
        EXPECT_TRUE(covered.count(skin)) << skin << " is checked by no fit test";
    for (const std::string& skin : covered)
        EXPECT_TRUE(windows.count(skin)) << skin << " is no window skin";
}
