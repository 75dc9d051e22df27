// Box-wide Otsu rule for medium components: a full histogram of the
// rectangle (histogram.h), the Otsu level with a 1e-4 floor plus one, moved
// by the density level towards the rectangle's brightest or darkest
// occupied level.
#include "threshold/kernel_dispatch.h"
#include "threshold/region_binarizers.h"

namespace tmw {

std::int32_t selectRegionOtsuLevel(const GrayHistogram& histogram, const LevelStats& stats,
                                   const ThresholdKernels& kernels) {
    // No qualifying level gives 0 from the selection, so 1 here.
    return kernels.selectOtsuLevelWithFloor(histogram, stats, 1e-4) + 1;
}

void binarizeRegionOtsu(GrayView gray, BitView raster, PixelRect box,
                        const ConversionContext& context, std::int32_t* thresholdUsed) {
    GrayHistogram histogram;
    LevelStats stats;
    const ThresholdKernels& kernels = kernelsOf(context);
    kernels.computeFullHistogram(gray, box, histogram, stats);
    const std::int32_t level = selectRegionOtsuLevel(histogram, stats, kernels);
    const std::int32_t threshold = clampRegionThreshold(
        shiftThresholdByDensity(level, stats.lowLevel, stats.highLevel, context.densityLevel));
    if (thresholdUsed != nullptr) *thresholdUsed = threshold;
    kernels.rewriteBitsAtThreshold(gray, raster, box, threshold);
}

}  // namespace tmw
