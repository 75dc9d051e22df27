// The labeling scan kernel: its tables, its results against a plain flood
// fill, and the cases a flood fill cannot pin down (provisional labels and
// boxes, masking of the edge bytes, early stops at the label budget).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitmap/ca_bitmap.h"
#include "bitmap/label_tables.h"
#include "support/labeling_reference.h"
#include "support/test_support.h"

namespace {

using tmw::BoxRect;
using tmw::CABitmap;
using tmw::ProvisionalBox;
using tmwtest::BandRun;
using tmwtest::BitRaster;
using tmwtest::PixelBox;

// The case table as written out in the kernel's design, row = upper nibble.
// clang-format off
constexpr std::uint16_t kLiteralCaseTable[256] = {
        16, 0, 0, 0, 2, 2, 2, 22, 8, 8, 8, 8, 10, 10, 10, 21,
        0, 27, 0, 0, 2, 2, 2, 2, 8, 8, 8, 8, 10, 10, 10, 20,
        0, 0, 0, 0, 2, 2, 2, 2, 8, 8, 8, 8, 10, 10, 10, 10,
        0, 0, 0, 28, 2, 2, 2, 2, 8, 8, 8, 8, 10, 10, 10, 19,
        1, 1, 1, 1, 3, 3, 3, 3, 9, 9, 9, 9, 11, 11, 11, 11,
        1, 1, 1, 1, 3, 3, 3, 3, 9, 9, 9, 9, 11, 11, 11, 11,
        1, 1, 1, 1, 3, 3, 3, 3, 9, 9, 9, 9, 11, 11, 11, 11,
        1, 1, 1, 1, 3, 3, 3, 29, 9, 9, 9, 9, 11, 11, 11, 18,
        4, 4, 4, 4, 6, 6, 6, 6, 24, 12, 12, 12, 14, 14, 14, 14,
        4, 4, 4, 4, 6, 6, 6, 6, 12, 12, 12, 12, 14, 14, 14, 14,
        4, 4, 4, 4, 6, 6, 6, 6, 12, 12, 12, 12, 14, 14, 14, 14,
        4, 4, 4, 4, 6, 6, 6, 6, 12, 12, 12, 12, 14, 14, 14, 14,
        5, 5, 5, 5, 7, 7, 7, 7, 13, 13, 13, 13, 25, 15, 15, 15,
        5, 5, 5, 5, 7, 7, 7, 7, 13, 13, 13, 13, 15, 15, 15, 15,
        5, 5, 5, 5, 7, 7, 7, 7, 13, 13, 13, 13, 15, 15, 26, 15,
        23, 5, 5, 5, 7, 7, 7, 7, 13, 13, 13, 13, 15, 15, 15, 17,
};
// clang-format on

TEST(LabelTables, CaseTableEqualsTheLiteralTable) {
    for (int index = 0; index < 256; ++index)
        EXPECT_EQ(tmw::caseTable[index], kLiteralCaseTable[index]) << "index " << index;
}

// Pair code from the pixels themselves: 8 LL + 4 UL + 2 LR + UR of the two
// columns at `offset` (0 = leftmost) of the nibble index.
unsigned pairCodeAt(unsigned index, int offset) {
    const auto upper = [&](int c) { return (index >> (7 - c)) & 1; };
    const auto lower = [&](int c) { return (index >> (3 - c)) & 1; };
    return 8 * lower(offset) + 4 * upper(offset) + 2 * lower(offset + 1) + upper(offset + 1);
}

TEST(LabelTables, PairCodesDescribeTheNibblesPixels) {
    for (unsigned index = 0; index < 256; ++index) {
        EXPECT_EQ(tmw::pairTable[index], pairCodeAt(index, 2)) << index;
        if (tmw::caseTable[index] < 16) {
            EXPECT_EQ(tmw::caseTable[index], pairCodeAt(index, 0)) << index;
        }
    }
}

CABitmap attached(BitRaster& raster) {
    CABitmap bitmap;
    bitmap.attach(raster.width, raster.height, 1, raster.stride, raster.bytes.data());
    return bitmap;
}

// Every band's components equal those of a flood fill over the rows it
// examined, numbered in the same order, with every label mapped to one.
void expectBandsMatchFloodFill(const BitRaster& raster, const BoxRect& rect,
                               const std::vector<BandRun>& runs, const std::string& what) {
    ASSERT_FALSE(runs.empty()) << what;
    EXPECT_EQ(runs.front().startRow, rect.top) << what;
    EXPECT_EQ(runs.back().result, 0) << what;
    for (std::size_t band = 0; band < runs.size(); ++band) {
        const BandRun& run = runs[band];
        const std::string where = what + " band " + std::to_string(band);
        if (band > 0) {
            EXPECT_EQ(run.startRow, runs[band - 1].resumeRow) << where;
        }
        if (run.result == 1) {
            EXPECT_GT(run.resumeRow, run.startRow) << where;
        } else {
            EXPECT_EQ(run.resumeRow, run.startRow) << where;
        }
        for (std::int32_t k = 1; k <= run.provisionalCount; ++k) {
            ASSERT_GE(run.labelTable[k], 1) << where << " label " << k;
            ASSERT_LE(run.labelTable[k], run.componentCount) << where << " label " << k;
        }
        const auto expected =
            tmwtest::floodFillComponents(raster.bytes.data(), raster.stride, rect.left,
                                         run.startRow, rect.right, run.lastRow(rect.bottom));
        ASSERT_EQ(run.components, expected) << where;
    }
}

// Labels the whole raster in one band with a budget that cannot run short.
BandRun labelWhole(BitRaster& raster) {
    CABitmap bitmap = attached(raster);
    const auto runs =
        tmwtest::runKernelBands(bitmap, BoxRect{0, 0, raster.width - 1, raster.height - 1}, 64000);
    EXPECT_EQ(runs.size(), 1u);
    return runs.front();
}

TEST(LabelKernel, MatchesFloodFillOnEveryFourByFourImage) {
    // The 4 x 4 image at three places of a 16-pixel row: a byte column's
    // first nibble, across the nibble boundary, across the byte boundary.
    // Every pixel outside it is black and must be ignored. Budget 16 always
    // suffices for one band; 6, the driver's budget for 4 x 4, may split it.
    const struct {
        int offset;
        std::uint16_t budget;
    } placements[] = {{0, 16}, {2, 16}, {6, 16}, {0, 6}, {6, 6}};
    for (const auto [offset, budget] : placements) {
        BitRaster raster;
        raster.width = 16;
        raster.height = 4;
        raster.stride = 4;
        for (unsigned image = 0; image < 65536; ++image) {
            raster.bytes.assign(16, 0);
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const bool inside = x >= offset && x < offset + 4;
                    if (!inside || ((image >> (4 * y + (x - offset))) & 1))
                        tmwtest::setBit(raster.bytes.data(), raster.stride, x, y);
                }
            }
            const std::vector<std::uint8_t> before = raster.bytes;
            CABitmap bitmap = attached(raster);
            const BoxRect rect{offset, 0, offset + 3, 3};
            const auto runs = tmwtest::runKernelBands(bitmap, rect, budget);
            if (budget == 16) {
                ASSERT_EQ(runs.size(), 1u);
            }
            expectBandsMatchFloodFill(raster, rect, runs,
                                      "image " + std::to_string(image) + " at " +
                                          std::to_string(offset) + " budget " +
                                          std::to_string(budget));
            ASSERT_EQ(raster.bytes, before) << image;
        }
    }
}

// A raster of random pixels (inside and outside the rectangle, and in the
// row padding), labelled in a rectangle that starts and ends inside bytes.
struct RandomRaster {
    BitRaster raster;
    BoxRect rect;
};

RandomRaster makeRandomRaster(std::mt19937& random, int rectWidth, int rectHeight, int density) {
    std::uniform_int_distribution<int> margin(0, 11);
    std::uniform_int_distribution<int> percent(0, 99);
    RandomRaster r;
    r.rect.left = margin(random);
    r.rect.top = margin(random) % 3;
    r.rect.right = r.rect.left + rectWidth - 1;
    r.rect.bottom = r.rect.top + rectHeight - 1;
    r.raster.width = r.rect.right + 1 + margin(random);
    r.raster.height = r.rect.bottom + 1 + margin(random) % 3;
    r.raster.stride = ((r.raster.width + 31) / 32) * 4 + 4 * (margin(random) % 2);
    r.raster.bytes.assign(static_cast<std::size_t>(r.raster.stride) * r.raster.height, 0);
    for (int y = 0; y < r.raster.height; ++y)
        for (int x = 0; x < 8 * r.raster.stride; ++x)
            if (percent(random) < density)
                tmwtest::setBit(r.raster.bytes.data(), r.raster.stride, x, y);
    return r;
}

TEST(LabelKernel, MatchesFloodFillOnRandomRastersOfManyWidths) {
    std::mt19937 random(20240611);
    const int widths[] = {1,  2,  3,  4,  5,  7,  8,  9,  12, 15,  16,
                          17, 23, 31, 32, 33, 47, 63, 64, 65, 100, 130};
    const int heights[] = {1, 2, 3, 6, 17, 40};
    const int densities[] = {5, 25, 45, 60, 80, 97};
    for (int width : widths) {
        for (int height : heights) {
            for (int density : densities) {
                for (int trial = 0; trial < 3; ++trial) {
                    RandomRaster r = makeRandomRaster(random, width, height, density);
                    const std::vector<std::uint8_t> before = r.raster.bytes;
                    CABitmap bitmap = attached(r.raster);
                    const auto runs = tmwtest::runKernelBands(bitmap, r.rect, 64000);
                    const std::string what =
                        "w" + std::to_string(width) + " h" + std::to_string(height) + " d" +
                        std::to_string(density) + " left " + std::to_string(r.rect.left);
                    ASSERT_EQ(runs.size(), 1u) << what;
                    expectBandsMatchFloodFill(r.raster, r.rect, runs, what);
                    ASSERT_EQ(r.raster.bytes, before) << what;
                }
            }
        }
    }
}

TEST(LabelKernel, BandsThatEndEarlyMatchFloodFillOverTheirRows) {
    // Budgets from the smallest the kernel accepts upward force many bands;
    // each band's boxes are exact over the rows it examined, also for the
    // components still open in its last row.
    std::mt19937 random(77);
    const int widths[] = {1, 6, 9, 16, 33, 70};
    const int densities[] = {10, 40, 55, 90};
    for (int width : widths) {
        for (int density : densities) {
            for (int extra : {0, 1, 3, 20}) {
                RandomRaster r = makeRandomRaster(random, width, 48, density);
                const std::vector<std::uint8_t> before = r.raster.bytes;
                CABitmap bitmap = attached(r.raster);
                const auto budget = static_cast<std::uint16_t>(
                    tmwtest::minimumBudget(r.rect.left, r.rect.right) + extra);
                const auto runs = tmwtest::runKernelBands(bitmap, r.rect, budget);
                const std::string what = "w" + std::to_string(width) + " d" +
                                         std::to_string(density) + " budget " +
                                         std::to_string(budget);
                expectBandsMatchFloodFill(r.raster, r.rect, runs, what);
                for (const BandRun& run : runs) EXPECT_LE(run.provisionalCount, budget) << what;
                EXPECT_EQ(r.raster.bytes, before) << what;
            }
        }
    }
}

PixelBox boxOf(const ProvisionalBox& p) { return PixelBox{p.minX, p.minY, p.maxX, p.maxY}; }

TEST(LabelKernel, SinglePixelAndBlankRaster) {
    BitRaster single =
        tmwtest::rasterFromRows({"................", ".....#..........", "................"});
    const BandRun one = labelWhole(single);
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(one.provisionalCount, 1);
    EXPECT_EQ(one.componentCount, 1);
    EXPECT_EQ(one.labelTable[1], 1);
    EXPECT_EQ(boxOf(one.provisionalBoxes[1]), (PixelBox{5, 1, 5, 1}));

    BitRaster blank = tmwtest::rasterFromRows({"..........", ".........."});
    const BandRun none = labelWhole(blank);
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.provisionalCount, 0);
    EXPECT_EQ(none.componentCount, 0);
}

TEST(LabelKernel, ProvisionalLabelsAndBoxesOfSmallShapes) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<PixelBox> provisional;  // boxes of labels 1, 2, ...
        std::vector<PixelBox> components;
    };
    const Case cases[] = {
        {"corner contact at a nibble start", {"...#....", "....#..."}, {}, {{3, 0, 4, 1}}},
        {"corner contact at a byte start",
         {".......#........", "........#......."},
         {},
         {{7, 0, 8, 1}}},
        {"corner contact leftwards across bytes",
         {"........#.......", ".......#........"},
         {},
         {{7, 0, 8, 1}}},
        // The lower run takes the label of the upper pixel right of its end.
        {"run under its right end", {"...#....", ".###...."}, {{1, 0, 3, 1}}, {{1, 0, 3, 1}}},
        {"run under the pixel past its end",
         {"....#...", ".###...."},
         {{1, 0, 4, 1}},
         {{1, 0, 4, 1}}},
        // The right stroke's label keeps the box of its first pixel.
        {"U-shaped stroke pair",
         {".#...#..", ".#...#..", ".#...#..", "..###..."},
         {{1, 0, 1, 3}, {5, 0, 5, 0}},
         {{1, 0, 5, 3}}},
        {"numbered by first pixel",
         {"..........#.....", "..#............."},
         {},
         {{10, 0, 10, 0}, {2, 1, 2, 1}}},
        // Created as columns 10 to 11; closeRun after the last byte adds 12 to 15.
        {"run to the end of the row",
         {"................", "..........######"},
         {{10, 1, 15, 1}},
         {{10, 1, 15, 1}}},
    };
    for (const Case& c : cases) {
        BitRaster raster = tmwtest::rasterFromRows(c.rows);
        const BandRun run = labelWhole(raster);
        EXPECT_EQ(run.result, 0) << c.name;
        EXPECT_EQ(run.components, c.components) << c.name;
        if (c.provisional.empty()) continue;
        ASSERT_EQ(run.provisionalCount, static_cast<std::int32_t>(c.provisional.size())) << c.name;
        for (std::size_t k = 0; k < c.provisional.size(); ++k)
            EXPECT_EQ(boxOf(run.provisionalBoxes[k + 1]), c.provisional[k])
                << c.name << " label " << k + 1;
    }
}

TEST(LabelKernel, OnlyThePixelsOfTheRectangleAreLabelled) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        BoxRect rect;
        std::vector<PixelBox> components;
    };
    const Case cases[] = {
        // A one-row rectangle is closed by the step below it.
        {"one row",
         {"################", ".##...#.........", "################"},
         {0, 1, 15, 1},
         {{1, 1, 2, 1}, {6, 1, 6, 1}}},
        {"run cut at the right edge",
         {"................", "..........##########.."},
         {0, 0, 15, 1},
         {{10, 1, 15, 1}}},
        {"left and right in one byte column",
         {"########", "########", "#.####.#"},
         {2, 0, 5, 2},
         {{2, 0, 5, 2}}},
        {"left and right in one nibble",
         {"################", "##.#..#.#####..#"},
         {9, 0, 10, 1},
         {{9, 0, 10, 1}}},
        {"rectangle across a byte boundary",
         {".......##.......", "#######..#######"},
         {7, 0, 8, 1},
         {{7, 0, 8, 0}}},
    };
    for (const Case& c : cases) {
        BitRaster raster = tmwtest::rasterFromRows(c.rows);
        const std::vector<std::uint8_t> before = raster.bytes;
        CABitmap bitmap = attached(raster);
        const auto runs = tmwtest::runKernelBands(bitmap, c.rect, 64000);
        ASSERT_EQ(runs.size(), 1u) << c.name;
        EXPECT_EQ(runs[0].components, c.components) << c.name;
        EXPECT_EQ(raster.bytes, before) << c.name;
    }
}

TEST(LabelKernel, EarlyStopResumesAtTheLastExaminedRow) {
    // Width 8 with the smallest budget (8) stops once more than 4 labels
    // exist: after row 2, whose four dots are then listed by both bands.
    // The stroke in column 7 is still open in row 2; its first-band box is
    // closed there.
    BitRaster raster =
        tmwtest::rasterFromRows({"#.#.#..#", ".......#", "#.#.#..#", ".......#", "........"});
    CABitmap bitmap = attached(raster);
    const auto runs = tmwtest::runKernelBands(bitmap, BoxRect{0, 0, 7, 4}, 8);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].result, 1);
    EXPECT_EQ(runs[0].resumeRow, 2);
    EXPECT_EQ(runs[0].provisionalCount, 7);
    EXPECT_EQ(runs[0].components, (std::vector<PixelBox>{{0, 0, 0, 0},
                                                         {2, 0, 2, 0},
                                                         {4, 0, 4, 0},
                                                         {7, 0, 7, 2},
                                                         {0, 2, 0, 2},
                                                         {2, 2, 2, 2},
                                                         {4, 2, 4, 2}}));
    EXPECT_EQ(runs[1].result, 0);
    EXPECT_EQ(runs[1].startRow, 2);
    EXPECT_EQ(runs[1].resumeRow, 2);
    EXPECT_EQ(runs[1].components,
              (std::vector<PixelBox>{{0, 2, 0, 2}, {2, 2, 2, 2}, {4, 2, 4, 2}, {7, 2, 7, 3}}));
}

TEST(LabelKernel, NumberComponentsFollowsParentLinks) {
    // Labels 1..6 with parents 2 -> 1, 4 -> 3, 5 -> 2, 6 -> 4.
    std::uint16_t table[7] = {0, 0, 1, 0, 3, 2, 4};
    EXPECT_EQ(tmw::numberComponents(table, 6), 2);
    const std::uint16_t expected[7] = {0, 1, 1, 2, 2, 1, 2};
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(table[k], expected[k]) << k;
}

TEST(LabelKernel, MaskAndRestoreRowEdges) {
    BitRaster raster = tmwtest::rasterFromRows({"################################"});
    const std::vector<std::uint8_t> before = raster.bytes;
    CABitmap bitmap = attached(raster);
    std::uint8_t edges[2];
    bitmap.maskRowEdges(BoxRect{3, 0, 20, 0}, edges);
    EXPECT_EQ(raster.bytes[0], 0x1F);
    EXPECT_EQ(raster.bytes[1], 0xFF);
    EXPECT_EQ(raster.bytes[2], 0xF8);
    EXPECT_EQ(edges[0], 0xFF);
    EXPECT_EQ(edges[1], 0xFF);
    bitmap.restoreRowEdges(BoxRect{3, 0, 20, 0}, edges);
    EXPECT_EQ(raster.bytes, before);

    // One byte column: both masks apply, both saved bytes are unmasked.
    bitmap.maskRowEdges(BoxRect{10, 0, 12, 0}, edges);
    EXPECT_EQ(raster.bytes[1], 0x38);
    EXPECT_EQ(edges[0], 0xFF);
    EXPECT_EQ(edges[1], 0xFF);
    bitmap.restoreRowEdges(BoxRect{10, 0, 12, 0}, edges);
    EXPECT_EQ(raster.bytes, before);
}

}  // namespace
