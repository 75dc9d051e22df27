// The region stage seen through a conversion: size classes, the aspect and
// containment tests, widening, and its failure paths. Each fixture is a
// white page with dark shapes, so that the first result's components are
// exactly those shapes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "common/heap.h"
#include "support/test_support.h"

namespace {

constexpr std::uint8_t kPaper = 230;
constexpr std::uint8_t kInk = 20;

struct Page {
    int width, height;
    std::vector<std::uint8_t> gray;
    Page(int w, int h) : width(w), height(h), gray(static_cast<std::size_t>(w) * h, kPaper) {}
    void fill(int left, int top, int right, int bottom, std::uint8_t value = kInk) {
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x)
                gray[static_cast<std::size_t>(y) * width + x] = value;
    }
};

struct Conversion {
    int rc = 0;
    tmw::ConversionStats stats{};
    std::vector<tmw::BoxTrace> trace = std::vector<tmw::BoxTrace>(64);
    std::vector<std::uint8_t> raster;
};

Conversion convert(const Page& page, int regionMode, int dpi = 300) {
    Conversion run;
    ImageInfo in =
        tmwtest::describeGray(page.gray.data(), page.width, page.height, page.width, dpi);
    ConvertOptions options{regionMode, 0};
    ImageInfo out{};
    run.stats.trace = run.trace.data();
    run.stats.traceCapacity = static_cast<std::int32_t>(run.trace.size());
    run.rc = tmw::gray2monoWithStats(&in, &options, &out, &run.stats);
    if (run.rc == 0) {
        run.raster.assign(out.data, out.data + out.dataSize);
        Tmw_gray2mono_free(nullptr, nullptr, &out);
    }
    return run;
}

// One filled block per case, at 300 dpi (unit 12: noise 10, tiny 12,
// small 48, narrow 96, large 300).
TEST(RegionStage, SizeClassesAt300Dpi) {
    const struct {
        int width, height, regionMode;
        int selected;
        tmw::BoxAction action;
        int boxClass;
    } cases[] = {
        {10, 10, 1, 0, tmw::BoxAction::midpoint, -1},
        {11, 11, 1, 1, tmw::BoxAction::midpoint, 3},
        {12, 5, 1, 1, tmw::BoxAction::midpoint, 3},
        {13, 13, 1, 1, tmw::BoxAction::localWindow, 2},
        {13, 13, 0, 1, tmw::BoxAction::otsu, 1},
        {48, 40, 1, 1, tmw::BoxAction::localWindow, 2},
        {48, 40, 0, 1, tmw::BoxAction::otsu, 1},
        {49, 49, 1, 1, tmw::BoxAction::otsu, 1},
        {300, 200, 1, 1, tmw::BoxAction::otsu, 1},
        {301, 120, 1, 1, tmw::BoxAction::masked, 0},
        {400, 30, 1, 1, tmw::BoxAction::otsu, 0},  // class 0 too narrow for the mask
        {400, 100, 1, 1, tmw::BoxAction::masked, 0},
        {400, 100, 0, 1, tmw::BoxAction::masked, 0},
        {150, 10, 1, 1, tmw::BoxAction::otsu, 1},  // aspect exactly 15.00 is kept
        {151, 10, 1, 1, tmw::BoxAction::skipAspect, 1},
    };
    for (const auto& c : cases) {
        Page page(c.width + 40, c.height + 40);
        page.fill(20, 20, 20 + c.width - 1, 20 + c.height - 1);
        const Conversion run = convert(page, c.regionMode);
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  " mode " + std::to_string(c.regionMode);
        ASSERT_EQ(run.rc, 0) << label;
        EXPECT_EQ(run.stats.region.boxCount, 1) << label;
        ASSERT_EQ(run.stats.region.selected, c.selected) << label;
        if (c.selected == 0) continue;
        ASSERT_EQ(run.stats.traceCount, 1) << label;
        EXPECT_EQ(run.trace[0].action, c.action) << label;
        EXPECT_EQ(run.trace[0].boxClass, c.boxClass) << label;
        if (c.boxClass >= 0) {
            EXPECT_EQ(run.stats.region.classCounts[c.boxClass], 1) << label;
        }
        EXPECT_EQ(run.stats.region.class0Narrow,
                  c.boxClass == 0 && c.action == tmw::BoxAction::otsu)
            << label;
    }
}

TEST(RegionStage, BoundsFollowTheResolution) {
    const struct {
        int dpi, large, narrow, small, noise, tiny;
    } cases[] = {{200, 200, 64, 32, 7, 8}, {300, 300, 96, 48, 10, 12}, {600, 600, 192, 96, 20, 24},
                 {150, 150, 48, 24, 5, 6}, {125, 125, 40, 20, 5, 5},   {24, 0, 0, 0, 1, 1}};
    Page page(40, 40);
    page.fill(5, 5, 20, 20);
    for (const auto& c : cases) {
        const Conversion run = convert(page, 1, c.dpi);
        ASSERT_EQ(run.rc, 0);
        const auto& r = run.stats.region;
        EXPECT_EQ(r.largeBound, c.large) << c.dpi;
        EXPECT_EQ(r.narrowBound, c.narrow) << c.dpi;
        EXPECT_EQ(r.smallBound, c.small) << c.dpi;
        EXPECT_EQ(r.noiseBound, c.noise) << c.dpi;
        EXPECT_EQ(r.tinyBound, c.tiny) << c.dpi;
    }
}

TEST(RegionStage, ClassThreeAppearsFromSixDotsPerMm) {
    // At 150 dpi (unit 6) a long side of exactly 6 is class 3; at 125 dpi
    // (unit 5) tiny equals noise and the same block is class 2.
    Page page(30, 30);
    page.fill(10, 10, 15, 15);
    const Conversion at150 = convert(page, 1, 150);
    ASSERT_EQ(at150.stats.traceCount, 1);
    EXPECT_EQ(at150.trace[0].boxClass, 3);
    const Conversion at125 = convert(page, 1, 125);
    ASSERT_EQ(at125.stats.traceCount, 1);
    EXPECT_EQ(at125.trace[0].boxClass, 2);
}

TEST(RegionStage, BelowOneMillimetreUnitEverythingGoesToTheMask) {
    Page page(60, 40);
    page.fill(5, 5, 6, 6);  // long side 2: the smallest selected box
    page.fill(20, 10, 50, 30);
    const Conversion run = convert(page, 1, 20);
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.stats.region.selected, 2);
    EXPECT_EQ(run.stats.region.classCounts[0], 2);
    EXPECT_EQ(run.stats.region.dispatchedMasked, 2);
}

// A "C" shape (open to the right) shields a block inside its box, equal
// right edge included, but not one that sticks out by a pixel.
TEST(RegionStage, ContainmentUsesTheUnwidenedProcessedBox) {
    for (int blockRight : {60, 61}) {
        Page page(100, 100);
        const int ox = 10, oy = 10;
        page.fill(ox, oy, ox + 60, oy);            // top
        page.fill(ox, oy + 60, ox + 60, oy + 60);  // bottom
        page.fill(ox, oy, ox, oy + 60);            // left
        page.fill(ox + blockRight - 3, oy + 3, ox + blockRight, oy + 57);
        const Conversion run = convert(page, 1);
        ASSERT_EQ(run.rc, 0);
        ASSERT_EQ(run.stats.traceCount, 2);
        EXPECT_EQ(run.trace[0].action, tmw::BoxAction::otsu);
        EXPECT_EQ(run.trace[1].action,
                  blockRight == 60 ? tmw::BoxAction::skipContained : tmw::BoxAction::otsu);
    }
}

TEST(RegionStage, AspectSkippedBoxesShieldNothing) {
    // A hollow 200 x 12 frame is skipped for its aspect (16.66); the block
    // inside its box is still processed, since only re-binarized boxes shield.
    Page page(260, 60);
    page.fill(10, 10, 209, 10);
    page.fill(10, 21, 209, 21);
    page.fill(10, 10, 10, 21);
    page.fill(209, 10, 209, 21);
    page.fill(20, 13, 35, 18);
    const Conversion run = convert(page, 1);
    ASSERT_EQ(run.stats.traceCount, 2);
    EXPECT_EQ(run.trace[0].action, tmw::BoxAction::skipAspect);
    EXPECT_EQ(run.trace[1].action, tmw::BoxAction::localWindow);
}

TEST(RegionStage, WideningStopsAtTheImageEdges) {
    const struct {
        int left, top;
        int expected[4];
    } cases[] = {
        {0, 0, {0, 0, 60, 60}},  // on the left and top edges
        {5, 5, {4, 4, 65, 65}},
        {39, 39, {38, 38, 99, 99}},  // on the right and bottom edges
    };
    for (const auto& c : cases) {
        Page page(100, 100);
        page.fill(c.left, c.top, c.left + 59, c.top + 59);
        const Conversion run = convert(page, 1);
        ASSERT_EQ(run.stats.traceCount, 1);
        EXPECT_EQ(run.trace[0].action, tmw::BoxAction::otsu);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(run.trace[0].rect[i], c.expected[i]) << c.left << " side " << i;
    }
}

TEST(RegionStage, EqualLongSidesKeepLabelingOrder) {
    // Three blocks of long side 20 in raster order of their first pixel.
    Page page(120, 60);
    page.fill(70, 5, 89, 14);
    page.fill(10, 8, 29, 27);
    page.fill(40, 30, 59, 40);
    const Conversion run = convert(page, 1);
    ASSERT_EQ(run.stats.traceCount, 3);
    EXPECT_EQ(run.trace[0].box[0], 70);
    EXPECT_EQ(run.trace[1].box[0], 10);
    EXPECT_EQ(run.trace[2].box[0], 40);
}

TEST(RegionStage, BlankFirstResultLeavesTheRasterWhite) {
    Page page(64, 64);
    const Conversion run = convert(page, 1);
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.stats.region.boxCount, 0);
    EXPECT_EQ(run.stats.region.selected, 0);
    for (auto byte : run.raster) ASSERT_EQ(byte, 0);
}

TEST(RegionStage, EveryAllocationFailureFailsTheCall) {
    Page page(200, 150);
    page.fill(10, 10, 40, 40);
    page.fill(60, 20, 75, 30);
    page.fill(100, 100, 111, 105);
    for (int n = 1;; ++n) {
        ImageInfo in = tmwtest::describeGray(page.gray.data(), page.width, page.height, page.width);
        ConvertOptions options{1, 0};
        ImageInfo out;
        std::memset(&out, 0x77, sizeof out);
        tmw::heapFailAt(n);
        const int rc = Tmw_gray2mono(&in, &options, &out);
        const auto requests = tmw::heapRequestCount();
        tmw::heapFailAt(0);
        if (rc == 0) {
            EXPECT_LT(requests, n);
            Tmw_gray2mono_free(nullptr, nullptr, &out);
            EXPECT_GE(n, 10);  // context, raster, copy, six labeling buffers, box array, two lists
            break;
        }
        EXPECT_EQ(rc, TMW_ERROR_NO_MEMORY) << n;
        EXPECT_EQ(out.width, 0x77777777) << n;  // nothing published
        EXPECT_EQ(tmw::heapLiveBlocks(), 0) << n;
        ASSERT_LT(n, 100);
    }
}

}  // namespace
