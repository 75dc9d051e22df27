// The mask summary against the pixels it summarises (exact counts, gray
// bounds that hold every masked level), and the region stage settling the
// masked rule's boxes with it: at every kernel table the same raster and the
// same figures as the plain forms, which never use it, on line-art pages
// whose large boxes are left by fill, by contrast (just below, at and above
// the floor) or rewritten, and on the benchmark's worst pages.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/heap.h"
#include "driver/conversion_driver.h"
#include "driver/mask_summary.h"
#include "driver/region_stage.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"

namespace {

struct Plane {
    std::int32_t width, height, stride;
    std::vector<std::uint8_t> gray, mask;
};

Plane randomPlane(std::mt19937& random, std::int32_t width, std::int32_t height, int blackInThree) {
    Plane p{width, height, (width + 31) / 32 * 4, {}, {}};
    p.gray.resize(static_cast<std::size_t>(width) * height);
    p.mask.assign(static_cast<std::size_t>(p.stride) * height, 0);
    for (auto& g : p.gray) g = static_cast<std::uint8_t>(random());
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            if (static_cast<int>(random() % 3) < blackInThree)
                tmwtest::setBit(p.mask.data(), p.stride, x, y);
    return p;
}

bool black(const Plane& p, std::int32_t x, std::int32_t y) {
    return (p.mask[static_cast<std::size_t>(y) * p.stride + x / 8] >> (7 - x % 8)) & 1;
}

TEST(MaskSummary, CountsAreExactAndBoundsHoldEveryMaskedLevel) {
    std::mt19937 random(2027);
    // Widths around word and tile edges; one mask all black, one sparse.
    const struct {
        std::int32_t width, height, blackInThree;
    } kPlanes[] = {{1, 1, 3}, {63, 65, 2}, {64, 64, 3}, {65, 130, 1}, {200, 71, 2}, {333, 150, 0}};
    for (const auto& size : kPlanes) {
        Plane p = randomPlane(random, size.width, size.height, size.blackInThree);
        std::vector<std::uint8_t> block(tmw::maskSummaryBytes(p.width, p.height));
        tmw::MaskSummary summary{};
        tmw::buildMaskSummary(summary, block.data(), p.gray.data(), p.width, p.mask.data(),
                              p.stride, p.width, p.height);
        for (int trial = 0; trial < 300; ++trial) {
            std::int32_t left = static_cast<std::int32_t>(random() % p.width);
            std::int32_t top = static_cast<std::int32_t>(random() % p.height);
            std::int32_t right = left + static_cast<std::int32_t>(random() % (p.width - left));
            std::int32_t bottom = top + static_cast<std::int32_t>(random() % (p.height - top));
            if (trial == 0) left = top = 0, right = p.width - 1, bottom = p.height - 1;
            std::int64_t count = 0;
            std::int32_t low = 255, high = 0;
            for (std::int32_t y = top; y <= bottom; ++y)
                for (std::int32_t x = left; x <= right; ++x)
                    if (black(p, x, y)) {
                        ++count;
                        const std::int32_t g = p.gray[static_cast<std::size_t>(y) * p.width + x];
                        low = std::min(low, g);
                        high = std::max(high, g);
                    }
            const std::string at = std::to_string(p.width) + "x" + std::to_string(p.height) +
                                   " at " + std::to_string(left) + "," + std::to_string(top) + "," +
                                   std::to_string(right) + "," + std::to_string(bottom);
            const tmw::BoxRect rect{left, top, right, bottom};
            EXPECT_EQ(tmw::countMaskPixels(summary, rect), count) << at;
            std::int32_t boundLow = 0, boundHigh = 0;
            tmw::boundMaskedGray(summary, rect, boundLow, boundHigh);
            if (count > 0) {
                EXPECT_LE(boundLow, low) << at;
                EXPECT_GE(boundHigh, high) << at;
            }
        }
    }
}

// A page of nested frames and a rising hatch, each frame's ink at its own
// gray levels, so that the masked rule meets boxes on both sides of its
// tests.
std::vector<std::uint8_t> lineArtPage(std::int32_t width, std::int32_t height,
                                      std::int32_t inkSpread) {
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(width) * height, 230);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int32_t ring =
                std::min(std::min(x, width - 1 - x), std::min(y, height - 1 - y));
            const bool frame = ring < height / 3 && ring % 5 < 2;
            const bool hatch = ring >= height / 3 && (x + y) % 9 < 2;
            if (frame || hatch)
                gray[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>(10 + (x * 7 + y * 3) % (inkSpread + 1));
        }
    }
    return gray;
}

struct StageRun {
    std::vector<std::uint8_t> raster;
    tmw::RegionStats region;
    tmw::LabelingStats labeling;
};

// The region stage alone over the page's first result, with the given table.
StageRun runStage(const std::vector<std::uint8_t>& gray, std::int32_t width, std::int32_t height,
                  std::int32_t dpi, std::int32_t regionMode, const tmw::ThresholdKernels& kernels) {
    const ImageInfo in = tmwtest::describeGray(gray.data(), width, height, width, dpi);
    ImageInfo first{};
    tmw::ConversionStats firstStats{};
    EXPECT_EQ(tmw::convertGrayToMono(in, -1, 0, first, &firstStats), 0);
    const std::int32_t stride = first.stride;
    const std::size_t bytes = static_cast<std::size_t>(stride) * height;
    std::vector<std::uint8_t> copy(first.data, first.data + bytes);
    StageRun run{std::vector<std::uint8_t>(first.data, first.data + bytes), {}, {}};
    Tmw_gray2mono_free(nullptr, nullptr, &first);

    tmw::ConversionContext context{};
    context.dotsPerMm = dpi / 25;
    context.minFillPercent = 15;
    context.denseFillPercent = 40;
    context.globalThresholdOffset = 8;
    context.grayPlane = tmw::RasterRecord{const_cast<std::uint8_t*>(gray.data()),
                                          width,
                                          width,
                                          height,
                                          width * height,
                                          dpi,
                                          dpi,
                                          8,
                                          0,
                                          0,
                                          width - 1,
                                          height - 1,
                                          tmw::kBorrowed};
    context.firstPassCopy = tmw::RasterRecord{copy.data(),
                                              stride,
                                              width,
                                              height,
                                              static_cast<std::int32_t>(bytes),
                                              0,
                                              0,
                                              1,
                                              0,
                                              0,
                                              width - 1,
                                              height - 1,
                                              tmw::kBorrowed};
    context.outputRaster = context.firstPassCopy;
    context.outputRaster.data = run.raster.data();
    context.kernels = &kernels;
    tmw::ConversionStats stats{};
    EXPECT_EQ(
        tmw::runRegionStage(context, regionMode, firstStats.lowLevel, firstStats.highLevel, &stats),
        0);
    run.region = stats.region;
    run.labeling = stats.labeling;
    return run;
}

class MaskSummaryStage : public tmwtest::KernelTableTest {};

TEST_P(MaskSummaryStage, LineArtGivesThePlainFormsRasterAndFigures) {
    const tmw::ThresholdKernels* plain = tmwtest::kernelTables().front();
    // Ink spreads below, at and above the contrast floor, and a wide one.
    for (const std::int32_t spread : {0, 39, 40, 41, 120}) {
        for (const std::int32_t regionMode : {0, 1}) {
            const std::int32_t width = 700, height = 520, dpi = 100;
            const std::vector<std::uint8_t> gray = lineArtPage(width, height, spread);
            const StageRun expected = runStage(gray, width, height, dpi, regionMode, *plain);
            const StageRun got = runStage(gray, width, height, dpi, regionMode, kernels());
            const std::string at =
                "spread " + std::to_string(spread) + " mode " + std::to_string(regionMode);
            EXPECT_GT(expected.region.dispatchedMasked, 20) << at;
            EXPECT_TRUE(got.raster == expected.raster) << at;
            EXPECT_EQ(std::memcmp(&got.region, &expected.region, sizeof got.region), 0) << at;
            EXPECT_EQ(got.region.maskedContrast, expected.region.maskedContrast) << at;
            EXPECT_EQ(got.region.maskedDense + got.region.maskedSparse,
                      expected.region.maskedDense + expected.region.maskedSparse)
                << at;
        }
    }
}

// The benchmark's worst pages, at 100 dpi: 45-degree lines 2 px wide every
// 6 px, concentric rectangles of 2 px lines every 4 px, and a random gray
// level per pixel (one page-wide component, several labeling bands' worth
// of runs).
TEST_P(MaskSummaryStage, WorstPagesGiveThePlainFormsRasterAndFigures) {
    const tmw::ThresholdKernels* plain = tmwtest::kernelTables().front();
    const std::int32_t width = 826, height = 1169, dpi = 100;
    std::mt19937 random(15);
    for (int page = 0; page < 3; ++page) {
        std::vector<std::uint8_t> gray(static_cast<std::size_t>(width) * height, 235);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                const std::int32_t ring =
                    std::min(std::min(x, width - 1 - x), std::min(y, height - 1 - y));
                std::uint8_t& g = gray[static_cast<std::size_t>(y) * width + x];
                if (page == 0 && (x + y) % 6 < 2) g = 20;
                if (page == 1 && ring % 4 < 2) g = 20;
                if (page == 2) g = static_cast<std::uint8_t>(random());
            }
        }
        for (const std::int32_t regionMode : {0, 1}) {
            const StageRun expected = runStage(gray, width, height, dpi, regionMode, *plain);
            const StageRun got = runStage(gray, width, height, dpi, regionMode, kernels());
            const std::string at =
                "page " + std::to_string(page) + " mode " + std::to_string(regionMode);
            EXPECT_TRUE(got.raster == expected.raster) << at;
            EXPECT_EQ(std::memcmp(&got.region, &expected.region, sizeof got.region), 0) << at;
            EXPECT_EQ(std::memcmp(&got.labeling, &expected.labeling, sizeof got.labeling), 0) << at;
        }
    }
}

TMW_TEST_EVERY_KERNEL_TABLE(MaskSummaryStage);

}  // namespace
