// The clean-up stage through its C face: the measured skew, pages without
// lines, flattening, borders, arguments, and the cleaned bytes pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "clean/deskew.h"
#include "clean/flatten.h"
#include "clean/morphology.h"
#include "clean/tests/synthetic.h"
#include "clean/wide.h"
#include "tmwclean.h"
#include "tmwgr2mo.h"

namespace {

using cleantest::Page;

// What one call of the stage gave back: its status, its measurements and the cleaned pixels, rows
// packed as in Page.
struct Cleaned {
    std::int32_t status = 0;
    TmwCleanResult result{};
    std::vector<std::uint8_t> gray;
};

// Cleans into a separate buffer, so a test can still compare the result with the untouched page.
// The width is passed twice because packed rows have a stride equal to the width.
Cleaned clean(const Page& page, std::uint32_t flags) {
    Cleaned c;
    c.gray.assign(page.gray.size(), 0);
    c.status =
        tmwclean_page(page.gray.data(), page.width, page.height, page.width, page.dpi, flags, c.gray.data(), &c.result);
    return c;
}

// A page of text in the usual margins at `dpi`, A5 size.
Page textPage(std::int32_t dpi, std::uint8_t paper, std::uint32_t seed) {
    // A5 is 5.83 by 8.27 inches; integer division cuts the fraction, so 150 dpi gives 874 x 1240
    // pixels and 300 dpi gives 1749 x 2481.
    Page page = cleantest::blankPage(dpi * 583 / 100, dpi * 827 / 100, dpi, paper);
    cleantest::TextLayout layout;
    layout.left = page.width / 10;
    layout.right = page.width - page.width / 10;
    layout.top = page.height / 12;
    layout.bottom = page.height - page.height / 12;
    layout.seed = seed;
    cleantest::drawText(&page, layout);
    return page;
}

// The 1-bit result of the library's default conversion.
std::vector<std::uint8_t> binarize(const std::vector<std::uint8_t>& gray, const Page& like) {
    // Value-initialised, so the fields not set below are zero. The same goes for the options,
    // which is how the default conversion is asked for.
    ImageInfo input{};
    input.data = const_cast<unsigned char*>(gray.data());
    input.bitsPerPixel = 8;
    input.stride = like.width;
    input.xResolution = like.dpi;
    input.yResolution = like.dpi;
    // right and bottom are the last pixel's coordinates, hence the - 1.
    input.right = like.width - 1;
    input.bottom = like.height - 1;
    ImageInfo output{};
    ConvertOptions options{};
    EXPECT_EQ(Tmw_gray2mono(&input, &options, &output), TMW_OK);
    // The bits are copied out first, because the next call releases the buffer that output points
    // to.
    std::vector<std::uint8_t> bits(output.data, output.data + output.dataSize);
    Tmw_gray2mono_free(nullptr, nullptr, &output);
    return bits;
}

// Counts the pixels below 128 in an inclusive rectangle. Nothing is clipped, so the rectangle must
// lie inside the page; the size comes from `like`, since `gray` is often a cleaned copy without
// its own.
std::int64_t darkIn(const std::vector<std::uint8_t>& gray, const Page& like, std::int32_t left, std::int32_t top,
                    std::int32_t right, std::int32_t bottom) {
    std::int64_t count = 0;
    for (std::int32_t y = top; y <= bottom; ++y) {
        for (std::int32_t x = left; x <= right; ++x) count += gray[static_cast<std::size_t>(y) * like.width + x] < 128;
    }
    return count;
}

// Turns level text by a known angle and expects the stage to report that angle with the same sign.
// White paper matches the white that rotated puts outside the page, so the turn adds no dark
// corners.
TEST(CleanDeskew, MeasuresTheAngleOfTurnedText) {
    struct Case {
        double degrees;
        std::int32_t dpi;
    };
    // Both signs, small and large angles, and one case at 300 dpi, so that a measure tied to one
    // resolution would show.
    const Case cases[] = {{0.0, 150}, {0.3, 150},  {-0.6, 150}, {1.0, 150},  {-2.25, 150},
                          {3.5, 150}, {-4.8, 150}, {6.4, 150},  {-7.5, 150}, {2.7, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        const Page page = cleantest::rotated(textPage(c.dpi, 255, 7), c.degrees);
        const Cleaned out = clean(page, TMWCLEAN_DESKEW);
        ASSERT_EQ(out.status, TMWCLEAN_OK);
        EXPECT_EQ(out.result.textLinesFound, 1);
        // Thousandths of a degree to degrees: 2700 becomes 2.7. The tolerance below is 0.1 degree
        // either way.
        const double measured = out.result.skewMillidegrees / 1000.0;
        const double expected = c.degrees > -0.05 && c.degrees < 0.05 ? 0.0 : c.degrees;
        EXPECT_NEAR(measured, expected, 0.1);
    }
}

// Pages without lines of text must report no lines and a skew of exactly 0, even when all cleaning
// steps are asked for; a false angle here would turn a page that has nothing to level.
TEST(CleanDeskew, LeavesPagesWithoutTextLinesLevel) {
    struct Case {
        const char* name;
        Page page;
    };
    // Levels from 190 to 255: the upper end of 230 + 40 is clamped.
    Page noise = cleantest::blankPage(874, 1240, 150, 230);
    cleantest::addNoise(&noise, 40, 3);
    Page picture = cleantest::blankPage(874, 1240, 150, 255);
    cleantest::drawPicture(&picture, 80, 100, 790, 1100, 5);
    Page dots = cleantest::blankPage(874, 1240, 150, 255);
    std::uint32_t state = 99;
    // Three thousand black squares of 4 x 4 pixels. The ranges keep each one whole on the page: x
    // reaches at most 859 + 3 = 862 of 874. x and y are drawn in separate statements, because the
    // order of evaluation of function arguments is not fixed and would change the page.
    for (std::int32_t i = 0; i < 3000; ++i) {
        const std::int32_t x = static_cast<std::int32_t>(cleantest::randomBelow(&state, 860));
        const std::int32_t y = static_cast<std::int32_t>(cleantest::randomBelow(&state, 1230));
        cleantest::fillRect(&dots, x, y, x + 3, y + 3, 0);
    }
    // The picture is tilted by 2 degrees, so its straight edges offer an angle that must not be
    // taken for that of text. The tiny page is only 3 x 2 pixels and must still succeed.
    const Case cases[] = {{"blank", cleantest::blankPage(874, 1240, 150, 250)},
                          {"noise", noise},
                          {"picture", cleantest::rotated(picture, 2.0)},
                          {"dots", dots},
                          {"tiny", cleantest::blankPage(3, 2, 150, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cleaned out = clean(c.page, TMWCLEAN_ALL);
        ASSERT_EQ(out.status, TMWCLEAN_OK);
        EXPECT_EQ(out.result.skewMillidegrees, 0);
        EXPECT_EQ(out.result.textLinesFound, 0);
    }
}

TEST(CleanDeskew, TurnsThePageBack) {
    // Text turned by 3 degrees and back reads like the level page: its
    // lines come out level (measured again: 0).
    const Page level = textPage(150, 255, 11);
    const Page turned = cleantest::rotated(level, 3.0);
    const Cleaned once = clean(turned, TMWCLEAN_DESKEW);
    ASSERT_EQ(once.status, TMWCLEAN_OK);
    // Exact, not within a tolerance: 3 degrees is a whole number of the 0.05 degree steps the
    // stage turns by, 60 of them.
    EXPECT_EQ(once.result.skewMillidegrees, 3000);
    // Copies size and dpi from the turned page; only the pixels are replaced before the second
    // measurement.
    Page back = turned;
    back.gray = once.gray;
    const Cleaned again = clean(back, TMWCLEAN_DESKEW);
    EXPECT_EQ(again.result.skewMillidegrees, 0);
    EXPECT_EQ(again.result.textLinesFound, 1);
}

// Holds the fast turn to the simple one byte by byte. Noise gives neighbouring pixels different
// levels, so a source position off by one pixel shows up, which flat paper would hide.
TEST(CleanDeskew, TheTurnInRunsEqualsThePlainTurn) {
    Page page = textPage(150, 240, 4);
    cleantest::addNoise(&page, 30, 9);
    const tmwclean::GrayView view{page.gray.data(), page.width, page.height, page.width};
    // Steps of 0.05 degree, in both directions: 1 is the least turn, 160 is 8 degrees and 900 is
    // 45 degrees.
    for (std::int32_t steps : {1, -1, 7, -13, 60, -100, 160, -160, 900}) {
        SCOPED_TRACE(steps);
        std::vector<std::uint8_t> plain(page.gray.size());
        tmwclean::rotatePagePlain(view, steps, 200, plain.data());
        // Each form of the runs' loops this processor has.
        for (bool wide : {false, true}) {
            // Without the wide loops only the portable form is compared, so the test still passes
            // on such a processor.
            if (wide && !tmwclean::wideLoopsAvailable()) continue;
            // A fresh buffer for each form, so that pixels one form failed to write cannot be
            // hidden by the other's output.
            std::vector<std::uint8_t> fast(page.gray.size());
            tmwclean::rotatePageForm(view, steps, 200, fast.data(), wide);
            EXPECT_EQ(fast, plain) << (wide ? "wide" : "portable");
        }
    }
}

TEST(CleanFlatten, TheRankFilterEqualsThePlainOne) {
    // Windows from one cell to wider than the plane, on odd sizes, both
    // kinds: the doubling rows and the row-wise columns against the plain
    // line-by-line filter.
    tmwclean::GrayPlane source;
    ASSERT_TRUE(source.allocate(37, 23));
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < source.cells.size(); ++i) {
        // The multiplication wraps modulo 2^32. Only the top byte becomes a level, since the low
        // bits of such a sequence repeat quickly.
        state = state * 1103515245u + 12345u;
        source.cells[i] = static_cast<std::uint8_t>(state >> 24);
    }
    // Odd windows have a middle cell. A window of 1 holds only the cell itself, while 45 is wider
    // than the 37 columns and 81 reaches past both sides from any cell.
    for (std::int32_t window : {1, 3, 5, 7, 9, 15, 17, 31, 45, 81}) {
        for (tmwclean::RankFilter kind : {tmwclean::RankFilter::maximum, tmwclean::RankFilter::minimum}) {
            SCOPED_TRACE(window);
            tmwclean::GrayPlane fast;
            tmwclean::GrayPlane plain;
            ASSERT_TRUE(fast.allocate(source.width, source.height));
            ASSERT_TRUE(plain.allocate(source.width, source.height));
            // Both filters work in place, so each starts from its own copy of the source, renewed
            // for every window and kind.
            for (std::size_t i = 0; i < source.cells.size(); ++i) fast.cells[i] = plain.cells[i] = source.cells[i];
            ASSERT_TRUE(tmwclean::rankFilter(&fast, window, kind));
            ASSERT_TRUE(tmwclean::rankFilterPlain(&plain, window, kind));
            EXPECT_TRUE(std::equal(fast.cells.data(), fast.cells.data() + fast.cells.size(), plain.cells.data()));
        }
    }
}

// Recomputes the expected page with the scale worked out afresh at each pixel, so an error that
// builds up while the fast code adds its way along a row would show as a difference.
TEST(CleanFlatten, TheDivisionEqualsThePlainRule) {
    // The division row by row (its scale moved on by additions, in each
    // form) against the rule of applyPlan pixel by pixel, for factors whose
    // weight steps are even (16) and uneven (24, 7), levels down to the
    // least, and a border cell.
    for (std::int32_t factor : {16, 24, 7}) {
        SCOPED_TRACE(factor);
        // A size that leaves a partial last cell in most cases: factor 16 gives 13 x 12 cells, the
        // last column covering 11 pixels. For factor 7 the width is exactly 29 cells.
        const std::int32_t width = 203;
        const std::int32_t height = 181;
        // Seeding with the factor gives each factor its own pixels and levels, and the same ones
        // on every run.
        std::uint32_t state = static_cast<std::uint32_t>(factor);
        auto next = [&state]() {
            state = state * 1103515245u + 12345u;
            return state >> 16;
        };
        std::vector<std::uint8_t> gray(static_cast<std::size_t>(width) * height);
        for (std::uint8_t& g : gray) g = static_cast<std::uint8_t>(next());
        tmwclean::GrayPlane level;
        tmwclean::GrayPlane border;
        const std::int32_t cellsWide = (width + factor - 1) / factor;
        const std::int32_t cellsHigh = (height + factor - 1) / factor;
        ASSERT_TRUE(level.allocate(cellsWide, cellsHigh));
        // Levels run from 8 to 255. Zero must not occur, because the rule below divides by the
        // level.
        for (std::size_t i = 0; i < level.cells.size(); ++i)
            level.cells[i] = static_cast<std::uint8_t>(8 + next() % 248);
        ASSERT_TRUE(border.allocate((width + 3) / 4, (height + 3) / 4));
        // Marks one cell of the quarter-size border plane, which stands for the pixels x 4 to 7
        // and y 8 to 11.
        border.at(1, 2) = 255;
        tmwclean::ApplyPlan plan;
        // The plan holds pointers to the planes, so both must outlive the calls of applyPlan
        // below.
        plan.level = &level;
        plan.levelFactor = factor;
        plan.border = &border;
        plan.factor = 4;
        plan.borderFill = 251;
        std::vector<std::uint8_t> expected(gray.size());
        for (std::int32_t y = 0; y < height; ++y) {
            const tmwclean::Between by = tmwclean::between(y, factor, cellsHigh);
            for (std::int32_t x = 0; x < width; ++x) {
                const tmwclean::Between bx = tmwclean::between(x, factor, cellsWide);
                // Blends the scales of the two neighbouring cells, not their levels. A scale is
                // 255 / level in 16-bit fixed point: level 255 gives 65536, which is 1.0, and
                // level 128 gives 130560. Weights are in 256ths, and the added 128 rounds.
                auto along = [&](std::int32_t row) {
                    const std::uint32_t left = (std::uint32_t{255} << 16) / level.at(bx.lower, row);
                    const std::uint32_t right = (std::uint32_t{255} << 16) / level.at(bx.upper, row);
                    const std::uint32_t wx = static_cast<std::uint32_t>(bx.weight);
                    return (left * (256 - wx) + right * wx + 128) >> 8;
                };
                const std::uint32_t wy = static_cast<std::uint32_t>(by.weight);
                // The same blend down the page, between the two cell rows. With the least level of
                // 8 a scale is 2088960, and 256 times that still fits in 32 bits.
                const std::uint32_t scale = (along(by.lower) * (256 - wy) + along(by.upper) * wy + 128) >> 8;
                // Gray 100 with scale 130560 gives (13056000 + 32768) >> 16 = 199. A pixel
                // brighter than its level comes out above 255 and is clamped on the next line.
                const std::uint32_t value = (gray[static_cast<std::size_t>(y) * width + x] * scale + 32768) >> 16;
                std::uint8_t out = static_cast<std::uint8_t>(value > 255 ? 255 : value);
                // The border fill comes last and replaces the divided value whatever it was.
                if (border.at(x / 4, y / 4) != 0) out = 251;
                expected[static_cast<std::size_t>(y) * width + x] = out;
            }
        }
        const tmwclean::GrayView view{gray.data(), width, height, width};
        for (bool wide : {false, true}) {
            if (wide && !tmwclean::wideLoopsAvailable()) continue;
            std::vector<std::uint8_t> out(gray.size());
            // Each form gets its own output and must match to the byte, so there is no tolerance
            // for rounding differences.
            ASSERT_TRUE(tmwclean::applyPlan(view, plan, out.data(), wide));
            EXPECT_EQ(out, expected) << (wide ? "wide" : "portable");
        }
    }
}

// Flattening must not harm a page that is already even: unchanged bytes on white paper, nearly
// unchanged bits on tinted paper.
TEST(CleanFlatten, AnEvenPageKeepsItsConversion) {
    // White paper: the bytes themselves stay.
    const Page white = textPage(300, 255, 2);
    const Cleaned flatWhite = clean(white, TMWCLEAN_FLATTEN);
    ASSERT_EQ(flatWhite.status, TMWCLEAN_OK);
    // With a paper level of 255 the scale is exactly 1.0, so ink and paper keep their values.
    EXPECT_EQ(flatWhite.gray, white.gray);
    // Even tinted paper with noise: the default conversion's bits stay but
    // for a few pixels at the edges of strokes.
    Page tinted = textPage(300, 225, 2);
    cleantest::addNoise(&tinted, 6, 17);
    const Cleaned flatTinted = clean(tinted, TMWCLEAN_ALL);
    ASSERT_EQ(flatTinted.status, TMWCLEAN_OK);
    // A skew other than 0 would mean the page was turned, and the pixel by pixel comparison below
    // would then make no sense.
    EXPECT_EQ(flatTinted.result.skewMillidegrees, 0);
    const std::vector<std::uint8_t> before = binarize(tinted.gray, tinted);
    const std::vector<std::uint8_t> after = binarize(flatTinted.gray, tinted);
    ASSERT_EQ(before.size(), after.size());
    std::int64_t differing = 0;
    // Each byte holds eight pixels, so the set bits of the XOR are the pixels that changed.
    for (std::size_t i = 0; i < before.size(); ++i) differing += __builtin_popcount(before[i] ^ after[i]);
    // Fewer than one pixel in 10000: of 1749 x 2481 pixels at most 433 may differ. Multiplying
    // instead of dividing keeps the limit exact.
    EXPECT_LT(differing * 10000, static_cast<std::int64_t>(tinted.gray.size()));
}

TEST(CleanFlatten, ShadowsBecomePaperAndInkStays) {
    Page page = textPage(300, 235, 6);
    // Taken before the shading, as the measure of how much ink the text really has.
    const Page plain = page;
    // At the left edge paper of 235 falls to (235 * 70 + 128) >> 8 = 64, well below the 128 that
    // darkIn calls dark, so without flattening the margin would count as ink.
    cleantest::shadeFromLeft(&page, 70, page.width / 3);
    const Cleaned out = clean(page, TMWCLEAN_FLATTEN);
    ASSERT_EQ(out.status, TMWCLEAN_OK);
    // The shadowed paper left of the text comes out white, and the ink in
    // the shadow as dark as the ink elsewhere.
    const std::int32_t margin = page.width / 10;
    // Stops 20 pixels short of the text block, so no letter is counted as leftover shadow.
    EXPECT_EQ(darkIn(out.gray, page, 0, 0, margin - 20, page.height - 1), 0);
    const std::int64_t inkBefore = darkIn(plain.gray, plain, margin, 0, page.width / 3, page.height - 1);
    const std::int64_t inkAfter = darkIn(out.gray, page, margin, 0, page.width / 3, page.height - 1);
    // Within 2 percent either way: fewer dark pixels would mean faded strokes, more would mean
    // shadow left between them.
    EXPECT_NEAR(static_cast<double>(inkAfter), static_cast<double>(inkBefore), inkBefore * 0.02);
}

TEST(CleanFlatten, APictureKeepsItsTones) {
    Page page = textPage(300, 240, 8);
    cleantest::fillRect(&page, 400, 900, 1400, 1700, 240);
    cleantest::drawPicture(&page, 400, 900, 1400, 1700, 21);
    const Cleaned out = clean(page, TMWCLEAN_FLATTEN);
    ASSERT_EQ(out.status, TMWCLEAN_OK);
    // Divided by the paper around it (240), not by its own envelope: its
    // mean level rises by 255/240 at most, instead of turning white.
    std::int64_t before = 0;
    std::int64_t after = 0;
    // Leaves out 50 pixels on each side of the picture, so only its inside is compared.
    for (std::int32_t y = 950; y < 1650; ++y) {
        for (std::int32_t x = 450; x < 1350; ++x) {
            before += page.at(x, y);
            after += out.gray[static_cast<std::size_t>(y) * page.width + x];
        }
    }
    // 255 / 240 is 1.0625, so a limit of 1.10 leaves a little room, while a picture divided by its
    // own tones would go far beyond it.
    EXPECT_LT(after, before * 110 / 100);
}

TEST(CleanBorders, ADarkFrameGoesAndTextStays) {
    Page page = textPage(300, 235, 12);
    // Converted before the frame and noise are added, so it holds the text alone.
    const std::vector<std::uint8_t> textOnly = binarize(page.gray, page);
    const std::int32_t frame = 90;  // 7.6 mm
    cleantest::fillRect(&page, 0, 0, page.width - 1, frame - 1, 25);
    cleantest::fillRect(&page, 0, page.height - frame, page.width - 1, page.height - 1, 25);
    cleantest::fillRect(&page, 0, 0, frame - 1, page.height - 1, 25);
    // The right bar is 130 pixels wide, 40 more than the others, and starts at 1619. The text
    // block ends at 1575, so the frame touches no letter.
    cleantest::fillRect(&page, page.width - frame - 40, 0, page.width - 1, page.height - 1, 25);
    // Added after the frame, so the bars are uneven too, as scanned ones are.
    cleantest::addNoise(&page, 6, 5);
    const Cleaned out = clean(page, TMWCLEAN_FLATTEN | TMWCLEAN_BORDERS);
    ASSERT_EQ(out.status, TMWCLEAN_OK);
    EXPECT_EQ(darkIn(out.gray, page, 0, 0, page.width - 1, frame - 1), 0);
    EXPECT_EQ(darkIn(out.gray, page, 0, 0, frame - 1, page.height - 1), 0);
    EXPECT_EQ(darkIn(out.gray, page, page.width - frame - 40, 0, page.width - 1, page.height - 1), 0);
    // The text's bits: the frameless page's but for stroke edges.
    const std::vector<std::uint8_t> after = binarize(out.gray, page);
    std::int64_t differing = 0;
    for (std::size_t i = 0; i < after.size(); ++i) differing += __builtin_popcount(after[i] ^ textOnly[i]);
    // At most 2169 of the page's 4339269 pixels may differ, five times the share allowed for the
    // even page, as the noise here meets a frame as well.
    EXPECT_LT(differing * 2000, static_cast<std::int64_t>(page.gray.size()));
}

// The counterpart of the frame test: dark marks close to an edge, or inside a large dark area that
// touches one, must not be removed as border.
TEST(CleanBorders, TextNearAnEdgeAndInADarkCornerStays) {
    Page page = cleantest::blankPage(1748, 2480, 300, 235);
    // Lines 1 mm from the left edge, and a dark corner of the page holding
    // text (the light falling off into it): ink survives in both.
    cleantest::TextLayout edge;
    // Twelve pixels at 300 dpi are 1 mm.
    edge.left = 12;
    edge.right = 1200;
    edge.top = 100;
    edge.bottom = 900;
    edge.seed = 3;
    cleantest::drawText(&page, edge);
    cleantest::fillRect(&page, 0, 1500, 800, 2479, 40);
    cleantest::TextLayout corner;
    corner.left = 30;
    corner.right = 760;
    corner.top = 1530;
    corner.bottom = 2440;
    // Ink of 4 on a ground of 40: little contrast, and both are far below 128.
    corner.ink = 4;
    corner.seed = 4;
    cleantest::drawText(&page, corner);
    cleantest::addNoise(&page, 3, 8);
    // Border removal is tried alone and together with the other steps, since the dark corner meets
    // it at different levels in the two cases.
    for (std::uint32_t flags : {TMWCLEAN_BORDERS, TMWCLEAN_ALL}) {
        SCOPED_TRACE(flags);
        const Cleaned out = clean(page, flags);
        ASSERT_EQ(out.status, TMWCLEAN_OK);
        const std::vector<std::uint8_t> before = binarize(page.gray, page);
        const std::vector<std::uint8_t> after = binarize(out.gray, page);
        // The black pixels of the edge lines' first 4 mm and of the corner.
        auto blackIn = [&](const std::vector<std::uint8_t>& bits, std::int32_t l, std::int32_t t, std::int32_t r,
                           std::int32_t b) {
            // Rows of the 1-bit image are padded to whole groups of 4 bytes: 1748 pixels take 55
            // groups, or 220 bytes.
            const std::int32_t stride = (page.width + 31) / 32 * 4;
            std::int64_t n = 0;
            for (std::int32_t y = t; y <= b; ++y) {
                // The leftmost pixel is the highest bit of its byte, and a set bit is black: x =
                // 10 is bit 5 of byte 1.
                for (std::int32_t x = l; x <= r; ++x) n += (bits[y * stride + x / 8] >> (7 - x % 8)) & 1;
            }
            return n;
        };
        // Counted in the gray page, where the paper here stays near 235 and only ink lies below
        // 128. At least nine tenths of it must still be black afterwards.
        const std::int64_t edgeInk = darkIn(page.gray, page, 0, 100, 47, 900);
        EXPECT_GT(blackIn(after, 0, 100, 47, 900), edgeInk * 9 / 10);
        // Taken from the converted page, because in the gray page darkIn would count the corner's
        // ground of 40 as ink too.
        const std::int64_t cornerInk = blackIn(before, 30, 1530, 760, 2440);
        EXPECT_GT(cornerInk, 0);
        // Without flattening the corner's ground is still dark, so the converted bits are counted;
        // with it, the gray levels are counted directly.
        const std::int64_t cornerCleaned = (flags & TMWCLEAN_FLATTEN) != 0 ? darkIn(out.gray, page, 30, 1530, 760, 2440)
                                                                           : blackIn(after, 30, 1530, 760, 2440);
        EXPECT_GT(cornerCleaned, cornerInk / 2);
    }
}

// Each refused call changes one argument of an otherwise valid one, so the error can be put down
// to that argument.
TEST(CleanPage, RefusesWhatItCannotClean) {
    const Page page = textPage(100, 255, 1);
    std::vector<std::uint8_t> out(page.gray.size());
    TmwCleanResult result{};
    // A marker other than 0: the check after the first call then proves that a refused call also
    // resets the result.
    result.skewMillidegrees = 7;
    const unsigned char* gray = page.gray.data();
    EXPECT_EQ(tmwclean_page(nullptr, page.width, page.height, page.width, 100, 0, out.data(), &result),
              TMWCLEAN_ERROR_ARGUMENT);
    EXPECT_EQ(result.skewMillidegrees, 0);
    EXPECT_EQ(tmwclean_page(gray, page.width, page.height, page.width, 100, 0, nullptr, &result),
              TMWCLEAN_ERROR_ARGUMENT);
    EXPECT_EQ(tmwclean_page(gray, 0, page.height, page.width, 100, 0, out.data(), &result), TMWCLEAN_ERROR_ARGUMENT);
    // A stride one less than the width would make rows overlap, so it is refused.
    EXPECT_EQ(tmwclean_page(gray, page.width, page.height, page.width - 1, 100, 0, out.data(), &result),
              TMWCLEAN_ERROR_ARGUMENT);
    EXPECT_EQ(tmwclean_page(gray, page.width, page.height, page.width, 0, 0, out.data(), &result),
              TMWCLEAN_ERROR_ARGUMENT);
    // The value 8 is a bit that must be refused as unknown, not ignored.
    EXPECT_EQ(tmwclean_page(gray, page.width, page.height, page.width, 100, 8, out.data(), &result),
              TMWCLEAN_ERROR_ARGUMENT);
    EXPECT_STRNE(tmwclean_status_text(TMWCLEAN_ERROR_ARGUMENT), "");
    // Flags 0 copy; in place works.
    EXPECT_EQ(tmwclean_page(gray, page.width, page.height, page.width, 100, 0, out.data(), nullptr), TMWCLEAN_OK);
    EXPECT_EQ(out, page.gray);
    Page turned = cleantest::rotated(textPage(150, 240, 5), -2.0);
    // Cleaned into another buffer first, because the call below overwrites the pixels of `turned`
    // with its own output.
    const Cleaned elsewhere = clean(turned, TMWCLEAN_ALL);
    EXPECT_EQ(tmwclean_page(turned.gray.data(), turned.width, turned.height, turned.width, 150, TMWCLEAN_ALL,
                            turned.gray.data(), &result),
              TMWCLEAN_OK);
    // Equal bytes show that no input pixel is read after it has been overwritten.
    EXPECT_EQ(turned.gray, elsewhere.gray);
    EXPECT_EQ(result.skewMillidegrees, -2000);
}

// The cleaned bytes of small pages drawn with integers only (the skew by the
// stage's own turn), pinned: the same on every compiler, processor and byte
// order, in every build the tests run in.
TEST(CleanPage, TheSameBytesEverywhere) {
    struct Case {
        const char* name;
        std::int32_t dpi;
        std::int32_t steps;  // drawn turned by steps * 0.05 degree
        bool shadow;
        bool frame;
        bool picture;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"plain", 150, 0, false, false, false, 0x10512540a5f7758aull},
        {"turned", 150, 37, false, false, false, 0xad49368aca1dea91ull},
        {"book", 200, -52, true, true, false, 0xdf739f9536be5e9cull},
        {"picture", 300, 18, false, false, true, 0xa943e3a35621ce1cull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four by five inches, so the page grows with the resolution: 600 x 750 at 150 dpi and
        // 1200 x 1500 at 300 dpi.
        Page page = cleantest::blankPage(c.dpi * 4, c.dpi * 5, c.dpi, 236);
        cleantest::TextLayout layout;
        layout.left = c.dpi / 2;
        layout.right = page.width - c.dpi / 2;
        layout.top = c.dpi / 2;
        layout.bottom = page.height - c.dpi / 2;
        // Each case gets its own text: the seeds are 150, 187, 148 and 318.
        layout.seed = static_cast<std::uint32_t>(c.dpi + c.steps);
        cleantest::drawText(&page, layout);
        // The drawing order is part of the pinned bytes. The shadow darkens text and picture, the
        // frame is laid over it at its own level, and the noise covers them all before the turn.
        if (c.picture) cleantest::drawPicture(&page, c.dpi, c.dpi * 2, c.dpi * 3, c.dpi * 3, 2);
        if (c.shadow) cleantest::shadeFromLeft(&page, 60, page.width / 4);
        if (c.frame) cleantest::fillRect(&page, page.width - c.dpi / 8, 0, page.width - 1, page.height - 1, 18);
        cleantest::addNoise(&page, 8, 77);
        if (c.steps != 0) {
            std::vector<std::uint8_t> turned(page.gray.size());
            const tmwclean::GrayView view{page.gray.data(), page.width, page.height, page.width};
            // The stage's turn by s steps corrects a skew of s, so the negative count draws the
            // page with that skew. It writes to a second buffer, since the view still reads the
            // page's own pixels.
            tmwclean::rotatePage(view, -c.steps, 236, turned.data());
            page.gray = turned;
        }
        const Cleaned out = clean(page, TMWCLEAN_ALL);
        ASSERT_EQ(out.status, TMWCLEAN_OK);
        // One step is 50 thousandths of a degree: 37 steps must be measured as 1850 and -52 as
        // -2600.
        EXPECT_EQ(out.result.skewMillidegrees, c.steps * 50);
        // A mismatch prints the new hash in hexadecimal, the form used in the table above. Any
        // change to the drawing functions, the noise or the stage's arithmetic that alters one
        // output byte shows up here.
        EXPECT_EQ(cleantest::fnv1a(out.gray), c.hash) << std::hex << cleantest::fnv1a(out.gray);
    }
}

}  // namespace
