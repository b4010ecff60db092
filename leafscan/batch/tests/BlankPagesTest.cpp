// The list of blank pages: page order whatever order the workers find them in.
#include "batch/BlankPages.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(BlankPages, WorkersFindingOutOfOrderStillGivePageOrder) {
    batch::ClearBlankPagePaths();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([w] {
            // Worker w finds pages w, w + 4, ... from the end backwards.
            for (int i = 96 + w; i >= 0; i -= 4)
                batch::AddBlankPagePath("p" + std::to_string(i) + ".jpg", i);
        });
    for (std::thread& t : workers)
        t.join();
    const std::vector<std::string> paths = batch::BlankPagePaths();
    ASSERT_EQ(paths.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(paths[i], "p" + std::to_string(i) + ".jpg");
    batch::ClearBlankPagePaths();
    EXPECT_TRUE(g_vecBlankPagePaths.empty());
}

TEST(BlankPages, AListShortenedByTheResultsWindowTakesNewPagesAfterIt) {
    batch::ClearBlankPagePaths();
    batch::AddBlankPagePath("b.jpg", 5);
    batch::AddBlankPagePath("a.jpg", 2);
    ASSERT_EQ(batch::BlankPagePaths(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    {
        std::lock_guard<std::mutex> lock(g_BlankPagePathsLock);
        g_vecBlankPagePaths.erase(g_vecBlankPagePaths.begin());
    }
    batch::AddBlankPagePath("c.jpg", 1);
    EXPECT_EQ(batch::BlankPagePaths(), (std::vector<std::string>{"b.jpg", "c.jpg"}));
    batch::ClearBlankPagePaths();
}

} // namespace
