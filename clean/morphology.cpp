#include "clean/morphology.h"

namespace tmwclean {
namespace {

// The running extreme of `count` values at `line` (one every `step`) over
// windows of 2 * radius + 1, by the block prefix and suffix scheme: three
// comparisons a value whatever the window. `scratch` holds 3 * (count + 2 *
// radius) bytes.
template <bool isMax>
void rankLine(std::uint8_t* line, std::ptrdiff_t step, std::int32_t count, std::int32_t radius,
              std::uint8_t* scratch) {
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
    auto pick = [](std::uint8_t a, std::uint8_t b) {
        return isMax ? (a > b ? a : b) : (a < b ? a : b);
    };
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

void boxLine(std::uint8_t* line, std::ptrdiff_t step, std::int32_t count, std::int32_t radius,
             std::uint8_t* scratch) {
    for (std::int32_t i = 0; i < count; ++i) scratch[i] = line[i * step];
    const std::uint32_t window = static_cast<std::uint32_t>(2 * radius + 1);
    auto at = [&](std::int32_t i) -> std::uint32_t {
        return scratch[i < 0 ? 0 : (i >= count ? count - 1 : i)];
    };
    std::uint32_t sum = 0;
    for (std::int32_t i = -radius; i <= radius; ++i) sum += at(i);
    for (std::int32_t i = 0; i < count; ++i) {
        line[i * step] = static_cast<std::uint8_t>((sum + window / 2) / window);
        sum += at(i + radius + 1);
        sum -= at(i - radius);
    }
}

template <typename LineFilter>
bool separable(GrayPlane* plane, std::int32_t window, std::size_t scratchPerValue, LineFilter filter) {
    const std::int32_t radius = window / 2;
    if (radius == 0 || plane->width == 0 || plane->height == 0) return true;
    const std::int32_t longest = plane->width > plane->height ? plane->width : plane->height;
    Buffer<std::uint8_t> scratch;
    if (!scratch.allocate(scratchPerValue * static_cast<std::size_t>(longest + 2 * radius))) return false;
    for (std::int32_t y = 0; y < plane->height; ++y) {
        filter(plane->row(y), 1, plane->width, radius, scratch.data());
    }
    for (std::int32_t x = 0; x < plane->width; ++x) {
        filter(plane->row(0) + x, plane->width, plane->height, radius, scratch.data());
    }
    return true;
}

}  // namespace

bool rankFilter(GrayPlane* plane, std::int32_t window, RankFilter kind) {
    if (kind == RankFilter::maximum) return separable(plane, window, 3, rankLine<true>);
    return separable(plane, window, 3, rankLine<false>);
}

bool boxMean(GrayPlane* plane, std::int32_t window) { return separable(plane, window, 1, boxLine); }

}  // namespace tmwclean
