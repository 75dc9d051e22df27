// The patterns are drawn in pixels, dark (20) on light (235), without
// antialiasing: each line or ring stays one component of a fixed width at
// every resolution, which is what makes the boxes long and overlapping.
#include "support/worst_pages.h"

#include "support/random.h"

#include <algorithm>
#include <cstdlib>

namespace tmwbench {

namespace {

constexpr std::uint8_t kInk = 20;
constexpr std::uint8_t kPaper = 235;

GrayPage blankA4(std::int32_t dotsPerInch) {
    GrayPage page;
    page.dotsPerInch = dotsPerInch;
    page.width = 2480 * dotsPerInch / 300;
    page.height = 3508 * dotsPerInch / 300;
    page.pixels.assign(static_cast<std::size_t>(page.width) * page.height, kPaper);
    return page;
}

// Pixel (x, y) is on a line when (x + y) (or x - y) modulo the period falls
// within the first `width` positions.
bool onDiagonal(std::int64_t along, std::int32_t period, std::int32_t width) {
    const std::int64_t r = ((along % period) + period) % period;
    return r < width;
}

void drawHatch(GrayPage& page, std::int32_t period, std::int32_t width, bool rising, bool falling) {
    for (std::int32_t y = 0; y < page.height; ++y) {
        std::uint8_t* row = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
        for (std::int32_t x = 0; x < page.width; ++x) {
            if ((rising && onDiagonal(static_cast<std::int64_t>(x) + y, period, width)) ||
                (falling && onDiagonal(static_cast<std::int64_t>(x) - y, period, width))) {
                row[x] = kInk;
            }
        }
    }
}

// Rings around the page centre: a pixel's ring is its Chebyshev distance
// from the nearest edge, so ring k of every 4 is dark when k mod 4 < 2.
void drawConcentric(GrayPage& page) {
    for (std::int32_t y = 0; y < page.height; ++y) {
        std::uint8_t* row = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
        const std::int32_t dy = std::min(y, page.height - 1 - y);
        for (std::int32_t x = 0; x < page.width; ++x) {
            const std::int32_t ring = std::min(std::min(x, page.width - 1 - x), dy);
            if (ring % 4 < 2) row[x] = kInk;
        }
    }
}

void drawSpeckle(GrayPage& page) {
    Random random{0x5EC4ull};
    const std::int64_t dots = static_cast<std::int64_t>(page.width) * page.height / 40;
    for (std::int64_t i = 0; i < dots; ++i) {
        const auto cx =
            static_cast<std::int32_t>(random.next() % static_cast<std::uint64_t>(page.width));
        const auto cy =
            static_cast<std::int32_t>(random.next() % static_cast<std::uint64_t>(page.height));
        const auto radius = static_cast<std::int32_t>(1 + random.next() % 3);
        for (std::int32_t y = std::max(0, cy - radius); y <= std::min(page.height - 1, cy + radius);
             ++y) {
            for (std::int32_t x = std::max(0, cx - radius);
                 x <= std::min(page.width - 1, cx + radius); ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) {
                    page.pixels[static_cast<std::size_t>(y) * page.width + x] = kInk;
                }
            }
        }
    }
}

void drawNoise(GrayPage& page) {
    Random random{0x0015Eull};
    for (std::size_t i = 0; i < page.pixels.size(); i += 8) {
        std::uint64_t bits = random.next();
        for (std::size_t k = i; k < std::min(i + 8, page.pixels.size()); ++k, bits >>= 8) {
            page.pixels[k] = static_cast<std::uint8_t>(bits);
        }
    }
}

}  // namespace

const std::vector<WorstPageKind>& worstPageKinds() {
    static const std::vector<WorstPageKind> kinds = {
        {WorstContent::hatch45Thick, "hatch-3-24"},
        {WorstContent::hatch45Dense, "hatch-2-6"},
        {WorstContent::concentric, "rectangles-2-4"},
        {WorstContent::crossHatch, "cross-hatch-2-12"},
        {WorstContent::denseSpeckle, "speckle"},
        {WorstContent::noise, "noise"},
    };
    return kinds;
}

GrayPage makeWorstPage(WorstContent content, std::int32_t dotsPerInch) {
    GrayPage page = blankA4(dotsPerInch);
    switch (content) {
        case WorstContent::hatch45Thick: drawHatch(page, 24, 3, true, false); break;
        case WorstContent::hatch45Dense: drawHatch(page, 6, 2, true, false); break;
        case WorstContent::concentric: drawConcentric(page); break;
        case WorstContent::crossHatch: drawHatch(page, 12, 2, true, true); break;
        case WorstContent::denseSpeckle: drawSpeckle(page); break;
        case WorstContent::noise: drawNoise(page); break;
    }
    return page;
}

}  // namespace tmwbench
