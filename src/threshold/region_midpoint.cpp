// Midpoint rule for the smallest components: one threshold halfway between
// the darkest and brightest gray value of the box widened by one pixel.
#include "threshold/kernel_dispatch.h"
#include "threshold/region_binarizers.h"

namespace tmw {

GrayRange measureGrayRange(GrayView gray, PixelRect rect) {
    GrayRange range{999, 0};
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y);
        for (std::int32_t x = rect.left; x <= rect.right; ++x) {
            if (row[x] < range.minimum) range.minimum = row[x];
            if (row[x] > range.maximum) range.maximum = row[x];
        }
    }
    return range;
}

std::int32_t computeMidpointThreshold(GrayRange range, std::int32_t densityLevel) {
    const std::int32_t mid = (range.minimum + range.maximum) / 2;
    return clampRegionThreshold(
        shiftThresholdByDensity(mid, range.minimum, range.maximum, densityLevel));
}

bool binarizeRegionMidpoint(GrayView gray, BitView raster, PixelRect box,
                            const ConversionContext& context, std::int32_t* thresholdUsed) {
    const PixelRect wide{box.left - 1, box.top - 1, box.right + 1, box.bottom + 1};
    if (wide.left < 0 || wide.top < 0 || wide.right >= gray.width || wide.bottom >= gray.height) {
        return false;
    }
    const std::int32_t threshold =
        computeMidpointThreshold(measureGrayRange(gray, wide), context.densityLevel);
    if (thresholdUsed != nullptr) *thresholdUsed = threshold;
    kernelsOf(context).rewriteBitsAtThreshold(gray, raster, wide, threshold);
    return true;
}

}  // namespace tmw
