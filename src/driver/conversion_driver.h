// The conversion driver: owns the per-call context, runs the whole-image pass
// and the region stage, and hands the result raster to the caller.
#pragma once

#include <cstdint>

#include "driver/conversion_stats.h"
#include "tmwgr2mo.h"

namespace tmw {

// One raster held by the context. Rectangles are inclusive.
struct RasterRecord {
    std::uint8_t* data;
    std::int32_t stride;
    std::int32_t width;
    std::int32_t height;
    std::int32_t dataSize;
    std::int32_t xResolution;
    std::int32_t yResolution;
    std::int32_t bitsPerPixel;
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
    std::int32_t ownership;  // 0: released by releaseContext; 1: borrowed, never released
};

constexpr std::int32_t kOwnedByContext = 0;
constexpr std::int32_t kBorrowed = 1;

struct ConversionContext {
    std::int32_t status;
    std::int32_t dotsPerMm;
    std::int32_t densityLevel;
    std::int32_t minFillPercent;
    std::int32_t denseFillPercent;
    std::int32_t globalThresholdOffset;
    RasterRecord grayPlane;      // view of the caller's rectangle
    RasterRecord firstPassCopy;  // the whole-image result, unchanged after the copy
    RasterRecord outputRaster;   // the result, rewritten by the region stage
};

// Bytes of one 1-bit row of `width` pixels: whole bytes rounded up to a
// multiple of 4, i.e. 4 * ceil(width / 32). 1..32 -> 4, 33..64 -> 8.
// 64-bit so that validation can see sizes beyond the 32-bit range.
inline std::int64_t computeRowBytes(std::int64_t width) { return ((width + 31) / 32) * 4; }

// Density option clamped to -5..5.
inline std::int32_t clampDensity(std::int32_t density) {
    return density > 5 ? 5 : (density < -5 ? -5 : density);
}

// Converts the rectangle of `input` (8 bits per pixel, already checked by the
// caller). On success writes data, stride, width, height, dataSize and the
// rectangle of `output` and returns 0; on failure writes nothing of `output`,
// releases everything it allocated and returns -1 or -3. `stats`, when not
// null, receives the figures of the conversion.
std::int32_t convertGrayToMono(const ImageInfo& input, std::int32_t regionMode,
                               std::int32_t density, ImageInfo& output,
                               ConversionStats* stats = nullptr);

}  // namespace tmw
