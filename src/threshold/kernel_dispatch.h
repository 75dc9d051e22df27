// The threshold module's kernel table: for each loop with a faster form, the
// form one kernel level (common/kernel_level.h) uses. The driver takes the
// table of the conversion's level once and hands it down in the context;
// the binarizers call through the table they are given and read no
// process-wide choice. The tables are filled member by member
// (kernel_dispatch.cpp), never by position.
#pragma once

#include <cstdint>

#include "common/kernel_level.h"
#include "threshold/histogram.h"
#include "threshold/region_binarizers.h"
#include "threshold/views.h"

namespace tmw {

struct ThresholdKernels {
    KernelLevel level;
    void (*computeSampledHistogram)(GrayView gray, PixelRect rect, std::int32_t dotsPerMm,
                                    GrayHistogram& histogram, LevelStats& stats);
    void (*setDarkPixels)(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);
    void (*rewriteLocalWindowCore)(GrayView gray, BitView raster, const LocalWindowCore& core);
    void (*computeFullHistogram)(GrayView gray, PixelRect rect, GrayHistogram& histogram,
                                 LevelStats& stats);
    std::int32_t (*selectOtsuLevelWithFloor)(const GrayHistogram& histogram,
                                             const LevelStats& stats, double varianceFloor);
    void (*rewriteBitsAtThreshold)(GrayView gray, BitView raster, PixelRect rect,
                                   std::int32_t threshold);
    void (*measureMaskedGray)(GrayView gray, MaskView mask, PixelRect rect,
                              GrayHistogram& histogram, LevelStats& stats);
    void (*clearBrightMaskedPixels)(GrayView gray, BitView raster, PixelRect rect,
                                    std::int32_t threshold);
};

// The table of one level, or null when this build or this processor lacks
// it (kernelLevelAvailable). The plain table always exists and holds the
// plain forms.
const ThresholdKernels* kernelsFor(KernelLevel level);

// The plain forms, for a context that carries no table.
const ThresholdKernels& plainKernels();

// The table a context carries, or the plain forms when it carries none.
inline const ThresholdKernels& kernelsOf(const ConversionContext& context) {
    return context.kernels != nullptr ? *context.kernels : plainKernels();
}

}  // namespace tmw
