// Midpoint rule for the smallest components: one threshold halfway between
// the darkest and brightest gray value of the box widened by one pixel, and
// the helpers the box-wide rules share.
#include "threshold/kernel_dispatch.h"
#include "threshold/raster_bits.h"
#include "threshold/region_binarizers.h"

namespace tmw {

std::int32_t shiftThresholdByDensity(std::int32_t threshold, std::int32_t low, std::int32_t high,
                                     std::int32_t densityLevel) {
    if (densityLevel > 0) return threshold + ((high - threshold) * densityLevel) / 16;
    if (densityLevel < 0) return threshold + ((threshold - low) * densityLevel) / 16;
    return threshold;
}

std::int32_t clampRegionThreshold(std::int32_t threshold) {
    if (threshold > 255) return 255;
    if (threshold < 1) return 1;
    return threshold;
}

void rewriteBitsAtThreshold(const std::uint8_t* plane, std::int32_t planeStride,
                            std::uint8_t* raster, std::int32_t rasterStride, std::int32_t left,
                            std::int32_t top, std::int32_t right, std::int32_t bottom,
                            std::int32_t threshold) {
    for (std::int32_t y = top; y <= bottom; ++y) {
        const std::uint8_t* gray = rasterRow(plane, planeStride, y);
        std::uint8_t* bits = rasterRow(raster, rasterStride, y);
        for (std::int32_t x = left; x <= right; ++x) {
            if (gray[x] > threshold) {
                clearBit(bits, x);
            } else {
                setBit(bits, x);
            }
        }
    }
}

void measureGrayRange(const std::uint8_t* plane, std::int32_t planeStride, std::int32_t left,
                      std::int32_t top, std::int32_t right, std::int32_t bottom,
                      std::int32_t& minimum, std::int32_t& maximum) {
    std::int32_t low = 999;
    std::int32_t high = 0;
    for (std::int32_t y = top; y <= bottom; ++y) {
        const std::uint8_t* gray = rasterRow(plane, planeStride, y);
        for (std::int32_t x = left; x <= right; ++x) {
            if (gray[x] < low) low = gray[x];
            if (gray[x] > high) high = gray[x];
        }
    }
    minimum = low;
    maximum = high;
}

std::int32_t computeMidpointThreshold(std::int32_t minimum, std::int32_t maximum,
                                      std::int32_t densityLevel) {
    const std::int32_t mid = (minimum + maximum) / 2;
    return clampRegionThreshold(shiftThresholdByDensity(mid, minimum, maximum, densityLevel));
}

bool binarizeRegionMidpoint(const std::uint8_t* plane, std::int32_t planeStride,
                            std::uint8_t* raster, std::int32_t rasterStride,
                            std::int32_t imageWidth, std::int32_t imageHeight, std::int32_t left,
                            std::int32_t top, std::int32_t right, std::int32_t bottom,
                            const ConversionContext& context, std::int32_t* thresholdUsed) {
    const std::int32_t wideLeft = left - 1;
    const std::int32_t wideTop = top - 1;
    const std::int32_t wideRight = right + 1;
    const std::int32_t wideBottom = bottom + 1;
    if (wideLeft < 0 || wideTop < 0 || wideRight >= imageWidth || wideBottom >= imageHeight) {
        return false;
    }
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    measureGrayRange(plane, planeStride, wideLeft, wideTop, wideRight, wideBottom, minimum,
                     maximum);
    const std::int32_t threshold = computeMidpointThreshold(minimum, maximum, context.densityLevel);
    if (thresholdUsed != nullptr) *thresholdUsed = threshold;
    kernelsOf(context).rewriteBitsAtThreshold(plane, planeStride, raster, rasterStride, wideLeft,
                                              wideTop, wideRight, wideBottom, threshold);
    return true;
}

}  // namespace tmw
