// Every fast form held against its plain form, on every level this build and
// this processor offer: random and structured planes, odd widths, rectangles
// that start at offsets that are no multiple of 8, 16 or 32, and every
// threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/kernel_level.h"
#include "driver/containment_index.h"
#include "support/test_support.h"
#include "threshold/arm/neon_kernels.h"
#include "threshold/kernel_dispatch.h"
#include "threshold/portable/local_window_tiles.h"
#include "threshold/region_binarizers.h"
#include "threshold/wasm/wasm_simd_kernels.h"
#include "threshold/whole_image.h"
#include "threshold/x86/x86_kernels.h"
#include "tmwgr2mo.h"

namespace {

using tmw::KernelLevel;
using tmw::ThresholdKernels;

const char* levelName(KernelLevel level) { return tmw::kernelLevelName(level); }

// The fast tables available here (the plain table is the reference).
std::vector<const ThresholdKernels*> fastKernels() {
    // Levels without a table here are passed over: kernelsFor gives null for a level that this
    // build or processor lacks. The list can come back empty, and then the comparison loops of the
    // callers run zero times. The pointers refer to the library's own tables, so the vector owns
    // nothing and callers free nothing.
    std::vector<const ThresholdKernels*> tables;
    for (KernelLevel level : tmw::kKernelLevels) {
        if (level == KernelLevel::plain) continue;
        if (const ThresholdKernels* k = tmw::kernelsFor(level)) tables.push_back(k);
    }
    return tables;
}

// A gray plane with a margin around the rectangle, so that a kernel reading
// outside it would see other values (and ASan would see overruns at the end).
struct Plane {
    // Width and height bound what the view shows, while stride is the distance in bytes from one
    // row to the next. A stride above the width leaves bytes at the end of a row that belong to
    // the buffer but not to the picture.
    std::int32_t width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* data() const { return bytes.data(); }
    // The view borrows the buffer, so the plane has to outlive it and its bytes must not be
    // resized while a kernel reads through it.
    tmw::GrayView view() const { return {bytes.data(), stride, width, height}; }
};

enum class Content { random, narrowBand, constant, ramp };

// Fills the buffer row by row over the whole stride, not just the width, so the columns past the
// picture hold plausible gray values instead of zeros. A kernel that counts one column too many
// then changes a bin that the comparison looks at. The same arguments give the same plane again,
// because the generator is seeded here.
Plane makePlane(std::int32_t width, std::int32_t height, std::int32_t stride, Content content,
                std::uint32_t seed) {
    Plane p{width, height, stride,
            std::vector<std::uint8_t>(static_cast<std::size_t>(stride) * height)};
    std::mt19937 random(seed);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < stride; ++x) {
            std::uint8_t v = 0;
            switch (content) {
                case Content::random: v = static_cast<std::uint8_t>(random()); break;
                // Gives the nine levels 200 to 208, so almost the whole histogram stays empty and
                // the occupied range is short.
                case Content::narrowBand: v = static_cast<std::uint8_t>(200 + random() % 9); break;
                case Content::constant: v = 77; break;
                // The sum wraps at 256 through the cast: x = 40 in row 0 gives 280, stored as 24.
                // Neighbouring pixels therefore mostly climb by 7 with a sharp drop now and then.
                case Content::ramp: v = static_cast<std::uint8_t>(x * 7 + y * 3); break;
            }
            p.bytes[static_cast<std::size_t>(y) * stride + x] = v;
        }
    }
    return p;
}

using Rect = tmw::PixelRect;

// The mean is compared by its bytes, not with a tolerance, so a fast form must do the
// single-precision arithmetic to the same last bit as the plain form. The counts are compared as
// one block, which covers the empty bins as well as the filled ones.
void expectSameStats(const tmw::GrayHistogram& expected, const tmw::LevelStats& expectedStats,
                     const tmw::GrayHistogram& actual, const tmw::LevelStats& actualStats) {
    EXPECT_EQ(std::memcmp(expected.count, actual.count, sizeof expected.count), 0);
    EXPECT_EQ(actualStats.sampleCount, expectedStats.sampleCount);
    EXPECT_EQ(actualStats.lowLevel, expectedStats.lowLevel);
    EXPECT_EQ(actualStats.highLevel, expectedStats.highLevel);
    EXPECT_EQ(std::memcmp(&actualStats.meanLevel, &expectedStats.meanLevel, sizeof(float)), 0);
}

TEST(FastSampledHistogram, EqualsThePlainForm) {
    const Content contents[] = {Content::random, Content::narrowBand, Content::constant,
                                Content::ramp};
    const std::int32_t dotsPerMmValues[] = {0, 8, 12, 24, 40, 56};
    // Right and bottom are inclusive: the first rectangle is one pixel, and 0,0 to 69,52 is the
    // full 70 by 53 plane. The plane's stride is 75, so five bytes follow the last visible column
    // of a row.
    const Rect rects[] = {{0, 0, 0, 0},   {0, 0, 60, 40},  {3, 1, 4, 2},   {5, 7, 66, 7},
                          {1, 2, 69, 51}, {13, 9, 13, 50}, {17, 3, 50, 3}, {0, 0, 69, 52}};
    std::uint32_t seed = 1;
    for (Content content : contents) {
        const Plane plane = makePlane(70, 53, 75, content, seed++);
        for (std::int32_t dotsPerMm : dotsPerMmValues) {
            for (const Rect& r : rects) {
                tmw::GrayHistogram expected, actual;
                tmw::LevelStats expectedStats, actualStats;
                tmw::computeSampledHistogram(plane.view(), r, dotsPerMm, expected, expectedStats);
                for (const ThresholdKernels* k : fastKernels()) {
                    // The output starts as garbage so that a kernel which adds to the bins without
                    // clearing them first, or leaves an empty bin unwritten, differs from the
                    // plain result.
                    std::memset(&actual, 0xA5, sizeof actual);
                    k->computeSampledHistogram(plane.view(), r, dotsPerMm, actual, actualStats);
                    SCOPED_TRACE(std::string(levelName(k->level)) + " dotsPerMm " +
                                 std::to_string(dotsPerMm) + " rect " + std::to_string(r.left) +
                                 "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                                 std::to_string(r.bottom));
                    expectSameStats(expected, expectedStats, actual, actualStats);
                }
            }
        }
    }
}

TEST(FastSetDarkPixels, EqualsThePlainFormForEveryThreshold) {
    // Widths around the vector sizes, odd ones included; left offsets that
    // are no multiple of 8, 16 or 32.
    const std::int32_t widths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 130};
    // The largest left offset with the largest width ends at column 21 + 130 - 1 = 150, inside the
    // 160 columns of the plane. Keep that true when adding a width or an offset.
    const std::int32_t lefts[] = {0, 1, 5, 13, 21};
    std::mt19937 random(7);
    for (Content content : {Content::random, Content::ramp}) {
        const Plane plane = makePlane(160, 6, 163, content, 99);
        for (std::int32_t width : widths) {
            for (std::int32_t left : lefts) {
                // Rows 1 to 4 of a six-row plane, so there is a row of other pixels above and one
                // below. The raster has just four rows and is only as wide as the rectangle, so
                // its first bit stands for the rectangle's top left pixel and not for the plane's.
                const Rect r{left, 1, left + width - 1, 4};
                // Rows are rounded up to whole 32-bit words: width 32 needs 4 bytes, and width 33
                // gives 64 / 32 * 4 = 8. The unused bits at the end of a row take part in the
                // comparison below, so a writer that spills into them is noticed.
                const std::int32_t stride = (width + 31) / 32 * 4;
                // The raster arrives with bits already set: the writers only
                // set bits and must leave every other bit as it was.
                std::vector<std::uint8_t> before(static_cast<std::size_t>(stride) * 4);
                // The AND of two draws leaves a bit set with a chance of one in four, so there are
                // plenty of clear bits to set and enough set bits to show an unwanted clear.
                for (auto& b : before) b = static_cast<std::uint8_t>(random() & random());
                // The range runs past both ends of the gray scale, because a form that packs the
                // threshold into an unsigned byte would wrap at -1 or 256 while the plain form
                // compares whole integers.
                for (std::int32_t threshold = -2; threshold <= 257; ++threshold) {
                    // Both sides start from a fresh copy of the same raster. Carrying one
                    // threshold's output into the next would hide a bit that should have been set,
                    // since the writers leave set bits alone.
                    std::vector<std::uint8_t> expected = before;
                    tmw::setDarkPixels(plane.view(), {expected.data(), stride}, r, threshold);
                    for (const ThresholdKernels* k : fastKernels()) {
                        std::vector<std::uint8_t> actual = before;
                        k->setDarkPixels(plane.view(), {actual.data(), stride}, r, threshold);
                        ASSERT_EQ(actual, expected)
                            << levelName(k->level) << " width " << width << " left " << left
                            << " threshold " << threshold;
                    }
                }
            }
        }
    }
}

// A plane whose values come from a few levels, so that windows reach the
// ranked search's edge rules (f = 254 with level 255, f = 1 with level 0)
// and the contrast floors; or smooth strokes with noise, like a page.
enum class Texture {
    uniform,
    darkEdge,
    brightEdge,
    darkSpecks,
    brightSpecks,
    twoLevels,
    strokes,
    blots
};

// Rows are packed with stride equal to width, unlike makePlane, so the end of one row is directly
// followed by the start of the next. Callers pass the width as the stride of the view.
std::vector<std::uint8_t> texturedPlane(std::int32_t width, std::int32_t height, Texture texture,
                                        std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(width) * height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t v = 0;
            // One number is drawn for every pixel before the texture is looked at, so the position
            // in the random sequence depends on the pixel alone and a texture that ignores part of
            // the number does not shift the ones after it.
            const std::uint32_t r = random();
            switch (texture) {
                case Texture::uniform: v = r & 255; break;
                case Texture::darkEdge:
                    // The low three bits pick one of eight entries. Four of them are 0, so about
                    // half of the pixels are at the bottom level, while 33 and 40 are just far
                    // enough from 0 to pass a contrast floor of 32.
                    v = (const std::uint32_t[]){0, 0, 0, 1, 2, 33, 40, 0}[r & 7];
                    break;
                case Texture::brightEdge:
                    // The mirror image at the top of the scale: half of the entries are 255.
                    // Against 255, level 224 differs by 31 and 223 by 32, which puts windows right
                    // at the contrast floors of 30 and 32 used by the tests.
                    v = (const std::uint32_t[]){255, 255, 255, 254, 224, 223, 255, 200}[r & 7];
                    break;
                // Mostly 0 with some 1 and a rare 33: f = 1 next to level 0.
                case Texture::darkSpecks: v = r % 30 == 0 ? 33 : (r % 8 == 0 ? 1 : 0); break;
                // Mostly 255 with a rare 224: f = 254 next to level 255.
                case Texture::brightSpecks: v = r % 30 == 0 ? 224 : (r % 8 == 0 ? 254 : 255); break;
                case Texture::twoLevels: v = (r & 1) ? 20 : 220; break;
                case Texture::strokes:
                    // Blocks three columns wide and five rows high, one in four of them dark,
                    // stepping sideways from one band of rows to the next. The noise is -7 to 7,
                    // so ink lies in 33 to 47 and paper in 218 to 232, and the unsigned sum cannot
                    // fall below zero.
                    v = ((x / 3 + y / 5) % 4 == 0 ? 40 : 225) + (r % 15) - 7;
                    break;
                // Paper of a few levels with sparse ink blots: rows where
                // pixels without window contrast follow pixels with it, and
                // rows that start without contrast.
                case Texture::blots:
                    // Ink takes 30 to 38 and paper 228 to 234. The first condition draws slanted
                    // specks and the second keeps them in one block out of three, so long
                    // stretches of paper differ by at most 6 and stay under the contrast floors.
                    v = ((x * 7 + y * 3) % 23 < 3 && (y / 6 + x / 9) % 3 == 0) ? 30 + (r % 9)
                                                                               : 228 + (r % 7);
                    break;
            }
            plane[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(v);
        }
    }
    return plane;
}

// Fills whole bytes, so the padding bits at the end of a raster row are random too. Each bit is
// set about half of the time.
std::vector<std::uint8_t> randomBits(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bits(size);
    for (auto& b : bits) b = static_cast<std::uint8_t>(random());
    return bits;
}

TEST(FastLocalWindow, EqualsThePlainFormOnEveryTexture) {
    constexpr std::int32_t width = 300, height = 70;
    // 300 pixels need ten 32-bit words, so a raster row is 40 bytes and its last 20 bits are
    // padding.
    constexpr std::int32_t stride = (width + 31) / 32 * 4;
    // Cores of every shape: narrow and wide, a single row or column, taller
    // than one tile, wider than the tile pitch allows (the reference loop).
    struct Core {
        std::int32_t left, top, right, bottom, halfWindow;
    };
    // A window reaches halfWindow pixels to every side of its centre, so a core has to keep that
    // distance from the plane's edges. The widest core ends at 296 + 3 = 299, the last column, and
    // the lowest one at 66 + 3 = 69, the last row. A new core must respect the same margin.
    const Core cores[] = {{3, 3, 3, 3, 3},    {5, 4, 20, 30, 2},  {7, 3, 39, 10, 3},
                          {11, 5, 11, 40, 2}, {3, 3, 250, 60, 3}, {9, 8, 17, 66, 3},
                          {33, 4, 64, 9, 2},  {3, 3, 296, 20, 3}, {100, 20, 131, 52, 2}};
    const Texture textures[] = {Texture::uniform,    Texture::darkEdge,     Texture::brightEdge,
                                Texture::darkSpecks, Texture::brightSpecks, Texture::twoLevels,
                                Texture::strokes};
    std::uint32_t seed = 11;
    for (Texture texture : textures) {
        const std::vector<std::uint8_t> plane = texturedPlane(width, height, texture, seed++);
        for (const Core& c : cores) {
            for (std::int32_t variant = 0; variant < 4; ++variant) {
                // Unlike the rectangle of setDarkPixels, the core is given in page coordinates for
                // both the plane and the raster, which here has the full plane's width and height.
                tmw::LocalWindowCore core{};
                core.left = c.left;
                core.top = c.top;
                core.right = c.right;
                core.bottom = c.bottom;
                core.halfWindow = c.halfWindow;
                // The pixel count has to agree with the half window: 2 * 2 + 1 = 5 pixels a side
                // gives 25, and 2 * 3 + 1 = 7 gives 49. The contrast floor is chosen with the
                // window size in the same way.
                core.windowPixelCount = c.halfWindow == 2 ? 25 : 49;
                core.minWindowContrast = c.halfWindow == 2 ? 30 : 32;
                // The seed the region stage passes, then bands and seeds
                // that leave some pixels' bits alone, and the whole range.
                const std::int32_t seeds[] = {0, 37, 74, 255};
                // The four variants pair seed and band as follows: 0 with 0 to 251, 37 with 0 to
                // 200, 74 with 30 to 251, and 255 with 0 to 255.
                core.seedThreshold = seeds[variant];
                core.bandLow = variant == 2 ? 30 : 0;
                core.bandHigh = variant == 1 ? 200 : (variant == 3 ? 255 : 251);
                const std::vector<std::uint8_t> before =
                    randomBits(static_cast<std::size_t>(stride) * height, seed++);
                // The result depends on the bits already in the raster, so the plain form and the
                // fast forms must all start from the same random raster. Comparing the whole
                // raster afterwards also shows a change outside the core.
                std::vector<std::uint8_t> expected = before;
                const tmw::GrayView gray{plane.data(), width, width, height};
                tmw::rewriteLocalWindowCore(gray, {expected.data(), stride}, core);
                for (const ThresholdKernels* k : fastKernels()) {
                    std::vector<std::uint8_t> actual = before;
                    k->rewriteLocalWindowCore(gray, {actual.data(), stride}, core);
                    ASSERT_EQ(actual, expected)
                        << levelName(k->level) << " texture " << static_cast<int>(texture)
                        << " core " << c.left << "," << c.top << "," << c.right << "," << c.bottom
                        << " variant " << variant;
                }
            }
        }
    }
}

// Cores narrow enough for the serial pass in words: every width up to one
// past its limit, at every bit offset within a raster byte, both window
// sizes, on textures that give heads whose two outcomes differ (and negate,
// on two levels), pixels without contrast after heads and rows without any.
TEST(FastLocalWindow, EqualsThePlainFormOnNarrowCoresOfEveryWidthAndOffset) {
    constexpr std::int32_t width = 90, height = 40;
    constexpr std::int32_t stride = (width + 31) / 32 * 4;
    const Texture textures[] = {Texture::blots, Texture::twoLevels, Texture::strokes,
                                Texture::uniform, Texture::darkSpecks};
    std::uint32_t seed = 101;
    for (Texture texture : textures) {
        const std::vector<std::uint8_t> plane = texturedPlane(width, height, texture, seed++);
        const tmw::GrayView gray{plane.data(), width, width, height};
        for (std::int32_t coreWidth = 1; coreWidth <= tmw::window_tiles::kMaxChainWidth + 1;
             ++coreWidth) {
            for (std::int32_t offset = 0; offset < 8; ++offset) {
                tmw::LocalWindowCore core{};
                // The window size alternates with the sum of width and offset, so for a given
                // width both sizes occur among the eight offsets, and for a given offset both
                // occur among the widths. This halves the work of running each pair twice.
                core.halfWindow = (coreWidth + offset) % 2 == 0 ? 2 : 3;
                // Starting at column 8 puts the first pixel at bit position offset of the second
                // raster byte, and leaves more room on the left than the larger window needs.
                core.left = 8 + offset;
                core.right = core.left + coreWidth - 1;
                // The top row is 3, 4 or 5 and the bottom row 36 or 35. With a half window of 3
                // the reads then stay within rows 0 to 39, and the number of rows varies, so that
                // a form working on groups of rows meets different remainders.
                core.top = 3 + offset % 3;
                core.bottom = height - 4 - offset % 2;
                core.windowPixelCount = core.halfWindow == 2 ? 25 : 49;
                core.minWindowContrast = core.halfWindow == 2 ? 30 : 32;
                // Three offsets depart from the usual settings, one each for the seed, the lower
                // and the upper end of the band. Since the offsets run through all eight values at
                // each width, these settings meet every width too.
                core.seedThreshold = offset == 5 ? 140 : 0;
                core.bandLow = offset == 3 ? 25 : 0;
                core.bandHigh = offset == 6 ? 231 : 251;
                const std::vector<std::uint8_t> before =
                    randomBits(static_cast<std::size_t>(stride) * height, seed++);
                std::vector<std::uint8_t> expected = before;
                tmw::rewriteLocalWindowCore(gray, {expected.data(), stride}, core);
                for (const ThresholdKernels* k : fastKernels()) {
                    std::vector<std::uint8_t> actual = before;
                    k->rewriteLocalWindowCore(gray, {actual.data(), stride}, core);
                    ASSERT_EQ(actual, expected)
                        << levelName(k->level) << " texture " << static_cast<int>(texture)
                        << " width " << coreWidth << " offset " << offset;
                }
            }
        }
    }
}

// The segment inputs of one row, pixel by pixel: a head takes the bit the
// pixel before it got (h0 or h1 by that pixel's own input), every other
// pixel keeps its segment's input; a head at the first pixel takes the bit
// left of the row.
std::uint64_t segmentInputsByPixel(std::uint64_t head, std::uint64_t h0, std::uint64_t h1,
                                   bool leftBlack, std::int32_t width) {
    // Walks from left to right with the current input as its state. With head 0x5555, both
    // outcomes 0x0F0F, a black left bit and 16 pixels, the heads at 2 and 4 find bits 1 and 3 set,
    // those at 6 and 8 find bits 5 and 7 clear, 10 and 12 read set bits and 14 a clear one. The
    // result is 0x3C3F.
    std::uint64_t inputs = 0;
    bool input = leftBlack;
    for (std::int32_t i = 0; i < width; ++i) {
        // Pixel 0 is left out because it has no earlier pixel in the word: the shift by i - 1
        // would be negative, which is undefined. Its input stays the bit left of the row.
        if ((head >> i & 1) != 0 && i > 0) {
            // At this point the variable still holds the input of pixel i - 1, which decides
            // whether that pixel's outcome is read from h0 or h1. Updating it before the choice
            // would select the wrong word.
            const std::uint64_t before = input ? h1 : h0;
            input = (before >> (i - 1) & 1) != 0;
        }
        if (input) inputs |= 1ull << i;
    }
    return inputs;
}

TEST(FastLocalWindow, SegmentInputsEqualThePixelWalk) {
    struct Case {
        const char* what;
        std::uint64_t head, h0, h1;
        bool leftBlack;
        std::int32_t width;
    };
    // The width stays at 57 or less, and the cases cover the ways a value can travel: passed on
    // unchanged, flipped at one head or at each, or replaced by an outcome that is the same for
    // both inputs.
    const Case cases[] = {
        {"no heads, left black", 0, 0, ~0ull, true, 57},
        {"no heads, left white", 0, ~0ull, 0, false, 57},
        {"head at the first pixel takes the left bit", 1, 0, 0, true, 1},
        {"every pixel a head, outcomes follow the input", ~0ull, 0, ~0ull, true, 57},
        {"every pixel a head, outcomes negate the input", ~0ull, ~0ull, 0, false, 57},
        {"one negation in a run that passes on", ~0ull, 1ull << 20, ~0ull ^ (1ull << 20), true, 40},
        {"negation at the last pixel", 1ull << 56, 1ull << 55, 0, false, 57},
        {"constant outcomes cut the chain", 0x5555, 0x0F0F, 0x0F0F, true, 16},
        {"a head after a pixel without contrast", 0x11, 0x02, 0x0E, true, 8},
        {"one pixel wide, no head", 0, 1, 0, true, 1},
    };
    for (const Case& c : cases) {
        // The word functions are compared on the row's own bits alone, so what they leave above
        // the width does not matter. The shift needs a width below 64. The pixel walk stops at the
        // width and needs no mask.
        const std::uint64_t keep = (1ull << c.width) - 1;
        const std::uint64_t expected =
            segmentInputsByPixel(c.head, c.h0, c.h1, c.leftBlack, c.width);
        EXPECT_EQ(tmw::window_tiles::segmentInputs(c.head, c.h0, c.h1, c.leftBlack, c.width) & keep,
                  expected)
            << c.what;
        EXPECT_EQ(
            tmw::window_tiles::segmentInputsFast(c.head, c.h0, c.h1, c.leftBlack, c.width) & keep,
            expected)
            << c.what;
    }
    std::mt19937_64 random(7);
    for (std::int32_t round = 0; round < 20000; ++round) {
        // Widths run from 1 to 57, the same upper limit as in the cases above.
        const std::int32_t width = 1 + static_cast<std::int32_t>(random() % 57);
        const std::uint64_t keep = (1ull << width) - 1;
        // Sparse and dense heads; outcomes that rarely or often differ.
        const std::uint64_t head = round % 3 == 0 ? random() & random() : random() | random();
        // A bit set in both h0 and h1, or clear in both, makes the outcome independent of the
        // input. Two unrelated draws give such a bit half of the time.
        const std::uint64_t h0 = random();
        // The AND of three draws is set one time in eight, so in even rounds the two outcomes
        // agree at seven pixels in eight and chains are cut often. In odd rounds they differ at
        // about half of the pixels, and a value can travel further.
        const std::uint64_t h1 = round % 2 == 0 ? h0 ^ (random() & random() & random()) : random();
        // Changes after every four rounds. Together with the remainders by 2 and 3 used above,
        // both left bits meet each mix of head density and outcome kind within 24 rounds.
        const bool leftBlack = (round & 4) != 0;
        const std::uint64_t expected = segmentInputsByPixel(head, h0, h1, leftBlack, width);
        ASSERT_EQ(tmw::window_tiles::segmentInputs(head, h0, h1, leftBlack, width) & keep, expected)
            << round;
        ASSERT_EQ(tmw::window_tiles::segmentInputsFast(head, h0, h1, leftBlack, width) & keep,
                  expected)
            << round;
    }
}

// The reference carries the value of the latest head upwards from bit 0. Bits below the first head
// have no head to copy from and stay 0, whatever the values word holds there.
TEST(FastLocalWindow, SpreadFromHeadsTakesTheLastHeadsBit) {
    std::mt19937_64 random(9);
    for (std::int32_t round = 0; round < 5000; ++round) {
        const std::uint64_t heads = round % 2 == 0 ? random() & random() : random();
        const std::uint64_t values = random();
        std::uint64_t expected = 0;
        bool value = false;
        for (std::int32_t i = 0; i < 64; ++i) {
            if ((heads >> i & 1) != 0) value = (values >> i & 1) != 0;
            if (value) expected |= 1ull << i;
        }
        ASSERT_EQ(tmw::window_tiles::spreadFromHeads(heads, values), expected) << round;
    }
    // The fixed cases pin the ends: with no head nothing is spread, and a head at bit 63 reaches
    // just itself. In the last one the head at bit 0 brings a 1 that fills bits 0 to 7, then the
    // head at bit 8 brings a 0, which gives 0xFF.
    EXPECT_EQ(tmw::window_tiles::spreadFromHeads(0, ~0ull), 0u);
    EXPECT_EQ(tmw::window_tiles::spreadFromHeads(1ull << 63, ~0ull), 1ull << 63);
    EXPECT_EQ(tmw::window_tiles::spreadFromHeads(0x101, 0x001), 0x0FFu);
}

// The raster bits of a core row read and written in words, against the
// single-bit accessors, at every offset and width.
TEST(FastLocalWindow, RowBitsInWordsEqualSingleBits) {
    std::mt19937 random(5);
    // Sixteen start positions cover each bit offset within a byte twice, once from the first byte
    // and once from the second.
    for (std::int32_t x = 0; x < 16; ++x) {
        for (std::int32_t width = 1; width <= tmw::window_tiles::kMaxChainWidth; ++width) {
            std::vector<std::uint8_t> row(40);
            for (auto& b : row) b = static_cast<std::uint8_t>(random());
            // One span, computed from the start column and the width, serves both the load and the
            // store, so the two have to agree on how it maps word bits to the row.
            const tmw::window_tiles::RowSpan span = tmw::window_tiles::rowSpan(x, width);
            const std::uint64_t read = tmw::window_tiles::loadRowBits(row.data(), span);
            for (std::int32_t i = 0; i < width; ++i) {
                // Bit i of the loaded word stands for pixel x + i, counted from the lowest bit up,
                // regardless of how testBit orders the pixels inside a raster byte.
                ASSERT_EQ((read >> i & 1) != 0, tmw::testBit(row.data(), x + i)) << x << " " << i;
            }
            std::vector<std::uint8_t> expected = row;
            // Bits beyond the width are random as well. The store has to ignore them, otherwise it
            // would overwrite pixels to the right of the span.
            const std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32) | random();
            for (std::int32_t i = 0; i < width; ++i) {
                if ((value >> i & 1) != 0) {
                    tmw::setBit(expected.data(), x + i);
                } else {
                    tmw::clearBit(expected.data(), x + i);
                }
            }
            // The expected row was built from a copy taken before this call. Comparing the whole
            // row shows whether neighbours sharing the first or last byte of the span kept their
            // bits.
            tmw::window_tiles::storeRowBits(row.data(), span, value);
            ASSERT_EQ(row, expected) << x << " " << width;
        }
    }
}

// The single-precision window levels checked where they are most fragile:
// for every window sum, the sums of squares that put t0 at or next to each
// integer it can reach, as far as a window with contrast can have them.
TEST(FastLocalWindow, WindowLevelsEqualTheReferenceNextToEveryInteger) {
    using LevelKernel = void (*)(const std::int32_t*, const std::int32_t*, const std::uint8_t*,
                                 std::int32_t, std::int32_t, std::uint8_t*);
    std::vector<std::pair<const char*, LevelKernel>> kernels;
#if defined(TMW_HAVE_SSE2)
    kernels.push_back({"sse2", tmw::windowLevelsSse2});
#endif
#if defined(TMW_HAVE_AVX2)
    // Being compiled in does not mean that the processor can run it. Calling an AVX2 function on
    // one without AVX2 would stop the process with an illegal instruction, so the dispatcher is
    // asked first. The same applies to AVX-512 below.
    if (tmw::kernelsFor(KernelLevel::avx2) != nullptr)
        kernels.push_back({"avx2", tmw::windowLevelsAvx2});
#endif
#if defined(TMW_HAVE_AVX512)
    if (tmw::kernelsFor(KernelLevel::avx512) != nullptr)
        kernels.push_back({"avx512", tmw::windowLevelsAvx512});
#endif
#if defined(TMW_HAVE_NEON)
    kernels.push_back({"neon", tmw::windowLevelsNeon});
#endif
#if defined(TMW_HAVE_WASM_SIMD)
    kernels.push_back({"wasm_simd", tmw::windowLevelsWasmSimd});
#endif
    if (kernels.empty()) GTEST_SKIP() << "no vector level in this build";
    for (std::int32_t n : {25, 49}) {
        // The smallest variance a window with contrast can have.
        const double floorVariance = n == 25 ? 31.0 * 31.0 / 50.0 : 33.0 * 33.0 / 98.0;
        std::vector<std::int32_t> sums, squares;
        // Runs through every sum that n pixels of 0 to 255 can have, up to 6375 for 25 pixels and
        // 12495 for 49.
        for (std::int32_t sum = 0; sum <= 255 * n; ++sum) {
            const double mean = static_cast<double>(sum) / n;
            for (std::int32_t level = static_cast<std::int32_t>(mean) + 1;
                 level <= mean + 0.05 * 128 + 1; ++level) {
                // Inverts the level formula, mean plus 0.05 times the deviation. For n = 25 and
                // sum 2500 the mean is 100; level 101 needs a deviation of 20, so the sum of
                // squares is 25 * (400 + 10000) = 260000. The loop stops a little above mean + 6.4
                // because the deviation of byte values cannot exceed 127.5.
                const double sigma = (level - mean) / 0.05;
                const double q = n * (sigma * sigma + mean * mean);
                // Steps over the integers around the computed value, so the level is tried just
                // below, at and just above the point where truncation moves on to the next
                // integer.
                for (std::int32_t d = -3; d <= 3; ++d) {
                    const double square = std::floor(q) + d;
                    // Drops pairs that no window can have. A pixel is at most 255, so its square
                    // is at most 255 times itself: for sum 2500 the limit is 637500, which rules
                    // out level 107 with 740000 but not level 106 with 610000. The second test
                    // drops variances below the floor, 19.22 for 25 pixels and about 11.11 for 49.
                    if (square > 255.0 * sum || square / n - mean * mean < floorVariance) continue;
                    sums.push_back(sum);
                    squares.push_back(static_cast<std::int32_t>(square));
                }
            }
        }
        // Repeats the last pair until the length is a multiple of 16, so that a kernel working on
        // up to 16 values at a time gets whole steps. The three arrays must have equal lengths.
        while (sums.size() % 16 != 0) {
            sums.push_back(sums.back());
            squares.push_back(squares.back());
        }
        // Marks all entries as having contrast, which fits the filter above: pairs with too little
        // variance were not collected.
        const std::vector<std::uint8_t> contrast(sums.size(), 0xFF);
        for (const auto& [name, kernel] : kernels) {
            std::vector<std::uint8_t> levels(sums.size());
            kernel(sums.data(), squares.data(), contrast.data(),
                   static_cast<std::int32_t>(sums.size()), n, levels.data());
            for (std::size_t i = 0; i < sums.size(); ++i) {
                // The reference is computed from the same integers, and the levels must be equal,
                // not merely close: a difference of one would move a pixel's threshold.
                ASSERT_EQ(levels[i], tmw::truncatedWindowLevel(sums[i], squares[i], n))
                    << name << " n " << n << " sum " << sums[i] << " squares " << squares[i];
            }
        }
    }
}

TEST(FastRegionLoops, BitWritersEqualThePlainFormsForEveryThreshold) {
    constexpr std::int32_t width = 90, height = 6;
    constexpr std::int32_t stride = (width + 31) / 32 * 4;
    const std::vector<std::uint8_t> plane = texturedPlane(width, height, Texture::uniform, 5);
    // Boxes that start and end inside a byte, on byte edges, within one byte,
    // and wide enough for every vector step.
    const Rect rects[] = {{0, 0, 0, 0},  {3, 1, 5, 2},  {5, 0, 12, 5},  {8, 1, 15, 3},
                          {1, 2, 88, 4}, {7, 0, 40, 5}, {16, 0, 63, 1}, {13, 3, 46, 5},
                          {0, 0, 89, 5}, {31, 2, 32, 2}};
    // Plane and raster share page coordinates here: a box at column 31 touches bit 31 of a raster
    // row, the last bit of a 32-bit word, and column 32 is the first bit of the next.
    const tmw::GrayView gray{plane.data(), width, width, height};
    std::uint32_t seed = 3;
    for (const Rect& r : rects) {
        const std::vector<std::uint8_t> before =
            randomBits(static_cast<std::size_t>(stride) * height, seed++);
        for (std::int32_t threshold = 0; threshold <= 255; ++threshold) {
            // The two writers are separate operations on the same starting raster. Neither
            // reference result feeds the other.
            std::vector<std::uint8_t> rewritten = before, cleared = before;
            tmw::rewriteBitsAtThreshold(gray, {rewritten.data(), stride}, r, threshold);
            tmw::clearBrightMaskedPixels(gray, {cleared.data(), stride}, r, threshold);
            for (const ThresholdKernels* k : fastKernels()) {
                std::vector<std::uint8_t> actual = before;
                k->rewriteBitsAtThreshold(gray, {actual.data(), stride}, r, threshold);
                ASSERT_EQ(actual, rewritten) << levelName(k->level) << " rewrite " << r.left << ".."
                                             << r.right << " threshold " << threshold;
                // The buffer still holds the output of the rewrite and has to be put back before
                // the second writer runs.
                actual = before;
                k->clearBrightMaskedPixels(gray, {actual.data(), stride}, r, threshold);
                ASSERT_EQ(actual, cleared) << levelName(k->level) << " clear " << r.left << ".."
                                           << r.right << " threshold " << threshold;
            }
        }
    }
}

// Equal between-class variances: the plain rule keeps the first (lowest)
// level, which a form that takes a maximum over all candidates must too.
TEST(FastRegionLoops, OtsuSelectionKeepsTheFirstOfEqualCandidates) {
    // Counts 1, 2, 1 at levels 10, 20, 30: the candidates 10 and 20 have
    // the same variance, exactly, in single precision (all values are
    // binary fractions); 1, 1 at 10 and 30 puts the one candidate at 10;
    // the same shape repeated at 100..120 and 140..160 gives ties further up.
    const struct {
        // For counts 1, 2, 1 at 10, 20, 30, splitting after 10 gives weights 1/4 and 3/4 with
        // class means 10 and 23.3. Splitting after 20 gives 3/4 and 1/4 with means 16.7 and 30.
        // The product of the weights and the gap of 13.3 are the same, so the variances tie and
        // the lower level, 10, is expected.
        std::vector<std::pair<int, std::uint32_t>> counts;
        std::int32_t expected;
    } cases[] = {{{{10, 1}, {20, 2}, {30, 1}}, 10},
                 {{{10, 1}, {30, 1}}, 10},
                 {{{100, 4}, {110, 8}, {120, 4}}, 100},
                 {{{140, 16}, {150, 32}, {160, 16}}, 140}};
    for (const auto& c : cases) {
        tmw::GrayHistogram histogram{};
        for (const auto& [level, count] : c.counts) histogram.count[level] = count;
        tmw::LevelStats stats{};
        for (std::uint32_t n : histogram.count) stats.sampleCount += n;
        // Writes the lowest and highest occupied level into the stats. It must run before the mean
        // is computed, because sumLevels adds up just that range.
        tmw::findOccupiedRange(histogram, stats.lowLevel, stats.highLevel);
        stats.meanLevel =
            static_cast<float>(tmw::sumLevels(histogram, stats.lowLevel, stats.highLevel)) /
            static_cast<float>(stats.sampleCount);
        // The plain form is checked against the hand-worked level first, so the fast forms below
        // are not merely compared with a reference that shares their mistake.
        ASSERT_EQ(tmw::selectOtsuLevelWithFloor(histogram, stats, 1e-5), c.expected);
        for (const ThresholdKernels* k : fastKernels()) {
            EXPECT_EQ(k->selectOtsuLevelWithFloor(histogram, stats, 1e-5), c.expected)
                << levelName(k->level) << " first level " << c.counts[0].first;
        }
    }
}

TEST(FastRegionLoops, OtsuSelectionEqualsThePlainForm) {
    // Histograms from one level to all 256, sparse and dense, small and
    // large counts, with both floors in use.
    std::mt19937 random(31);
    for (std::int32_t trial = 0; trial < 3000; ++trial) {
        tmw::GrayHistogram histogram{};
        // This is the number of draws, not of distinct levels: the same level can be drawn more
        // than once, and its counts then add up. With one draw the histogram has a single occupied
        // level and so nothing to separate.
        const std::int32_t levels = 1 + static_cast<std::int32_t>(random() % 256);
        // Large counts test the precision of the running sums. The biggest total is 256 draws of
        // at most 2000000, or 512000000, which still fits in 32 bits.
        const std::uint32_t scale = trial % 3 == 0 ? 3 : (trial % 3 == 1 ? 1000 : 2000000);
        for (std::int32_t i = 0; i < levels; ++i)
            histogram.count[random() % 256] += 1 + random() % scale;
        tmw::LevelStats stats{};
        for (std::uint32_t c : histogram.count) stats.sampleCount += c;
        tmw::findOccupiedRange(histogram, stats.lowLevel, stats.highLevel);
        stats.meanLevel =
            static_cast<float>(tmw::sumLevels(histogram, stats.lowLevel, stats.highLevel)) /
            static_cast<float>(stats.sampleCount);
        // Both floors use the same histogram and stats, so a difference between them can come from
        // the floor alone.
        for (double floor : {1e-5, 1e-4}) {
            const std::int32_t expected = tmw::selectOtsuLevelWithFloor(histogram, stats, floor);
            for (const ThresholdKernels* k : fastKernels()) {
                ASSERT_EQ(k->selectOtsuLevelWithFloor(histogram, stats, floor), expected)
                    << levelName(k->level) << " trial " << trial << " floor " << floor;
            }
        }
    }
}

TEST(FastRegionLoops, HistogramsEqualThePlainForms) {
    constexpr std::int32_t width = 77, height = 9;
    constexpr std::int32_t stride = (width + 31) / 32 * 4;
    const Rect rects[] = {{0, 0, 0, 0},  {3, 1, 5, 2}, {5, 0, 12, 8},
                          {1, 2, 76, 7}, {8, 3, 8, 8}, {0, 0, 76, 8}};
    std::uint32_t seed = 21;
    for (Texture texture : {Texture::uniform, Texture::twoLevels, Texture::strokes}) {
        const std::vector<std::uint8_t> plane = texturedPlane(width, height, texture, seed++);
        const tmw::GrayView gray{plane.data(), width, width, height};
        // Masks: random, none set, all set.
        for (std::int32_t maskKind = 0; maskKind < 3; ++maskKind) {
            // Random bits are made for all three kinds, even where they are overwritten next, so
            // the seed moves on by the same amount.
            std::vector<std::uint8_t> mask =
                randomBits(static_cast<std::size_t>(stride) * height, seed++);
            // With an empty mask no pixel is counted. The fast forms must then report the same low
            // and high level and the same bits in the mean as the plain form, which is an edge
            // case of its own.
            if (maskKind > 0) std::fill(mask.begin(), mask.end(), maskKind == 1 ? 0 : 0xFF);
            for (const Rect& r : rects) {
                // The same output objects are used for the full and the masked histogram and by
                // one kernel after another. A form that relied on zeroed bins would add to the
                // counts left by the call before it.
                tmw::GrayHistogram expected, actual;
                tmw::LevelStats expectedStats{}, actualStats{};
                tmw::computeFullHistogram(gray, r, expected, expectedStats);
                for (const ThresholdKernels* k : fastKernels()) {
                    SCOPED_TRACE(std::string(levelName(k->level)) + " full histogram");
                    k->computeFullHistogram(gray, r, actual, actualStats);
                    expectSameStats(expected, expectedStats, actual, actualStats);
                }
                tmw::measureMaskedGray(gray, {mask.data(), stride}, r, expected, expectedStats);
                for (const ThresholdKernels* k : fastKernels()) {
                    SCOPED_TRACE(std::string(levelName(k->level)) + " masked, mask kind " +
                                 std::to_string(maskKind));
                    k->measureMaskedGray(gray, {mask.data(), stride}, r, actual, actualStats);
                    expectSameStats(expected, expectedStats, actual, actualStats);
                }
            }
        }
    }
}

TEST(FastRegionLoops, MaskedHistogramsOfLargeBoxesEqualThePlainForm) {
    // Boxes of thousands of set pixels, so that a form that gathers them
    // before counting counts in the middle of a box too, at every fill.
    constexpr std::int32_t width = 1030, height = 24;
    constexpr std::int32_t stride = (width + 31) / 32 * 4;
    // The first box has 24720 pixels, so about 3090 are set at the lowest fill. The second starts
    // and ends inside a byte. The third covers columns 64 to 191, which begin and end on 64-bit
    // word edges.
    const Rect rects[] = {{0, 0, 1029, 23}, {7, 3, 1000, 20}, {64, 0, 191, 23}};
    std::uint32_t seed = 57;
    const std::vector<std::uint8_t> plane = texturedPlane(width, height, Texture::uniform, seed++);
    const tmw::GrayView gray{plane.data(), width, width, height};
    for (std::uint32_t keep : {1u, 4u, 7u}) {
        // About keep / 8 of the bits set.
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(stride) * height);
        const std::vector<std::uint8_t> a = randomBits(mask.size(), seed++);
        const std::vector<std::uint8_t> b = randomBits(mask.size(), seed++);
        const std::vector<std::uint8_t> c = randomBits(mask.size(), seed++);
        for (std::size_t i = 0; i < mask.size(); ++i) {
            const auto bits = [&](std::uint32_t level) {
                // level of 8: a & b & c is 1/8, a 4/8, a | b | c 7/8
                return level == 1 ? a[i] & b[i] & c[i] : level == 4 ? a[i] : a[i] | b[i] | c[i];
            };
            mask[i] = static_cast<std::uint8_t>(bits(keep));
        }
        for (const Rect& r : rects) {
            tmw::GrayHistogram expected, actual;
            tmw::LevelStats expectedStats{}, actualStats{};
            tmw::measureMaskedGray(gray, {mask.data(), stride}, r, expected, expectedStats);
            for (const ThresholdKernels* k : fastKernels()) {
                SCOPED_TRACE(std::string(levelName(k->level)) + " fill " + std::to_string(keep) +
                             "/8");
                k->measureMaskedGray(gray, {mask.data(), stride}, r, actual, actualStats);
                expectSameStats(expected, expectedStats, actual, actualStats);
            }
        }
    }
}

TEST(ContainmentIndex, AnswersAsTheLinearWalk) {
    // Pages of several sizes; boxes of every size filed in a random order,
    // each query checked against a walk of the boxes filed so far.
    const struct {
        // The sizes range from a single pixel to a page 32767 columns wide, whose coordinates
        // still fit the 16-bit fields of a box.
        std::int32_t width, height, boxes;
    } pages[] = {{1, 1, 20}, {40, 7, 200}, {2480, 3508, 3000}, {32767, 300, 500}};
    std::mt19937 random(17);
    for (const auto& page : pages) {
        std::vector<tmw::RegionBox> boxes(static_cast<std::size_t>(page.boxes));
        for (auto& b : boxes) {
            // Small boxes are measured against the shorter side, so that they stay small on long,
            // flat pages as well.
            const std::int32_t side = std::min(page.width, page.height);
            // One box in four may be as wide as the page, and the others are at most an eighth of
            // the shorter side: 1 to 310 on the 2480 by 3508 page. Where that eighth rounds down
            // to 0, as for side 7, the maximum keeps the divisor at 1 and the box is one pixel
            // wide.
            const std::int32_t w =
                1 + static_cast<std::int32_t>(
                        random() % (random() % 4 == 0 ? page.width : std::max(1, side / 8)));
            const std::int32_t h =
                1 + static_cast<std::int32_t>(
                        random() % (random() % 4 == 0 ? page.height : std::max(1, side / 8)));
            b = tmw::RegionBox{};
            // The left edge is drawn from the positions where the box still fits: a box as wide as
            // the page leaves one choice, 0, and the divisor is at least 1.
            b.left = static_cast<std::uint16_t>(
                random() %
                static_cast<std::uint32_t>(std::max(1, page.width - std::min(w, page.width) + 1)));
            b.top = static_cast<std::uint16_t>(random() %
                                               static_cast<std::uint32_t>(std::max(
                                                   1, page.height - std::min(h, page.height) + 1)));
            // Edges are inclusive, so a box of width 1 has right equal to left.
            b.right = static_cast<std::uint16_t>(std::min(page.width - 1, b.left + w - 1));
            b.bottom = static_cast<std::uint16_t>(std::min(page.height - 1, b.top + h - 1));
        }
        // Holds pointers into the vector of boxes, which must therefore not grow or move once
        // filing has begun.
        std::vector<const tmw::RegionBox*> list;
        std::vector<std::uint8_t> memory(
            tmw::containmentIndexBytes(page.width, page.height, page.boxes) + 4);
        tmw::ContainmentIndex index{};
        // The index receives the address of the list's storage while the list is still empty.
        // Reserving room for all boxes first keeps later push_back calls from reallocating and
        // leaving the index with a stale address.
        list.reserve(boxes.size());
        tmw::initContainmentIndex(index, memory.data(), page.width, page.height, page.boxes,
                                  list.data());
        for (const tmw::RegionBox& box : boxes) {
            // Equal edges count as contained, so a second box with the same coordinates as a filed
            // one is answered with true. With nothing filed yet the answer is false.
            bool walked = false;
            for (const tmw::RegionBox* p : list) {
                walked = walked || (p->left <= box.left && p->top <= box.top &&
                                    box.right <= p->right && box.bottom <= p->bottom);
            }
            // The query comes before the box is filed. In the other order the box would be found
            // to contain itself, and the comparison would say nothing.
            ASSERT_EQ(tmw::indexContainsBox(index, box), walked)
                << page.width << "x" << page.height << " box " << box.left << "," << box.top << ","
                << box.right << "," << box.bottom << " after " << list.size();
            // File about two boxes in three, like the stage's processed list.
            if (random() % 3 != 0) {
                // The box goes into the list first, because the index is told its position there
                // and not its address. The position is the list's new size minus one.
                list.push_back(&box);
                tmw::fileProcessedBox(index, static_cast<std::int32_t>(list.size()) - 1);
            }
        }
    }
}

TEST(KernelDispatch, PlainTableHoldsThePlainForms) {
    const ThresholdKernels* plain = tmw::kernelsFor(KernelLevel::plain);
    // Stops the test here if there is no plain table, since the lines below read through the
    // pointer.
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->computeSampledHistogram, &tmw::computeSampledHistogram);
    EXPECT_EQ(plain->setDarkPixels, &tmw::setDarkPixels);
    EXPECT_EQ(plain->rewriteLocalWindowCore, &tmw::rewriteLocalWindowCore);
    EXPECT_EQ(plain->computeFullHistogram, &tmw::computeFullHistogram);
    EXPECT_EQ(plain->selectOtsuLevelWithFloor, &tmw::selectOtsuLevelWithFloor);
    EXPECT_EQ(plain->rewriteBitsAtThreshold, &tmw::rewriteBitsAtThreshold);
    EXPECT_EQ(plain->measureMaskedGray, &tmw::measureMaskedGray);
    EXPECT_EQ(plain->clearBrightMaskedPixels, &tmw::clearBrightMaskedPixels);
    // Compares addresses: the dispatcher has to return the one shared plain table, not a copy with
    // equal members.
    EXPECT_EQ(plain, &tmw::plainKernels());
    // A context without a table runs the plain forms.
    EXPECT_EQ(&tmw::kernelsOf(tmw::ConversionContext{}), plain);
}

// The WebAssembly level exists exactly in builds with WebAssembly SIMD, and
// the processors' levels never there.
TEST(KernelDispatch, WebAssemblySimdLevelOnlyInItsBuilds) {
#if defined(__wasm_simd128__)
    EXPECT_NE(tmw::kernelsFor(KernelLevel::wasmSimd), nullptr);
#else
    EXPECT_EQ(tmw::kernelsFor(KernelLevel::wasmSimd), nullptr);
#endif
#if defined(__wasm__)
    EXPECT_EQ(tmw::kernelsFor(KernelLevel::sse2), nullptr);
    EXPECT_EQ(tmw::kernelsFor(KernelLevel::avx2), nullptr);
    EXPECT_EQ(tmw::kernelsFor(KernelLevel::avx512), nullptr);
    EXPECT_EQ(tmw::kernelsFor(KernelLevel::neon), nullptr);
#endif
}

TEST(KernelDispatch, EveryAvailableLevelHasItsOwnTable) {
    for (KernelLevel level : tmw::kKernelLevels) {
        const ThresholdKernels* table = tmw::kernelsFor(level);
        // Ties the two queries together in both directions: an available level must have a table,
        // and an unavailable one must give null.
        EXPECT_EQ(table != nullptr, tmw::kernelLevelAvailable(level)) << levelName(level);
        if (table != nullptr) {
            // Catches a level that is answered with another level's table, which the null checks
            // below would let through.
            EXPECT_EQ(table->level, level) << levelName(level);
            // Filled member by member: a member left out would be null.
            EXPECT_NE(table->computeSampledHistogram, nullptr) << levelName(level);
            EXPECT_NE(table->setDarkPixels, nullptr) << levelName(level);
            EXPECT_NE(table->rewriteLocalWindowCore, nullptr) << levelName(level);
            EXPECT_NE(table->computeFullHistogram, nullptr) << levelName(level);
            EXPECT_NE(table->selectOtsuLevelWithFloor, nullptr) << levelName(level);
            EXPECT_NE(table->rewriteBitsAtThreshold, nullptr) << levelName(level);
            EXPECT_NE(table->measureMaskedGray, nullptr) << levelName(level);
            EXPECT_NE(table->clearBrightMaskedPixels, nullptr) << levelName(level);
        }
    }
}

// The last available entry of kKernelLevels wins, so this relies on the array being ordered from
// narrow to wide. Plain is the answer if no other level is available.
KernelLevel widestLevel() {
    KernelLevel widest = KernelLevel::plain;
    for (KernelLevel level : tmw::kKernelLevels) {
        if (tmw::kernelLevelAvailable(level)) widest = level;
    }
    return widest;
}

// What the two switches ask for, as (TMW_KERNEL_LEVEL, TMW_FORCE_SCALAR).
TEST(KernelSwitch, NamesChooseTheirLevelAndAnythingElseRefuses) {
    // The first two members are the values of the two switches, with null for one that is not set.
    // The rest is what the choice should report.
    struct Case {
        const char* level;
        const char* forceScalar;
        bool refused;
        bool forced;
        KernelLevel chosen;
    };
    const KernelLevel widest = widestLevel();
    // A name has to match exactly: capitals, a trailing space or another word for plain are
    // refused. The scalar switch accepts 1, while 0 and yes are refused rather than taken as off
    // or on. A refusal also counts as forced.
    std::vector<Case> cases = {
        {nullptr, nullptr, false, false, widest},
        {"", "", false, false, widest},
        {nullptr, "1", false, true, KernelLevel::plain},
        {"plain", "1", false, true, KernelLevel::plain},
        {"plain", nullptr, false, true, KernelLevel::plain},
        {"bogus", nullptr, true, true, KernelLevel::plain},
        {"PLAIN", nullptr, true, true, KernelLevel::plain},
        {"scalar", nullptr, true, true, KernelLevel::plain},
        {"plain ", nullptr, true, true, KernelLevel::plain},
        {nullptr, "0", true, true, KernelLevel::plain},
        {nullptr, "yes", true, true, KernelLevel::plain},
    };
    for (KernelLevel level : tmw::kKernelLevels) {
        if (level == KernelLevel::plain) continue;
        const bool available = tmw::kernelLevelAvailable(level);
        // A level this build or processor lacks refuses, as does a fast
        // level asked for together with the plain forms.
        cases.push_back({tmw::kernelLevelName(level), nullptr, !available, true,
                         available ? level : KernelLevel::plain});
        // Naming a fast level while forcing the plain forms is a contradiction, and it is refused
        // even where that level is available.
        cases.push_back({tmw::kernelLevelName(level), "1", true, true, KernelLevel::plain});
    }
    for (const Case& c : cases) {
        // The strings are passed in directly, so the cases run without touching the process
        // environment.
        const tmw::KernelChoice choice = tmw::chooseKernelLevel(c.level, c.forceScalar);
        // The null values are replaced before joining, because adding a null pointer to a
        // std::string is undefined.
        const std::string label =
            std::string("TMW_KERNEL_LEVEL=") + (c.level ? c.level : "(unset)") +
            " TMW_FORCE_SCALAR=" + (c.forceScalar ? c.forceScalar : "(unset)");
        EXPECT_EQ(choice.refused, c.refused) << label;
        EXPECT_EQ(choice.forced, c.forced) << label;
        // For a refused choice the level has no meaning, so the value in the table is not
        // compared.
        if (!c.refused) {
            EXPECT_EQ(choice.level, c.chosen) << label;
        }
    }
}

// The levels CTest runs the suite at (tests/CMakeLists.txt) are exactly the
// ones this build and processor have, so that no level goes untested.
TEST(KernelSwitch, TheSuiteRunsAtEveryAvailableLevel) {
    // The macro has to be a string literal, since it is joined with its neighbours at compile
    // time. The commas added at both ends let the first and last names be found in the same way as
    // those in the middle.
    const std::string tested = "," TMW_TESTED_KERNEL_LEVELS ",";
    for (KernelLevel level : tmw::kKernelLevels) {
        // Searching with the commas included prevents a level from being found as part of a longer
        // name.
        const bool registered =
            tested.find(std::string(",") + levelName(level) + ",") != std::string::npos;
        EXPECT_EQ(registered, tmw::kernelLevelAvailable(level))
            << levelName(level) << " in " << tested;
    }
}

// The suite runs this test at every level and with refused names: the level
// in force is the one the environment names, and a refusal fails every
// conversion with -1 and publishes nothing.
TEST(KernelSwitch, TheLevelInForceIsTheOneAsked) {
    const char* levelVariable = std::getenv("TMW_KERNEL_LEVEL");
    const char* forceVariable = std::getenv("TMW_FORCE_SCALAR");
    // The same rule that was tested on fixed strings is applied to the real environment here.
    // getenv gives null for a variable that is not set, which the function takes as no request.
    const tmw::KernelChoice asked = tmw::chooseKernelLevel(levelVariable, forceVariable);
    // A run that sets this variable declares that its names are to be refused. Without the check,
    // a name that was accepted by mistake would pass through the normal branch below.
    if (std::getenv("TMW_EXPECT_KERNEL_REFUSAL") != nullptr) {
        ASSERT_TRUE(asked.refused);
    }
    const std::optional<KernelLevel> active = tmw::activeKernelLevel();
    EXPECT_EQ(tmw::kernelLevelForced(), asked.forced);

    std::vector<std::uint8_t> pixels(64 * 48);
    // 37 and 251 share no factor, so the pattern runs through 251 different levels before it
    // repeats, and the page is far from constant.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 37) % 251);
    const ImageInfo in = tmwtest::describeGray(pixels.data(), 64, 48, 64);
    for (std::int32_t mode : {-1, 0, 1}) {
        const ConvertOptions options{mode, 0};
        ImageInfo out;
        // Fills the output with a recognisable byte, so that the failure branch can tell which
        // fields the library wrote.
        std::memset(&out, 0x6B, sizeof out);
        const std::int32_t rc = Tmw_gray2mono(&in, &options, &out);
        if (asked.refused) {
            EXPECT_FALSE(active.has_value());
            EXPECT_EQ(rc, TMW_ERROR_NO_MEMORY) << "mode " << mode;
            // Builds the descriptor expected after a refusal: the fill byte is still everywhere
            // except in three fields, the depth of 1 and the two resolutions copied from the
            // input. The pointer and size must keep the fill, which is how the test sees that no
            // raster was published.
            ImageInfo afterFailure;
            std::memset(&afterFailure, 0x6B, sizeof afterFailure);
            afterFailure.bitsPerPixel = 1;
            afterFailure.xResolution = in.xResolution;
            afterFailure.yResolution = in.yResolution;
            EXPECT_EQ(std::memcmp(&out, &afterFailure, sizeof out), 0) << "mode " << mode;
        } else {
            // Has to stop the test on an empty optional, because the next line reads its value.
            ASSERT_TRUE(active.has_value());
            EXPECT_EQ(*active, asked.level);
            // A variable that is set to nothing is treated like one that is not set. The named
            // level is checked first, then the scalar switch, and with neither in use the widest
            // available level must be active.
            if (levelVariable != nullptr && levelVariable[0] != '\0') {
                EXPECT_STREQ(levelName(*active), levelVariable);
            } else if (forceVariable != nullptr && forceVariable[0] != '\0') {
                EXPECT_EQ(*active, KernelLevel::plain);
            } else {
                EXPECT_EQ(*active, widestLevel());
            }
            // An assertion, so that a failed conversion leaves the test before the free below,
            // which would otherwise be handed a descriptor still full of the fill byte.
            ASSERT_EQ(rc, TMW_OK) << "mode " << mode;
            Tmw_gray2mono_free(nullptr, nullptr, &out);
        }
    }
}

}  // namespace
