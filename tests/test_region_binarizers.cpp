// The four region binarizers: their thresholds, the bits they rewrite and the
// boxes they leave alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/conversion_context.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"
#include "threshold/region_binarizers.h"

namespace {

using tmwtest::BitRaster;
using tmwtest::rasterFromRows;

struct Plane {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // stride = width
};

Plane planeFromRows(const std::vector<std::vector<int>>& rows) {
    Plane p;
    p.height = static_cast<std::int32_t>(rows.size());
    p.width = static_cast<std::int32_t>(rows[0].size());
    for (const auto& row : rows)
        for (int v : row) p.pixels.push_back(static_cast<std::uint8_t>(v));
    return p;
}

Plane uniformPlane(std::int32_t width, std::int32_t height, int value) {
    Plane p;
    p.width = width;
    p.height = height;
    p.pixels.assign(static_cast<std::size_t>(width) * height, static_cast<std::uint8_t>(value));
    return p;
}

std::vector<std::string> rowsOf(const BitRaster& r) {
    std::vector<std::string> rows;
    for (std::int32_t y = 0; y < r.height; ++y) {
        std::string row;
        for (std::int32_t x = 0; x < r.width; ++x)
            row += tmwtest::bitAt(r.bytes.data(), r.stride, x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

BitRaster allBlack(std::int32_t width, std::int32_t height) {
    return rasterFromRows(std::vector<std::string>(height, std::string(width, '#')));
}

tmw::GrayView grayOf(const Plane& p) { return {p.pixels.data(), p.width, p.width, p.height}; }

tmw::BitView bitsOf(BitRaster& r) { return {r.bytes.data(), r.stride}; }

tmw::MaskView maskOf(const BitRaster& r) { return {r.bytes.data(), r.stride}; }

tmw::ConversionContext contextAt(std::int32_t densityLevel, const tmw::ThresholdKernels& kernels) {
    tmw::ConversionContext c{};
    c.kernels = &kernels;
    c.densityLevel = densityLevel;
    c.minFillPercent = 15;
    c.denseFillPercent = 40;
    return c;
}

// ---------------------------------------------------------------- midpoint

TEST(MidpointThreshold, HalfwayThenShiftedBySixteenths) {
    const struct {
        int minimum, maximum, level, expected;
    } cases[] = {
        {0, 200, 0, 100}, {0, 200, 5, 131}, {0, 200, -5, 69},  // -500 / 16 truncates to -31
        {10, 11, 5, 10},  {10, 11, -5, 10}, {77, 77, 0, 77},   // one gray value: itself
        {0, 0, 0, 1},     {0, 0, 5, 1},     {255, 255, 5, 255},
        {0, 255, 0, 127}, {0, 200, 1, 106}, {0, 200, -1, 94}};
    for (const auto& c : cases) {
        EXPECT_EQ(tmw::computeMidpointThreshold({c.minimum, c.maximum}, c.level), c.expected)
            << c.minimum << ".." << c.maximum << " at " << c.level;
    }
}

class MidpointBinarizer : public tmwtest::KernelTableTest {};
TMW_TEST_EVERY_KERNEL_TABLE(MidpointBinarizer);

TEST_P(MidpointBinarizer, RewritesTheWidenedBoxIncludingTheRing) {
    // Box (2,2)-(3,2), widened to 1..4 x 1..3: min 0 and max 200 there. The
    // dark pixels outside the widened box must keep their bits.
    const Plane plane = planeFromRows({{0, 0, 0, 0, 0, 0},
                                       {0, 200, 150, 100, 101, 0},
                                       {0, 0, 100, 101, 50, 0},
                                       {0, 60, 70, 80, 90, 0},
                                       {0, 0, 0, 0, 0, 0}});
    const std::vector<std::string> before = {"######", "######", "..####", "######", "######"};
    const struct {
        int level, threshold;
        std::vector<std::string> after;
    } cases[] = {
        {0, 100, {"######", "#..#.#", ".##.##", "######", "######"}},
        {5, 131, {"######", "#..###", ".#####", "######", "######"}},
        {-5, 69, {"######", "#....#", ".#..##", "##...#", "######"}},
    };
    for (const auto& c : cases) {
        BitRaster raster = rasterFromRows(before);
        std::int32_t threshold = -1;
        EXPECT_TRUE(tmw::binarizeRegionMidpoint(grayOf(plane), bitsOf(raster), {2, 2, 3, 2},
                                                contextAt(c.level, kernels()), &threshold));
        EXPECT_EQ(threshold, c.threshold) << c.level;
        EXPECT_EQ(rowsOf(raster), c.after) << c.level;
    }
}

TEST_P(MidpointBinarizer, BoxTouchingAnEdgeIsLeftUnchanged) {
    const Plane plane = uniformPlane(6, 5, 0);
    const struct {
        int left, top, right, bottom;
        bool processed;
    } cases[] = {
        {0, 2, 1, 2, false}, {2, 0, 3, 0, false}, {4, 2, 5, 2, false}, {2, 4, 3, 4, false},
        {0, 0, 5, 4, false}, {1, 1, 4, 3, true},  // the widened box fills the image exactly
    };
    for (const auto& c : cases) {
        BitRaster raster = rasterFromRows({"......", "......", "......", "......", "......"});
        const bool processed = tmw::binarizeRegionMidpoint(grayOf(plane), bitsOf(raster),
                                                           {c.left, c.top, c.right, c.bottom},
                                                           contextAt(0, kernels()));
        EXPECT_EQ(processed, c.processed)
            << c.left << "," << c.top << "-" << c.right << "," << c.bottom;
        // A uniform box thresholds at its own value (1 for gray 0): all black.
        const std::string row(6, c.processed ? '#' : '.');
        EXPECT_EQ(rowsOf(raster), std::vector<std::string>(5, row));
    }
}

// --------------------------------------------------------------- region Otsu

Plane withOneDarkPixel(std::int32_t width, std::int32_t height) {
    Plane p = uniformPlane(width, height, 200);
    p.pixels[0] = 5;
    return p;
}

class RegionOtsu : public tmwtest::KernelTableTest {};
TMW_TEST_EVERY_KERNEL_TABLE(RegionOtsu);

TEST_P(RegionOtsu, ThresholdCases) {
    Plane twoLevels = uniformPlane(8, 4, 20);
    for (std::size_t i = 16; i < twoLevels.pixels.size(); ++i) twoLevels.pixels[i] = 220;
    const Plane oneLevel = uniformPlane(8, 4, 100);
    const Plane black = uniformPlane(8, 4, 0);
    // One dark pixel in 10,100 falls below the 1e-4 floor; one in 9,900 does not.
    const Plane belowFloor = withOneDarkPixel(101, 100);
    const Plane aboveFloor = withOneDarkPixel(100, 99);
    const struct {
        const char* name;
        const Plane& plane;
        int level, threshold;
    } cases[] = {
        {"one level, no candidate", oneLevel, 0, 1},
        {"one level at +5 moves up", oneLevel, 5, 31},
        {"one level at -5 moves up too (t below low)", oneLevel, -5, 31},
        {"all black", black, 5, 1},
        {"two levels: selected + 1", twoLevels, 0, 21},
        {"two levels at +5", twoLevels, 5, 83},
        {"two levels at -5: (1 * -5) / 16 is 0", twoLevels, -5, 21},
        {"isolated dark pixel below the floor", belowFloor, 0, 1},
        {"isolated dark pixel above the floor", aboveFloor, 0, 6},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> raster(static_cast<std::size_t>(c.plane.height) * 16, 0);
        std::int32_t threshold = -1;
        tmw::binarizeRegionOtsu(grayOf(c.plane), {raster.data(), 16},
                                {0, 0, c.plane.width - 1, c.plane.height - 1},
                                contextAt(c.level, kernels()), &threshold);
        EXPECT_EQ(threshold, c.threshold) << c.name;
        EXPECT_EQ(tmwtest::bitAt(raster.data(), 16, 0, 0), c.plane.pixels[0] <= c.threshold)
            << c.name;
    }
}

TEST_P(RegionOtsu, RewritesExactlyTheRectangleGiven) {
    // The rectangle 0..3 x 0..2 touches the image edges; it is used as given.
    const Plane plane = planeFromRows({{20, 220, 20, 220, 20, 20},
                                       {220, 20, 220, 20, 20, 20},
                                       {20, 20, 220, 220, 20, 20},
                                       {20, 20, 20, 20, 20, 20}});
    BitRaster raster = rasterFromRows({"......", "######", "#.#.#.", "......"});
    tmw::binarizeRegionOtsu(grayOf(plane), bitsOf(raster), {0, 0, 3, 2}, contextAt(0, kernels()));
    EXPECT_EQ(rowsOf(raster), (std::vector<std::string>{"#.#...", ".#.###", "##..#.", "......"}));
}

TEST(FullHistogram, CountsEveryPixelAndSumsIn64Bits) {
    // A zero stride repeats one row: 4096 x 5000 pixels of 255 sum to more
    // than 2^32, which a 32-bit sum would wrap to a mean of about 45.
    const std::vector<std::uint8_t> row(4096, 255);
    tmw::GrayHistogram h;
    tmw::LevelStats s;
    tmw::computeFullHistogram({row.data(), 0, 4096, 5000}, {0, 0, 4095, 4999}, h, s);
    EXPECT_EQ(s.sampleCount, 4096 * 5000);
    EXPECT_EQ(h.count[255], 4096u * 5000u);
    EXPECT_EQ(s.lowLevel, 255);
    EXPECT_EQ(s.highLevel, 255);
    EXPECT_EQ(s.meanLevel, 255.0f);
}

TEST(FullHistogram, MeanIsAFloatDivision) {
    // Sum 33,646,530 over 2,243,102 pixels is exactly 15, but the sum rounded
    // to float first gives the float just below 15.
    const std::vector<std::uint8_t> row = {0, 30};
    tmw::GrayHistogram h;
    tmw::LevelStats s;
    tmw::computeFullHistogram({row.data(), 0, 2, 1121551}, {0, 0, 1, 1121550}, h, s);
    EXPECT_EQ(s.sampleCount, 2243102);
    EXPECT_EQ(s.lowLevel, 0);
    EXPECT_EQ(s.highLevel, 30);
    EXPECT_EQ(s.meanLevel, std::nextafter(15.0f, 0.0f));
}

// ------------------------------------------------------------- local window

// A 5 x 5 window (25 pixels) of `darkCount` pixels of 0, the rest `bright`.
std::vector<std::uint8_t> windowOf(int side, int darkCount, int bright, int dark = 0) {
    std::vector<std::uint8_t> w(static_cast<std::size_t>(side) * side,
                                static_cast<std::uint8_t>(bright));
    for (int i = 0; i < darkCount; ++i) w[i] = static_cast<std::uint8_t>(dark);
    return w;
}

TEST(WindowThreshold, RankedSearchCases) {
    const struct {
        const char* name;
        int side, darkCount, bright, dark, rank, expected;
    } cases[] = {
        // t0 about 54.498, f = 54; level 0 is not examined downwards.
        {"12 x 0, 13 x 100, no black neighbour", 5, 12, 100, 0, -1, 54},
        {"12 x 0, 13 x 100, one black neighbour", 5, 12, 100, 0, 1, 100},
        {"12 x 0, 13 x 100, two: no second level", 5, 12, 100, 0, 2, 54},
        // t0 about 0.907, f = 0: nothing below to examine.
        {"48 x 0, 1 x 33, none", 7, 48, 33, 0, -1, 0},
        {"48 x 0, 1 x 33, one", 7, 48, 33, 0, 1, 33},
        {"48 x 0, 1 x 33, two", 7, 48, 33, 0, 2, 0},
        // t0 about 1.67, f = 1: level 0 is the only one examined.
        {"47 x 0, 2 x 33, none", 7, 47, 33, 0, -1, 0},
        // 1 x 200, 24 x 255: f = 253, the upward search stops at 254.
        {"255 not reached from f = 253", 5, 1, 255, 200, 1, 253},
        // 1 x 220, 48 x 255: f = 254, so 255 is the one level examined.
        {"255 examined alone from f = 254", 7, 1, 255, 220, 1, 255},
        {"255 examined alone, rank 2", 7, 1, 255, 220, 2, 254},
        {"contrast exactly 30 (5 x 5)", 5, 12, 30, 0, 1, -1},
        {"contrast 31 (5 x 5)", 5, 12, 31, 0, 1, 31},
        {"contrast exactly 32 (7 x 7)", 7, 24, 32, 0, 1, -1},
        {"contrast 33 (7 x 7)", 7, 48, 33, 0, 1, 33},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> w = windowOf(c.side, c.darkCount, c.bright, c.dark);
        const int count = c.side * c.side;
        const int contrast = c.side == 5 ? 30 : 32;
        EXPECT_EQ(
            tmw::computeWindowThreshold({w.data(), c.side, c.side, c.side},
                                        {0, 0, c.side - 1, c.side - 1}, {count, contrast, c.rank}),
            c.expected)
            << c.name;
    }
}

// Gray plane repeating a 5 x 5 tile ('#' = 0, '.' = 100) of 12 dark and 13
// bright pixels: every 5 x 5 window holds the same pixels, so every window
// threshold is 54 (none or two black neighbours) or 100 (exactly one).
Plane tiledPlane(std::int32_t width, std::int32_t height) {
    const char* tile[5] = {"#.#.#", "..#.#", "#...#", "##.#.", "#.#.."};
    Plane p = uniformPlane(width, height, 100);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            if (tile[y % 5][x % 5] == '#') p.pixels[static_cast<std::size_t>(y) * width + x] = 0;
    return p;
}

class LocalWindowBinarizer : public tmwtest::KernelTableTest {};
TMW_TEST_EVERY_KERNEL_TABLE(LocalWindowBinarizer);

TEST_P(LocalWindowBinarizer, ReadsTheBitsItHasAlreadyWritten) {
    // Core (2,2)-(6,4) with 5 x 5 windows. A gray-100 pixel turns black only
    // with exactly one black neighbour above or to the left, as the raster
    // stands at that moment: (3,2) sees its left neighbour freshly cleared and
    // stays white, where the first-pass bit there would have made it black.
    const Plane plane = tiledPlane(9, 7);
    const std::vector<std::string> before = {"#.#.#.#.#", ".##..#.#.", "#########", "..#######",
                                             ".########", ".........", "........."};
    const struct {
        const char* name;
        int globalHighLevel;
        std::vector<std::string> after;
    } cases[] = {
        {"all levels rewritten",
         255,
         {"#.#.#.#.#", ".##..#.#.", "##..#####", "...#.####", ".##..#.##", ".........",
          "........."}},
        // Band top 99: the gray-100 pixels keep their bits.
        {"bright levels kept", 103, before},
    };
    for (const auto& c : cases) {
        BitRaster raster = rasterFromRows(before);
        EXPECT_TRUE(tmw::binarizeRegionLocalWindow(grayOf(plane), bitsOf(raster), {2, 2, 6, 4},
                                                   contextAt(0, kernels()),
                                                   {0, c.globalHighLevel, 0}))
            << c.name;
        EXPECT_EQ(rowsOf(raster), c.after) << c.name;
    }
}

TEST_P(LocalWindowBinarizer, LowContrastKeepsTheSeedThreshold) {
    // Contrast 10 everywhere: no window is used, so every pixel is compared
    // with the seed 0 and only gray 0 stays black.
    Plane plane = uniformPlane(9, 9, 10);
    plane.pixels[4 * 9 + 4] = 0;
    BitRaster raster = allBlack(9, 9);
    EXPECT_TRUE(tmw::binarizeRegionLocalWindow(grayOf(plane), bitsOf(raster), {2, 2, 6, 6},
                                               contextAt(0, kernels()), {0, 255, 0}));
    EXPECT_EQ(rowsOf(raster), (std::vector<std::string>{"#########", "#########", "##.....##",
                                                        "##.....##", "##..#..##", "##.....##",
                                                        "##.....##", "#########", "#########"}));
}

TEST_P(LocalWindowBinarizer, WindowSizeAndBounds) {
    // In a 40 x 40 image. A box of 33 shrinks by 2 to a core of 29 (5 x 5
    // windows, margin 2); a box of 34 to a core of 30 (7 x 7, margin 3). The
    // shorter side of the core decides.
    const struct {
        const char* name;
        int left, top, right, bottom;
        bool processed;
    } cases[] = {
        {"core 29 at margin 2", 0, 0, 32, 32, true},
        {"core 30 needs margin 3", 0, 0, 33, 33, false},
        {"core 30 x 29 uses 5 x 5", 0, 0, 33, 32, true},
        {"core 30 with margin 3", 1, 1, 34, 34, true},
        {"right and bottom edge, core 29", 7, 7, 39, 39, true},
        {"right edge, core 30", 6, 3, 39, 36, false},
        {"bottom edge, core 30", 3, 6, 36, 39, false},
        {"small box one pixel from the top left", 1, 1, 5, 5, false},
        {"small box at margin 2", 2, 2, 5, 5, true},
        {"small box one pixel from the right", 34, 2, 38, 5, false},
        {"small box one pixel from the bottom", 2, 34, 5, 38, false},
    };
    const Plane plane = uniformPlane(40, 40, 10);  // no contrast: processed pixels turn white
    for (const auto& c : cases) {
        BitRaster raster = allBlack(40, 40);
        EXPECT_EQ(tmw::binarizeRegionLocalWindow(grayOf(plane), bitsOf(raster),
                                                 {c.left, c.top, c.right, c.bottom},
                                                 contextAt(0, kernels()), {0, 255, 0}),
                  c.processed)
            << c.name;
        EXPECT_EQ(tmwtest::bitAt(raster.bytes.data(), raster.stride, c.right - 2, c.bottom - 2),
                  !c.processed)
            << c.name;
    }
}

// ------------------------------------------------------------------ masked

// A 10 x 10 page whose first `maskCount` pixels (in raster order) were black
// after the first pass, alternately of gray `dark` and `bright`; every other
// pixel is 250 and white.
struct MaskedPage {
    Plane plane = uniformPlane(10, 10, 250);
    BitRaster mask = rasterFromRows(std::vector<std::string>(10, std::string(10, '.')));
    BitRaster raster;

    MaskedPage(int maskCount, int dark, int bright) {
        for (int i = 0; i < maskCount; ++i) {
            plane.pixels[i] = static_cast<std::uint8_t>(i % 2 == 0 ? dark : bright);
            tmwtest::setBit(mask.bytes.data(), mask.stride, i % 10, i / 10);
        }
        raster = mask;
    }

    tmw::MaskedOutcome run(const tmw::ThresholdKernels& kernels, int level,
                           std::int32_t* threshold = nullptr) {
        return tmw::binarizeRegionMasked(grayOf(plane), bitsOf(raster), {0, 0, 9, 9},
                                         contextAt(level, kernels), maskOf(mask), threshold);
    }

    int blackCount() const {
        int n = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                n += tmwtest::bitAt(raster.bytes.data(), raster.stride, x, y);
        return n;
    }
};

class MaskedBinarizer : public tmwtest::KernelTableTest {};
TMW_TEST_EVERY_KERNEL_TABLE(MaskedBinarizer);

TEST_P(MaskedBinarizer, FillAndContrastLimits) {
    using tmw::MaskedOutcome;
    const struct {
        const char* name;
        int maskCount, dark, bright;
        MaskedOutcome outcome;
        int threshold, blackAfter;
    } cases[] = {
        {"fill 15 left unchanged", 15, 20, 120, MaskedOutcome::leftByFill, -1, 15},
        {"fill 16 sparse", 16, 20, 120, MaskedOutcome::sparse, 74, 8},
        {"fill 40 sparse", 40, 20, 120, MaskedOutcome::sparse, 74, 20},
        {"fill 41 dense", 41, 20, 120, MaskedOutcome::dense, 28, 21},
        {"contrast 39 left unchanged", 50, 20, 59, MaskedOutcome::leftByContrast, -1, 50},
        {"contrast 40 processed", 50, 20, 60, MaskedOutcome::dense, 28, 25},
    };
    for (const auto& c : cases) {
        MaskedPage page(c.maskCount, c.dark, c.bright);
        std::int32_t threshold = -1;
        EXPECT_EQ(page.run(kernels(), 0, &threshold), c.outcome) << c.name;
        EXPECT_EQ(threshold, c.threshold) << c.name;
        EXPECT_EQ(page.blackCount(), c.blackAfter) << c.name;
    }
}

TEST_P(MaskedBinarizer, DenseAndSparseThresholdsByDensity) {
    // Mask pixels half 20 and half 120: Otsu level 20.
    const struct {
        int maskCount, level, threshold;
    } cases[] = {
        {50, -5, 8},  {50, 0, 28}, {50, 5, 48},  // dense: 20 + 4 * level + 8
        {30, -5, 54}, {30, 0, 74}, {30, 5, 94},  // sparse: 20 + 4 * level + 54
    };
    for (const auto& c : cases) {
        MaskedPage page(c.maskCount, 20, 120);
        std::int32_t threshold = -1;
        page.run(kernels(), c.level, &threshold);
        EXPECT_EQ(threshold, c.threshold) << c.maskCount << " at " << c.level;
        EXPECT_EQ(page.blackCount(), c.threshold >= 20 ? c.maskCount / 2 : 0);
    }
}

TEST(MaskedThreshold, ClampsToOneThrough255) {
    const struct {
        int otsu, maximum, level;
        bool dense;
        int expected;
    } cases[] = {{0, 60, -5, true, 1},
                 {250, 255, 5, true, 255},
                 {240, 255, 5, false, 255},
                 {0, 100, -5, false, 34}};
    for (const auto& c : cases) {
        EXPECT_EQ(tmw::computeMaskedThreshold(c.otsu, c.maximum, c.level, c.dense), c.expected)
            << c.otsu << " " << c.maximum << " " << c.level;
    }
}

TEST_P(MaskedBinarizer, PixelSetMeanwhileIsNotCountedButCleared) {
    // Pixel (5,5) of gray 250 was black only in the output raster. Counted,
    // it would raise the maximum and the sparse threshold to 20 + 124.
    MaskedPage page(30, 20, 120);
    tmwtest::setBit(page.raster.bytes.data(), page.raster.stride, 5, 5);
    std::int32_t threshold = -1;
    EXPECT_EQ(page.run(kernels(), 0, &threshold), tmw::MaskedOutcome::sparse);
    EXPECT_EQ(threshold, 74);
    EXPECT_FALSE(tmwtest::bitAt(page.raster.bytes.data(), page.raster.stride, 5, 5));
    EXPECT_EQ(page.blackCount(), 15);
}

TEST_P(MaskedBinarizer, PixelClearedMeanwhileIsCountedAndStaysClear) {
    // Sixteen mask pixels make fill 16; pixel 0 (gray 20, below the
    // threshold) was cleared in the output raster since the first pass.
    MaskedPage page(16, 20, 120);
    page.raster.bytes[0] &= 0x7f;
    EXPECT_EQ(page.run(kernels(), 0), tmw::MaskedOutcome::sparse);
    EXPECT_FALSE(tmwtest::bitAt(page.raster.bytes.data(), page.raster.stride, 0, 0));
    EXPECT_EQ(page.blackCount(), 7);
}

TEST(MaskedGray, StatisticsOfTheMaskPixelsOnly) {
    MaskedPage page(3, 20, 120);  // grays 20, 120, 20
    tmw::GrayHistogram h;
    tmw::LevelStats s;
    tmw::measureMaskedGray(grayOf(page.plane), maskOf(page.mask), {0, 0, 9, 9}, h, s);
    EXPECT_EQ(s.sampleCount, 3);
    EXPECT_EQ(s.lowLevel, 20);
    EXPECT_EQ(s.highLevel, 120);
    EXPECT_EQ(s.meanLevel, 160.0f / 3.0f);
    EXPECT_EQ(h.count[20], 2u);
    EXPECT_EQ(h.count[120], 1u);
    EXPECT_EQ(h.count[250], 0u);
}

}  // namespace
