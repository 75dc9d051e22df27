// Box-wide Otsu rule for medium components: a full histogram of the
// rectangle, the Otsu level with a 1e-4 floor plus one, moved by the density
// level towards the rectangle's brightest or darkest occupied level.
#include <cstring>

#include "threshold/kernel_dispatch.h"
#include "threshold/raster_bits.h"
#include "threshold/region_binarizers.h"

namespace tmw {

void computeFullHistogram(const std::uint8_t* plane, std::int32_t planeStride, std::int32_t left,
                          std::int32_t top, std::int32_t right, std::int32_t bottom,
                          GrayHistogram& histogram, LevelStats& stats) {
    std::memset(histogram.count, 0, sizeof histogram.count);
    for (std::int32_t y = top; y <= bottom; ++y) {
        const std::uint8_t* gray = rasterRow(plane, planeStride, y);
        for (std::int32_t x = left; x <= right; ++x) ++histogram.count[gray[x]];
    }
    describeFullHistogram(histogram, left, top, right, bottom, stats);
}

void describeFullHistogram(const GrayHistogram& histogram, std::int32_t left, std::int32_t top,
                           std::int32_t right, std::int32_t bottom, LevelStats& stats) {
    stats.sampleCount = (static_cast<std::int64_t>(right) - left + 1) *
                        (static_cast<std::int64_t>(bottom) - top + 1);
    findOccupiedRange(histogram, stats.lowLevel, stats.highLevel);
    // Single precision on purpose: each operand is rounded to float first.
    const std::uint64_t sum = sumLevels(histogram, stats.lowLevel, stats.highLevel);
    stats.meanLevel = static_cast<float>(sum) / static_cast<float>(stats.sampleCount);
}

std::int32_t selectRegionOtsuLevel(const GrayHistogram& histogram, const LevelStats& stats,
                                   const ThresholdKernels& kernels) {
    // No qualifying level gives 0 from the selection, so 1 here.
    return kernels.selectOtsuLevelWithFloor(histogram, stats, 1e-4) + 1;
}

void binarizeRegionOtsu(const std::uint8_t* plane, std::int32_t planeStride, std::uint8_t* raster,
                        std::int32_t rasterStride, std::int32_t left, std::int32_t top,
                        std::int32_t right, std::int32_t bottom, const ConversionContext& context,
                        std::int32_t* thresholdUsed) {
    GrayHistogram histogram;
    LevelStats stats;
    const ThresholdKernels& kernels = kernelsOf(context);
    kernels.computeFullHistogram(plane, planeStride, left, top, right, bottom, histogram, stats);
    const std::int32_t level = selectRegionOtsuLevel(histogram, stats, kernels);
    const std::int32_t threshold = clampRegionThreshold(
        shiftThresholdByDensity(level, stats.lowLevel, stats.highLevel, context.densityLevel));
    if (thresholdUsed != nullptr) *thresholdUsed = threshold;
    kernels.rewriteBitsAtThreshold(plane, planeStride, raster, rasterStride, left, top, right,
                                   bottom, threshold);
}

}  // namespace tmw
