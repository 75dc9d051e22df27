// The conversion driver: owns the per-call context, runs the whole-image pass
// and the region stage, and hands the result raster to the caller.
#pragma once

#include <cstdint>

#include "common/conversion_context.h"
#include "driver/conversion_stats.h"
#include "tmwgr2mo.h"

namespace tmw {

// Density option clamped to -5..5.
inline std::int32_t clampDensity(std::int32_t density) {
    return density > 5 ? 5 : (density < -5 ? -5 : density);
}

// Converts the rectangle of `input`, refusing with -3 what findInputRefusal
// (driver/input_refusal.h) refuses. On success writes data, stride, width, height, dataSize and the
// rectangle of `output` and returns 0; on failure writes nothing of `output`,
// releases everything it allocated and returns -1 or -3. `stats`, when not
// null, receives the figures of the conversion.
std::int32_t convertGrayToMono(const ImageInfo& input, std::int32_t regionMode,
                               std::int32_t density, ImageInfo& output,
                               ConversionStats* stats = nullptr);

}  // namespace tmw
