// The WebAssembly SIMD level: the compare-and-pack of the bit writers and
// the two vector steps of the local-window tiles in 128-bit wasm vectors,
// inside the frames every level shares (row_writers.h, local_window_tiles.h).
// WebAssembly compares bytes unsigned and selects bitwise natively, so the
// forms here need neither the sign bias nor the blends of the SSE2 ones.
#include "threshold/wasm/wasm_simd_kernels.h"

#if defined(TMW_HAVE_WASM_SIMD)

#include <wasm_simd128.h>

#include <cstring>

#include "threshold/portable/local_window_tiles.h"
#include "threshold/portable/pack_bits.h"
#include "threshold/portable/row_writers.h"

namespace tmw {

namespace {

using namespace row_writers;
using namespace window_tiles;

// The compare results of the 16 pixels at gray, pixel i in bit i.
inline std::uint64_t signBits16(const std::uint8_t* gray, v128_t threshold) {
    return wasm_i8x16_bitmask(wasm_u8x16_le(wasm_v128_load(gray), threshold));
}

struct WasmWide {
    explicit WasmWide(std::int32_t threshold)
        : t(wasm_u8x16_splat(static_cast<std::uint8_t>(threshold))) {}
    // The raster bits of 32 or 16 pixels, bytes in memory order.
    std::uint32_t bits32(const std::uint8_t* gray) const {
        return static_cast<std::uint32_t>(
            reverseBitsOfBytes(signBits16(gray, t) | signBits16(gray + 16, t) << 16));
    }
    std::uint32_t bits16(const std::uint8_t* gray) const {
        return static_cast<std::uint32_t>(reverseBitsOfBytes(signBits16(gray, t)));
    }
    v128_t t;
};

struct WasmKernels {
    static void windowLevels(const std::int32_t* sum, const std::int32_t* squares,
                             const std::uint8_t* contrast, std::int32_t count,
                             std::int32_t windowPixelCount, std::uint8_t* levels) {
        windowLevelsWasmSimd(sum, squares, contrast, count, windowPixelCount, levels);
    }

    // The three thresholds of every lane, as the x86 levels pick them.
    static void pickThresholds(Tile& t) {
        const v128_t ones = wasm_u8x16_splat(255);
        const v128_t zero = wasm_u8x16_splat(0);
        const v128_t level1 = wasm_u8x16_splat(1);
        const v128_t level254 = wasm_u8x16_splat(254);
        for (std::int32_t x = 0; x < t.lanes; x += 16) {
            const v128_t f = wasm_v128_load(t.level + x);
            v128_t lowest = ones;        // lowest value above f (255: none)
            v128_t secondLowest = ones;  // second-lowest distinct value above f
            v128_t highest = zero;       // highest value in 1..f-1 (0: none)
            for (std::int32_t r = 0; r < t.span; ++r) {
                const std::uint8_t* row = t.gray + x + r * t.pitch;
                for (std::int32_t d = 0; d < t.span; ++d) {
                    const v128_t v = wasm_v128_load(row + d);
                    const v128_t above = wasm_v128_or(v, wasm_v128_not(wasm_u8x16_gt(v, f)));
                    secondLowest = wasm_u8x16_min(
                        secondLowest,
                        wasm_v128_or(wasm_u8x16_max(lowest, above), wasm_i8x16_eq(above, lowest)));
                    lowest = wasm_u8x16_min(lowest, above);
                    highest = wasm_u8x16_max(highest, wasm_v128_and(v, wasm_u8x16_gt(f, v)));
                }
            }
            const v128_t minimum = wasm_v128_load(t.minimum + x);
            const v128_t maximum = wasm_v128_load(t.maximum + x);
            v128_t one = wasm_v128_bitselect(f, lowest, wasm_i8x16_eq(lowest, ones));
            one = wasm_v128_bitselect(
                ones, one, wasm_v128_and(wasm_i8x16_eq(f, level254), wasm_i8x16_eq(maximum, ones)));
            const v128_t two =
                wasm_v128_bitselect(f, secondLowest, wasm_i8x16_eq(secondLowest, ones));
            v128_t none = wasm_v128_bitselect(f, highest, wasm_i8x16_eq(highest, zero));
            none = wasm_v128_bitselect(
                zero, none, wasm_v128_and(wasm_i8x16_eq(f, level1), wasm_i8x16_eq(minimum, zero)));
            wasm_v128_store(t.pick[0] + x, none);
            wasm_v128_store(t.pick[1] + x, one);
            wasm_v128_store(t.pick[2] + x, two);
        }
    }
};

}  // namespace

void setDarkPixelsWasmSimd(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold) {
    const std::int32_t width = rect.right - rect.left + 1;
    const v128_t t = wasm_u8x16_splat(static_cast<std::uint8_t>(threshold));
    setDarkRows(gray, raster, rect, threshold, [&](const std::uint8_t* gray, std::uint8_t* bits) {
        std::int32_t x = 0;
        // 64 pixels per step: one 8-byte read-modify-write of the raster.
        for (; x + 64 <= width; x += 64) {
            orBytes(bits + x / 8,
                    reverseBitsOfBytes(
                        signBits16(gray + x, t) | signBits16(gray + x + 16, t) << 16 |
                        signBits16(gray + x + 32, t) << 32 | signBits16(gray + x + 48, t) << 48),
                    8);
        }
        for (; x + 16 <= width; x += 16) {
            orBytes(bits + x / 8, reverseBitsOfBytes(signBits16(gray + x, t)), 2);
        }
        setDarkTail(gray, x, width, threshold, bits);
    });
}

void rewriteBitsAtThresholdWasmSimd(GrayView gray, BitView raster, PixelRect rect,
                                    std::int32_t threshold) {
    combineRect<RewriteAll>(gray, raster, rect, threshold, WasmWide(threshold));
}

void clearBrightMaskedPixelsWasmSimd(GrayView gray, BitView raster, PixelRect rect,
                                     std::int32_t threshold) {
    combineRect<ClearBright>(gray, raster, rect, threshold, WasmWide(threshold));
}

// f in single precision with the margin check of local_window_tiles.h: the
// same IEEE operations as windowLevelsSse2, so the same lanes fall back to
// the reference's double arithmetic.
void windowLevelsWasmSimd(const std::int32_t* sum, const std::int32_t* squares,
                          const std::uint8_t* contrast, std::int32_t count,
                          std::int32_t windowPixelCount, std::uint8_t* levels) {
    const v128_t n = wasm_f32x4_splat(static_cast<float>(windowPixelCount));
    const v128_t k = wasm_f32x4_splat(0.05f);
    const v128_t low = wasm_f32x4_splat(kLevelMargin);
    const v128_t high = wasm_f32x4_splat(1.0f - kLevelMargin);
    for (std::int32_t x = 0; x < count; x += 4) {
        const v128_t mean = wasm_f32x4_div(wasm_f32x4_convert_i32x4(wasm_v128_load(sum + x)), n);
        const v128_t meanSquare =
            wasm_f32x4_div(wasm_f32x4_convert_i32x4(wasm_v128_load(squares + x)), n);
        const v128_t t0 = wasm_f32x4_add(
            mean, wasm_f32x4_mul(
                      k, wasm_f32x4_sqrt(wasm_f32x4_sub(meanSquare, wasm_f32x4_mul(mean, mean)))));
        const v128_t f = wasm_i32x4_trunc_sat_f32x4(t0);
        const v128_t fraction = wasm_f32x4_sub(t0, wasm_f32x4_convert_i32x4(f));
        const std::uint32_t nearLanes = wasm_i32x4_bitmask(
            wasm_v128_or(wasm_f32x4_lt(fraction, low), wasm_f32x4_gt(fraction, high)));
        const v128_t words = wasm_i16x8_narrow_i32x4(f, f);
        std::uint32_t packed = static_cast<std::uint32_t>(
            wasm_i32x4_extract_lane(wasm_u8x16_narrow_i16x8(words, words), 0));
        std::uint32_t keep;
        std::memcpy(&keep, contrast + x, 4);
        packed &= keep;
        std::memcpy(levels + x, &packed, 4);
        resolveNearLevels(nearLanes, sum + x, squares + x, contrast + x, windowPixelCount,
                          levels + x);
    }
}

void rewriteLocalWindowCoreWasmSimd(GrayView gray, BitView raster, const LocalWindowCore& core) {
    if (!fitsTile(core)) return rewriteLocalWindowCore(gray, raster, core);
    rewriteCore<WasmKernels>(gray, raster, core);
}

}  // namespace tmw

#endif
