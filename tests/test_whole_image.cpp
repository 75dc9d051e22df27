// The whole-image pass: sampling grid, Otsu selection and the global threshold.
#include <gtest/gtest.h>

#include <vector>

#include "support/kernel_tables.h"
#include "threshold/histogram.h"
#include "threshold/whole_image.h"

namespace {

using tmw::GrayHistogram;
using tmw::LevelStats;

// Histogram statistics exactly as the sampled pass derives them.
LevelStats statsOf(const GrayHistogram& h) {
    LevelStats s{};
    for (int v = 0; v < 256; ++v) s.sampleCount += h.count[v];
    tmw::findOccupiedRange(h, s.lowLevel, s.highLevel);
    s.meanLevel =
        static_cast<float>(static_cast<double>(tmw::sumLevels(h, s.lowLevel, s.highLevel)) /
                           static_cast<double>(s.sampleCount));
    return s;
}

GrayHistogram histogramOf(std::initializer_list<std::pair<int, std::uint32_t>> levels) {
    GrayHistogram h{};
    for (const auto& [level, count] : levels) h.count[level] = count;
    return h;
}

TEST(SamplingStep, FollowsTheResolutionAndIsAlwaysOdd) {
    const struct {
        int dotsPerMm, step;
    } cases[] = {{0, 1},  {7, 1},  {8, 3},  {12, 3}, {16, 3}, {23, 3},
                 {24, 5}, {39, 5}, {40, 7}, {55, 7}, {56, 9}, {71, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(tmw::computeSamplingStep(c.dotsPerMm), c.step) << c.dotsPerMm;
}

TEST(SampledHistogram, VisitsTheGridFromTheTopLeftPixel) {
    // Width 10 with step 3 samples columns 0, 3, 6, 9; width 9 samples 0, 3, 6.
    for (int width : {9, 10}) {
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(width) * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < width; ++x) plane[y * width + x] = static_cast<std::uint8_t>(x);
        GrayHistogram h;
        LevelStats s;
        tmw::computeSampledHistogram({plane.data(), width, width, 4}, {0, 0, width - 1, 3}, 12, h,
                                     s);
        const int columns = width == 10 ? 4 : 3;
        EXPECT_EQ(s.sampleCount, columns * 2);  // rows 0 and 3
        for (int x = 0; x < width; ++x) EXPECT_EQ(h.count[x], x % 3 == 0 ? 2u : 0u) << x;
        EXPECT_EQ(s.lowLevel, 0);
        EXPECT_EQ(s.highLevel, width == 10 ? 9 : 6);
    }
}

TEST(SampledHistogram, LevelSumDoesNotWrapOnHugeSamples) {
    // 20 million pixels of 250 sum to 5e9, beyond 32 bits.
    GrayHistogram h = histogramOf({{250, 20000000u}, {10, 1}});
    const LevelStats s = statsOf(h);
    EXPECT_EQ(tmw::sumLevels(h, s.lowLevel, s.highLevel), 5000000010ull);
    EXPECT_NEAR(s.meanLevel, 250.0f, 0.001f);
}

TEST(OtsuLevel, SelectionCases) {
    const struct {
        const char* name;
        GrayHistogram histogram;
        int expected;
    } cases[] = {
        {"single level has no candidate", histogramOf({{100, 50}}), 0},
        {"levels 0 and 255: only 0 is a candidate", histogramOf({{0, 40}, {255, 60}}), 0},
        {"highest level is never a candidate", histogramOf({{10, 30}, {200, 70}}), 10},
        {"three levels pick the widest gap", histogramOf({{20, 100}, {30, 100}, {220, 100}}), 30},
        // one dark pixel in 200000: w(1 - w) stays at or below 1e-5
        {"first level below the 1e-5 floor", histogramOf({{5, 1}, {100, 199999}, {101, 0}}), 0},
        {"first level just above the floor", histogramOf({{5, 1}, {100, 50000}}), 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tmw::selectOtsuLevel(c.histogram, statsOf(c.histogram)), c.expected) << c.name;
    }
}

TEST(OtsuLevel, EqualMaximaGoToTheLowestLevel) {
    // Symmetric histogram: levels 0 and 1 both split 0|1,2 and 0,1|2 ... the
    // variance of the two splits of {a, a, b} pattern is equal when counts
    // mirror; the lower one must win.
    GrayHistogram h = histogramOf({{10, 1}, {20, 2}, {30, 1}});
    EXPECT_EQ(tmw::selectOtsuLevel(h, statsOf(h)), 10);
}

TEST(GlobalThreshold, IsClampedTo55Through225) {
    const struct {
        int otsu, offset, expected;
    } cases[] = {{0, 8, 55},    {46, 8, 55},   {47, 8, 55},   {48, 8, 56},    {10, 48, 58},
                 {210, 8, 218}, {217, 8, 225}, {218, 8, 225}, {254, 48, 225}, {100, -32, 68}};
    for (const auto& c : cases) {
        EXPECT_EQ(tmw::computeGlobalThreshold(c.otsu, c.offset), c.expected)
            << c.otsu << "+" << c.offset;
    }
}

TEST(SetDarkPixels, PixelEqualToTheThresholdBecomesBlack) {
    std::vector<std::uint8_t> plane = {0, 255, 55, 56, 255, 54, 255, 255, 55};
    std::vector<std::uint8_t> raster(4, 0);
    tmw::setDarkPixels({plane.data(), 9, 9, 1}, {raster.data(), 4}, {0, 0, 8, 0}, 55);
    EXPECT_EQ(raster[0], 0xA4);  // pixels 0, 2, 5
    EXPECT_EQ(raster[1], 0x80);  // pixel 8
    EXPECT_EQ(raster[2], 0);
}

class WholeImagePass : public tmwtest::KernelTableTest {};
TMW_TEST_EVERY_KERNEL_TABLE(WholeImagePass);

TEST_P(WholeImagePass, TwoLevelPageThresholdsAt55) {
    // Only levels 0 and 255: the only candidate is 0, so the threshold is 55.
    std::vector<std::uint8_t> plane(40 * 3, 255);
    for (int i = 0; i < 40 * 3; i += 3) plane[i] = 0;
    std::vector<std::uint8_t> raster(8 * 3, 0);
    const auto r = tmw::binarizeWholeImage({plane.data(), 40, 40, 3}, {raster.data(), 8},
                                           {0, 0, 39, 2}, 0, 8, kernels());
    EXPECT_EQ(r.otsuLevel, 0);
    EXPECT_EQ(r.globalThreshold, 55);
    EXPECT_EQ(r.globalLowLevel, 0);
    EXPECT_EQ(r.globalHighLevel, 255);
    EXPECT_EQ(raster[0], 0x92);  // pixels 0, 3, 6 of row 0
}

}  // namespace
