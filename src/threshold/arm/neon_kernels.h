// The aarch64 level: the fast forms whose inner steps are written with
// Advanced SIMD (NEON) intrinsics. Every aarch64 processor has these, so the
// level needs no run-time check. Each gives exactly the result of its plain
// form; the dispatch table (kernel_dispatch.h) pairs them with the portable
// fast forms of portable/portable_kernels.h.
#pragma once

#include <cstdint>

#include "common/simd.h"
#include "threshold/region_binarizers.h"

namespace tmw {

#if defined(TMW_HAVE_NEON)
// setDarkPixels, 64 pixels per raster write; ORs into the raster like the
// plain form.
void setDarkPixelsNeon(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);

// rewriteBitsAtThreshold and clearBrightMaskedPixels, whole raster bytes 32
// or 16 pixels per compare, for thresholds 0..255.
void rewriteBitsAtThresholdNeon(GrayView gray, BitView raster, PixelRect rect,
                                std::int32_t threshold);
void clearBrightMaskedPixelsNeon(GrayView gray, BitView raster, PixelRect rect,
                                 std::int32_t threshold);

// The local-window loop's f for `count` windows (a multiple of 8), as
// windowLevelsSse2 (x86/x86_kernels.h). Exposed for the tests.
void windowLevelsNeon(const std::int32_t* sum, const std::int32_t* squares,
                      const std::uint8_t* contrast, std::int32_t count,
                      std::int32_t windowPixelCount, std::uint8_t* levels);

// rewriteLocalWindowCore in tiles (portable/local_window_tiles.h), 16 pixels per vector.
void rewriteLocalWindowCoreNeon(GrayView gray, BitView raster, const LocalWindowCore& core);
#endif

}  // namespace tmw
