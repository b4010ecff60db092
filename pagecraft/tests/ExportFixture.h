// A started library with its log in a private folder, for the tests of the exports.
#pragma once

#include "TestSupport.h"

#include <pagecraft/Pagecraft.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pagecraft::test {

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string LogFolder() const { return dir.path().string() + "/logs/"; }
    // Lines of today's log file (all kinds), and those of one kind ("ERROR" or "INFO").
    std::vector<std::string> LogLines() const;
    std::vector<std::string> LogLines(const std::string& kind) const;
    // Writes a picture fixture and returns its path.
    std::string Fixture(const std::string& name, const cv::Mat& image) const;
    cv::Mat Read(const std::string& path) const;

    TempDir dir;
};

} // namespace pagecraft::test
