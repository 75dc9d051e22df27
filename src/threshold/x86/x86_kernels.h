// The x86-64 levels: the fast forms written with SSE2 intrinsics (every
// x86-64 processor), with AVX2 ones and with AVX-512 ones (both compiled
// with a per-function target and used only when the processor reports
// them). Each gives exactly the
// result of its reference form at the top of threshold/; the dispatch table
// (kernel_dispatch.h) pairs them with the portable fast forms.
#pragma once

#include <cstdint>

#include "common/simd.h"
#include "threshold/region_binarizers.h"
#include "threshold/views.h"

namespace tmw {

#if defined(TMW_HAVE_SSE2)
// setDarkPixels, 16 pixels per compare; ORs into the raster like the plain
// form.
void setDarkPixelsSse2(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);

// rewriteBitsAtThreshold and clearBrightMaskedPixels, whole raster bytes
// 32 or 16 pixels per compare, for thresholds 0..255 (the region thresholds
// are clamped to 1..255).
void rewriteBitsAtThresholdSse2(GrayView gray, BitView raster, PixelRect rect,
                                std::int32_t threshold);
void clearBrightMaskedPixelsSse2(GrayView gray, BitView raster, PixelRect rect,
                                 std::int32_t threshold);

// The local-window loop's f (truncatedWindowLevel) for `count` windows (a
// multiple of 8) from their sums, in single precision, each lane near an
// integer taken again in the reference's double precision. Lanes whose
// contrast byte is 0 get 0. Exposed for the tests.
void windowLevelsSse2(const std::int32_t* sum, const std::int32_t* squares,
                      const std::uint8_t* contrast, std::int32_t count,
                      std::int32_t windowPixelCount, std::uint8_t* levels);

// rewriteLocalWindowCore with the window thresholds of a whole chunk of a row
// computed ahead of the serial pass, 16 pixels per vector.
void rewriteLocalWindowCoreSse2(GrayView gray, BitView raster, const LocalWindowCore& core);
#endif

#if defined(TMW_HAVE_AVX2)
// The same forms 32 pixels per compare. Only for processors with AVX2.
void setDarkPixelsAvx2(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);
void rewriteBitsAtThresholdAvx2(GrayView gray, BitView raster, PixelRect rect,
                                std::int32_t threshold);
void clearBrightMaskedPixelsAvx2(GrayView gray, BitView raster, PixelRect rect,
                                 std::int32_t threshold);
void windowLevelsAvx2(const std::int32_t* sum, const std::int32_t* squares,
                      const std::uint8_t* contrast, std::int32_t count,
                      std::int32_t windowPixelCount, std::uint8_t* levels);
void rewriteLocalWindowCoreAvx2(GrayView gray, BitView raster, const LocalWindowCore& core);
#endif

#if defined(TMW_HAVE_AVX512)
// The same forms 64 pixels per compare, the partial bytes at a box's edges
// under mask registers. Only for processors with AVX-512 F, BW and VL.
void setDarkPixelsAvx512(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);
void rewriteBitsAtThresholdAvx512(GrayView gray, BitView raster, PixelRect rect,
                                  std::int32_t threshold);
void clearBrightMaskedPixelsAvx512(GrayView gray, BitView raster, PixelRect rect,
                                   std::int32_t threshold);
void windowLevelsAvx512(const std::int32_t* sum, const std::int32_t* squares,
                        const std::uint8_t* contrast, std::int32_t count,
                        std::int32_t windowPixelCount, std::uint8_t* levels);
void rewriteLocalWindowCoreAvx512(GrayView gray, BitView raster, const LocalWindowCore& core);

// computeFullHistogram with the range and level sum from vector minimum,
// maximum and byte sums; selectOtsuLevelWithFloor with the occupied levels
// gathered 16 at a time.
void computeFullHistogramAvx512(GrayView gray, PixelRect rect, GrayHistogram& histogram,
                                LevelStats& stats);
std::int32_t selectOtsuLevelWithFloorAvx512(const GrayHistogram& histogram, const LevelStats& stats,
                                            double varianceFloor);

// measureMaskedGray with the set pixels' gray values of 16 lanes packed
// together (compress) before they are counted.
void measureMaskedGrayAvx512(GrayView gray, MaskView mask, PixelRect rect, GrayHistogram& histogram,
                             LevelStats& stats);
#endif

}  // namespace tmw
