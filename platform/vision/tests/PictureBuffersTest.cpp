// The kept picture buffers: large pictures reuse freed memory, small ones and foreign memory do not,
// and the kept set stays bounded.
#include <gtest/gtest.h>

#include <cstdint>

#include <opencv2/core.hpp>

#include "vision/PictureBuffers.h"

namespace {

cv::Mat pooled(int rows, int cols, int type) {
    cv::Mat m;
    m.allocator = mocv::picture_allocator();
    m.create(rows, cols, type);
    return m;
}

} // namespace

TEST(PictureBuffers, FreedLargePicturesServeTheNextOneOfTheirSize) {
    mocv::release_picture_buffers();
    const auto start = mocv::picture_buffer_stats();
    EXPECT_EQ(start.keptBuffers, 0u);
    const uchar* first = nullptr;
    {
        cv::Mat a = pooled(1200, 1600, CV_8UC3); // 5.8 MB
        ASSERT_EQ(a.u->currAllocator, mocv::picture_allocator());
        a.setTo(cv::Scalar(1, 2, 3));
        EXPECT_EQ(a.at<cv::Vec3b>(1199, 1599), cv::Vec3b(1, 2, 3));
        first = a.data;
    }
    EXPECT_EQ(mocv::picture_buffer_stats().keptBuffers, 1u);
    {
        // Slightly smaller still fits; the buffer is whole and writable.
        cv::Mat b = pooled(1190, 1600, CV_8UC3);
        EXPECT_EQ(b.data, first);
        b.setTo(cv::Scalar::all(200));
        EXPECT_EQ(cv::countNonZero(b.reshape(1) != 200), 0);
        // A second picture while the first is in use gets memory of its own.
        cv::Mat c = pooled(1200, 1600, CV_8UC3);
        EXPECT_NE(c.data, b.data);
    }
    const auto after = mocv::picture_buffer_stats();
    EXPECT_EQ(after.reused - start.reused, 1u);
    EXPECT_EQ(after.fresh - start.fresh, 2u);
    EXPECT_EQ(after.keptBuffers, 2u);
    mocv::release_picture_buffers();
    EXPECT_EQ(mocv::picture_buffer_stats().keptBuffers, 0u);
    EXPECT_EQ(mocv::picture_buffer_stats().keptBytes, 0u);
}

TEST(PictureBuffers, FarLargerOrSmallPicturesDoNotTakeAKeptBuffer) {
    mocv::release_picture_buffers();
    { cv::Mat a = pooled(1200, 1600, CV_8UC3); }
    const auto start = mocv::picture_buffer_stats();
    {
        // Under a quarter of the kept buffer would waste most of it.
        cv::Mat half = pooled(600, 1600, CV_8UC3);
        EXPECT_EQ(mocv::picture_buffer_stats().reused, start.reused);
        cv::Mat larger = pooled(1300, 1600, CV_8UC3);
        EXPECT_EQ(mocv::picture_buffer_stats().reused, start.reused);
        // Small pictures and pictures over foreign memory are OpenCV's own.
        cv::Mat small = pooled(100, 100, CV_8UC3);
        EXPECT_EQ(small.u->currAllocator, cv::Mat::getStdAllocator());
        std::vector<uchar> mine(size_t(2000) * 3000);
        cv::Mat wrapped(2000, 3000, CV_8U, mine.data());
        cv::Mat copy = wrapped; // shares the caller's memory: nothing allocated
        EXPECT_EQ(copy.data, mine.data());
    }
    mocv::release_picture_buffers();
}

TEST(PictureBuffers, BuffersOfSeveralMegabytesStartOnA2MiBPageAndSmallerOnesOnACacheLine) {
    mocv::release_picture_buffers();
    struct Case {
        int rows, cols;
        bool scratch;
        uintptr_t alignment;
    };
    const Case cases[] = {{1200, 1600, false, uintptr_t{2} << 20}, // 5.8 MB picture
                          {3456, 4608, false, uintptr_t{2} << 20}, // 47.8 MB capture
                          {400, 1000, true, 64},                   // 1.2 MB working picture
                          {1100, 1000, true, uintptr_t{2} << 20}}; // 3.3 MB working picture
    for (const Case& c : cases) {
        cv::Mat m;
        m.allocator = c.scratch ? mocv::scratch_allocator() : mocv::picture_allocator();
        m.create(c.rows, c.cols, CV_8UC3);
        ASSERT_EQ(m.u->currAllocator, m.allocator);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % c.alignment, 0u) << c.rows << " x " << c.cols;
        // The whole picture is writable up to its last byte.
        m.setTo(cv::Scalar::all(7));
        EXPECT_EQ(m.at<cv::Vec3b>(c.rows - 1, c.cols - 1), cv::Vec3b(7, 7, 7));
    }
    mocv::release_picture_buffers();
}

TEST(PictureBuffers, KeptSetIsBounded) {
    mocv::release_picture_buffers();
    {
        std::vector<cv::Mat> many;
        for (int i = 0; i < 10; ++i)
            many.push_back(pooled(1000 + 10 * i, 1500, CV_8UC3));
    }
    const auto stats = mocv::picture_buffer_stats();
    EXPECT_LE(stats.keptBuffers, 6u);
    EXPECT_LE(stats.keptBytes, size_t{256} << 20);
    EXPECT_GT(stats.keptBuffers, 0u);
    mocv::release_picture_buffers();
}

TEST(PictureBuffers, WorkingPicturesAreKeptApartFromTheLargeOnes) {
    mocv::release_picture_buffers();
    const auto pictures = mocv::picture_buffer_stats();
    const auto start = mocv::scratch_buffer_stats();
    const uchar* first = nullptr;
    {
        cv::Mat a;
        a.allocator = mocv::scratch_allocator();
        a.create(700, 700, CV_32F); // 1.9 MB: below the large pictures' least size
        ASSERT_EQ(a.u->currAllocator, mocv::scratch_allocator());
        first = a.data;
    }
    {
        cv::Mat b;
        b.allocator = mocv::scratch_allocator();
        b.create(690, 700, CV_32F);
        EXPECT_EQ(b.data, first);
        // Below the working pictures' least size: OpenCV's own.
        cv::Mat small;
        small.allocator = mocv::scratch_allocator();
        small.create(100, 100, CV_8U);
        EXPECT_EQ(small.u->currAllocator, cv::Mat::getStdAllocator());
    }
    {
        // The buffer that served the smaller picture still serves one of its first size.
        cv::Mat c;
        c.allocator = mocv::scratch_allocator();
        c.create(700, 700, CV_32F);
        EXPECT_EQ(c.data, first);
    }
    const auto after = mocv::scratch_buffer_stats();
    EXPECT_EQ(after.fresh - start.fresh, 1u);
    EXPECT_EQ(after.reused - start.reused, 2u);
    EXPECT_EQ(after.keptBuffers, 1u);
    // The large pictures' kept set saw none of it.
    EXPECT_EQ(mocv::picture_buffer_stats().fresh, pictures.fresh);
    EXPECT_EQ(mocv::picture_buffer_stats().keptBuffers, 0u);
    {
        std::vector<cv::Mat> many;
        for (int i = 0; i < 80; ++i) {
            many.emplace_back();
            many.back().allocator = mocv::scratch_allocator();
            many.back().create(300 + i, 300, CV_8U);
        }
    }
    EXPECT_LE(mocv::scratch_buffer_stats().keptBuffers, 64u);
    mocv::release_picture_buffers();
    EXPECT_EQ(mocv::scratch_buffer_stats().keptBuffers, 0u);
}
