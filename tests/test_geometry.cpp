// Huge and odd geometry: one-pixel rows and columns, strides far beyond the
// width, results near 2^31 bytes, sides at the 16-bit limit of the region
// stage and the extreme resolutions. Each case is held against a property
// that must survive the odd shape (a transpose, a tight copy, a repeated
// tile, the documented refusal rule) rather than against a stored image.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "common/heap.h"
#include "support/test_support.h"

namespace {

using tmwtest::bitAt;
using tmwtest::describeGray;

struct Converted {
    std::int32_t rc = 0;
    ImageInfo out{};
    tmw::ConversionStats stats{};
    std::vector<std::uint8_t> raster;  // the published bytes
};

Converted convert(const ImageInfo& in, std::int32_t regionMode, std::int32_t density = 0) {
    Converted c;
    const ConvertOptions options{regionMode, density};
    c.rc = tmw::gray2monoWithStats(&in, &options, &c.out, &c.stats);
    if (c.rc == TMW_OK) {
        c.raster.assign(c.out.data, c.out.data + c.out.dataSize);
        Tmw_gray2mono_free(nullptr, nullptr, &c.out);
    }
    return c;
}

// Deterministic page-like gray values: dark runs, light runs and grey halos.
std::vector<std::uint8_t> strokes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> v(count);
    std::uint32_t state = seed;
    auto next = [&state](std::uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    for (std::size_t i = 0; i < count;) {
        const std::size_t dark = 1 + next(30);
        const std::size_t light = 2 + next(60);
        for (std::size_t k = 0; k < dark && i < count; ++k, ++i)
            v[i] = static_cast<std::uint8_t>(15 + next(40));
        for (std::size_t k = 0; k < light && i < count; ++k, ++i)
            v[i] = static_cast<std::uint8_t>(k == 0 || k + 1 == light ? 90 + next(60)
                                                                      : 200 + next(50));
    }
    return v;
}

TEST(Geometry, RowAndColumnOfTheSamePixelsGiveTransposedResults) {
    // Sampling, labeling, classes and every binarizer a one-pixel line can
    // reach are symmetric in x and y, so a row and a column of the same
    // pixels must give the same bits.
    for (std::int32_t n : {1, 2, 3, 47, 5000, 32767}) {
        const auto line = strokes(static_cast<std::size_t>(n), 7u + n);
        for (std::int32_t mode : {-1, 0, 1}) {
            const Converted row = convert(describeGray(line.data(), n, 1, n), mode);
            const Converted column = convert(describeGray(line.data(), 1, n, 1), mode);
            ASSERT_EQ(row.rc, TMW_OK) << n;
            ASSERT_EQ(column.rc, TMW_OK) << n;
            ASSERT_EQ(row.out.stride, (n + 31) / 32 * 4);
            ASSERT_EQ(column.out.stride, 4);
            ASSERT_EQ(column.out.dataSize, 4 * n);
            int differing = 0;
            for (std::int32_t i = 0; i < n; ++i)
                differing += bitAt(row.raster.data(), row.out.stride, i, 0) !=
                             bitAt(column.raster.data(), 4, 0, i);
            EXPECT_EQ(differing, 0) << "n " << n << " mode " << mode;
            if (mode == -1) {
                for (std::int32_t i = 0; i < n; ++i)
                    ASSERT_EQ(bitAt(row.raster.data(), row.out.stride, i, 0),
                              line[i] <= row.stats.globalThreshold)
                        << i;
            }
        }
    }
}

// A zero-filled block that the system maps lazily, so that a huge stride
// costs address space only for the rows actually written.
struct LazyBuffer {
    std::unique_ptr<std::uint8_t, decltype(&std::free)> bytes{nullptr, &std::free};
    explicit LazyBuffer(std::size_t size)
        : bytes(static_cast<std::uint8_t*>(std::calloc(size, 1)), &std::free) {}
};

TEST(Geometry, HugeStridesGiveTheResultOfATightCopy) {
    const std::int32_t width = 700, height = 3;
    const auto tight = strokes(static_cast<std::size_t>(width) * height, 99u);
    const struct {
        std::int32_t stride, left, top;
    } layouts[] = {
        {INT_MAX, 0, 0},                          // one row; the buffer ends at its last pixel
        {(1 << 24) + 1, 5, 2},                    // rows 2..4 of a 16 MiB stride
        {(1 << 20) + 3, (1 << 20) + 3 - 700, 0},  // the rectangle ends at its row's last byte
    };
    for (const auto& layout : layouts) {
        const std::int32_t rows = layout.stride == INT_MAX ? 1 : height;
        const std::size_t size =
            static_cast<std::size_t>(layout.top + rows - 1) * layout.stride + layout.left + width;
        LazyBuffer buffer(size);
        ASSERT_NE(buffer.bytes, nullptr);
        for (std::int32_t y = 0; y < rows; ++y)
            std::memcpy(buffer.bytes.get() +
                            static_cast<std::size_t>(layout.top + y) * layout.stride + layout.left,
                        tight.data() + static_cast<std::size_t>(y) * width, width);
        ImageInfo in = describeGray(buffer.bytes.get(), width, rows, layout.stride);
        in.left = layout.left;
        in.top = layout.top;
        in.right = layout.left + width - 1;
        in.bottom = layout.top + rows - 1;
        for (std::int32_t mode : {-1, 1}) {
            const Converted wide = convert(in, mode);
            const Converted packed = convert(describeGray(tight.data(), width, rows, width), mode);
            ASSERT_EQ(wide.rc, TMW_OK) << layout.stride;
            ASSERT_EQ(packed.rc, TMW_OK);
            EXPECT_TRUE(wide.raster == packed.raster)
                << "stride " << layout.stride << " mode " << mode;
        }
    }
}

// Record counts whose byte size does not fit size_t (within reach of the
// labeling's box list where size_t is 32 bits) fail instead of wrapping to
// a small block.
TEST(Geometry, ArraysBeyondTheAddressSpaceAreAllocationFailures) {
    struct Record {
        std::uint8_t bytes[24];
    };
    const std::size_t tooMany = SIZE_MAX / sizeof(Record) + 1;
    for (std::size_t count : {tooMany, tooMany + 1, SIZE_MAX / 4, SIZE_MAX}) {
        EXPECT_EQ(tmw::heapAllocateArray<Record>(count), nullptr) << count;
    }
    Record* block = tmw::heapAllocateArray<Record>(2);
    ASSERT_NE(block, nullptr);
    block[1].bytes[0] = 7;
    EXPECT_EQ(tmw::heapResizeArray<Record>(block, tooMany), nullptr);
    EXPECT_EQ(block[1].bytes[0], 7);  // still allocated, still the caller's
    tmw::heapRelease(block);
}

TEST(Geometry, ResultSizeRuleAtTheSignedRangeWithoutReadingPixels) {
    // An accepted rectangle is shown by failing its result allocation (the
    // second request, after the context): -1 comes back before any pixel is
    // read, so a few bytes stand in for gigabytes of image.
    std::uint8_t stand_in[16] = {};
    const struct {
        const char* name;
        std::int32_t right, bottom, stride, regionMode;
        bool accepted;
    } cases[] = {
        // 932 bytes a row x 2304167 rows = 2147483644, the largest result.
        {"largest result", 7455, 2304166, 7456, -1, true},
        {"one row more", 7455, 2304167, 7456, -1, false},
        {"one pixel wider", 7456, 2304166, 7457, -1, false},
        {"widest row", INT_MAX - 1, 0, INT_MAX, -1, true},
        {"seven widest rows", INT_MAX - 1, 6, INT_MAX, -1, true},
        {"eight widest rows", INT_MAX - 1, 7, INT_MAX, -1, false},
        {"largest result with regions", 7455, 2304166, 7456, 1, false},
        {"tallest column with regions", 0, 32766, 1, 1, true},
        {"32768 rows with regions", 0, 32767, 1, 0, false},
        {"32768 rows whole image only", 0, 32767, 1, -1, true},
    };
    for (const auto& c : cases) {
        ImageInfo in = describeGray(stand_in, 16, 1, c.stride);
        in.right = c.right;
        in.bottom = c.bottom;
        ImageInfo out{};
        const ConvertOptions options{c.regionMode, 0};
        tmw::heapFailAt(2);
        const std::int32_t rc = Tmw_gray2mono(&in, &options, &out);
        const std::int64_t requests = tmw::heapRequestCount();
        tmw::heapFailAt(0);
        if (c.accepted) {
            EXPECT_EQ(rc, TMW_ERROR_NO_MEMORY) << c.name;
            EXPECT_EQ(requests, 2) << c.name;
        } else {
            EXPECT_EQ(rc, TMW_ERROR_INVALID_INPUT) << c.name;
            EXPECT_EQ(requests, 0) << c.name;
        }
        EXPECT_EQ(out.data, nullptr) << c.name;
        EXPECT_EQ(tmw::heapLiveBlocks(), 0) << c.name;
    }
}

// A tile that reaches every branch of the region stage at 150 dpi (unit 6):
// a large block for the masked binarizer, a long bar re-binarized as class 1,
// a bar too elongated to process, glyphs of the middle classes with grey
// halos, dots of exactly 6 pixels for the midpoint binarizer, and a ring
// whose inner dot is skipped as contained. Everything stays 6 pixels clear
// of the tile's edges, so that no box touches a tile border.
struct Tile {
    std::int32_t width, height;
    std::vector<std::uint8_t> pixels;
    std::uint8_t at(std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
};

Tile makeTile() {
    Tile tile{217, 150, std::vector<std::uint8_t>(217 * 150, 235)};
    auto fill = [&tile](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b,
                        auto value) {
        for (std::int32_t y = t; y <= b; ++y)
            for (std::int32_t x = l; x <= r; ++x)
                tile.pixels[static_cast<std::size_t>(y) * tile.width + x] = value(x, y);
    };
    auto level = [](std::uint8_t v) { return [v](std::int32_t, std::int32_t) { return v; }; };
    auto haloed = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
        fill(l - 1, t - 1, r + 1, b + 1, level(140));
        fill(l, t, r, b, [](std::int32_t x, std::int32_t y) {
            return static_cast<std::uint8_t>(25 + (x * 7 + y * 3) % 50);
        });
    };
    fill(8, 8, 170, 70, [](std::int32_t x, std::int32_t y) {
        return static_cast<std::uint8_t>((x / 9 + y / 7) % 4 == 0 ? 120 : 10 + (x + 2 * y) % 45);
    });
    for (std::int32_t y : {12, 30, 48}) fill(182, y, 187, y + 4 + y % 2, level(30));
    std::uint32_t state = 12345u;
    for (std::int32_t x = 8; x + 30 < 172;) {
        state = state * 1664525u + 1013904223u;
        const std::int32_t w = 3 + static_cast<std::int32_t>((state >> 10) % 26);
        const std::int32_t h = 4 + static_cast<std::int32_t>((state >> 20) % 16);
        haloed(x + 1, 80, x + w, 80 + h);
        x += w + 6;
    }
    fill(180, 78, 205, 103, level(30));
    fill(183, 81, 202, 100, level(235));
    haloed(188, 86, 195, 93);
    haloed(8, 106, 162, 117);
    haloed(8, 126, 167, 133);
    return tile;
}

TEST(Geometry, SidesOf32767MatchARepeatedTile) {
    // 32767 = 151 x 217. At 150 dpi every pixel is sampled, so a page of 151
    // copies of one tile has the tile's histogram scaled exactly; and the
    // region stage acts only near each box, so every copy, up to the one
    // ending at coordinate 32766, must equal the tile converted alone.
    const Tile tile = makeTile();
    const std::int32_t copies = 151;
    for (bool across : {true, false}) {
        const std::int32_t tileW = across ? tile.width : tile.height;
        const std::int32_t tileH = across ? tile.height : tile.width;
        const std::int32_t pageW = across ? tileW * copies : tileW;
        const std::int32_t pageH = across ? tileH : tileH * copies;
        auto tilePixel = [&](std::int32_t x, std::int32_t y) {
            return across ? tile.at(x % tileW, y) : tile.at(y % tileH, x);
        };
        std::vector<std::uint8_t> single(static_cast<std::size_t>(tileW) * tileH);
        std::vector<std::uint8_t> page(static_cast<std::size_t>(pageW) * pageH);
        for (std::int32_t y = 0; y < pageH; ++y)
            for (std::int32_t x = 0; x < pageW; ++x) {
                page[static_cast<std::size_t>(y) * pageW + x] = tilePixel(x, y);
                if (x < tileW && y < tileH)
                    single[static_cast<std::size_t>(y) * tileW + x] = tilePixel(x, y);
            }
        ASSERT_EQ(across ? pageW : pageH, 32767);
        for (std::int32_t mode : {0, 1}) {
            const Converted alone =
                convert(describeGray(single.data(), tileW, tileH, tileW, 150), mode);
            const Converted firstPass =
                convert(describeGray(single.data(), tileW, tileH, tileW, 150), -1);
            const Converted whole =
                convert(describeGray(page.data(), pageW, pageH, pageW, 150), mode);
            ASSERT_EQ(alone.rc, TMW_OK);
            ASSERT_EQ(whole.rc, TMW_OK);
            ASSERT_TRUE(alone.raster != firstPass.raster)
                << "the tile does not exercise the region stage";
            const auto& r = alone.stats.region;
            if (mode == 1) {
                EXPECT_TRUE(r.dispatchedMasked && r.dispatchedOtsu && r.dispatchedLocalWindow &&
                            r.dispatchedMidpoint && r.class0Narrow && r.skippedAspect &&
                            r.skippedContained)
                    << "the tile no longer reaches every branch";
            }
            EXPECT_EQ(whole.stats.globalThreshold, alone.stats.globalThreshold);
            EXPECT_EQ(whole.stats.region.selected, copies * alone.stats.region.selected);
            int differing = 0;
            for (std::int32_t y = 0; y < pageH; ++y)
                for (std::int32_t x = 0; x < pageW; ++x)
                    differing += bitAt(whole.raster.data(), whole.out.stride, x, y) !=
                                 bitAt(alone.raster.data(), alone.out.stride, x % tileW, y % tileH);
            EXPECT_EQ(differing, 0) << (across ? "across" : "down") << " mode " << mode;
        }
        // One more pixel is refused by the region stage and accepted without it.
        std::vector<std::uint8_t> longer(
            static_cast<std::size_t>(across ? pageW + 1 : pageW) * (across ? pageH : pageH + 1),
            200);
        const std::int32_t w = across ? pageW + 1 : pageW, h = across ? pageH : pageH + 1;
        for (std::int32_t mode : {0, 1})
            EXPECT_EQ(convert(describeGray(longer.data(), w, h, w, 150), mode).rc,
                      TMW_ERROR_INVALID_INPUT);
        const Converted wholeOnly = convert(describeGray(longer.data(), w, h, w, 150), -1);
        ASSERT_EQ(wholeOnly.rc, TMW_OK);
        EXPECT_EQ(wholeOnly.out.width, w);
        EXPECT_EQ(wholeOnly.out.height, h);
    }
}

TEST(Geometry, ExtremeResolutionsWithTheRegionStage) {
    const auto page = tmwtest::readPgm(tmwtest::corpusPagePath("crop300-stains.pgm"));
    ASSERT_FALSE(page.pixels.empty());
    auto run = [&page](std::int32_t dpi, std::int32_t mode) {
        return convert(describeGray(page.pixels.data(), page.width, page.height, page.width, dpi),
                       mode);
    };
    // Below 25 dpi the unit is 0 whatever the sign: every selected box is
    // large, so the two region modes agree, and every box that passes the
    // aspect test goes to the masked binarizer.
    const Converted zero = run(0, 1);
    ASSERT_EQ(zero.rc, TMW_OK);
    for (const auto& [dpi, mode] : {std::pair{0, 0}, std::pair{-24, 1}, std::pair{-24, 0}}) {
        const Converted other = run(dpi, mode);
        ASSERT_EQ(other.rc, TMW_OK);
        EXPECT_TRUE(other.raster == zero.raster) << dpi << " dpi, mode " << mode;
    }
    const auto& region = zero.stats.region;
    EXPECT_GT(region.selected, 0);
    EXPECT_EQ(region.classCounts[0], region.selected);
    EXPECT_EQ(region.dispatchedMasked, region.selected - region.skippedAspect);
    // At 2^31 - 1 dpi no box is longer than the noise bound, and the sample is
    // the single top-left pixel: the region stage changes nothing.
    const Converted huge = run(INT_MAX, 1);
    const Converted hugeFirstPass = run(INT_MAX, -1);
    ASSERT_EQ(huge.rc, TMW_OK);
    ASSERT_EQ(hugeFirstPass.rc, TMW_OK);
    EXPECT_EQ(huge.stats.sampleCount, 1);
    EXPECT_EQ(huge.stats.region.selected, 0);
    EXPECT_TRUE(huge.raster == hugeFirstPass.raster);
}

}  // namespace
