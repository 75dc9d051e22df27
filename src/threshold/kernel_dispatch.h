// The one dispatch point of the hot loops. Every loop that has a faster
// form keeps its plain scalar form as the reference; the table below names
// the form each loop uses in this process, chosen once, on first use, from
// what the processor offers.
//
// In the test build of the library (the one the test suite links) and in
// builds configured with TMW_KERNEL_SWITCH, TMW_FORCE_SCALAR=1 in the
// environment selects the plain forms, so that the suite can run once with
// them to hold the fast forms against the reference. It never changes a
// result. The shipped library reads no environment.
#pragma once

#include <cstdint>

#include "threshold/histogram.h"
#include "threshold/region_binarizers.h"

namespace tmw {

enum class KernelLevel : std::int32_t { scalar, sse2, avx2 };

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
                              const std::uint8_t* mask, std::int32_t maskStride,
                              std::int32_t left, std::int32_t top, std::int32_t right,
                              std::int32_t bottom, GrayHistogram& histogram, LevelStats& stats);
    void (*clearBrightMaskedPixels)(const std::uint8_t* plane, std::int32_t planeStride,
                                    std::uint8_t* raster, std::int32_t rasterStride,
                                    std::int32_t left, std::int32_t top, std::int32_t right,
                                    std::int32_t bottom, std::int32_t threshold);
    // Whether the region stage answers its containment test from an index
    // (driver/containment_index.h) rather than by walking the list.
    bool indexedContainment;
};

// The table in force: the widest level the processor supports, or the plain
// forms when the test build runs with TMW_FORCE_SCALAR=1. Chosen on the
// first call (thread-safe) and never changed afterwards.
const ThresholdKernels& activeKernels();

// The table of one level, or null when this build or this processor lacks
// it. Tests use it to hold every compiled form against the plain one.
const ThresholdKernels* kernelsFor(KernelLevel level);

// Whether TMW_FORCE_SCALAR=1 was set when the table was chosen.
bool scalarForced();

}  // namespace tmw
