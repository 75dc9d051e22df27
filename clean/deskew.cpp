#include "clean/deskew.h"

#include "clean/fixed_trig.h"

namespace tmwclean {
namespace {

// Row profiles of vertical strips: strip s, row y at counts[s * rows + y].
struct StripProfiles {
    Buffer<std::int32_t> counts;
    std::int32_t strips = 0;
    std::int32_t rows = 0;
    std::int32_t stripWidth = 0;  // in the copy's pixels
    std::int32_t width = 0;       // of the copy
    std::int32_t rowShift = 0;    // a profile row is 2^rowShift rows of the copy
};

bool buildProfiles(const GrayPlane& ink, std::int32_t stripWidth, StripProfiles* out) {
    out->stripWidth = stripWidth;
    out->width = ink.width;
    out->rows = ink.height;
    out->strips = (ink.width + stripWidth - 1) / stripWidth;
    if (!out->counts.allocate(static_cast<std::size_t>(out->strips) * out->rows)) return false;
    for (std::int32_t y = 0; y < ink.height; ++y) {
        const std::uint8_t* row = ink.row(y);
        for (std::int32_t s = 0; s < out->strips; ++s) {
            const std::int32_t end = (s + 1) * stripWidth < ink.width ? (s + 1) * stripWidth : ink.width;
            std::int32_t count = 0;
            for (std::int32_t x = s * stripWidth; x < end; ++x) count += row[x];
            out->counts[static_cast<std::size_t>(s) * out->rows + y] = count;
        }
    }
    return true;
}

// Profiles of half the strips and rows (pairs summed), for the coarse search.
bool halveProfiles(const StripProfiles& full, StripProfiles* out) {
    out->stripWidth = full.stripWidth * 2;
    out->width = full.width;
    out->strips = (full.strips + 1) / 2;
    out->rows = (full.rows + 1) / 2;
    out->rowShift = full.rowShift + 1;
    if (!out->counts.allocate(static_cast<std::size_t>(out->strips) * out->rows)) return false;
    for (std::int32_t s = 0; s < full.strips; ++s) {
        const std::int32_t* source = full.counts.data() + static_cast<std::size_t>(s) * full.rows;
        std::int32_t* target = out->counts.data() + static_cast<std::size_t>(s / 2) * out->rows;
        for (std::int32_t y = 0; y < full.rows; ++y) target[y / 2] += source[y];
    }
    return true;
}

// The sum of squares of the profile summed over the strips, each strip
// shifted down by (its centre's distance from the copy's centre) * tan,
// in 1/256 row, split between the two rows it falls between. `profile`
// holds rows + 2 * margin + 2 values.
std::int64_t profileScore(const StripProfiles& p, std::int32_t steps, std::int32_t margin,
                          std::int64_t* profile) {
    const std::int64_t tangent = fixedTrig(steps).tangent;
    const std::int32_t length = p.rows + 2 * margin + 2;
    for (std::int32_t i = 0; i < length; ++i) profile[i] = 0;
    for (std::int32_t s = 0; s < p.strips; ++s) {
        const std::int32_t start = s * p.stripWidth;
        const std::int32_t end = start + p.stripWidth < p.width ? start + p.stripWidth : p.width;
        // Twice the centre's distance from the page's centre, in pixels.
        const std::int64_t twiceOffset = static_cast<std::int64_t>(start + end) - p.width;
        // The shift in 1/256 profile row: twiceOffset / 2 * tan * 256.
        const std::int64_t shift = roundShift(twiceOffset * tangent, kTrigShift + 1 - 8 + p.rowShift);
        const std::int64_t whole = shift >> 8;  // floor
        const std::int64_t part = shift & 255;
        const std::int32_t* counts = p.counts.data() + static_cast<std::size_t>(s) * p.rows;
        std::int64_t* lower = profile + margin + whole;
        for (std::int32_t y = 0; y < p.rows; ++y) {
            const std::int64_t c = counts[y];
            lower[y] += c * (256 - part);
            lower[y + 1] += c * part;
        }
    }
    std::int64_t score = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const std::int64_t v = profile[i] >> 4;
        score += v * v;
    }
    return score;
}

// The largest |shift| in rows of `p` at |steps| <= kLargestSkewSteps, plus 2.
std::int32_t marginFor(const StripProfiles& p) {
    const std::int64_t tangent = fixedTrig(kLargestSkewSteps).tangent;
    return static_cast<std::int32_t>((static_cast<std::int64_t>(p.width) * tangent) >> (kTrigShift + 1 + p.rowShift)) +
           2;
}

struct Search {
    std::int32_t bestSteps = 0;
    std::int64_t bestScore = -1;
};

// Scores steps = centre + k * stride for |k| <= reach, nearer level first, so
// that ties keep the angle nearer level.
void searchAround(const StripProfiles& p, std::int32_t centre, std::int32_t stride, std::int32_t reach,
                  std::int64_t* profile, std::int32_t margin, Search* search, std::int64_t* scores) {
    for (std::int32_t k = 0; k <= 2 * reach; ++k) {
        const std::int32_t offset = (k + 1) / 2 * (k % 2 == 1 ? 1 : -1);
        std::int32_t steps = centre + offset * stride;
        if (steps > kLargestSkewSteps || steps < -kLargestSkewSteps) continue;
        const std::int64_t score = profileScore(p, steps, margin, profile);
        if (scores != nullptr) scores[offset + reach] = score;
        const bool nearer = (steps < 0 ? -steps : steps) <
                            (search->bestSteps < 0 ? -search->bestSteps : search->bestSteps);
        if (score > search->bestScore || (score == search->bestScore && nearer)) {
            search->bestScore = score;
            search->bestSteps = steps;
        }
    }
}

}  // namespace

bool measureSkew(const GrayPlane& ink, std::int32_t dpi, SkewMeasure* out) {
    *out = SkewMeasure{};
    const std::int32_t stripWidth = lengthInPixels(27, dpi, 4);
    // Fewer than 4 strips or 32 rows of lines cannot show a skew.
    if (ink.width < 4 * stripWidth || ink.height < 32) return true;
    std::uint64_t inkCount = 0;
    for (std::size_t i = 0; i < ink.cells.size(); ++i) inkCount += ink.cells[i];
    if (inkCount * 1000 < ink.cells.size()) return true;

    StripProfiles full;
    StripProfiles half;
    if (!buildProfiles(ink, stripWidth, &full) || !halveProfiles(full, &half)) return false;
    const std::int32_t margin = marginFor(full);
    Buffer<std::int64_t> profile;
    if (!profile.allocate(static_cast<std::size_t>(full.rows) + 2 * static_cast<std::size_t>(margin) + 2)) {
        return false;
    }

    // Coarse: every 0.4 degree over the whole range on the halved profiles.
    constexpr std::int32_t coarseStride = 8;
    constexpr std::int32_t coarseReach = kLargestSkewSteps / coarseStride;
    std::int64_t coarseScores[2 * coarseReach + 1] = {};
    Search coarse;
    searchAround(half, 0, coarseStride, coarseReach, profile.data(), marginFor(half), &coarse, coarseScores);
    // Clear lines: the best profile stands out of the median candidate's.
    std::int64_t sorted[2 * coarseReach + 1];
    for (std::int32_t i = 0; i <= 2 * coarseReach; ++i) sorted[i] = coarseScores[i];
    for (std::int32_t i = 1; i <= 2 * coarseReach; ++i) {
        const std::int64_t v = sorted[i];
        std::int32_t j = i;
        while (j > 0 && sorted[j - 1] > v) {
            sorted[j] = sorted[j - 1];
            --j;
        }
        sorted[j] = v;
    }
    const std::int64_t median = sorted[coarseReach];
    if (coarse.bestScore * 20 < median * 23) return true;

    Search medium;
    searchAround(full, coarse.bestSteps, 2, 4, profile.data(), margin, &medium, nullptr);
    Search fine;
    searchAround(full, medium.bestSteps, 1, 1, profile.data(), margin, &fine, nullptr);
    out->textLines = true;
    out->steps = fine.bestSteps >= -1 && fine.bestSteps <= 1 ? 0 : fine.bestSteps;
    return true;
}

void rotatePage(const GrayView& page, std::int32_t steps, std::uint8_t fill, std::uint8_t* out) {
    const FixedTrig trig = fixedTrig(steps);
    const std::int64_t c = roundShift(trig.cosine, kTrigShift - 16);
    const std::int64_t s = roundShift(trig.sine, kTrigShift - 16);
    const std::int32_t width = page.width;
    const std::int32_t height = page.height;
    auto pixel = [&](std::int64_t x, std::int64_t y) -> std::uint32_t {
        return x >= 0 && y >= 0 && x < width && y < height ? page.row(static_cast<std::int32_t>(y))[x] : fill;
    };
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* target = out + static_cast<std::size_t>(y) * width;
        // The content turned counter-clockwise by the angle: the output
        // pixel at (dx, dy) from the centre is found at
        // (dx cos + dy sin, -dx sin + dy cos). Twice the offsets keep the
        // centre of an even size exact.
        const std::int64_t dx2 = -static_cast<std::int64_t>(width - 1);
        const std::int64_t dy2 = 2 * static_cast<std::int64_t>(y) - (height - 1);
        std::int64_t sx = (static_cast<std::int64_t>(width - 1) * 65536 + dx2 * c + dy2 * s) >> 1;
        std::int64_t sy = (static_cast<std::int64_t>(height - 1) * 65536 - dx2 * s + dy2 * c) >> 1;
        for (std::int32_t x = 0; x < width; ++x, sx += c, sy -= s) {
            const std::int64_t x0 = sx >> 16;
            const std::int64_t y0 = sy >> 16;
            const std::uint32_t fx = static_cast<std::uint32_t>((sx >> 8) & 255);
            const std::uint32_t fy = static_cast<std::uint32_t>((sy >> 8) & 255);
            std::uint32_t p00, p01, p10, p11;
            if (x0 >= 0 && y0 >= 0 && x0 < width - 1 && y0 < height - 1) {
                const std::uint8_t* top = page.row(static_cast<std::int32_t>(y0)) + x0;
                p00 = top[0];
                p01 = top[1];
                p10 = top[page.stride];
                p11 = top[page.stride + 1];
            } else {
                p00 = pixel(x0, y0);
                p01 = pixel(x0 + 1, y0);
                p10 = pixel(x0, y0 + 1);
                p11 = pixel(x0 + 1, y0 + 1);
            }
            const std::uint32_t upper = p00 * (256 - fx) + p01 * fx;
            const std::uint32_t lower = p10 * (256 - fx) + p11 * fx;
            target[x] = static_cast<std::uint8_t>((upper * (256 - fy) + lower * fy + 32768) >> 16);
        }
    }
}

}  // namespace tmwclean
