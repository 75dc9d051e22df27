// The exported interface and the conversion driver: descriptor rules,
// validation, density and resolution handling, and every failure path.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "common/heap.h"
#include "common/raster_record.h"
#include "support/test_support.h"

namespace {

using tmwtest::describeGray;

// A small page with a dark and a bright half and a gradient, so that the
// threshold depends on density and the result is not uniform.
std::vector<std::uint8_t> makePage(int width, int height) {
    // The cast cannot wrap: the left third holds levels 30 to 69 and the rest 150 to 249. At width
    // 40 the split falls at x = 13.
    std::vector<std::uint8_t> page(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            page[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(
                x < width / 3 ? 30 + (x * 7 + y) % 40 : 150 + (x + y) % 100);
    return page;
}

// Every byte of the descriptor gets the same value, so a memcmp against a copy made before the
// call also shows writes to fields that no assertion names.
ImageInfo filled(unsigned char value) {
    ImageInfo info;
    std::memset(&info, value, sizeof info);
    return info;
}

// Only bitsPerPixel is wrong, so no other check can cause the refusal. Unlike the geometry
// refusals below, this one comes before even bitsPerPixel and the resolutions are written to the
// output.
TEST(Api, WrongBitsPerPixelLeavesTheOutputUntouched) {
    auto page = makePage(40, 10);
    for (int bpp : {1, 24, 0, 16}) {
        ImageInfo in = describeGray(page.data(), 40, 10, 40);
        in.bitsPerPixel = bpp;
        ConvertOptions options{0, 0};
        ImageInfo out = filled(0xA5);
        const ImageInfo before = out;
        EXPECT_EQ(Tmw_gray2mono(&in, &options, &out), TMW_ERROR_INVALID_INPUT);
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << bpp;
    }
}

// Each call leaves out one argument and keeps the other two valid. The last call has no output to
// write to, so the one memcmp at the end speaks for the first two.
TEST(Api, NullPointersAreRefusedWithoutWriting) {
    auto page = makePage(40, 10);
    ImageInfo in = describeGray(page.data(), 40, 10, 40);
    ConvertOptions options{0, 0};
    ImageInfo out = filled(0x5A);
    const ImageInfo before = out;
    EXPECT_EQ(Tmw_gray2mono(nullptr, &options, &out), TMW_ERROR_INVALID_INPUT);
    EXPECT_EQ(Tmw_gray2mono(&in, nullptr, &out), TMW_ERROR_INVALID_INPUT);
    EXPECT_EQ(Tmw_gray2mono(&in, &options, nullptr), TMW_ERROR_INVALID_INPUT);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
}

// Each case breaks one property of a valid 40 by 10 descriptor and runs without and with the
// region stage. The output is expected to keep its fill bytes except in bitsPerPixel and the two
// resolutions, which are written before the geometry is judged.
TEST(Api, InvalidGeometryAndResolutionGiveMinus3WithResolutionsCopied) {
    using tmw::InputRefusal;
    auto page = makePage(40, 10);
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, which is what lets them convert to a plain
        // function pointer.
        void (*edit)(ImageInfo&);
        InputRefusal wholeImage, withRegions;  // the reason at -1 and at 1
    } cases[] = {
        {"resolution -25", [](ImageInfo& i) { i.xResolution = -25; },
         InputRefusal::resolutionTooLow, InputRefusal::resolutionTooLow},
        {"resolution INT_MIN", [](ImageInfo& i) { i.xResolution = INT_MIN; },
         InputRefusal::resolutionTooLow, InputRefusal::resolutionTooLow},
        {"null data", [](ImageInfo& i) { i.data = nullptr; }, InputRefusal::noPixels,
         InputRefusal::noPixels},
        {"negative left", [](ImageInfo& i) { i.left = -1; }, InputRefusal::negativeOrigin,
         InputRefusal::negativeOrigin},
        {"negative top", [](ImageInfo& i) { i.top = -1; }, InputRefusal::negativeOrigin,
         InputRefusal::negativeOrigin},
        {"right < left",
         [](ImageInfo& i) {
             // One less than left is the smallest empty rectangle, since both edges are inclusive:
             // 4 - 5 + 1 = 0 columns. With right equal to left there would still be one column.
             i.left = 5;
             i.right = 4;
         },
         InputRefusal::emptyRectangle, InputRefusal::emptyRectangle},
        {"bottom < top",
         [](ImageInfo& i) {
             i.top = 5;
             i.bottom = 4;
         },
         InputRefusal::emptyRectangle, InputRefusal::emptyRectangle},
        {"stride <= right", [](ImageInfo& i) { i.stride = 39; }, InputRefusal::strideTooShort,
         InputRefusal::strideTooShort},
        {"result beyond 2^31 bytes",
         [](ImageInfo& i) {
             // The width becomes 2147483647 and the stride is still just above right, so the
             // stride check passes. A 1-bit row then takes 268435456 bytes and ten rows
             // 2684354560, more than a signed 32-bit size can hold. With regions the reason
             // differs because that stage has its own, much lower limit on the sides.
             i.right = INT_MAX - 1;
             i.stride = INT_MAX;
         },
         InputRefusal::resultTooLarge, InputRefusal::regionStageTooLarge},
    };
    for (const auto& c : cases) {
        for (int mode : {-1, 1}) {
            ImageInfo in = describeGray(page.data(), 40, 10, 40);
            // A value unlike the horizontal resolution, so that swapping the two on the way to the
            // output would show.
            in.yResolution = 77;
            c.edit(in);
            ConvertOptions options{mode, 0};
            ImageInfo out = filled(0xC3);
            ImageInfo expected = out;
            expected.bitsPerPixel = 1;
            expected.xResolution = in.xResolution;
            expected.yResolution = 77;
            // The exported call folds all these reasons into one code. Asking for the reason as
            // well proves that the case was stopped by the check it was written for and not by
            // another one.
            EXPECT_EQ(tmw::findInputRefusal(&in, &options, &out),
                      mode == -1 ? c.wholeImage : c.withRegions)
                << c.name;
            // Zero arms no failure, so the result below cannot come from an allocation made to
            // fail.
            tmw::heapFailAt(0);
            EXPECT_EQ(Tmw_gray2mono(&in, &options, &out), TMW_ERROR_INVALID_INPUT) << c.name;
            EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << c.name;
            EXPECT_EQ(tmw::heapLiveBlocks(), 0) << c.name;
        }
    }
}

// Starts from a descriptor that passes, then takes away one argument at a time. The last two steps
// fix the order of the checks and the lowest accepted resolution.
TEST(Api, RefusalReasonsOfTheEntryChecks) {
    using tmw::InputRefusal;
    auto page = makePage(40, 10);
    ImageInfo in = describeGray(page.data(), 40, 10, 40);
    ConvertOptions options{0, 0};
    ImageInfo out{};
    EXPECT_EQ(tmw::findInputRefusal(&in, &options, &out), InputRefusal::none);
    EXPECT_EQ(tmw::findInputRefusal(nullptr, &options, &out), InputRefusal::missingArgument);
    EXPECT_EQ(tmw::findInputRefusal(&in, nullptr, &out), InputRefusal::missingArgument);
    EXPECT_EQ(tmw::findInputRefusal(&in, &options, nullptr), InputRefusal::missingArgument);
    in.bitsPerPixel = 1;
    in.data = nullptr;  // the pixel size is checked first
    EXPECT_EQ(tmw::findInputRefusal(&in, &options, &out), InputRefusal::notEightBits);
    // -24 dpi still gives a millimetre unit of 0.
    in = describeGray(page.data(), 40, 10, 40, -24);
    // The unit is dpi / 25 in integer division, which truncates toward zero: -24 / 25 is 0 and
    // passes, while -25 / 25 is -1 and is refused in the table above.
    EXPECT_EQ(tmw::findInputRefusal(&in, &options, &out), InputRefusal::none);
}

TEST(Api, RegionStageRefusesSidesBeyond32767) {
    // Only the descriptor is examined: the refusal comes before any pixel is read.
    std::vector<std::uint8_t> row(32768, 200);
    ImageInfo in = describeGray(row.data(), 32768, 1, 32768);
    ImageInfo out{};
    ConvertOptions withRegions{1, 0};
    EXPECT_EQ(tmw::findInputRefusal(&in, &withRegions, &out),
              tmw::InputRefusal::regionStageTooLarge);
    EXPECT_EQ(Tmw_gray2mono(&in, &withRegions, &out), TMW_ERROR_INVALID_INPUT);
    // Without the region stage the side limit does not apply. This run does read the pixels, which
    // is why the row is a real buffer of 32768 bytes.
    ConvertOptions wholeImage{-1, 0};
    ASSERT_EQ(Tmw_gray2mono(&in, &wholeImage, &out), TMW_OK);
    EXPECT_EQ(out.width, 32768);
    Tmw_gray2mono_free(nullptr, nullptr, &out);
    // The right edge is inclusive, so 32766 makes a width of 32767, the largest side the region
    // stage accepts. The stride may stay at 32768 because it only has to exceed right.
    in.right = 32766;
    in.width = 32767;
    ASSERT_EQ(Tmw_gray2mono(&in, &withRegions, &out), TMW_OK);
    Tmw_gray2mono_free(nullptr, nullptr, &out);
}

TEST(Api, SuccessWritesEveryFieldButReserved) {
    auto page = makePage(100, 20);
    ImageInfo in = describeGray(page.data(), 100, 20, 100);
    // Columns 7 to 46 and rows 3 to 12 make 40 by 10 pixels. The 40 bits of a row are padded to
    // 64, hence a stride of 8 and 8 * 10 = 80 bytes.
    in.left = 7;
    in.top = 3;
    in.right = 46;
    in.bottom = 12;
    in.yResolution = 123;
    ConvertOptions options{-1, 0};
    ImageInfo out = filled(0xEE);
    ASSERT_EQ(Tmw_gray2mono(&in, &options, &out), TMW_OK);
    EXPECT_NE(out.data, nullptr);
    EXPECT_EQ(out.bitsPerPixel, 1);
    // The fill byte four times over: success leaves this field as the caller had it.
    EXPECT_EQ(out.reserved, static_cast<int32_t>(0xEEEEEEEE));
    EXPECT_EQ(out.width, 40);
    EXPECT_EQ(out.height, 10);
    EXPECT_EQ(out.stride, 8);
    EXPECT_EQ(out.dataSize, 80);
    EXPECT_EQ(out.xResolution, 300);
    EXPECT_EQ(out.yResolution, 123);
    // The published rectangle is relative to the result, so it starts at 0,0 and not at the 7,3 of
    // the page.
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.top, 0);
    EXPECT_EQ(out.right, 39);
    EXPECT_EQ(out.bottom, 9);
    // The release also clears the data pointer. A second release of the same descriptor, or one of
    // a null descriptor, still returns 0.
    EXPECT_EQ(Tmw_gray2mono_free(nullptr, nullptr, &out), 0);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(Tmw_gray2mono_free(nullptr, nullptr, &out), 0);
    EXPECT_EQ(Tmw_gray2mono_free(nullptr, nullptr, nullptr), 0);
}

TEST(Api, RectangleOffsetMapsToTheResultOrigin) {
    // The result of a rectangle equals the same pixels converted from their
    // own buffer, provided both sample the same histogram: use one gray level
    // per side so that the threshold is 55 either way.
    const int w = 64, h = 16;
    // A pixel at or below the threshold turns black, so any threshold from 10 to 249 gives the
    // same bits for levels 10 and 250.
    std::vector<std::uint8_t> page(w * h, 250);
    // The pattern moves by 3 per column and 5 per row modulo 7, so a result shifted by one column
    // or one row would not match.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x * 3 + y * 5) % 7 == 0) page[y * w + x] = 10;
    ImageInfo in = describeGray(page.data(), w, h, w);
    // Columns 5 to 40 make 36 pixels in a stride of 8 bytes, which leaves bits 36 to 63 of each
    // row as padding for the last loop to check.
    in.left = 5;
    in.top = 2;
    in.right = 40;
    in.bottom = 13;
    ConvertOptions options{-1, 0};
    ImageInfo out{};
    ASSERT_EQ(Tmw_gray2mono(&in, &options, &out), TMW_OK);
    // Result pixel (1, 0) is page pixel (6, 2): 6 * 3 + 2 * 5 = 28 is a multiple of 7, so it has
    // to be black.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            EXPECT_EQ(tmwtest::bitAt(out.data, out.stride, x, y), page[(y + 2) * w + x + 5] == 10)
                << x << "," << y;
    // bits beyond the width are zero
    for (int y = 0; y < out.height; ++y)
        for (int x = out.width; x < out.stride * 8; ++x)
            EXPECT_FALSE(tmwtest::bitAt(out.data, out.stride, x, y));
    Tmw_gray2mono_free(nullptr, nullptr, &out);
}

TEST(Driver, RowBytes) {
    // Rows are padded to whole 32-bit words, as in (65 + 31) / 32 * 4 = 12. The widths 32 and 33,
    // and 64 and 65, lie on either side of a step.
    const struct {
        int width, bytes;
    } cases[] = {{1, 4}, {32, 4}, {33, 8}, {64, 8}, {65, 12}, {100, 16}};
    for (const auto& c : cases) EXPECT_EQ(tmw::computeRowBytes(c.width), c.bytes) << c.width;
}

TEST(Driver, ResolutionSetsTheMillimetreUnit) {
    auto page = makePage(40, 10);
    // The expected units are dpi / 25 without the fraction: 299 / 25 gives 11, and INT_MAX / 25
    // gives 85899345.
    const struct {
        int dpi, dotsPerMm;
    } cases[] = {{300, 12}, {299, 11}, {600, 24}, {200, 8},
                 {24, 0},   {0, 0},    {-24, 0},  {INT_MAX, 85899345}};
    for (const auto& c : cases) {
        ImageInfo in = describeGray(page.data(), 40, 10, 40, c.dpi);
        ConvertOptions options{-1, 0};
        ImageInfo out{};
        tmw::ConversionStats stats{};
        ASSERT_EQ(tmw::gray2monoWithStats(&in, &options, &out, &stats), TMW_OK) << c.dpi;
        EXPECT_EQ(stats.dotsPerMm, c.dotsPerMm) << c.dpi;
        Tmw_gray2mono_free(nullptr, nullptr, &out);
    }
}

TEST(Driver, DensityIsClampedToFiveEitherWay) {
    auto page = makePage(90, 30);
    // The expected offset is 8 + 8 * level after clamping: level 3 gives 32, level 5 gives 48 and
    // level -5 gives -32. The INT_MIN and INT_MAX rows show that the clamp comes before any
    // arithmetic that could overflow.
    const struct {
        int density, level, offset;
    } cases[] = {{0, 0, 8},        {5, 5, 48},      {-5, -5, -32},      {9, 5, 48}, {100, 5, 48},
                 {INT_MAX, 5, 48}, {-100, -5, -32}, {INT_MIN, -5, -32}, {3, 3, 32}};
    for (int mode : {-1, 0}) {
        // The rows for 5 and -5 come before the out-of-range ones, so each clamped density is
        // compared with the raster of the limit itself. Keep that order when adding rows. The
        // references start afresh for each mode because the modes need not give the same raster.
        std::vector<std::uint8_t> atFive, atMinusFive;
        for (const auto& c : cases) {
            ImageInfo in = describeGray(page.data(), 90, 30, 90);
            ConvertOptions options{mode, c.density};
            ImageInfo out{};
            tmw::ConversionStats stats{};
            ASSERT_EQ(tmw::gray2monoWithStats(&in, &options, &out, &stats), TMW_OK);
            EXPECT_EQ(stats.densityLevel, c.level) << c.density;
            EXPECT_EQ(stats.globalThresholdOffset, c.offset) << c.density;
            std::vector<std::uint8_t> bytes(out.data, out.data + out.dataSize);
            if (c.level == 5) {
                if (atFive.empty()) atFive = bytes;
                EXPECT_EQ(bytes, atFive) << c.density;
            }
            if (c.level == -5) {
                if (atMinusFive.empty()) atMinusFive = bytes;
                EXPECT_EQ(bytes, atMinusFive) << c.density;
            }
            Tmw_gray2mono_free(nullptr, nullptr, &out);
        }
    }
}

TEST(Driver, SingleGrayLevelGivesThreshold55AtEveryDensity) {
    // The two levels lie on either side of the threshold: a pixel equal to 55 is black, one at 56
    // is white.
    for (int value : {55, 56}) {
        // With 33 pixels in a row, the fifth byte holds a single pixel in its top bit and bytes 5
        // to 7 are padding.
        std::vector<std::uint8_t> page(33 * 5, static_cast<std::uint8_t>(value));
        // Density normally shifts the threshold offset, but a page of one level has to give 55
        // whatever the density.
        for (int density = -5; density <= 5; ++density) {
            ImageInfo in = describeGray(page.data(), 33, 5, 33);
            ConvertOptions options{-1, density};
            ImageInfo out{};
            tmw::ConversionStats stats{};
            ASSERT_EQ(tmw::gray2monoWithStats(&in, &options, &out, &stats), TMW_OK);
            EXPECT_EQ(stats.globalThreshold, 55);
            EXPECT_EQ(stats.otsuLevel, 0);
            EXPECT_EQ(out.data[0], value == 55 ? 0xFF : 0x00);
            EXPECT_EQ(out.data[4], value == 55 ? 0x80 : 0x00);  // pixel 32 only
            EXPECT_EQ(out.data[5], 0);
            Tmw_gray2mono_free(nullptr, nullptr, &out);
        }
    }
}

// Fails each allocation of a conversion in turn: every failing run returns -1,
// writes only bitsPerPixel and the resolutions, and leaves nothing allocated.
TEST(Driver, EveryAllocationFailureReturnsMinus1AndReleasesEverything) {
    auto page = makePage(200, 120);
    for (int mode : {-1, 0, 1}) {
        int failures = 0;
        // The loop has no fixed end: it stops once n is larger than the number of allocations the
        // conversion makes. The limit of 1000 further down keeps a conversion that never succeeds
        // from looping for ever.
        for (int n = 1;; ++n) {
            ImageInfo in = describeGray(page.data(), 200, 120, 200);
            ConvertOptions options{mode, 0};
            ImageInfo out = filled(0x11);
            ImageInfo expected = out;
            expected.bitsPerPixel = 1;
            expected.xResolution = 300;
            expected.yResolution = 300;
            tmw::heapFailAt(n);
            const int32_t rc = Tmw_gray2mono(&in, &options, &out);
            // The count is read before heapFailAt is called again, while it still belongs to this
            // conversion alone.
            const auto requests = tmw::heapRequestCount();
            tmw::heapFailAt(0);
            if (rc == TMW_OK) {
                // Success is right only if the conversion never asked for allocation n. A count
                // that reached n would mean that a failed allocation was passed over in silence.
                EXPECT_LT(requests, n) << "succeeded although allocation " << n << " failed";
                Tmw_gray2mono_free(nullptr, nullptr, &out);
                break;
            }
            ++failures;
            EXPECT_EQ(rc, TMW_ERROR_NO_MEMORY) << "allocation " << n;
            EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << "allocation " << n;
            EXPECT_EQ(tmw::heapLiveBlocks(), 0) << "allocation " << n;
            ASSERT_LT(n, 1000);
        }
        EXPECT_GE(failures, 3) << "mode " << mode;  // context, raster, copy at least
    }
    EXPECT_EQ(tmw::heapLiveBlocks(), 0);
}

}  // namespace
