// Faster forms of the region binarizers' loops. Each gives exactly the
// result of its reference form in region_binarizers.h on every input that
// form accepts; the dispatch table (kernel_dispatch.h) chooses among them.
#pragma once

#include <cstdint>

#include "common/simd.h"
#include "threshold/region_binarizers.h"

namespace tmw {

// selectOtsuLevelWithFloor with the occupied levels gathered first and every
// step outside the running sums as a loop the compiler vectorises. Portable
// C++; for histograms of fewer than 2^31 counts.
std::int32_t selectOtsuLevelWithFloorFast(const GrayHistogram& histogram, const LevelStats& stats,
                                          double varianceFloor);

// computeFullHistogram with two sub-histograms. Portable C++.
void computeFullHistogramFast(GrayView gray, PixelRect rect, GrayHistogram& histogram,
                              LevelStats& stats);

// measureMaskedGray a mask byte at a time (bytes without a set bit cost one
// test), its figures derived from the counts. Portable C++.
void measureMaskedGrayFast(GrayView gray, MaskView mask, PixelRect rect, GrayHistogram& histogram,
                           LevelStats& stats);

#if defined(TMW_HAVE_SSE2)
// The local-window loop's f (truncatedWindowLevel) for `count` windows (a
// multiple of 8) from their sums, in single precision, each lane near an
// integer taken again in the reference's double precision. Lanes whose
// contrast byte is 0 get 0. Exposed for the tests.
void windowLevelsSse2(const std::int32_t* sum, const std::int32_t* squares,
                      const std::uint8_t* contrast, std::int32_t count,
                      std::int32_t windowPixelCount, std::uint8_t* levels);

// rewriteBitsAtThreshold and clearBrightMaskedPixels, whole raster bytes
// 32 or 16 pixels per compare, for thresholds 0..255 (the region thresholds
// are clamped to 1..255).
void rewriteBitsAtThresholdSse2(GrayView gray, BitView raster, PixelRect rect,
                                std::int32_t threshold);
void clearBrightMaskedPixelsSse2(GrayView gray, BitView raster, PixelRect rect,
                                 std::int32_t threshold);

// rewriteLocalWindowCore with the window thresholds of a whole chunk of a row
// computed ahead of the serial pass, 16 pixels per vector.
void rewriteLocalWindowCoreSse2(GrayView gray, BitView raster, const LocalWindowCore& core);
#endif

#if defined(TMW_HAVE_AVX2)
void windowLevelsAvx2(const std::int32_t* sum, const std::int32_t* squares,
                      const std::uint8_t* contrast, std::int32_t count,
                      std::int32_t windowPixelCount, std::uint8_t* levels);

void rewriteBitsAtThresholdAvx2(GrayView gray, BitView raster, PixelRect rect,
                                std::int32_t threshold);
void clearBrightMaskedPixelsAvx2(GrayView gray, BitView raster, PixelRect rect,
                                 std::int32_t threshold);

// The local-window loop, 32 pixels per vector. Only for processors with AVX2.
void rewriteLocalWindowCoreAvx2(GrayView gray, BitView raster, const LocalWindowCore& core);
#endif

}  // namespace tmw
