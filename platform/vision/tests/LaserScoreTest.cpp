// The laser lines' score of a row of BGR pixels: half the red excess 2r - g - b, 0 where negative, the
// same floats in the 256-bit and the portable rows.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

#include "ImageUtil.h"

namespace {

struct Bgr {
    int b, g, r;
};

// Pixels of one kind for a row of n, the rest of the row random.
struct Case {
    const char* name;
    std::vector<Bgr> pattern; // repeated over the row; empty: every pixel random
};

TEST(LaserScore, HalfTheRedExcessInBothRows) {
    const Case cases[] = {
        {"random", {}},
        {"black", {{0, 0, 0}}},
        {"white", {{255, 255, 255}}},
        {"pure red", {{0, 0, 255}}},
        {"most negative", {{255, 255, 0}}},
        {"just zero", {{129, 127, 128}}},
        {"just one", {{1, 0, 1}}},
        {"one below zero", {{1, 1, 0}}},
        {"blue and green apart", {{255, 0, 255}, {0, 255, 255}, {255, 0, 0}, {0, 255, 128}}},
        {"a laser line", {{30, 40, 250}, {200, 210, 220}, {10, 12, 90}}},
    };
    cv::RNG rng(51);
    for (const Case& c : cases)
        for (int n : {0, 1, 7, 15, 16, 17, 31, 32, 33, 47, 48, 49, 100, 1537}) {
            // Exactly 3 n bytes: a read past the row's end shows in the sanitizer build.
            std::vector<uchar> row(size_t(3 * n));
            for (int x = 0; x < n; ++x) {
                Bgr p{rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)};
                if (!c.pattern.empty())
                    p = c.pattern[size_t(x) % c.pattern.size()];
                row[size_t(3 * x)] = uchar(p.b);
                row[size_t(3 * x + 1)] = uchar(p.g);
                row[size_t(3 * x + 2)] = uchar(p.r);
            }
            for (bool wide : {true, false}) {
                mocv::detail::set_wide_rows_enabled(wide);
                std::vector<float> out(size_t(n) + 1, -7.f);
                mocv::detail::red_excess_row(row.data(), out.data(), n);
                for (int x = 0; x < n; ++x) {
                    const double r = row[size_t(3 * x + 2)], g = row[size_t(3 * x + 1)], b = row[size_t(3 * x)];
                    const double want = std::max(0.0, r - 0.5 * (g + b));
                    ASSERT_EQ(double(out[size_t(x)]), want)
                        << c.name << " n " << n << " x " << x << " wide " << wide;
                }
                EXPECT_EQ(out[size_t(n)], -7.f) << c.name << ": wrote past the row, n " << n;
            }
        }
    mocv::detail::set_wide_rows_enabled(true);
}

} // namespace
