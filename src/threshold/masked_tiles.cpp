#include "threshold/masked_tiles.h"

#include <algorithm>
#include <cstring>

#include "threshold/kernel_dispatch.h"

namespace tmw {

namespace {

constexpr std::int32_t kMinTileShift = 5;
constexpr std::int64_t kMaxCorners = 10000;

std::uint32_t* cornerAt(const MaskedTiles& tiles, std::int32_t row, std::int32_t column) {
    return tiles.prefix +
           (static_cast<std::size_t>(row) * (static_cast<std::size_t>(tiles.columns) + 1) +
            column) *
               256;
}

// Adds the masked pixels of the rectangle to the counts (takes them away
// with `away`), with the conversion's form of measureMaskedGray.
void countDirectly(const ThresholdKernels& kernels, GrayView gray, MaskView mask, PixelRect rect,
                   std::uint32_t* count, bool away) {
    GrayHistogram part;
    LevelStats ignored;
    kernels.measureMaskedGray(gray, mask, rect, part, ignored);
    if (away) {
        for (int g = 0; g < 256; ++g) count[g] -= part.count[g];
    } else {
        for (int g = 0; g < 256; ++g) count[g] += part.count[g];
    }
}

}  // namespace

std::int32_t maskedTileShift(std::int32_t width, std::int32_t height) {
    std::int32_t shift = kMinTileShift;
    while (shift < 20 && (static_cast<std::int64_t>(width >> shift) + 1) *
                                 ((static_cast<std::int64_t>(height) >> shift) + 1) >
                             kMaxCorners) {
        ++shift;
    }
    return shift;
}

std::size_t maskedTilesBytes(std::int32_t width, std::int32_t height, std::int32_t tileShift) {
    const std::size_t corners = (static_cast<std::size_t>(width >> tileShift) + 1) *
                                (static_cast<std::size_t>(height >> tileShift) + 1);
    return corners * 256 * sizeof(std::uint32_t);
}

void buildMaskedTiles(const ThresholdKernels& kernels, MaskedTiles& tiles, void* block,
                      GrayView gray, MaskView mask, std::int32_t tileShift) {
    const std::int32_t width = gray.width;
    const std::int32_t height = gray.height;
    tiles.tileShift = tileShift;
    tiles.columns = width >> tileShift;
    tiles.rows = height >> tileShift;
    tiles.prefix = static_cast<std::uint32_t*>(block);
    std::memset(block, 0, maskedTilesBytes(width, height, tileShift));
    const std::int32_t side = 1 << tileShift;
    // Each whole tile's own histogram goes to the corner below and right of
    // it; the row and column sums then turn corners into prefix sums.
    for (std::int32_t row = 0; row < tiles.rows; ++row) {
        for (std::int32_t column = 0; column < tiles.columns; ++column) {
            const PixelRect tile{column * side, row * side, column * side + side - 1,
                                 row * side + side - 1};
            countDirectly(kernels, gray, mask, tile, cornerAt(tiles, row + 1, column + 1), false);
        }
    }
    for (std::int32_t row = 1; row <= tiles.rows; ++row) {
        for (std::int32_t column = 1; column <= tiles.columns; ++column) {
            std::uint32_t* here = cornerAt(tiles, row, column);
            const std::uint32_t* left = cornerAt(tiles, row, column - 1);
            const std::uint32_t* above = cornerAt(tiles, row - 1, column);
            const std::uint32_t* diagonal = cornerAt(tiles, row - 1, column - 1);
            for (int g = 0; g < 256; ++g) here[g] += left[g] + above[g] - diagonal[g];
        }
    }
}

void measureMaskedGrayTiled(const ThresholdKernels& kernels, const MaskedTiles& tiles,
                            GrayView gray, MaskView mask, PixelRect rect, GrayHistogram& histogram,
                            LevelStats& stats) {
    const std::int32_t left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
    std::uint32_t* count = histogram.count;
    std::memset(count, 0, sizeof histogram.count);
    const std::int32_t shift = tiles.tileShift;
    // Each edge moves to the nearest tile boundary of the table, in or out;
    // the table gives the snapped rectangle, and the strips between the
    // snapped and the real edges (at most half a tile wide) are counted
    // directly and added or taken away. Counts wrap as unsigned 32-bit
    // values and end exact.
    auto snap = [shift](std::int32_t edge, std::int32_t tileCount) {
        const std::int32_t boundary = ((edge + (1 << (shift - 1))) >> shift) << shift;
        return std::min(boundary, tileCount << shift);
    };
    const std::int32_t x0 = snap(left, tiles.columns);
    const std::int32_t x1 = snap(right + 1, tiles.columns);
    const std::int32_t y0 = snap(top, tiles.rows);
    const std::int32_t y1 = snap(bottom + 1, tiles.rows);
    if (x0 >= x1 || y0 >= y1) {
        countDirectly(kernels, gray, mask, rect, count, false);
    } else {
        const std::uint32_t* a = cornerAt(tiles, y1 >> shift, x1 >> shift);
        const std::uint32_t* b = cornerAt(tiles, y0 >> shift, x1 >> shift);
        const std::uint32_t* c = cornerAt(tiles, y1 >> shift, x0 >> shift);
        const std::uint32_t* d = cornerAt(tiles, y0 >> shift, x0 >> shift);
        for (int g = 0; g < 256; ++g) count[g] = a[g] - b[g] - c[g] + d[g];
        auto strip = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t bt,
                         bool away) {
            if (l <= r && t <= bt) countDirectly(kernels, gray, mask, {l, t, r, bt}, count, away);
        };
        // Rows first, across the snapped columns: then the counts are those
        // of columns x0 .. x1 - 1 of the real rows.
        if (y0 < top) strip(x0, y0, x1 - 1, top - 1, true);
        if (y0 > top) strip(x0, top, x1 - 1, y0 - 1, false);
        if (y1 > bottom + 1) strip(x0, bottom + 1, x1 - 1, y1 - 1, true);
        if (y1 < bottom + 1) strip(x0, y1, x1 - 1, bottom, false);
        // Then columns, across the real rows.
        if (x0 < left) strip(x0, top, left - 1, bottom, true);
        if (x0 > left) strip(left, top, x0 - 1, bottom, false);
        if (x1 > right + 1) strip(right + 1, top, x1 - 1, bottom, true);
        if (x1 < right + 1) strip(x1, top, right, bottom, false);
    }
    // The statistics measureMaskedGray keeps while counting, from the counts.
    std::int64_t samples = 0;
    std::int64_t sum = 0;
    std::int32_t minimum = 999;
    std::int32_t maximum = 0;
    for (std::int32_t g = 0; g < 256; ++g) {
        if (count[g] == 0) continue;
        samples += count[g];
        sum += static_cast<std::int64_t>(g) * count[g];
        if (g < minimum) minimum = g;
        maximum = g;
    }
    stats.sampleCount = samples;
    stats.lowLevel = minimum;
    stats.highLevel = maximum;
    stats.meanLevel = samples == 0 ? 0.0f : static_cast<float>(sum) / static_cast<float>(samples);
}

}  // namespace tmw
