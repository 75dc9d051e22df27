// The per-call working record of one conversion. The driver allocates it,
// fills it and hands it down to the region stage and the binarizers, which
// read their settings and rasters from it.
#pragma once

#include <cstdint>

#include "common/raster_record.h"

namespace tmw {

// The kernel table of the threshold module (threshold/kernel_dispatch.h).
struct ThresholdKernels;

struct ConversionContext {
    std::int32_t status;
    std::int32_t dotsPerMm;
    std::int32_t densityLevel;
    std::int32_t minFillPercent;
    std::int32_t denseFillPercent;
    std::int32_t globalThresholdOffset;
    RasterRecord grayPlane;      // view of the caller's rectangle
    RasterRecord firstPassCopy;  // the whole-image result; the labeling masks and
                                 // restores bytes of it, so it reads the same afterwards
    RasterRecord outputRaster;   // the result, rewritten by the region stage
    // The loops every pass of this conversion uses, chosen once by the driver.
    // Null means the plain forms.
    const ThresholdKernels* kernels;
};

}  // namespace tmw
