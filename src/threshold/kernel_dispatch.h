// The threshold module's kernel table: for each loop with a faster form, the
// form one kernel level (common/kernel_level.h) uses. The driver takes the
// table of the conversion's level once and hands it down in the context;
// the binarizers call through the table they are given and read no
// process-wide choice.
#pragma once

#include <cstdint>

#include "common/kernel_level.h"
#include "threshold/histogram.h"
#include "threshold/region_binarizers.h"

namespace tmw {

struct ThresholdKernels {
    KernelLevel level;
    void (*computeSampledHistogram)(const std::uint8_t* plane, std::int32_t planeStride,
                                    std::int32_t left, std::int32_t top, std::int32_t right,
                                    std::int32_t bottom, std::int32_t dotsPerMm,
                                    GrayHistogram& histogram, LevelStats& stats);
    void (*setDarkPixels)(const std::uint8_t* plane, std::int32_t planeStride, std::int32_t left,
                          std::int32_t top, std::int32_t right, std::int32_t bottom,
                          std::int32_t threshold, std::uint8_t* raster, std::int32_t rasterStride);
    void (*rewriteLocalWindowCore)(const std::uint8_t* plane, std::int32_t planeStride,
                                   std::uint8_t* raster, std::int32_t rasterStride,
                                   const LocalWindowCore& core);
    void (*computeFullHistogram)(const std::uint8_t* plane, std::int32_t planeStride,
                                 std::int32_t left, std::int32_t top, std::int32_t right,
                                 std::int32_t bottom, GrayHistogram& histogram, LevelStats& stats);
    std::int32_t (*selectOtsuLevelWithFloor)(const GrayHistogram& histogram,
                                             const LevelStats& stats, double varianceFloor);
    void (*rewriteBitsAtThreshold)(const std::uint8_t* plane, std::int32_t planeStride,
                                   std::uint8_t* raster, std::int32_t rasterStride,
                                   std::int32_t left, std::int32_t top, std::int32_t right,
                                   std::int32_t bottom, std::int32_t threshold);
    void (*measureMaskedGray)(const std::uint8_t* plane, std::int32_t planeStride,
                              const std::uint8_t* mask, std::int32_t maskStride, std::int32_t left,
                              std::int32_t top, std::int32_t right, std::int32_t bottom,
                              GrayHistogram& histogram, LevelStats& stats);
    void (*clearBrightMaskedPixels)(const std::uint8_t* plane, std::int32_t planeStride,
                                    std::uint8_t* raster, std::int32_t rasterStride,
                                    std::int32_t left, std::int32_t top, std::int32_t right,
                                    std::int32_t bottom, std::int32_t threshold);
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
