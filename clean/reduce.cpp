/*
 * Shrinks a gray page by replacing each square block with its rounded mean. reduceByMean sizes the
 * output, then hands factor 2 to halveFullPairs, which leaves an odd last column or row untouched.
 * The general loop adds up the rows of a block column by column in one buffer, then joins those
 * sums into blocks; for factor 2 it fills in just what was left over.
 */
#include "clean/reduce.h"

namespace tmwclean {

namespace {

// Factor 2, the common case, over whole pairs of rows and columns; the last
// odd column or row is left to the general loop.
void halveFullPairs(const GrayView& page, GrayPlane* out) {
    const std::int32_t pairs = page.width / 2;
    for (std::int32_t by = 0; by < page.height / 2; ++by) {
        const std::uint8_t* upper = page.row(2 * by);
        const std::uint8_t* lower = page.row(2 * by + 1);
        std::uint8_t* target = out->row(by);
        for (std::int32_t bx = 0; bx < pairs; ++bx) {
            const std::uint32_t sum =
                static_cast<std::uint32_t>(upper[2 * bx]) + upper[2 * bx + 1] + lower[2 * bx] + lower[2 * bx + 1];
            // Adding 2 before the shift rounds halves up: a sum of 6 gives 2. The largest sum,
            // 1020, gives 255, so the cast loses nothing.
            target[bx] = static_cast<std::uint8_t>((sum + 2) >> 2);
        }
    }
}

}  // namespace

bool reduceByMean(const GrayView& page, std::int32_t factor, GrayPlane* out) {
    // Rounds up so that a partial block gets its own cell: width 10 with factor 4 gives 13 / 4 =
    // 3. The factor must be positive.
    const std::int32_t width = (page.width + factor - 1) / factor;
    const std::int32_t height = (page.height + factor - 1) / factor;
    if (!out->allocate(width, height)) return false;
    if (factor == 2) {
        halveFullPairs(page, out);
        if (page.width % 2 == 0 && page.height % 2 == 0) return true;
    }
    Buffer<std::uint32_t> columnSums;
    if (!columnSums.allocate(static_cast<std::size_t>(page.width))) return false;
    std::uint32_t* sums = columnSums.data();
    for (std::int32_t by = 0; by < height; ++by) {
        // Factor 2 has done all but an odd last row and column.
        const bool done = factor == 2 && by < page.height / 2;
        if (done && page.width % 2 == 0) continue;
        const std::int32_t top = by * factor;
        // The last block row may be short: with height 10 and factor 4, block row 2 starts at 8
        // and has 2 rows.
        const std::int32_t rows = page.height - top < factor ? page.height - top : factor;
        for (std::int32_t x = 0; x < page.width; ++x) sums[x] = 0;
        for (std::int32_t y = top; y < top + rows; ++y) {
            const std::uint8_t* source = page.row(y);
            for (std::int32_t x = 0; x < page.width; ++x) sums[x] += source[x];
        }
        std::uint8_t* target = out->row(by);
        const std::uint32_t fullCount = static_cast<std::uint32_t>(rows * factor);
        const std::int32_t fullBlocks = page.width / factor;
        // Rows already halved start past the full blocks, so only their odd last column is written
        // below.
        for (std::int32_t bx = done ? fullBlocks : 0; bx < fullBlocks; ++bx) {
            std::uint32_t sum = 0;
            for (std::int32_t k = 0; k < factor; ++k) sum += sums[bx * factor + k];
            target[bx] = static_cast<std::uint8_t>((sum + fullCount / 2) / fullCount);
        }
        if (fullBlocks < width) {
            const std::int32_t columns = page.width - fullBlocks * factor;
            std::uint32_t sum = 0;
            for (std::int32_t k = 0; k < columns; ++k) sum += sums[fullBlocks * factor + k];
            const std::uint32_t count = static_cast<std::uint32_t>(rows * columns);
            target[fullBlocks] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
    return true;
}

}  // namespace tmwclean
