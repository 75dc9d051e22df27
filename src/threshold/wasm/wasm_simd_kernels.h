// The WebAssembly SIMD level (wasm32 built with -msimd128): the vector
// forms of the loops, 16 pixels per compare. Each gives exactly the result
// of its plain form; the portable faster forms (the histograms and the Otsu
// selection) are the other levels' own.
#pragma once

#include <cstdint>

#include "common/simd.h"
#include "threshold/region_binarizers.h"

#if defined(TMW_HAVE_WASM_SIMD)

namespace tmw {

void setDarkPixelsWasmSimd(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);

void rewriteBitsAtThresholdWasmSimd(GrayView gray, BitView raster, PixelRect rect,
                                    std::int32_t threshold);

void clearBrightMaskedPixelsWasmSimd(GrayView gray, BitView raster, PixelRect rect,
                                     std::int32_t threshold);

// The local-window loop's f for `count` windows (a multiple of 4), as
// windowLevelsSse2 computes it. Exposed for the tests.
void windowLevelsWasmSimd(const std::int32_t* sum, const std::int32_t* squares,
                          const std::uint8_t* contrast, std::int32_t count,
                          std::int32_t windowPixelCount, std::uint8_t* levels);

void rewriteLocalWindowCoreWasmSimd(GrayView gray, BitView raster, const LocalWindowCore& core);

}  // namespace tmw

#endif
