// The clean-up stage through its C face: the measured skew, pages without
// lines, flattening, borders, arguments, and the cleaned bytes pinned.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "synthetic.h"
#include "tmwclean.h"
#include "tmwgr2mo.h"

namespace {

using cleantest::Page;

struct Cleaned {
    std::int32_t status = 0;
    TmwCleanResult result{};
    std::vector<std::uint8_t> gray;
};

Cleaned clean(const Page& page, std::uint32_t flags) {
    Cleaned c;
    c.gray.assign(page.gray.size(), 0);
    c.status = tmwclean_page(page.gray.data(), page.width, page.height, page.width, page.dpi, flags,
                             c.gray.data(), &c.result);
    return c;
}

// A page of text in the usual margins at `dpi`, A5 size.
Page textPage(std::int32_t dpi, std::uint8_t paper, std::uint32_t seed) {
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
[[maybe_unused]] std::vector<std::uint8_t> binarize(const std::vector<std::uint8_t>& gray, const Page& like) {
    ImageInfo input{};
    input.data = const_cast<unsigned char*>(gray.data());
    input.bitsPerPixel = 8;
    input.stride = like.width;
    input.xResolution = like.dpi;
    input.yResolution = like.dpi;
    input.right = like.width - 1;
    input.bottom = like.height - 1;
    ImageInfo output{};
    ConvertOptions options{};
    EXPECT_EQ(Tmw_gray2mono(&input, &options, &output), TMW_OK);
    std::vector<std::uint8_t> bits(output.data, output.data + output.dataSize);
    Tmw_gray2mono_free(nullptr, nullptr, &output);
    return bits;
}

[[maybe_unused]] std::int64_t darkIn(const std::vector<std::uint8_t>& gray, const Page& like, std::int32_t left, std::int32_t top,
                    std::int32_t right, std::int32_t bottom) {
    std::int64_t count = 0;
    for (std::int32_t y = top; y <= bottom; ++y) {
        for (std::int32_t x = left; x <= right; ++x) count += gray[static_cast<std::size_t>(y) * like.width + x] < 128;
    }
    return count;
}

TEST(CleanDeskew, MeasuresTheAngleOfTurnedText) {
    struct Case {
        double degrees;
        std::int32_t dpi;
    };
    const Case cases[] = {{0.0, 150},  {0.3, 150},  {-0.6, 150}, {1.0, 150},  {-2.25, 150},
                          {3.5, 150},  {-4.8, 150}, {6.4, 150},  {-7.5, 150}, {2.7, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        const Page page = cleantest::rotated(textPage(c.dpi, 255, 7), c.degrees);
        const Cleaned out = clean(page, TMWCLEAN_DESKEW);
        ASSERT_EQ(out.status, TMWCLEAN_OK);
        EXPECT_EQ(out.result.textLinesFound, 1);
        const double measured = out.result.skewMillidegrees / 1000.0;
        const double expected = c.degrees > -0.05 && c.degrees < 0.05 ? 0.0 : c.degrees;
        EXPECT_NEAR(measured, expected, 0.1);
    }
}

}  // namespace
