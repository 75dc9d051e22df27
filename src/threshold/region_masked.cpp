// Masked rule for large components: statistics of only the pixels the
// whole-image pass made black, then those of them brighter than an Otsu-based
// threshold turned white. It never turns a pixel black.
#include <cstring>

#include "threshold/kernel_dispatch.h"
#include "threshold/masked_tiles.h"
#include "threshold/raster_bits.h"
#include "threshold/region_binarizers.h"

namespace tmw {

namespace {

// The contrast floor is a constant of its own, not one of the fill limits.
constexpr std::int32_t kMinMaskedContrast = 40;

}  // namespace

void measureMaskedGray(const std::uint8_t* plane, std::int32_t planeStride,
                       const std::uint8_t* mask, std::int32_t maskStride, std::int32_t left,
                       std::int32_t top, std::int32_t right, std::int32_t bottom,
                       GrayHistogram& histogram, LevelStats& stats) {
    std::memset(histogram.count, 0, sizeof histogram.count);
    std::int64_t count = 0;
    std::int64_t sum = 0;
    std::int32_t maximum = 0;
    std::int32_t minimum = 999;
    for (std::int32_t y = top; y <= bottom; ++y) {
        const std::uint8_t* gray = rasterRow(plane, planeStride, y);
        const std::uint8_t* bits = rasterRow(mask, maskStride, y);
        for (std::int32_t x = left; x <= right; ++x) {
            if (!testBit(bits, x)) continue;
            const std::int32_t g = gray[x];
            ++histogram.count[g];
            ++count;
            sum += g;
            if (g > maximum) maximum = g;
            if (g < minimum) minimum = g;
        }
    }
    stats.sampleCount = count;
    stats.highLevel = maximum;
    stats.lowLevel = minimum;
    // Sum and count each rounded to float, then divided as floats. An empty
    // mask has no mean; 0 keeps the division from producing NaN.
    stats.meanLevel = count == 0 ? 0.0f : static_cast<float>(sum) / static_cast<float>(count);
}

void clearBrightMaskedPixels(const std::uint8_t* plane, std::int32_t planeStride,
                             std::uint8_t* raster, std::int32_t rasterStride, std::int32_t left,
                             std::int32_t top, std::int32_t right, std::int32_t bottom,
                             std::int32_t threshold) {
    for (std::int32_t y = top; y <= bottom; ++y) {
        const std::uint8_t* gray = rasterRow(plane, planeStride, y);
        std::uint8_t* bits = rasterRow(raster, rasterStride, y);
        for (std::int32_t x = left; x <= right; ++x) {
            if (testBit(bits, x) && gray[x] > threshold) clearBit(bits, x);
        }
    }
}

std::int32_t computeMaskedThreshold(std::int32_t otsuLevel, std::int32_t maximum,
                                    std::int32_t densityLevel, bool dense) {
    const std::int32_t shifted = otsuLevel + 4 * densityLevel;
    const std::int32_t threshold =
        dense ? shifted + 8 : shifted + (54 * (maximum - otsuLevel)) / 100;
    return clampRegionThreshold(threshold);
}

MaskedOutcome binarizeRegionMasked(const std::uint8_t* plane, std::int32_t planeStride,
                                   const std::uint8_t* firstPassCopy, std::uint8_t* raster,
                                   std::int32_t rasterStride, std::int32_t left, std::int32_t top,
                                   std::int32_t right, std::int32_t bottom,
                                   const ConversionContext& context, std::int32_t* thresholdUsed,
                                   const MaskedTiles* tiles) {
    GrayHistogram histogram;
    LevelStats stats;
    const ThresholdKernels& kernels = kernelsOf(context);
    if (tiles != nullptr) {
        measureMaskedGrayTiled(kernels, *tiles, plane, planeStride, firstPassCopy, rasterStride,
                               left, top, right, bottom, histogram, stats);
    } else {
        kernels.measureMaskedGray(plane, planeStride, firstPassCopy, rasterStride, left, top, right,
                                  bottom, histogram, stats);
    }

    const std::int64_t width = static_cast<std::int64_t>(right) - left + 1;
    const std::int64_t height = static_cast<std::int64_t>(bottom) - top + 1;
    const std::int64_t fill = (stats.sampleCount * 100 / width) / height;
    const bool dense = fill > context.denseFillPercent;
    if (!dense && fill <= context.minFillPercent) return MaskedOutcome::leftByFill;
    if (stats.highLevel - stats.lowLevel < kMinMaskedContrast) {
        return MaskedOutcome::leftByContrast;
    }

    // The whole-image selection's rule, in the table's form.
    const std::int32_t level =
        kernels.selectOtsuLevelWithFloor(histogram, stats, kOtsuVarianceFloor);
    const std::int32_t threshold =
        computeMaskedThreshold(level, stats.highLevel, context.densityLevel, dense);
    if (thresholdUsed != nullptr) *thresholdUsed = threshold;
    kernels.clearBrightMaskedPixels(plane, planeStride, raster, rasterStride, left, top, right,
                                    bottom, threshold);
    return dense ? MaskedOutcome::dense : MaskedOutcome::sparse;
}

}  // namespace tmw
