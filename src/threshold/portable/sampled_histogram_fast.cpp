// The whole-image pass's sampled histogram spread over eight sub-histograms
// and summed at the end (integer sums, so the counters equal the plain
// form's, wrapping included).
#include <cstddef>
#include <cstring>

#include "threshold/portable/portable_kernels.h"
#include "threshold/whole_image.h"

namespace tmw {

namespace {

using SubHistograms = std::uint32_t[8][256];

// Counts `columns` samples `step` apart from each of two rows.
void countRowPair(const std::uint8_t* a, const std::uint8_t* b, std::ptrdiff_t step,
                  std::int64_t columns, SubHistograms& sub) {
    std::int64_t i = 0;
    for (; i + 4 <= columns; i += 4) {
        const std::uint8_t* pa = a + i * step;
        const std::uint8_t* pb = b + i * step;
        ++sub[0][pa[0]];
        ++sub[1][pa[step]];
        ++sub[2][pa[2 * step]];
        ++sub[3][pa[3 * step]];
        ++sub[4][pb[0]];
        ++sub[5][pb[step]];
        ++sub[6][pb[2 * step]];
        ++sub[7][pb[3 * step]];
    }
    for (; i < columns; ++i) {
        ++sub[0][a[i * step]];
        ++sub[4][b[i * step]];
    }
}

void countRow(const std::uint8_t* a, std::ptrdiff_t step, std::int64_t columns,
              SubHistograms& sub) {
    std::int64_t i = 0;
    for (; i + 4 <= columns; i += 4) {
        const std::uint8_t* pa = a + i * step;
        ++sub[0][pa[0]];
        ++sub[1][pa[step]];
        ++sub[2][pa[2 * step]];
        ++sub[3][pa[3 * step]];
    }
    for (; i < columns; ++i) ++sub[0][a[i * step]];
}

}  // namespace

void computeSampledHistogramFast(GrayView gray, PixelRect rect, std::int32_t dotsPerMm,
                                 GrayHistogram& histogram, LevelStats& stats) {
    const std::int32_t step = computeSamplingStep(dotsPerMm);
    const std::int64_t columns = static_cast<std::int64_t>(rect.right - rect.left) / step + 1;
    const std::int64_t rows = static_cast<std::int64_t>(rect.bottom - rect.top) / step + 1;
    const std::ptrdiff_t rowStep = static_cast<std::ptrdiff_t>(step) * gray.stride;
    SubHistograms sub;
    std::memset(sub, 0, sizeof sub);
    const std::uint8_t* row = grayRow(gray, rect.top) + rect.left;
    std::int64_t j = 0;
    for (; j + 2 <= rows; j += 2, row += 2 * rowStep)
        countRowPair(row, row + rowStep, step, columns, sub);
    if (j < rows) countRow(row, step, columns, sub);
    for (std::int32_t level = 0; level < 256; ++level) {
        std::uint32_t count = 0;
        for (const auto& part : sub) count += part[level];
        histogram.count[level] = count;
    }
    describeSampledHistogram(histogram, rect, step, stats);
}

}  // namespace tmw
