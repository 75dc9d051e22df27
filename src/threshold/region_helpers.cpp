// The helpers every region rule shares: the density shift and the clamp of
// a region threshold, and the plain writer that rewrites a rectangle's bits
// at one threshold (the midpoint and region Otsu rules).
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

void rewriteBitsAtThreshold(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold) {
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y);
        std::uint8_t* bits = bitRow(raster, y);
        for (std::int32_t x = rect.left; x <= rect.right; ++x) {
            if (row[x] > threshold) {
                clearBit(bits, x);
            } else {
                setBit(bits, x);
            }
        }
    }
}

}  // namespace tmw
