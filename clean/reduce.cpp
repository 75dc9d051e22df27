#include "clean/reduce.h"

namespace tmwclean {

bool reduceByMean(const GrayView& page, std::int32_t factor, GrayPlane* out) {
    const std::int32_t width = (page.width + factor - 1) / factor;
    const std::int32_t height = (page.height + factor - 1) / factor;
    if (!out->allocate(width, height)) return false;
    Buffer<std::uint32_t> columnSums;
    if (!columnSums.allocate(static_cast<std::size_t>(page.width))) return false;
    std::uint32_t* sums = columnSums.data();
    for (std::int32_t by = 0; by < height; ++by) {
        const std::int32_t top = by * factor;
        const std::int32_t rows = page.height - top < factor ? page.height - top : factor;
        for (std::int32_t x = 0; x < page.width; ++x) sums[x] = 0;
        for (std::int32_t y = top; y < top + rows; ++y) {
            const std::uint8_t* source = page.row(y);
            for (std::int32_t x = 0; x < page.width; ++x) sums[x] += source[x];
        }
        std::uint8_t* target = out->row(by);
        const std::uint32_t fullCount = static_cast<std::uint32_t>(rows * factor);
        const std::int32_t fullBlocks = page.width / factor;
        for (std::int32_t bx = 0; bx < fullBlocks; ++bx) {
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
