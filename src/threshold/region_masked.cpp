// Masked rule for large components: statistics of only the pixels the
// whole-image pass made black, then those of them brighter than an Otsu-based
// threshold turned white. It never turns a pixel black.
#include <cstring>

#include "threshold/kernel_dispatch.h"
#include "threshold/masked_tiles.h"
#include "threshold/raster_bits.h"
#include "threshold/region_binarizers.h"

namespace tmw {

void measureMaskedGray(GrayView gray, MaskView mask, PixelRect rect, GrayHistogram& histogram,
                       LevelStats& stats) {
    std::memset(histogram.count, 0, sizeof histogram.count);
    std::int64_t count = 0;
    std::int64_t sum = 0;
    std::int32_t maximum = 0;
    std::int32_t minimum = 999;
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y);
        const std::uint8_t* bits = maskRow(mask, y);
        for (std::int32_t x = rect.left; x <= rect.right; ++x) {
            if (!testBit(bits, x)) continue;
            const std::int32_t g = row[x];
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

void clearBrightMaskedPixels(GrayView gray, BitView raster, PixelRect rect,
                             std::int32_t threshold) {
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y);
        std::uint8_t* bits = bitRow(raster, y);
        for (std::int32_t x = rect.left; x <= rect.right; ++x) {
            if (testBit(bits, x) && row[x] > threshold) clearBit(bits, x);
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

MaskedOutcome binarizeRegionMasked(GrayView gray, BitView raster, PixelRect box,
                                   const ConversionContext& context, MaskView firstPassCopy,
                                   std::int32_t* thresholdUsed, const MaskedTiles* tiles) {
    GrayHistogram histogram;
    LevelStats stats;
    const ThresholdKernels& kernels = kernelsOf(context);
    if (tiles != nullptr) {
        measureMaskedGrayTiled(kernels, *tiles, gray, firstPassCopy, box, histogram, stats);
    } else {
        kernels.measureMaskedGray(gray, firstPassCopy, box, histogram, stats);
    }

    const std::int64_t width = static_cast<std::int64_t>(box.right) - box.left + 1;
    const std::int64_t height = static_cast<std::int64_t>(box.bottom) - box.top + 1;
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
    kernels.clearBrightMaskedPixels(gray, raster, box, threshold);
    return dense ? MaskedOutcome::dense : MaskedOutcome::sparse;
}

}  // namespace tmw
