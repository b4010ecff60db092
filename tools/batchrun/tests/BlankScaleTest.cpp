// The blank test of a page decoded at a reduced scale gives the library's answer of the page read whole,
// on the pages the benchmark measures (A4 text pages at 300 dpi, every other one blank).
#include "BatchRun.h"
#include "batch/BlankPageCheckDialog.h"
#include "pagecraft/Pagecraft.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(BlankScale, MadePagesGetTheAnswerOfThePageReadWhole) {
    leafscan::testing::ScopedTestHome home;
    const fs::path folder = home.root() / "made";
    batchrun::MakeOptions make;
    make.count = 4;
    make.blankEvery = 2;
    std::string error;
    ASSERT_TRUE(batchrun::MakePages(folder, make, error)) << error;
    std::set<std::string> madeBlank;
    std::ifstream list(folder / "pages.txt");
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            madeBlank.insert(line);
    ASSERT_EQ(madeBlank.size(), 2u);
    for (const fs::path& page : batchrun::PagesOf(folder)) {
        SCOPED_TRACE(page.filename().string());
        const int whole = KP_DetectBlankPage(nullptr, page.string().c_str());
        EXPECT_EQ(batch::DetectBlankPageReduced(page.string()), whole);
        EXPECT_EQ(whole == 0, madeBlank.count(page.filename().string()) == 1);
    }
}

} // namespace
