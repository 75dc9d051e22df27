// The labeling driver: region lists of whole rasters and clipped rectangles,
// bands at the label budget, and every allocation failure.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitmap/ca_bitmap.h"
#include "common/heap.h"
#include "support/labeling_reference.h"
#include "support/test_support.h"

namespace {

using tmw::LabelingStats;
using tmw::RegionList;
using tmw::SizeRect;
using tmwtest::BitRaster;
using tmwtest::PixelBox;

// The result borrows the bytes of `r`, so the raster must outlive it and must not be resized
// meanwhile.
tmw::RasterInfo describe(BitRaster& r) {
    return tmw::RasterInfo{
        r.bytes.data(), static_cast<std::uint32_t>(r.bytes.size()), 1, r.width, r.height, r.stride};
}

// Boxes are numbered from 1, and entry 0 is no component. The loop therefore runs up to and
// including boxCount, and the array holds boxCount + 1 entries.
std::vector<PixelBox> boxesOf(const RegionList& list) {
    std::vector<PixelBox> boxes;
    for (std::int32_t k = 1; k <= list.boxCount; ++k) {
        const tmw::RegionBox& b = list.boxes[k];
        boxes.push_back(PixelBox{b.left, b.top, b.right, b.bottom});
    }
    return boxes;
}

// The state expected of a list after its release and after a failed labeling.
bool allZero(const RegionList& list) {
    return list.area.left == 0 && list.area.top == 0 && list.area.right == 0 &&
           list.area.bottom == 0 && list.boxes == nullptr && list.boxCount == 0;
}

// The ASSERT leaves only this helper when the array is null; the calling test carries on.
void expectEntryZeroClear(const RegionList& list) {
    ASSERT_NE(list.boxes, nullptr);
    const tmw::RegionBox& e = list.boxes[0];
    EXPECT_TRUE(e.left == 0 && e.top == 0 && e.right == 0 && e.bottom == 0 && e.longSide == 0 &&
                e.selected == 0 && e.shortSide == 0);
}

// The list inside owns its box array, so each test that labels successfully hands it to
// releaseRegionList.
struct Labelled {
    std::int32_t result;
    RegionList list;
    LabelingStats stats;
};

// Everything starts zeroed, so whatever a failed call leaves in the list is its own doing. The
// result is passed on unchecked for the caller to test.
Labelled label(BitRaster& raster, const SizeRect& rect) {
    Labelled out{};
    out.result = tmw::labelComponents(describe(raster), rect, out.list, &out.stats);
    return out;
}

TEST(LabelDriver, ListsTheComponentsOfRectangles) {
    // clang-format off
    const std::vector<std::string> page = {
        "..........#.....",
        "..#.......#.....",
        "........#.......",
        "....###.........",
        "..............##"};
    // clang-format on
    struct Case {
        const char* name;
        // The request is left, top, width, height, while the area is inclusive corners after
        // clipping. For {-5, -2, 11, 5} the right edge is -5 + 11 - 1 = 5 and the bottom -2 + 5 -
        // 1 = 2, with left and top raised to 0.
        SizeRect rect;
        tmw::BoxRect area;
        std::vector<PixelBox> boxes;
    };
    // Boxes stay in raster coordinates and cover only the pixels inside the rectangle. In the last
    // case columns 5 to 9 cut the run at columns 4 to 6 of row 3 down to 5 to 6, and column 10
    // drops out altogether.
    const Case cases[] = {
        {"whole raster",
         {0, 0, 16, 5},
         {0, 0, 15, 4},
         {{10, 0, 10, 1}, {2, 1, 2, 1}, {8, 2, 8, 2}, {4, 3, 6, 3}, {14, 4, 15, 4}}},
        {"past the right and bottom edges",
         {3, 1, 40, 40},
         {3, 1, 15, 4},
         {{10, 1, 10, 1}, {8, 2, 8, 2}, {4, 3, 6, 3}, {14, 4, 15, 4}}},
        {"negative left and top", {-5, -2, 11, 5}, {0, 0, 5, 2}, {{2, 1, 2, 1}}},
        {"cut through components", {5, 1, 5, 3}, {5, 1, 9, 3}, {{8, 2, 8, 2}, {5, 3, 6, 3}}},
    };
    for (const Case& c : cases) {
        BitRaster raster = tmwtest::rasterFromRows(page);
        // Labeling must hand the caller's pixels back unchanged, so they are compared with this
        // copy.
        const std::vector<std::uint8_t> before = raster.bytes;
        Labelled l = label(raster, c.rect);
        ASSERT_EQ(l.result, 0) << c.name;
        EXPECT_EQ(l.list.area.left, c.area.left) << c.name;
        EXPECT_EQ(l.list.area.top, c.area.top) << c.name;
        EXPECT_EQ(l.list.area.right, c.area.right) << c.name;
        EXPECT_EQ(l.list.area.bottom, c.area.bottom) << c.name;
        EXPECT_EQ(boxesOf(l.list), c.boxes) << c.name;
        expectEntryZeroClear(l.list);
        EXPECT_EQ(raster.bytes, before) << c.name;
        EXPECT_EQ(l.stats.bandCount, 1) << c.name;
        EXPECT_EQ(l.stats.boxCount, l.list.boxCount) << c.name;
        tmw::releaseRegionList(l.list);
        EXPECT_TRUE(allZero(l.list)) << c.name;
    }
}

TEST(LabelDriver, BlankRasterAndSinglePixel) {
    BitRaster blank = tmwtest::rasterFromRows({"..........", "..........", ".........."});
    Labelled none = label(blank, SizeRect{0, 0, 10, 3});
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.list.boxCount, 0);
    // A labeling that finds nothing still allocates the array with its cleared entry 0, so even an
    // empty list needs releasing.
    expectEntryZeroClear(none.list);
    tmw::releaseRegionList(none.list);

    BitRaster dot = tmwtest::rasterFromRows({"..........", "......#...", ".........."});
    Labelled one = label(dot, SizeRect{0, 0, 10, 3});
    EXPECT_EQ(boxesOf(one.list), (std::vector<PixelBox>{{6, 1, 6, 1}}));
    // The 9 and 2 are the last column and row: 11 / 2 = 5 labels per row pair, times 4 / 2 + 1 =
    // 3, gives a budget of 15.
    EXPECT_EQ(one.stats.labelBudget, ((9 + 2) / 2) * ((2 + 2) / 2 + 1));
    EXPECT_EQ(one.stats.bands[0].provisionalCount, 1);
    EXPECT_EQ(one.stats.bands[0].componentCount, 1);
    EXPECT_EQ(one.stats.bands[0].result, 0);
    tmw::releaseRegionList(one.list);
}

TEST(LabelDriver, RectanglesWithoutPixelsGiveACompleteEmptyList) {
    BitRaster raster = tmwtest::rasterFromRows({"##########", "##########"});
    // Each rectangle misses the 10 x 2 raster in its own way: starting just past an edge, ending
    // just before one (-8 + 8 - 1 = -1), having zero width or negative height, or lying far
    // outside. None of these counts as an error.
    const SizeRect rects[] = {{10, 0, 4, 2}, {0, 2, 10, 1}, {-8, 0, 8, 2},       {0, -3, 10, 3},
                              {2, 0, 0, 2},  {2, 0, 3, -1}, {-100, -100, 50, 50}};
    for (const SizeRect& rect : rects) {
        Labelled l = label(raster, rect);
        const std::string what = std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                                 std::to_string(rect.width) + "," + std::to_string(rect.height);
        EXPECT_EQ(l.result, 0) << what;
        EXPECT_EQ(l.list.boxCount, 0) << what;
        expectEntryZeroClear(l.list);
        tmw::releaseRegionList(l.list);
    }
    EXPECT_EQ(tmw::heapLiveBlocks(), 0);
}

TEST(LabelDriver, MatchesFloodFillOnRandomRasters) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> coordinate(-3, 60);
    for (int trial = 0; trial < 300; ++trial) {
        BitRaster raster;
        raster.width = 1 + trial % 70;
        raster.height = 1 + (trial * 7) % 23;
        // Rows are padded to whole 4-byte units: a width of 32 takes 4 bytes, a width of 33 takes
        // 8.
        raster.stride = ((raster.width + 31) / 32) * 4;
        raster.bytes.assign(static_cast<std::size_t>(raster.stride) * raster.height, 0);
        const int density = 10 + trial % 80;
        for (int y = 0; y < raster.height; ++y)
            for (int x = 0; x < raster.width; ++x)
                if (static_cast<int>(random() % 100) < density)
                    tmwtest::setBit(raster.bytes.data(), raster.stride, x, y);
        // Braces evaluate left to right, so the draws come in a fixed order. Left spans -3 to 60,
        // top -1 to 20, width 1 to 64 and height 1 to 32, so the size is always positive but the
        // rectangle may still miss the raster.
        const SizeRect rect{coordinate(random), coordinate(random) / 3, coordinate(random) + 4,
                            coordinate(random) / 2 + 2};
        Labelled l = label(raster, rect);
        ASSERT_EQ(l.result, 0);
        const auto& a = l.list.area;
        // The flood fill runs over the area the labeling reported, so this checks the boxes and
        // their order, not the clipping itself.
        EXPECT_EQ(boxesOf(l.list), tmwtest::floodFillComponents(raster.bytes.data(), raster.stride,
                                                                a.left, a.top, a.right, a.bottom))
            << "trial " << trial;
        tmw::releaseRegionList(l.list);
    }
}

// Black pixels exactly at even columns of even rows: one component each.
BitRaster evenDots(int side) {
    BitRaster raster;
    raster.width = raster.height = side;
    raster.stride = ((side + 31) / 32) * 4;
    raster.bytes.assign(static_cast<std::size_t>(raster.stride) * side, 0);
    // A blank row and column separate neighbouring dots, so no two touch even at a corner. A side
    // of 520 gives 260 x 260 = 67600 components.
    for (int y = 0; y < side; y += 2)
        for (int x = 0; x < side; x += 2) tmwtest::setBit(raster.bytes.data(), raster.stride, x, y);
    return raster;
}

TEST(LabelDriver, LabelsInBandsWhenTheBudgetRunsShort) {
    BitRaster raster = evenDots(520);
    Labelled l = label(raster, SizeRect{0, 0, 520, 520});
    ASSERT_EQ(l.result, 0);
    // The size formula would give 260 * 261 = 67860, so the budget is capped at 64000 here.
    EXPECT_EQ(l.stats.labelBudget, 64000);
    ASSERT_EQ(l.stats.bandCount, 2);
    EXPECT_EQ(l.stats.bands[0].startRow, 0);
    EXPECT_EQ(l.stats.bands[0].result, 1);
    // Even rows 0 to 490 are 246 rows of 260 dots, using 63960 labels. The 40 left cannot hold
    // another row, so the band stops with result 1 and the next one starts on row 490 again.
    EXPECT_EQ(l.stats.bands[0].resumeRow, 490);
    EXPECT_EQ(l.stats.bands[0].componentCount, 246 * 260);
    EXPECT_EQ(l.stats.bands[1].startRow, 490);
    EXPECT_EQ(l.stats.bands[1].result, 0);
    EXPECT_EQ(l.stats.bands[1].componentCount, 15 * 260);
    // This is 260 more than the number of dots, because row 490 is listed by both bands: 63960 +
    // 15 * 260 = 67860.
    ASSERT_EQ(l.list.boxCount, 67860);
    EXPECT_EQ(l.stats.boxCount, 67860);
    // Each band in raster order; row 490 closes band 1 and opens band 2.
    const std::int32_t firstBand = 246 * 260;
    for (std::int32_t k = 1; k <= l.list.boxCount; ++k) {
        // Maps a list entry to its dot number in raster order. Entry 63961, the first of the
        // second band, gives 63960 - 63960 + 63700 = 63700, which is column 0 of row 490.
        const std::int32_t n = k <= firstBand ? k - 1 : k - 1 - firstBand + 245 * 260;
        const tmw::RegionBox& b = l.list.boxes[k];
        const int x = 2 * (n % 260), y = 2 * (n / 260);
        ASSERT_TRUE(b.left == x && b.right == x && b.top == y && b.bottom == y) << "entry " << k;
    }
    tmw::releaseRegionList(l.list);
}

TEST(LabelDriver, AllocationFailuresLeaveNothingBehind) {
    // 520 x 520 dots: six working buffers, the box array and one resize.
    BitRaster raster = evenDots(520);
    const std::vector<std::uint8_t> before = raster.bytes;
    // The first run has no failure set; it measures how many requests a complete labeling makes,
    // so that the loop below can fail each of them in turn.
    tmw::heapFailAt(0);
    Labelled ok = label(raster, SizeRect{0, 0, 520, 520});
    ASSERT_EQ(ok.result, 0);
    const std::int64_t requests = tmw::heapRequestCount();
    EXPECT_EQ(requests, 8);
    tmw::releaseRegionList(ok.list);
    for (std::int64_t n = 1; n <= requests; ++n) {
        tmw::heapFailAt(n);
        Labelled l = label(raster, SizeRect{0, 0, 520, 520});
        EXPECT_EQ(l.result, -1) << "failing request " << n;
        EXPECT_TRUE(allZero(l.list)) << "failing request " << n;
        // Nothing is released in this loop, so a buffer obtained before the failing request would
        // show up here if the labeling had kept it.
        EXPECT_EQ(tmw::heapLiveBlocks(), 0) << "failing request " << n;
        EXPECT_EQ(raster.bytes, before) << "failing request " << n;
    }
    // The empty list of a rectangle outside the raster is allocated too.
    tmw::heapFailAt(1);
    // Column 600 lies beyond the 520 columns, so the only thing to allocate is the empty list
    // itself.
    Labelled empty = label(raster, SizeRect{600, 0, 5, 5});
    EXPECT_EQ(empty.result, -1);
    EXPECT_TRUE(allZero(empty.list));
    // Switches the forced failure off so that it cannot reach the allocations of later tests.
    tmw::heapFailAt(0);
    EXPECT_EQ(tmw::heapLiveBlocks(), 0);
}

TEST(LabelDriver, ReleasingAnEmptyListDoesNothing) {
    RegionList list{};
    // A zeroed list has a null box pointer, which the release must accept, so callers can release
    // without checking first.
    tmw::releaseRegionList(list);
    EXPECT_TRUE(allZero(list));
    EXPECT_EQ(tmw::heapLiveBlocks(), 0);
}

}  // namespace
