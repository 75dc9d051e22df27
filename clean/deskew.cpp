#include "clean/deskew.h"

#include "clean/fixed_trig.h"
#include "clean/wide.h"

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
// holds rows + 2 * margin + 2 values. A profile value is at most the copy's
// width times 2^rowShift times 256, under 2^30 for copies up to 2^20 wide
// and profiles of up to two rows each, so 32 bits hold it.
std::int64_t profileScore(const StripProfiles& p, std::int32_t steps, std::int32_t margin, std::int32_t* profile) {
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
        std::int32_t* lower = profile + margin + whole;
        const std::int32_t upperWeight = static_cast<std::int32_t>(256 - part);
        const std::int32_t lowerWeight = static_cast<std::int32_t>(part);
        for (std::int32_t y = 0; y < p.rows; ++y) {
            const std::int32_t c = counts[y];
            lower[y] += c * upperWeight;
            lower[y + 1] += c * lowerWeight;
        }
    }
    std::int64_t score = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const std::int64_t v = profile[i] >> 4;  // profile[i] >= 0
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
                  std::int32_t* profile, std::int32_t margin, Search* search, std::int64_t* scores) {
    for (std::int32_t k = 0; k <= 2 * reach; ++k) {
        const std::int32_t offset = (k + 1) / 2 * (k % 2 == 1 ? 1 : -1);
        std::int32_t steps = centre + offset * stride;
        if (steps > kLargestSkewSteps || steps < -kLargestSkewSteps) continue;
        const std::int64_t score = profileScore(p, steps, margin, profile);
        if (scores != nullptr) scores[offset + reach] = score;
        const bool nearer =
            (steps < 0 ? -steps : steps) < (search->bestSteps < 0 ? -search->bestSteps : search->bestSteps);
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
    Buffer<std::int32_t> profile;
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

namespace {

// One output pixel of the turn, the rule every form follows: source position
// (sx, sy) in 2^-16 pixels, bilinear weights the next 8 bits, each of the
// three mixes rounded to 8 bits, places outside the page `fill`.
template <typename Rows>
inline std::uint8_t turnedPixel(const Rows& page, std::int64_t sx, std::int64_t sy, std::uint32_t fill) {
    const std::int64_t x0 = sx >> 16;
    const std::int64_t y0 = sy >> 16;
    const std::uint32_t fx = static_cast<std::uint32_t>((sx >> 8) & 255);
    const std::uint32_t fy = static_cast<std::uint32_t>((sy >> 8) & 255);
    auto pixel = [&](std::int64_t x, std::int64_t y) -> std::uint32_t {
        return x >= 0 && y >= 0 && x < page.width && y < page.height ? page.row(static_cast<std::int32_t>(y))[x] : fill;
    };
    const std::uint32_t upper = (pixel(x0, y0) * (256 - fx) + pixel(x0 + 1, y0) * fx + 128) >> 8;
    const std::uint32_t lower = (pixel(x0, y0 + 1) * (256 - fx) + pixel(x0 + 1, y0 + 1) * fx + 128) >> 8;
    return static_cast<std::uint8_t>((upper * (256 - fy) + lower * fy + 128) >> 8);
}

// Where output row y starts in the page: (sx, sy) of its pixel 0.
struct RowStart {
    std::int64_t sx = 0;
    std::int64_t sy = 0;
};

RowStart rowStart(std::int32_t width, std::int32_t height, std::int32_t y, std::int64_t c, std::int64_t s) {
    // The content turned counter-clockwise by the angle: the output pixel
    // at (dx, dy) from the centre is found at (dx cos + dy sin,
    // -dx sin + dy cos). Twice the offsets keep the centre of an even size
    // exact; one pixel further along adds (cos, -sin) exactly.
    const std::int64_t dx2 = -static_cast<std::int64_t>(width - 1);
    const std::int64_t dy2 = 2 * static_cast<std::int64_t>(y) - (height - 1);
    RowStart start;
    start.sx = (static_cast<std::int64_t>(width - 1) * 65536 + dx2 * c + dy2 * s) >> 1;
    start.sy = (static_cast<std::int64_t>(height - 1) * 65536 - dx2 * s + dy2 * c) >> 1;
    return start;
}

}  // namespace

void rotatePagePlain(const GrayView& page, std::int32_t steps, std::uint8_t fill, std::uint8_t* out) {
    const FixedTrig trig = fixedTrig(steps);
    const std::int64_t c = roundShift(trig.cosine, kTrigShift - 16);
    const std::int64_t s = roundShift(trig.sine, kTrigShift - 16);
    for (std::int32_t y = 0; y < page.height; ++y) {
        std::uint8_t* target = out + static_cast<std::size_t>(y) * page.width;
        RowStart p = rowStart(page.width, page.height, y, c, s);
        for (std::int32_t x = 0; x < page.width; ++x, p.sx += c, p.sy -= s) {
            target[x] = turnedPixel(page, p.sx, p.sy, fill);
        }
    }
}

namespace {

// Pixels of the turn computed together: a fixed count, so that the compiler
// runs the whole block in vectors without a scalar tail.
constexpr std::int32_t kTurnBlock = 16;

// A mix of two 8-bit values by an 8-bit weight, rounded: (a * (256 - w) +
// b * w + 128) >> 8, each step in 16 bits. The sum is at most 255 * 256 +
// 128, so arithmetic modulo 2^16 gives it exactly, and the compiler can
// keep the lanes at 16 bits.
TMWCLEAN_INLINE std::uint16_t mix16(std::uint16_t a, std::uint16_t b, std::uint16_t w) {
    const std::uint16_t first = static_cast<std::uint16_t>(a * static_cast<std::uint16_t>(256 - w));
    const std::uint16_t second = static_cast<std::uint16_t>(b * w);
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(first + second + 128) >> 8);
}

// kTurnBlock pixels of one run of the turn (the rule of turnedPixel) from
// the pair of rows at `upperRow` and `lowerRow`. Where the run is shorter,
// the pixels past it are written too but hold nothing of use: the next run
// or pixel overwrites them. The fractions are taken modulo
// 2^16 (`alongX[i]` = i * stepX, `alongY[i]` = i * stepY, modulo 2^16),
// which changes nothing in the run, where they stay in [0, 2^16), and keeps
// every lane within 16 bits.
TMWCLEAN_INLINE void turnBlock(const std::uint8_t* upperRow, const std::uint8_t* lowerRow, std::uint16_t fracX,
                               const std::uint16_t* alongX, std::uint16_t fracY, const std::uint16_t* alongY,
                               std::uint8_t* target) {
    for (std::int32_t i = 0; i < kTurnBlock; ++i) {
        const std::uint16_t fx = static_cast<std::uint16_t>(static_cast<std::uint16_t>(fracX + alongX[i]) >> 8);
        const std::uint16_t fy = static_cast<std::uint16_t>(static_cast<std::uint16_t>(fracY + alongY[i]) >> 8);
        const std::uint16_t upper = mix16(upperRow[i], upperRow[i + 1], fx);
        const std::uint16_t lower = mix16(lowerRow[i], lowerRow[i + 1], fx);
        target[i] = static_cast<std::uint8_t>(mix16(upper, lower, fy));
    }
}

// n / d for n < 2^16 and 0 < d < 2^16 as a product: (n * m) >> 32 with m =
// ceil(2^32 / d) is exact there, and a run's length takes three of them.
struct Divider {
    std::uint64_t m = 0;
    explicit Divider(std::uint32_t d) : m(d == 0 ? 0 : ((std::uint64_t{1} << 32) + d - 1) / d) {}
    std::int32_t operator()(std::int32_t n) const {
        return static_cast<std::int32_t>((static_cast<std::uint64_t>(n) * m) >> 32);
    }
};

}  // namespace

// The turn of rotatePage, its rows read through `page` (width, height and
// row(y) for 0 <= y < height); before output row y, page.prepare(y) is
// called, which makes the rows that output row reads available.
template <typename Rows>
TMWCLEAN_INLINE void turnRows(Rows& page, std::int32_t steps, std::uint8_t fill, std::uint8_t* out) {
    const FixedTrig trig = fixedTrig(steps);
    const std::int64_t c = roundShift(trig.cosine, kTrigShift - 16);
    const std::int64_t s = roundShift(trig.sine, kTrigShift - 16);
    const std::int32_t width = page.width;
    const std::int32_t height = page.height;
    const std::int32_t stepX = static_cast<std::int32_t>(c - 65536);  // <= 0
    const std::int32_t stepY = static_cast<std::int32_t>(-s);
    const Divider byStepX(static_cast<std::uint32_t>(-stepX));
    const Divider byStepY(static_cast<std::uint32_t>(stepY < 0 ? -stepY : stepY));
    std::uint16_t alongX[kTurnBlock];
    std::uint16_t alongY[kTurnBlock];
    for (std::int32_t i = 0; i < kTurnBlock; ++i) {
        alongX[i] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(stepX));
        alongY[i] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(stepY));
    }
    for (std::int32_t y = 0; y < height; ++y) {
        page.prepare(y);
        std::uint8_t* target = out + static_cast<std::size_t>(y) * width;
        RowStart p = rowStart(width, height, y, c, s);
        std::int32_t x = 0;
        while (x < width) {
            const std::int64_t x0 = p.sx >> 16;
            const std::int64_t y0 = p.sy >> 16;
            if (x0 < 0 || y0 < 0 || x0 + 1 >= width || y0 + 1 >= height) {
                target[x] = turnedPixel(page, p.sx, p.sy, fill);
                ++x;
                p.sx += c;
                p.sy -= s;
                continue;
            }
            // A run of pixels that read one pair of page rows at columns one
            // apart, inside the page: the same rule, several pixels at a time.
            const std::int32_t fracX = static_cast<std::int32_t>(p.sx - (x0 << 16));
            const std::int32_t fracY = static_cast<std::int32_t>(p.sy - (y0 << 16));
            std::int32_t run = width - x;
            if (run > width - 1 - static_cast<std::int32_t>(x0)) run = width - 1 - static_cast<std::int32_t>(x0);
            if (stepX < 0 && run > byStepX(fracX) + 1) run = byStepX(fracX) + 1;
            if (stepY < 0 && run > byStepY(fracY) + 1) run = byStepY(fracY) + 1;
            if (stepY > 0 && run > byStepY(65535 - fracY) + 1) run = byStepY(65535 - fracY) + 1;
            const std::uint8_t* upperRow = page.row(static_cast<std::int32_t>(y0)) + x0;
            const std::uint8_t* lowerRow = page.row(static_cast<std::int32_t>(y0) + 1) + x0;
            std::uint8_t* runTarget = target + x;
            const std::int32_t n = run;
            // Whole blocks while the block's reads and writes stay in their
            // rows (the pixels past the run are overwritten after), the rest
            // one pixel at a time.
            std::int32_t i = 0;
            const std::int32_t blockRoom = width - x < width - 1 - static_cast<std::int32_t>(x0)
                                               ? width - x
                                               : width - 1 - static_cast<std::int32_t>(x0);
            for (; i < n && i + kTurnBlock <= blockRoom; i += kTurnBlock) {
                const std::uint32_t k = static_cast<std::uint32_t>(i);
                const std::uint32_t blockX = static_cast<std::uint32_t>(fracX) + k * static_cast<std::uint32_t>(stepX);
                const std::uint32_t blockY = static_cast<std::uint32_t>(fracY) + k * static_cast<std::uint32_t>(stepY);
                turnBlock(upperRow + i, lowerRow + i, static_cast<std::uint16_t>(blockX), alongX,
                          static_cast<std::uint16_t>(blockY), alongY, runTarget + i);
            }
            for (; i < n; ++i) {
                const std::uint16_t fx = static_cast<std::uint16_t>((fracX + i * stepX) >> 8);
                const std::uint16_t fy = static_cast<std::uint16_t>((fracY + i * stepY) >> 8);
                const std::uint16_t upper = mix16(upperRow[i], upperRow[i + 1], fx);
                const std::uint16_t lower = mix16(lowerRow[i], lowerRow[i + 1], fx);
                runTarget[i] = static_cast<std::uint8_t>(mix16(upper, lower, fy));
            }
            x += n;
            p.sx += static_cast<std::int64_t>(run) * c;
            p.sy -= static_cast<std::int64_t>(run) * s;
        }
    }
}

namespace {

// The page itself, every row there.
struct ViewRows {
    const GrayView& view;
    std::int32_t width;
    std::int32_t height;
    const std::uint8_t* row(std::int32_t y) const { return view.row(y); }
    void prepare(std::int32_t) {}
};

// The rows of a plan (PlannedRows) kept in a ring of `count` rows: before
// output row y, every page row up to `last[y]` is written; `count` is
// enough for the ring to hold every row output row y reads
// (rotatePlanned).
struct RingRows {
    PlannedRows& planned;
    std::uint8_t* ring;
    std::int32_t count;
    std::int32_t width;
    std::int32_t height;
    const std::int32_t* last;
    std::int32_t written = 0;  // rows 0 .. written - 1 are done
    const std::uint8_t* row(std::int32_t y) const { return ring + static_cast<std::size_t>(y % count) * width; }
    void prepare(std::int32_t y) {
        for (; written <= last[y]; ++written) {
            planned.write(written, ring + static_cast<std::size_t>(written % count) * width);
        }
    }
};

// The turn's loops are most of the stage's time on a turned page; their
// wide form (clean/wide.h).
#if defined(TMWCLEAN_WIDE)
TMWCLEAN_WIDE_TARGET void turnViewWide(ViewRows& rows, std::int32_t steps, std::uint8_t fill, std::uint8_t* out) {
    turnRows(rows, steps, fill, out);
}

TMWCLEAN_WIDE_TARGET void turnRingWide(RingRows& rows, std::int32_t steps, std::uint8_t fill, std::uint8_t* out) {
    turnRows(rows, steps, fill, out);
}
#endif

void turnView(ViewRows& rows, std::int32_t steps, std::uint8_t fill, std::uint8_t* out, bool wide) {
#if defined(TMWCLEAN_WIDE)
    if (wide) {
        turnViewWide(rows, steps, fill, out);
        return;
    }
#endif
    (void)wide;
    turnRows(rows, steps, fill, out);
}

}  // namespace

void rotatePage(const GrayView& page, std::int32_t steps, std::uint8_t fill, std::uint8_t* out) {
    rotatePageForm(page, steps, fill, out, wideLoopsAvailable());
}

void rotatePageForm(const GrayView& page, std::int32_t steps, std::uint8_t fill, std::uint8_t* out, bool wide) {
    ViewRows rows{page, page.width, page.height};
    turnView(rows, steps, fill, out, wide && wideLoopsAvailable());
}

bool rotatePlanned(const GrayView& page, const ApplyPlan& plan, std::int32_t steps, std::uint8_t fill,
                   std::uint8_t* out) {
    const std::int32_t width = page.width;
    const std::int32_t height = page.height;
    const FixedTrig trig = fixedTrig(steps);
    const std::int64_t c = roundShift(trig.cosine, kTrigShift - 16);
    const std::int64_t s = roundShift(trig.sine, kTrigShift - 16);
    // The page rows output row y reads lie between the source rows of its
    // two ends (the source row is linear along the output row), and one
    // more below. Page row y itself must be taken before output row y is
    // written, since `out` may be the page.
    Buffer<std::int32_t> last;
    if (!last.allocate(static_cast<std::size_t>(height))) return false;
    std::int32_t count = 1;
    std::int32_t furthest = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        const RowStart p = rowStart(width, height, y, c, s);
        const std::int64_t endY = p.sy - static_cast<std::int64_t>(width - 1) * s;
        const std::int64_t low = (p.sy < endY ? p.sy : endY) >> 16;
        const std::int64_t high = ((p.sy < endY ? endY : p.sy) >> 16) + 1;
        std::int64_t upTo = high > y ? high : y;
        if (upTo > height - 1) upTo = height - 1;
        if (upTo < furthest) upTo = furthest;
        furthest = static_cast<std::int32_t>(upTo);
        last[static_cast<std::size_t>(y)] = furthest;
        const std::int64_t from = low > 0 ? low : 0;
        if (from <= furthest && furthest - from + 1 > count) count = static_cast<std::int32_t>(furthest - from + 1);
    }
    PlannedRows planned;
    Buffer<std::uint8_t> ring;
    if (!planned.start(page, plan) || !ring.allocate(static_cast<std::size_t>(count) * width)) return false;
    RingRows rows{planned, ring.data(), count, width, height, last.data()};
#if defined(TMWCLEAN_WIDE)
    if (wideLoopsAvailable()) {
        turnRingWide(rows, steps, fill, out);
        return true;
    }
#endif
    turnRows(rows, steps, fill, out);
    return true;
}

}  // namespace tmwclean
