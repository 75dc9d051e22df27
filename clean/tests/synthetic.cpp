/*
 * Draws repeatable test pages and hashes bytes. A caller starts from blankPage and lays text,
 * rectangles, pictures, shade and noise on the same Page in place; each step works on the levels
 * the earlier ones left, so their order changes the result. The random choices come from Random,
 * seeded afresh in each drawing call, so equal arguments draw equal marks. rotated leaves its
 * input alone and returns a new page.
 */
#include "clean/tests/synthetic.h"

#include <cmath>

namespace cleantest {
namespace {

// A linear congruential generator whose state wraps modulo 2^32. The low bits of such a generator
// repeat after short periods, so next drops the lowest 8. Changing the constants, the shift or the
// order of draws changes every page made from a seed.
struct Random {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // Gives 0 to n - 1; n must be positive, as the remainder by zero is undefined.
    std::int32_t below(std::int32_t n) { return static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(n)); }
};

}  // namespace

Page blankPage(std::int32_t width, std::int32_t height, std::int32_t dpi, std::uint8_t paper) {
    Page page;
    page.width = width;
    page.height = height;
    page.dpi = dpi;
    page.gray.assign(static_cast<std::size_t>(width) * height, paper);
    return page;
}

void fillRect(Page* page, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
              std::uint8_t level) {
    // Clipped to the page on all four sides; a rectangle with right < left or bottom < top draws
    // nothing.
    for (std::int32_t y = top < 0 ? 0 : top; y <= bottom && y < page->height; ++y) {
        for (std::int32_t x = left < 0 ? 0 : left; x <= right && x < page->width; ++x) page->at(x, y) = level;
    }
}

std::int64_t drawText(Page* page, const TextLayout& layout) {
    Random random{layout.seed};
    // x-height half the type size; strokes a sixth of it.
    const std::int32_t xHeight = layout.points * page->dpi / 144 > 3 ? layout.points * page->dpi / 144 : 3;
    const std::int32_t stroke = xHeight / 6 > 1 ? xHeight / 6 : 1;
    const std::int32_t ascender = xHeight * 7 / 10;
    // Baseline to baseline in whole pixels. For 10 points at 300 dpi the x-height is 20, the
    // stroke 3, the ascender 14 and this pitch 48000 / 720 = 66.
    const std::int32_t pitch = layout.points * page->dpi * 16 / 720;
    const std::int32_t glyphWidth = xHeight * 8 / 10;
    std::int64_t ink = 0;
    auto mark = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
        for (std::int32_t y = t; y <= b; ++y) {
            for (std::int32_t x = l; x <= r; ++x) {
                if (x < 0 || y < 0 || x >= page->width || y >= page->height) continue;
                // Strokes of a glyph overlap at their corners, so a pixel counts only when it
                // changes to the ink level.
                if (page->at(x, y) != layout.ink) ++ink;
                page->at(x, y) = layout.ink;
            }
        }
    };
    // The first baseline lies low enough for a tall stem to stay below the top of the block.
    for (std::int32_t base = layout.top + ascender + xHeight; base <= layout.bottom; base += pitch) {
        std::int32_t x = layout.left;
        while (true) {
            const std::int32_t letters = 2 + random.below(7);
            // A line ends at the first word that would not fit whole. Its length has already been
            // drawn from the sequence, so the next line goes on from there.
            if (x + letters * (glyphWidth + stroke + 1) > layout.right) break;
            for (std::int32_t i = 0; i < letters; ++i) {
                const std::int32_t l = x;
                const std::int32_t r = x + glyphWidth - 1;
                const std::int32_t t = base - xHeight + 1;
                switch (random.below(5)) {
                    case 0:  // a bowl
                        mark(l, t, l + stroke - 1, base);
                        mark(r - stroke + 1, t, r, base);
                        mark(l, t, r, t + stroke - 1);
                        mark(l, base - stroke + 1, r, base);
                        break;
                    case 1:  // a tall stem
                        mark(l, t - ascender, l + stroke - 1, base);
                        break;
                    case 2:  // an arch
                        mark(l, t, l + stroke - 1, base);
                        mark(r - stroke + 1, t, r, base);
                        mark(l, t, r, t + stroke - 1);
                        break;
                    case 3:  // a bowl with a bar
                        mark(l, t, l + stroke - 1, base);
                        mark(l, t, r, t + stroke - 1);
                        mark(l, (t + base) / 2, r, (t + base) / 2 + stroke - 1);
                        mark(l, base - stroke + 1, r, base);
                        break;
                    default:  // an ascender with an arch
                        mark(l, t - ascender, l + stroke - 1, base);
                        mark(r - stroke + 1, t, r, base);
                        mark(l, t, r, t + stroke - 1);
                        break;
                }
                // Leaves stroke + 1 blank columns between letters; the x-height added after the
                // loop widens the gap between words.
                x += glyphWidth + stroke + 1;
            }
            x += xHeight;
        }
    }
    return ink;
}

// Pixels are written without clipping, so the rectangle must lie inside the page.
void drawPicture(Page* page, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                 std::uint32_t seed) {
    Random random{seed};
    const std::int32_t w = right - left + 1;
    const std::int32_t h = bottom - top + 1;
    // Patches of about 1.5 mm of their own tone, as a photograph's detail.
    const std::int32_t patch = page->dpi / 16 > 2 ? page->dpi / 16 : 2;
    // The extra patch covers the remainder: a width of 1001 with patches of 18 needs column 1000 /
    // 18 = 55, the last of 56.
    const std::int32_t patchesWide = w / patch + 1;
    std::vector<std::int32_t> tones(static_cast<std::size_t>(patchesWide) * (h / patch + 1));
    for (auto& t : tones) t = random.below(121) - 60;
    for (std::int32_t y = top; y <= bottom; ++y) {
        for (std::int32_t x = left; x <= right; ++x) {
            // Tones from 60 to 200 across, a darker disc, detail, grain.
            std::int32_t v = 60 + 140 * (x - left) / w;
            v += tones[static_cast<std::size_t>((y - top) / patch) * patchesWide + (x - left) / patch];
            const std::int32_t dx = x - (left + w / 3);
            const std::int32_t dy = y - (top + h / 2);
            // Compares squares, which keeps the disc in integers; its radius is a third of the
            // height.
            if (dx * dx + dy * dy < (h / 3) * (h / 3)) v -= 45;
            v += random.below(41) - 20;
            page->at(x, y) = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

void shadeFromLeft(Page* page, std::int32_t low, std::int32_t span) {
    for (std::int32_t x = 0; x < page->width && x < span; ++x) {
        // With low 70 and span 100, column 50 gets light 163, and a level of 200 becomes (32600 +
        // 128) >> 8 = 127. Columns from span on keep their levels.
        const std::int32_t light = low + (256 - low) * x / span;
        for (std::int32_t y = 0; y < page->height; ++y) {
            page->at(x, y) = static_cast<std::uint8_t>((page->at(x, y) * light + 128) >> 8);
        }
    }
}

void addNoise(Page* page, std::int32_t amplitude, std::uint32_t seed) {
    Random random{seed};
    for (auto& v : page->gray) {
        // Amplitude 6 draws 0 to 12 and shifts it to -6 to 6. The clamp below keeps levels near
        // black or white from wrapping round.
        const std::int32_t n = v + random.below(2 * amplitude + 1) - amplitude;
        v = static_cast<std::uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
    }
}

Page rotated(const Page& page, double degrees) {
    Page out = page;
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    // The centre lies midway between the first and last pixel, so an angle of 0 maps each pixel
    // onto itself.
    const double cx = (page.width - 1) / 2.0;
    const double cy = (page.height - 1) / 2.0;
    for (std::int32_t y = 0; y < page.height; ++y) {
        for (std::int32_t x = 0; x < page.width; ++x) {
            // The content turned counter-clockwise: the output at (dx, dy)
            // shows the page at (dx cos - dy sin, dx sin + dy cos).
            const double dx = x - cx;
            const double dy = y - cy;
            const double sx = cx + dx * c - dy * s;
            const double sy = cy + dx * s + dy * c;
            // Floor, not truncation: at -0.3 it gives -1 and a weight of 0.7, where truncation
            // would give a negative weight.
            const std::int32_t x0 = static_cast<std::int32_t>(std::floor(sx));
            const std::int32_t y0 = static_cast<std::int32_t>(std::floor(sy));
            const double fx = sx - x0;
            const double fy = sy - y0;
            auto p = [&](std::int32_t px, std::int32_t py) -> double {
                return px >= 0 && py >= 0 && px < page.width && py < page.height ? page.at(px, py) : 255.0;
            };
            const double v = (p(x0, y0) * (1 - fx) + p(x0 + 1, y0) * fx) * (1 - fy) +
                             (p(x0, y0 + 1) * (1 - fx) + p(x0 + 1, y0 + 1) * fx) * fy;
            out.at(x, y) = static_cast<std::uint8_t>(v + 0.5);
        }
    }
    return out;
}

// Runs one step of the generator on a copy and stores the state back, so successive calls continue
// one sequence; n must not be 0.
std::uint32_t randomBelow(std::uint32_t* state, std::uint32_t n) {
    Random random{*state};
    const std::uint32_t v = random.next() % n;
    *state = random.state;
    return v;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t b : bytes) {
        // FNV-1a mixes the byte in before it multiplies; the product wraps modulo 2^64 by design.
        hash ^= b;
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace cleantest
