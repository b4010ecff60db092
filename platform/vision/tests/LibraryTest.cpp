// Start, log sink, parameter store and the exception record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vision/Mocv.h"

// Pins down the library's process-wide behaviour: what its exception carries, how its parameter
// store converts and falls back to defaults, and which log lines reach a sink. The store and the
// sink outlive a single test, so the tests that touch them reset the store on entry and exit and
// take their sink off again. The exception tests need no such state and check codes, text and
// copies.
TEST(MocvException, CarriesCodeAndMessageAndCopies) {
    const mocv::MOCV_Exception e(mocv::MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE, "no lines", "dewarp_by_laser",
                                 "f.cpp", 7);
    // Spells out the number, so renumbering the constant fails here.
    EXPECT_EQ(e.code, -300);
    EXPECT_NE(std::string(e.what()).find("no lines"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("-300"), std::string::npos);
    const mocv::MOCV_Exception copy = e;
    EXPECT_STREQ(copy.what(), e.what());
    EXPECT_EQ(copy.line, 7);
    EXPECT_EQ(copy.func, "dewarp_by_laser");
}

TEST(MocvException, LaserFlattenWithoutCalibrationAsksForEdges) {
    cv::Mat src(100, 100, CV_8UC3, cv::Scalar::all(200)), result;
    mocv::_DewarpParams p;
    try {
        mocv::dewarp_by_laser(src, src, result, p);
        FAIL() << "no throw";
    } catch (const mocv::MOCV_Exception& e) {
        EXPECT_EQ(e.code, mocv::MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE);
    }
}

TEST(MocvCfg, StoresTypedValuesAndConverts) {
    mocv::cfg::reset();
    mocv::cfg::set_param("_dewarp_post_rotate_inner_b_", true);
    mocv::cfg::set_param("_left_right_cut_off_thresh_f_", 4.4f);
    mocv::cfg::set_param("_bw_mode_level_i_", 3);
    mocv::cfg::set_param("_dbl_", 2.5);
    EXPECT_TRUE(mocv::cfg::get_bool("_dewarp_post_rotate_inner_b_", false));
    EXPECT_FLOAT_EQ(mocv::cfg::get_float("_left_right_cut_off_thresh_f_", 0), 4.4f);
    EXPECT_EQ(mocv::cfg::get_int("_bw_mode_level_i_", 0), 3);
    EXPECT_FLOAT_EQ(mocv::cfg::get_float("_dbl_", 0), 2.5f);
    EXPECT_EQ(mocv::cfg::get_int("_missing_", 42), 42);
    EXPECT_THROW(mocv::cfg::set_param("", 1), mocv::MOCV_Exception);
    mocv::cfg::reset();
    // The 3 stored above is gone; a default of 9, unlike it, tells the two apart.
    EXPECT_EQ(mocv::cfg::get_int("_bw_mode_level_i_", 9), 9);
}

TEST(MocvCfg, ParallelWritersAndReadersSeeWholeValues) {
    mocv::cfg::reset();
    std::vector<std::jthread> threads;
    std::atomic<bool> bad{false};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 2000; ++i) {
                mocv::cfg::set_param("_seal_mode_level_i_", t + 1);
                const int v = mocv::cfg::get_int("_seal_mode_level_i_", 1);
                // The writers store 1 to 4 and the default is 1, so a number outside that range
                // could only be a torn or foreign value.
                if (v < 1 || v > 4)
                    bad = true;
            }
        });
    // Destroying a std::jthread joins it, so the flag is read only after the last write.
    threads.clear();
    EXPECT_FALSE(bad);
    mocv::cfg::reset();
}

TEST(MocvLibrary, LogSinkReceivesLinesUpToTheLevel) {
    std::vector<std::pair<int, std::string>> lines;
    mocv::set_log_sink([&](int level, const std::string& l) { lines.emplace_back(level, l); });
    mocv::init_mocv("logs/", "models/", 2, nullptr);
    mocv::release_mocv();
    // The sink holds a reference to the local vector, so it is taken off before the vector goes.
    mocv::set_log_sink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].second.find("started"), std::string::npos);
    EXPECT_NE(lines[1].second.find("released"), std::string::npos);
    lines.clear();
    mocv::set_log_sink([&](int level, const std::string& l) { lines.emplace_back(level, l); });
    mocv::init_mocv("logs/", "models/", 0, nullptr); // errors only
    mocv::release_mocv();
    mocv::set_log_sink({});
    EXPECT_TRUE(lines.empty());
}
