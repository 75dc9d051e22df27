#include "threshold/whole_image.h"

#include <cstddef>
#include <cstring>

#include "threshold/kernel_dispatch.h"

namespace tmw {

std::int32_t computeSamplingStep(std::int32_t dotsPerMm) {
    std::int32_t step = dotsPerMm / 8 + 1;
    if (step % 2 == 0) step += 1;
    return step;
}

void computeSampledHistogram(GrayView gray, PixelRect rect, std::int32_t dotsPerMm,
                             GrayHistogram& histogram, LevelStats& stats) {
    const std::int32_t step = computeSamplingStep(dotsPerMm);
    std::memset(histogram.count, 0, sizeof histogram.count);
    // Coordinates advance in 64 bits: with a huge step, y + step would
    // overflow a 32-bit row index near the end of the range.
    for (std::int64_t y = rect.top; y <= rect.bottom; y += step) {
        const std::uint8_t* row = gray.data + static_cast<std::ptrdiff_t>(y) * gray.stride;
        for (std::int64_t x = rect.left; x <= rect.right; x += step) ++histogram.count[row[x]];
    }
    describeSampledHistogram(histogram, rect, step, stats);
}

void describeSampledHistogram(const GrayHistogram& histogram, PixelRect rect, std::int32_t step,
                              LevelStats& stats) {
    stats.sampleCount = (static_cast<std::int64_t>(rect.right - rect.left) / step + 1) *
                        (static_cast<std::int64_t>(rect.bottom - rect.top) / step + 1);
    findOccupiedRange(histogram, stats.lowLevel, stats.highLevel);
    const std::uint64_t sum = sumLevels(histogram, stats.lowLevel, stats.highLevel);
    stats.meanLevel =
        static_cast<float>(static_cast<double>(sum) / static_cast<double>(stats.sampleCount));
}

std::int32_t computeGlobalThreshold(std::int32_t otsuLevel, std::int32_t globalThresholdOffset) {
    const std::int32_t t = otsuLevel + globalThresholdOffset;
    if (t > 225) return 225;
    if (t < 55) return 55;
    return t;
}

void setDarkPixels(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold) {
    const std::int32_t width = rect.right - rect.left + 1;
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y) + rect.left;
        std::uint8_t* bits = bitRow(raster, y - rect.top);
        for (std::int32_t x = 0; x < width; ++x) {
            if (row[x] <= threshold) bits[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
    }
}

WholeImageResult binarizeWholeImage(GrayView gray, BitView raster, PixelRect rect,
                                    std::int32_t dotsPerMm, std::int32_t globalThresholdOffset,
                                    const ThresholdKernels& kernels) {
    GrayHistogram histogram;
    WholeImageResult result{};
    kernels.computeSampledHistogram(gray, rect, dotsPerMm, histogram, result.stats);
    result.samplingStep = computeSamplingStep(dotsPerMm);
    result.otsuLevel = selectOtsuLevel(histogram, result.stats);
    result.globalThreshold = computeGlobalThreshold(result.otsuLevel, globalThresholdOffset);
    kernels.setDarkPixels(gray, raster, rect, result.globalThreshold);
    result.globalLowLevel = result.stats.lowLevel;
    result.globalHighLevel = result.stats.highLevel;
    return result;
}

}  // namespace tmw
