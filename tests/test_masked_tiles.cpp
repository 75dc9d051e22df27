// The masked rule's statistics from tile histograms against the pixel by
// pixel count: every kernel table, rectangles of every kind against tiles
// of the smallest side, and the masked boxes of a hatched page rewritten
// the same way with and without the tiles.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"
#include "threshold/masked_tiles.h"
#include "threshold/region_binarizers.h"

namespace {

class MaskedTilesTest : public tmwtest::KernelTableTest {};

struct Plane {
    std::int32_t width, height, stride;
    std::vector<std::uint8_t> gray, mask;
};

Plane randomPlane(std::mt19937& random, std::int32_t width, std::int32_t height) {
    Plane p{width, height, (width + 31) / 32 * 4, {}, {}};
    p.gray.resize(static_cast<std::size_t>(width) * height);
    p.mask.assign(static_cast<std::size_t>(p.stride) * height, 0);
    for (auto& g : p.gray) g = static_cast<std::uint8_t>(random());
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            if (random() % 3 != 0) tmwtest::setBit(p.mask.data(), p.stride, x, y);
    return p;
}

TEST_P(MaskedTilesTest, RectangleStatisticsEqualThePixelCount) {
    std::mt19937 random(1224);
    for (const auto& size : {std::pair<int, int>{97, 131}, {64, 64}, {200, 70}, {31, 300}}) {
        Plane p = randomPlane(random, size.first, size.second);
        const std::int32_t shift = 5;  // 32-pixel tiles, the smallest side
        std::vector<std::uint8_t> block(tmw::maskedTilesBytes(p.width, p.height, shift));
        tmw::MaskedTiles tiles{};
        const tmw::GrayView gray{p.gray.data(), p.width, p.width, p.height};
        const tmw::MaskView mask{p.mask.data(), p.stride};
        tmw::buildMaskedTiles(kernels(), tiles, block.data(), gray, mask, shift);
        for (int trial = 0; trial < 300; ++trial) {
            std::int32_t left = static_cast<std::int32_t>(random() % p.width);
            std::int32_t top = static_cast<std::int32_t>(random() % p.height);
            std::int32_t right = left + static_cast<std::int32_t>(random() % (p.width - left));
            std::int32_t bottom = top + static_cast<std::int32_t>(random() % (p.height - top));
            if (trial == 0) left = top = 0, right = p.width - 1, bottom = p.height - 1;
            if (trial == 1) left = top = 32, right = bottom = 63;  // one whole tile
            if (trial == 1 && (p.width < 64 || p.height < 64)) left = top = right = bottom = 0;
            tmw::GrayHistogram expected{}, got{};
            tmw::LevelStats expectedStats{}, gotStats{};
            tmw::measureMaskedGray(gray, mask, {left, top, right, bottom}, expected, expectedStats);
            tmw::measureMaskedGrayTiled(kernels(), tiles, gray, mask, {left, top, right, bottom},
                                        got, gotStats);
            const std::string at = std::to_string(left) + "," + std::to_string(top) + "," +
                                   std::to_string(right) + "," + std::to_string(bottom);
            ASSERT_EQ(std::memcmp(expected.count, got.count, sizeof got.count), 0) << at;
            EXPECT_EQ(expectedStats.sampleCount, gotStats.sampleCount) << at;
            EXPECT_EQ(expectedStats.lowLevel, gotStats.lowLevel) << at;
            EXPECT_EQ(expectedStats.highLevel, gotStats.highLevel) << at;
            EXPECT_EQ(std::memcmp(&expectedStats.meanLevel, &gotStats.meanLevel, sizeof(float)), 0)
                << at;
        }
    }
}

// 45-degree lines 2 px wide every 6 px, their ink darker towards the bottom
// so that some boxes pass the contrast test and have pixels cleared.
std::vector<std::uint8_t> hatchedPage(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(width) * height, 235);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            if ((x + y) % 6 < 2)
                gray[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>(20 + (x * 7 + y * 3) % 90);
    return gray;
}

TEST_P(MaskedTilesTest, HatchedPageBoxesAreRewrittenAsWithoutTiles) {
    constexpr std::int32_t kWidth = 700, kHeight = 900;
    const std::vector<std::uint8_t> gray = hatchedPage(kWidth, kHeight);
    ImageInfo in = tmwtest::describeGray(gray.data(), kWidth, kHeight, kWidth, 300);
    // The first pass, and the masked boxes of a full conversion.
    ConvertOptions firstOnly{-1, 0};
    ImageInfo first{};
    ASSERT_EQ(tmw::gray2monoWithStats(&in, &firstOnly, &first, nullptr), 0);
    std::vector<tmw::BoxTrace> trace(1 << 14);
    tmw::ConversionStats stats{};
    stats.trace = trace.data();
    stats.traceCapacity = static_cast<std::int32_t>(trace.size());
    ConvertOptions full{0, 0};
    ImageInfo out{};
    ASSERT_EQ(tmw::gray2monoWithStats(&in, &full, &out, &stats), 0);
    Tmw_gray2mono_free(nullptr, nullptr, &out);
    ASSERT_LE(stats.traceCount, stats.traceCapacity);

    const std::int32_t shift = tmw::maskedTileShift(kWidth, kHeight);
    std::vector<std::uint8_t> block(tmw::maskedTilesBytes(kWidth, kHeight, shift));
    tmw::MaskedTiles tiles{};
    const tmw::GrayView plane{gray.data(), kWidth, kWidth, kHeight};
    const tmw::MaskView firstPass{first.data, first.stride};
    tmw::buildMaskedTiles(kernels(), tiles, block.data(), plane, firstPass, shift);
    tmw::ConversionContext context{};
    context.minFillPercent = 15;
    context.denseFillPercent = 40;
    context.kernels = &kernels();
    std::vector<std::uint8_t> withTiles(first.data, first.data + first.dataSize);
    std::vector<std::uint8_t> without = withTiles;
    int masked = 0, cleared = 0;
    for (std::int32_t k = 0; k < stats.traceCount; ++k) {
        const tmw::BoxTrace& t = trace[k];
        if (t.action != tmw::BoxAction::masked) continue;
        ++masked;
        std::int32_t thresholdA = -1, thresholdB = -1;
        const tmw::PixelRect box{t.rect[0], t.rect[1], t.rect[2], t.rect[3]};
        const auto a = tmw::binarizeRegionMasked(plane, {withTiles.data(), first.stride}, box,
                                                 context, firstPass, &thresholdA, &tiles);
        const auto b = tmw::binarizeRegionMasked(plane, {without.data(), first.stride}, box,
                                                 context, firstPass, &thresholdB);
        ASSERT_EQ(a, b) << "box " << k;
        ASSERT_EQ(thresholdA, thresholdB) << "box " << k;
        ASSERT_EQ(withTiles, without) << "box " << k;
        if (a == tmw::MaskedOutcome::sparse || a == tmw::MaskedOutcome::dense) ++cleared;
    }
    EXPECT_GT(masked, 50);
    EXPECT_GT(cleared, 0);
    Tmw_gray2mono_free(nullptr, nullptr, &first);
}

TMW_TEST_EVERY_KERNEL_TABLE(MaskedTilesTest);

}  // namespace
