#include "clean/morphology.h"

namespace tmwclean {
namespace {

// The running extreme of `count` values at `line` (one every `step`) over
// windows of 2 * radius + 1, by the block prefix and suffix scheme: three
// comparisons a value whatever the window. `scratch` holds 3 * (count + 2 *
// radius) bytes.
template <bool isMax>
void rankLine(std::uint8_t* line, std::ptrdiff_t step, std::int32_t count, std::int32_t radius, std::uint8_t* scratch) {
    const std::uint8_t neutral = isMax ? 0 : 255;
    const std::int32_t window = 2 * radius + 1;
    const std::int32_t padded = count + 2 * radius;
    std::uint8_t* values = scratch;
    std::uint8_t* prefix = scratch + padded;
    std::uint8_t* suffix = prefix + padded;
    for (std::int32_t i = 0; i < radius; ++i) {
        values[i] = neutral;
        values[radius + count + i] = neutral;
    }
    for (std::int32_t i = 0; i < count; ++i) values[radius + i] = line[i * step];
    auto pick = [](std::uint8_t a, std::uint8_t b) { return isMax ? (a > b ? a : b) : (a < b ? a : b); };
    for (std::int32_t start = 0; start < padded; start += window) {
        const std::int32_t end = start + window < padded ? start + window : padded;
        prefix[start] = values[start];
        for (std::int32_t i = start + 1; i < end; ++i) prefix[i] = pick(prefix[i - 1], values[i]);
        suffix[end - 1] = values[end - 1];
        for (std::int32_t i = end - 2; i >= start; --i) suffix[i] = pick(suffix[i + 1], values[i]);
    }
    // Window [i, i + window - 1] of the padded line: the suffix of its first
    // block and the prefix of its second.
    for (std::int32_t i = 0; i < count; ++i) {
        line[i * step] = pick(suffix[i], prefix[i + window - 1]);
    }
}

// The same running extreme by doubling, for the rows: windows of 2, 4, 8,
// ... values, each the extreme of two of the one before, then two of the
// largest overlapping to the window's width. Every step is a loop along the
// line that the compiler runs in vectors. `scratch` holds 3 * (count + 2 *
// radius) bytes.
template <bool isMax>
void rankLineDoubling(std::uint8_t* line, std::ptrdiff_t, std::int32_t count, std::int32_t radius,
                      std::uint8_t* scratch) {
    const std::uint8_t neutral = isMax ? 0 : 255;
    const std::int32_t window = 2 * radius + 1;
    const std::int32_t padded = count + 2 * radius;
    std::uint8_t* from = scratch;
    std::uint8_t* to = scratch + padded;
    for (std::int32_t i = 0; i < radius; ++i) {
        from[i] = neutral;
        from[radius + count + i] = neutral;
    }
    for (std::int32_t i = 0; i < count; ++i) from[radius + i] = line[i];
    // from[i] is the extreme of values [i, i + span) for i + span <= padded.
    std::int32_t span = 1;
    while (2 * span <= window) {
        const std::int32_t end = padded - 2 * span + 1;
        for (std::int32_t i = 0; i < end; ++i) {
            const std::uint8_t a = from[i];
            const std::uint8_t b = from[i + span];
            to[i] = isMax ? (a > b ? a : b) : (a < b ? a : b);
        }
        std::uint8_t* swap = from;
        from = to;
        to = swap;
        span *= 2;
    }
    const std::int32_t rest = window - span;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t a = from[i];
        const std::uint8_t b = from[i + rest];
        line[i] = isMax ? (a > b ? a : b) : (a < b ? a : b);
    }
}

void boxLine(std::uint8_t* line, std::ptrdiff_t step, std::int32_t count, std::int32_t radius, std::uint8_t* scratch) {
    for (std::int32_t i = 0; i < count; ++i) scratch[i] = line[i * step];
    const std::uint32_t window = static_cast<std::uint32_t>(2 * radius + 1);
    auto at = [&](std::int32_t i) -> std::uint32_t { return scratch[i < 0 ? 0 : (i >= count ? count - 1 : i)]; };
    std::uint32_t sum = 0;
    for (std::int32_t i = -radius; i <= radius; ++i) sum += at(i);
    for (std::int32_t i = 0; i < count; ++i) {
        line[i * step] = static_cast<std::uint8_t>((sum + window / 2) / window);
        sum += at(i + radius + 1);
        sum -= at(i - radius);
    }
}

// The vertical pass of the running extreme, whole rows at a time (so that
// the loops run along rows): the doubling of rankLineDoubling on rows of a
// copy padded with neutral rows above and below, in place (each row takes
// the extreme of itself and a row further down, not yet changed).
template <bool isMax>
bool rankColumns(GrayPlane* plane, std::int32_t radius) {
    const std::int32_t width = plane->width;
    const std::int32_t height = plane->height;
    const std::int32_t window = 2 * radius + 1;
    const std::int32_t padded = height + 2 * radius;
    Buffer<std::uint8_t> copy;
    if (!copy.allocate(static_cast<std::size_t>(padded) * width)) return false;
    const std::uint8_t neutral = isMax ? 0 : 255;
    auto line = [&](std::int32_t p) { return copy.data() + static_cast<std::size_t>(p) * width; };
    for (std::int32_t p = 0; p < padded; ++p) {
        const std::int32_t y = p - radius;
        std::uint8_t* out = line(p);
        if (y >= 0 && y < height) {
            const std::uint8_t* in = plane->row(y);
            for (std::int32_t x = 0; x < width; ++x) out[x] = in[x];
        } else {
            for (std::int32_t x = 0; x < width; ++x) out[x] = neutral;
        }
    }
    // Row p holds the extreme of rows [p, p + span) for p + span <= padded.
    std::int32_t span = 1;
    while (2 * span <= window) {
        const std::int32_t end = padded - 2 * span + 1;
        for (std::int32_t p = 0; p < end; ++p) {
            std::uint8_t* a = line(p);
            const std::uint8_t* b = line(p + span);
            for (std::int32_t x = 0; x < width; ++x)
                a[x] = isMax ? (a[x] > b[x] ? a[x] : b[x]) : (a[x] < b[x] ? a[x] : b[x]);
        }
        span *= 2;
    }
    const std::int32_t rest = window - span;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* a = line(y);
        const std::uint8_t* b = line(y + rest);
        std::uint8_t* out = plane->row(y);
        for (std::int32_t x = 0; x < width; ++x)
            out[x] = isMax ? (a[x] > b[x] ? a[x] : b[x]) : (a[x] < b[x] ? a[x] : b[x]);
    }
    return true;
}

// The vertical pass of the box mean, whole rows at a time: running column
// sums, rows beyond the edges repeating the edge row.
bool boxColumns(GrayPlane* plane, std::int32_t radius) {
    const std::int32_t width = plane->width;
    const std::int32_t height = plane->height;
    GrayPlane copy;
    Buffer<std::uint32_t> sums;
    if (!copy.allocate(width, height) || !sums.allocate(static_cast<std::size_t>(width))) return false;
    for (std::size_t i = 0; i < plane->cells.size(); ++i) copy.cells[i] = plane->cells[i];
    auto row = [&](std::int32_t y) { return copy.row(y < 0 ? 0 : (y >= height ? height - 1 : y)); };
    const std::uint32_t window = static_cast<std::uint32_t>(2 * radius + 1);
    std::uint32_t* sum = sums.data();
    for (std::int32_t y = -radius; y <= radius; ++y) {
        const std::uint8_t* r = row(y);
        for (std::int32_t x = 0; x < width; ++x) sum[x] += r[x];
    }
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* out = plane->row(y);
        for (std::int32_t x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>((sum[x] + window / 2) / window);
        const std::uint8_t* add = row(y + radius + 1);
        const std::uint8_t* drop = row(y - radius);
        for (std::int32_t x = 0; x < width; ++x) sum[x] = sum[x] + add[x] - drop[x];
    }
    return true;
}

template <typename LineFilter>
bool rows(GrayPlane* plane, std::int32_t radius, std::size_t scratchPerValue, LineFilter filter) {
    Buffer<std::uint8_t> scratch;
    if (!scratch.allocate(scratchPerValue * static_cast<std::size_t>(plane->width + 2 * radius))) return false;
    for (std::int32_t y = 0; y < plane->height; ++y) filter(plane->row(y), 1, plane->width, radius, scratch.data());
    return true;
}

}  // namespace

bool rankFilter(GrayPlane* plane, std::int32_t window, RankFilter kind) {
    const std::int32_t radius = window / 2;
    if (radius == 0 || plane->width == 0 || plane->height == 0) return true;
    if (kind == RankFilter::maximum) {
        return rows(plane, radius, 3, rankLineDoubling<true>) && rankColumns<true>(plane, radius);
    }
    return rows(plane, radius, 3, rankLineDoubling<false>) && rankColumns<false>(plane, radius);
}

bool rankFilterPlain(GrayPlane* plane, std::int32_t window, RankFilter kind) {
    const std::int32_t radius = window / 2;
    if (radius == 0 || plane->width == 0 || plane->height == 0) return true;
    Buffer<std::uint8_t> scratch;
    if (!scratch.allocate(3 * static_cast<std::size_t>(plane->height + 2 * radius))) return false;
    const bool isMax = kind == RankFilter::maximum;
    if (!rows(plane, radius, 3, isMax ? rankLine<true> : rankLine<false>)) return false;
    for (std::int32_t x = 0; x < plane->width; ++x) {
        (isMax ? rankLine<true> : rankLine<false>)(plane->row(0) + x, plane->width, plane->height, radius,
                                                   scratch.data());
    }
    return true;
}

bool boxMean(GrayPlane* plane, std::int32_t window) {
    const std::int32_t radius = window / 2;
    if (radius == 0 || plane->width == 0 || plane->height == 0) return true;
    return rows(plane, radius, 1, boxLine) && boxColumns(plane, radius);
}

}  // namespace tmwclean
