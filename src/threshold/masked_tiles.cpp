#include "threshold/masked_tiles.h"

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

// Adds the masked pixels of the rectangle to the counts, with the
// conversion's form of measureMaskedGray.
void countDirectly(const ThresholdKernels& kernels, const std::uint8_t* plane,
                   std::int32_t planeStride, const std::uint8_t* mask, std::int32_t maskStride,
                   std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                   std::uint32_t* count) {
    GrayHistogram part;
    LevelStats ignored;
    kernels.measureMaskedGray(plane, planeStride, mask, maskStride, left, top, right, bottom, part,
                              ignored);
    for (int g = 0; g < 256; ++g) count[g] += part.count[g];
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
                      const std::uint8_t* plane, std::int32_t planeStride, const std::uint8_t* mask,
                      std::int32_t maskStride, std::int32_t width, std::int32_t height,
                      std::int32_t tileShift) {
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
            countDirectly(kernels, plane, planeStride, mask, maskStride, column * side, row * side,
                          column * side + side - 1, row * side + side - 1,
                          cornerAt(tiles, row + 1, column + 1));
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
                            const std::uint8_t* plane, std::int32_t planeStride,
                            const std::uint8_t* mask, std::int32_t maskStride, std::int32_t left,
                            std::int32_t top, std::int32_t right, std::int32_t bottom,
                            GrayHistogram& histogram, LevelStats& stats) {
    std::uint32_t* count = histogram.count;
    std::memset(count, 0, sizeof histogram.count);
    const std::int32_t shift = tiles.tileShift;
    const std::int32_t side = 1 << shift;
    // Whole tiles inside the rectangle: columns c0 .. c1 - 1, rows r0 .. r1 - 1.
    std::int32_t c0 = (left + side - 1) >> shift;
    std::int32_t c1 = (right + 1) >> shift;
    std::int32_t r0 = (top + side - 1) >> shift;
    std::int32_t r1 = (bottom + 1) >> shift;
    if (c1 > tiles.columns) c1 = tiles.columns;
    if (r1 > tiles.rows) r1 = tiles.rows;
    if (c0 >= c1 || r0 >= r1) {
        countDirectly(kernels, plane, planeStride, mask, maskStride, left, top, right, bottom,
                      count);
    } else {
        const std::uint32_t* a = cornerAt(tiles, r1, c1);
        const std::uint32_t* b = cornerAt(tiles, r0, c1);
        const std::uint32_t* c = cornerAt(tiles, r1, c0);
        const std::uint32_t* d = cornerAt(tiles, r0, c0);
        for (int g = 0; g < 256; ++g) count[g] = a[g] - b[g] - c[g] + d[g];
        const std::int32_t innerLeft = c0 << shift;
        const std::int32_t innerRight = (c1 << shift) - 1;
        const std::int32_t innerTop = r0 << shift;
        const std::int32_t innerBottom = (r1 << shift) - 1;
        // The strips above and below the tiles, full width; then left and
        // right of them, tile rows only.
        if (top < innerTop)
            countDirectly(kernels, plane, planeStride, mask, maskStride, left, top, right,
                          innerTop - 1, count);
        if (innerBottom < bottom) {
            countDirectly(kernels, plane, planeStride, mask, maskStride, left, innerBottom + 1,
                          right, bottom, count);
        }
        if (left < innerLeft) {
            countDirectly(kernels, plane, planeStride, mask, maskStride, left, innerTop,
                          innerLeft - 1, innerBottom, count);
        }
        if (innerRight < right) {
            countDirectly(kernels, plane, planeStride, mask, maskStride, innerRight + 1, innerTop,
                          right, innerBottom, count);
        }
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
